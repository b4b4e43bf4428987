// The real tables of the corpus, read by our reader and compared value by value with the
// oracle dumps made by an independent reader.
#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>

#include "data/codepage.h"
#include "data/paradox/blob.h"
#include "paradox_test_util.h"
#include "tests/test_data.h"

namespace dbconv::testing {
namespace {

// Opens corpus tables through paradoxStore and checks them against text dumps in the oracle
// folder. For a table, oracleFields reads the field list from its .fields.txt and parseCsv reads
// the values from its .csv. The render function turns our values into the dump's notation, so both
// sides meet as Cells and compare as text. The last test alters a table, and does so on a copy in
// its temporary directory, because the corpus is shared input and must stay as it is.
const fs::path kCorpus = fs::path(DBCONV_CORPUS_DIR) / "paradox";

// The quotes count in the comparison: a null is an empty unquoted cell, an empty string an empty
// quoted one, and the two must not pass for each other.
struct Cell {
    std::string text;
    bool quoted = false;
    bool operator==(const Cell&) const = default;
};

// Test failures print cells through this operator; showing the quotes lets a reader tell a null
// from an empty string.
std::ostream& operator<<(std::ostream& os, const Cell& c) {
    return os << (c.quoted ? "\"" + c.text + "\"" : c.text);
}

// The oracle CSV: quoted cells may hold line breaks and doubled quotes.
std::vector<std::vector<Cell>> parseCsv(const std::string& s) {
    std::vector<std::vector<Cell>> rows;
    std::vector<Cell> row;
    Cell cell;
    size_t i = 0;
    // True once the current row has consumed something, so that the end of the text can tell an
    // unfinished last row from a finished one.
    bool any = false;
    while (i < s.size()) {
        const char c = s[i];
        // A quote opens a quoted cell only at the cell's start; after other characters it is kept
        // as ordinary text.
        if (c == '"' && cell.text.empty() && !cell.quoted) {
            cell.quoted = true;
            ++i;
            while (i < s.size()) {
                if (s[i] == '"') {
                    // A doubled quote stands for one quote and the cell goes on: "a""b" in the
                    // dump gives a"b. A single quote ends the cell.
                    if (i + 1 < s.size() && s[i + 1] == '"') {
                        cell.text += '"';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                cell.text += s[i++];
            }
            any = true;
        } else if (c == ',') {
            row.push_back(cell);
            cell = Cell{};
            ++i;
            any = true;
        } else if (c == '\n' || c == '\r') {
            // CR LF must count as one line end, or each such line would be followed by a spurious
            // row holding one empty cell. A lone CR or LF also ends a row.
            if (c == '\r' && i + 1 < s.size() && s[i + 1] == '\n') ++i;
            ++i;
            row.push_back(cell);
            rows.push_back(row);
            row.clear();
            cell = Cell{};
            any = false;
        } else {
            cell.text += c;
            ++i;
            any = true;
        }
    }
    // Keeps a last row that has no line end. After a final line end the flag is false, so no empty
    // row is added.
    if (any) {
        row.push_back(cell);
        rows.push_back(row);
    }
    return rows;
}

// Pads with zeros on the left up to the width: 7 gives "07", and 5 with width 3 gives "005".
std::string two(int v, int width = 2) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%0*d", width, v);
    return buf;
}

// Our value in the oracle's notation.
Cell render(const FieldDef& def, const Value& v) {
    switch (v.kind) {
        case Value::Kind::Null: return {"", false};
        case Value::Kind::Text: return {v.s, true};
        case Value::Kind::Int:
        case Value::Kind::Float:
        case Value::Kind::Bool:
        case Value::Kind::Decimal: return {debugText(v), false};
        case Value::Kind::Date: return {debugText(v), false};
        case Value::Kind::Time: {
            std::string t = two(v.time.hour) + ":" + two(v.time.minute) + ":" + two(v.time.second);
            // Microseconds are cut, not rounded, to milliseconds: 5900 gives ".005". The fraction
            // is left out only when the microseconds are exactly zero, so 400 still gives ".000".
            if (v.time.microsecond) t += "." + two(int(v.time.microsecond / 1000), 3);
            return {t, false};
        }
        case Value::Kind::DateTime: return {debugText(v), false};
        case Value::Kind::Bytes: {
            // Fixed-size byte fields are compared by content. Other binary values are compared by
            // length and CRC-32, the form the dump uses for blobs, which is why the field
            // definition is passed in.
            if (def.type == ftBytes) return {debugText(v), true};
            char buf[64];
            std::snprintf(buf, sizeof buf, "blob:len=%zu:crc32=%08x", v.s.size(), crc32(v.s));
            return {buf, true};
        }
    }
    return {};
}

TFieldType typeOfLetter(const std::string& letter) {
    static const std::map<std::string, TFieldType> types = {
        {"A", ftString}, {"D", ftDate},      {"S", ftSmallint},   {"I", ftInteger}, {"+", ftAutoInc},
        {"N", ftFloat},  {"$", ftCurrency},  {"#", ftBCD},        {"L", ftBoolean}, {"M", ftMemo},
        {"B", ftBlob},   {"F", ftFmtMemo},   {"O", ftParadoxOle}, {"G", ftGraphic}, {"T", ftTime},
        {"@", ftDateTime}, {"Y", ftBytes}};
    auto it = types.find(letter);
    // An unlisted letter yields ftUnknown instead of throwing, so the mismatch shows up in the
    // caller's type comparison under the field's name.
    return it == types.end() ? ftUnknown : it->second;
}

struct OracleField {
    std::string name, letter;
    int len = 0, dec = 0;
};

// Skips everything up to the heading line that starts with "#", a tab and "name", then takes rows
// of six tab-separated columns. The name, type letter, length and decimals are columns 1, 2, 4 and
// 5, counted from 0. The first row of another width ends the list.
std::vector<OracleField> oracleFields(const std::string& table) {
    std::istringstream in(fileBytes((kCorpus / "oracle" / (table + ".fields.txt")).string()));
    std::vector<OracleField> out;
    std::string line;
    bool inFields = false;
    while (std::getline(in, line)) {
        if (line.rfind("#\tname", 0) == 0) {
            inFields = true;
            continue;
        }
        if (!inFields) continue;
        std::vector<std::string> parts;
        std::stringstream ls(line);
        std::string p;
        while (std::getline(ls, p, '\t')) parts.push_back(p);
        if (parts.size() != 6) break;
        out.push_back({parts[1], parts[2], std::stoi(parts[4]), std::stoi(parts[5])});
    }
    return out;
}

// Where our decoder's stated rules give another text than the oracle's, and why.
std::map<std::string, std::string> knownDifferences(const std::string& table) {
    if (table == "bcd.db")
        // Field C stores nibbles above 9 after the 19th digit: the oracle prints them as
        // characters; we keep the digits before the first one and read the rest as zeros.
        return {{"1/C", "0.12299999999999999800000000000000"},
                {"2/C", "-0.12299999999999999800000000000000"},
                {"3/C", "0.99990000000000001180000000000000"}};
    return {};
}

// A failed ASSERT leaves only this function, so the loop over tables in the caller still goes on
// to the next one.
void compareWithOracle(const std::string& table, const TableRef& ref) {
    ASSERT_TRUE(fixtureExists((kCorpus / table).string()));
    ASSERT_TRUE(fixtureExists((kCorpus / "oracle" / (table + ".csv")).string()));
    const Table t = readAll(ref);
    const std::vector<OracleField> of = oracleFields(table);
    // Must hold before the loop below, which indexes both lists with the same position.
    ASSERT_EQ(t.fields.size(), of.size());
    for (size_t i = 0; i < of.size(); ++i) {
        SCOPED_TRACE(of[i].name);
        EXPECT_EQ(t.fields[i].name, of[i].name);
        EXPECT_EQ(t.fields[i].type, typeOfLetter(of[i].letter));
        // Sizes are compared for alpha and bytes fields only. A BCD field is expected to report 32
        // digits whatever its decimals, which come from the dump.
        if (of[i].letter == "A" || of[i].letter == "Y") { EXPECT_EQ(t.fields[i].size, of[i].len); }
        if (of[i].letter == "#") {
            EXPECT_EQ(t.fields[i].size, 32);
            EXPECT_EQ(t.fields[i].decimals, of[i].dec);
        }
    }
    const auto rows = parseCsv(fileBytes((kCorpus / "oracle" / (table + ".csv")).string()));
    // The first row is the heading, hence the minus one below; with no rows at all that unsigned
    // subtraction would wrap around.
    ASSERT_FALSE(rows.empty());
    ASSERT_EQ(t.records.size(), rows.size() - 1);
    const auto known = knownDifferences(table);
    for (size_t r = 0; r < t.records.size(); ++r) {
        ASSERT_EQ(rows[r + 1].size(), t.fields.size()) << "oracle row " << r + 1;
        for (size_t i = 0; i < t.fields.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + t.fields[i].name);
            // A copy, because the known differences and the trailing point of a BCD are applied to
            // it before comparing.
            Cell expected = rows[r + 1][i];
            const Cell got = render(t.fields[i], t.records[r][i]);
            auto k = known.find(std::to_string(r + 1) + "/" + t.fields[i].name);
            if (k != known.end()) expected = {k->second, false};
            // The oracle writes a BCD of no decimals with a trailing point ("1.").
            if (t.fields[i].type == ftBCD && !expected.text.empty() && expected.text.back() == '.')
                expected.text.pop_back();
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(ParadoxCorpus, EveryReadableTableAgreesWithItsOracle) {
    const std::vector<std::string> tables = {
        "PCL.DB",   "STATES.DB",  "date35.db",  "AREACODE.DB", "ROMAN8.db", "GENERAL.DB", "bcd.db",
        "bytes.db", "date7.db",   "timestamp.db", "long.db",   "memo.db",   "fmemo.db",   "graphic240.db",
        "fk1.db",   "CUSTOMER.DB", "ORDERS.DB"};
    for (const std::string& table : tables) {
        SCOPED_TRACE(table);
        compareWithOracle(table, TableRef{kCorpus.string(), table});
    }
}

TEST(ParadoxCorpus, ChainOrderIsFollowedNotFileOrder) {
    // PCL.DB stores block 34 between blocks 4 and 5 of its chain; the oracle is in chain order,
    // so the comparison above covers it. Here: the record count equals the header's.
    auto reader = paradoxStore().openRead(TableRef{kCorpus.string(), "PCL.DB"});
    EXPECT_EQ(reader->expectedCount(), 161);
}

TEST(ParadoxCorpus, EncryptedTablesAreRefusedWithAClearMessage) {
    for (const char* table : {"encrypted35.db", "encryptedmemo.db"}) {
        SCOPED_TRACE(table);
        try {
            paradoxStore().openRead(TableRef{kCorpus.string(), table});
            ADD_FAILURE() << "opened";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("password protected"), std::string::npos) << e.what();
            // The error has to carry the full path of the table, not just its name.
            EXPECT_EQ(e.context().table, (kCorpus / table).string());
        }
    }
}

class ParadoxMembre : public TempDirTest {};

TEST_F(ParadoxMembre, MissingBlobFileIsAnErrorAtOpen) {
    // MEMBRE.DB comes without its .MB; its first record's memo lies in that file.
    try {
        paradoxStore().openRead(TableRef{kCorpus.string(), "MEMBRE.DB"});
        ADD_FAILURE() << "opened a table whose blob file is missing";
    } catch (const DbError& e) {
        EXPECT_NE(e.message().find("Blob file not found: MEMBRE.MB"), std::string::npos) << e.what();
    }
}

TEST_F(ParadoxMembre, OtherValuesAgreeOnceTheBlobReferencesAreBlanked) {
    // A copy with the Memo and Photo values blanked checks the other 90 fields (accented
    // names in code page 437, money, logical, dates in 16 KB blocks) against the oracle.
    ASSERT_TRUE(fixtureExists((kCorpus / "MEMBRE.DB").string()));
    std::string db = fileBytes((kCorpus / "MEMBRE.DB").string());
    const auto of = oracleFields("MEMBRE.DB");
    // Finds where Memo and Photo lie in a record by adding up the sizes of the fields before them.
    // A BCD value takes 17 bytes whatever length is listed; other fields take their listed length.
    // After the loop, offset is the size of a whole record.
    int offset = 0, memoAt = -1, photoAt = -1, memoLen = 0, photoLen = 0;
    for (const auto& f : of) {
        const int bytes = f.letter == "#" ? 17 : f.len;
        if (f.name == "Memo") memoAt = offset, memoLen = bytes;
        if (f.name == "Photo") photoAt = offset, photoLen = bytes;
        offset += bytes;
    }
    ASSERT_GT(memoAt, 0);
    // 16 KB blocks of 5 records, chained in file order.
    const size_t headerSize = 4096, blockSize = 16384, recordSize = size_t(offset), perBlock = 5;
    for (size_t r = 0; r < 6; ++r) {
        // Each block starts with 6 bytes before its records. The sixth record (r = 5) is the first
        // of the second block: 4096 + 16384 + 6 + 0 = 20486.
        const size_t at = headerSize + (r / perBlock) * blockSize + 6 + (r % perBlock) * recordSize;
        std::fill_n(db.begin() + long(at + memoAt), memoLen, '\0');
        std::fill_n(db.begin() + long(at + photoAt), photoLen, '\0');
    }
    writeBytes(path("MEMBRE.DB"), db);
    // A blob file holding only its header block is enough to let the table open, since no
    // remaining value refers to a blob; without one the open is refused, as the test above shows.
    const auto emptyBlobFile = paradox::BlobWriter::headerBlock();
    writeBytes(path("MEMBRE.MB"), std::string(emptyBlobFile.begin(), emptyBlobFile.end()));
    const Table t = readAll(ref("MEMBRE.DB"));
    const auto rows = parseCsv(fileBytes((kCorpus / "oracle" / "MEMBRE.DB.csv").string()));
    ASSERT_EQ(t.records.size(), 6u);
    // Six records and the heading row.
    ASSERT_EQ(rows.size(), 7u);
    EXPECT_EQ(t.fields[89].name, "Marié");
    EXPECT_EQ(t.fields[90].name, "N° Licence");
    for (size_t r = 0; r < 6; ++r)
        for (size_t i = 0; i < t.fields.size(); ++i) {
            // The dump still describes the original memo and photo, which were blanked in the
            // copy.
            if (t.fields[i].name == "Memo" || t.fields[i].name == "Photo") continue;
            SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + t.fields[i].name);
            EXPECT_EQ(render(t.fields[i], t.records[r][i]), rows[r + 1][i]);
        }
}

}  // namespace
}  // namespace dbconv::testing
