// Every real table beside the checkout, read through the store and compared value by value
// with the dump an independent reader made of it (corpus/dbf/oracle/T.csv).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "data/dbf_store.h"
#include "data/engine_options.h"
#include "data/error.h"
#include "tests/test_data.h"

namespace dbconv {
namespace {

const std::string kCorpus = std::string(DBCONV_CORPUS_DIR) + "/dbf/";

struct Cell {
    bool quoted = false;
    std::string text;
};
using Row = std::vector<Cell>;

// The oracle CSV: quoted cells may hold CR/LF and doubled quotes; an unquoted empty cell is NULL.
std::vector<Row> readCsv(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string s = ss.str();
    std::vector<Row> rows;
    Row row;
    Cell cell;
    size_t k = 0;
    bool any = false;
    while (k < s.size()) {
        const char c = s[k];
        if (c == '"' && cell.text.empty() && !cell.quoted) {
            cell.quoted = true;
            ++k;
            while (k < s.size()) {
                if (s[k] == '"') {
                    if (k + 1 < s.size() && s[k + 1] == '"') {
                        cell.text += '"';
                        k += 2;
                        continue;
                    }
                    ++k;
                    break;
                }
                cell.text += s[k++];
            }
            any = true;
        } else if (c == ',') {
            row.push_back(std::move(cell));
            cell = {};
            ++k;
            any = true;
        } else if (c == '\n' || c == '\r') {
            if (c == '\r' && k + 1 < s.size() && s[k + 1] == '\n') ++k;
            ++k;
            row.push_back(std::move(cell));
            cell = {};
            rows.push_back(std::move(row));
            row = {};
            any = false;
        } else {
            cell.text += c;
            ++k;
            any = true;
        }
    }
    if (any) {
        row.push_back(std::move(cell));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Whether our value says what the oracle cell says, under the CSV conventions of the corpus.
bool agrees(const Value& v, const Cell& c, std::string& why) {
    why = "ours '" + debugText(v) + "' (kind " + std::to_string(static_cast<int>(v.kind)) + "), oracle " +
          (c.quoted ? "\"" + c.text + "\"" : c.text.empty() ? "NULL" : c.text);
    if (!c.quoted && c.text.empty()) return v.isNull();
    if (c.text.rfind("#", 0) == 0) return false;  // a marker: the table's case must decide
    switch (v.kind) {
        case Value::Kind::Null: return false;
        case Value::Kind::Text: return c.quoted && v.s == c.text;
        case Value::Kind::Bytes: return c.quoted && debugText(v) == c.text;
        case Value::Kind::Int:
        case Value::Kind::Float:
        case Value::Kind::Decimal: {
            if (c.quoted) return false;
            char* end = nullptr;
            const double expected = std::strtod(c.text.c_str(), &end);
            if (*end) return false;
            const double ours = v.kind == Value::Kind::Int ? static_cast<double>(v.i)
                                : v.kind == Value::Kind::Float ? v.f
                                                               : std::strtod(v.s.c_str(), nullptr);
            return ours == expected;
        }
        case Value::Kind::Bool:
        case Value::Kind::Date:
        case Value::Kind::Time:
        case Value::Kind::DateTime: return !c.quoted && debugText(v) == c.text;
    }
    return false;
}

// How one table is read and where its oracle is overruled.
struct CorpusCase {
    std::string file;
    int codePage = 0;  // 0: the table's own
    // Expected cells that replace the oracle's, by column name, one per active record.
    std::map<std::string, std::vector<Cell>> replaced;
    // Columns where the oracle shows "" for what the table marks null (VFP _NullFlags).
    std::vector<std::string> nullWhereEmpty;
    // Read in salvage mode: the table holds values that are no value of their type (each an
    // error otherwise, see UnreadableValuesAreErrorsNamingTheirBytes), read as nulls.
    bool salvage = false;
};

Cell num(std::string t) { return {false, std::move(t)}; }
Cell text(std::string t) { return {true, std::move(t)}; }
Cell null() { return {false, ""}; }

std::vector<Cell> column(const std::string& csv, const std::string& name) {
    const std::vector<Row> rows = readCsv(csv);
    std::vector<Cell> out;
    if (rows.empty()) return out;  // a missing dump: the test that uses it says so
    size_t k = 0;
    while (k < rows[0].size() && rows[0][k].text != name) ++k;
    for (size_t r = 1; r < rows.size(); ++r) out.push_back(rows[r].at(k));
    return out;
}

std::vector<Cell> numbers(std::initializer_list<const char*> values) {
    std::vector<Cell> out;
    for (const char* v : values) out.push_back(num(v));
    return out;
}

// javadbf keeps the 8-byte block header of level-7 binary memos (01 00 00 01 and a length)
// before the value.
std::vector<Cell> withoutBlockHeader(std::vector<Cell> cells) {
    for (Cell& c : cells)
        if (c.text.rfind("hex:01000001", 0) == 0) c.text.erase(4, 16);
    return cells;
}

std::vector<CorpusCase> corpusCases() {
    const std::string o = kCorpus + "oracle/";
    return {
        {"harbour_test.dbf"},
        {"dbase_03.dbf"},
        {"PYACFL.DBF"},
        // dbfread cannot parse "NotAYear"; salvaged, it is a null.
        {"invalid_value.dbf", 0, {{"BIRTHDATE", {null(), num("1980-11-12")}}}, {}, true},
        {"contain_none_float.dbf"},
        // dbfread cannot parse "1234." padded with blanks and NULs; the other readers give 1234.
        {"contain_null_padded_numeric.dbf", 0, {{"number", {num("1234")}}}},
        {"continents_no_header_record_terminator.dbf"},
        {"polygon.dbf"},
        {"provincias_es.dbf"},
        {"dbase_03_cyrillic.dbf"},
        // Language driver 0, two bytes above 0x7F in all its text, read by the oracle in
        // Windows-1252 ("do\u2026", "Cr\u0160me"); detection takes them for CP850 ("do\u00e0",
        // "Cr\u00e8me"), each reading half right, so the oracle's code page is given here.
        {"dbase_83.dbf", 1252},
        {"agencias.dbf"},
        // dBASE IV memos carry their length (8 header bytes included); dbfread reads on to the
        // 0x1F filler and so shows stale bytes after it ("Fifth memoo\n" where the length says
        // "Fifth memo"). javadbf, like us, keeps to the length.
        {"dbase_8b.dbf",
         0,
         {{"MEMO",
           {text("First memo\r\n"), text("Second memo"), text("Thierd memo"), text("Fourth memo"), text("Fifth memo"),
            text("Sixth memo"), text("Seventh memo"), text("Eigth memo"), text("Nineth memo"), null()}}}},
        {"test_delete.dbf"},
        // The oracle (ruby-dbf) reads level-7 `I` as little-endian and `B` as a double; the
        // manifest gives the values decoded by the level-7 rule, and javadbf's dump the memo bytes.
        {"inventory.dbf",
         0,
         {{"Supplier ID", numbers({"1", "1", "1", "2", "2", "3", "3", "3", "4", "4", "4", "4"})},
          {"Qty", numbers({"53", "69", "150", "40", "45", "389", "80", "22", "48", "0", "53", "27"})},
          {"Picture", withoutBlockHeader(column(o + "inventory.dbf.javadbf.csv", "Picture"))}}},
        // Language driver 0 on DOS FoxPro text: detected as CP850, the code page the oracle
        // was told.
        {"dbase_f5.dbf"},
        {"dbase_30.dbf"},
        {"dbase_31.dbf"},
        // dbfread has no W/Q parser and ignores the varchar length bits; the values below follow
        // the _NullFlags bits (W block 0 is no memo; Q and V lengths from their last byte).
        {"TEST.DBF",
         0,
         {{"BLOB", {null(), null()}},
          {"VARBIN_NIL", {text("hex:112233445566778899aa"), text("hex:aabbcc")}},
          {"VAR_NIL", {text("Test value with variable length"), column(o + "TEST.DBF.csv", "VAR_NIL")[1]}}}},
        {"testfile.dbf", 0, {}, {"D_FLAG"}},
        {"vfp9_memo_bs1.dbf"},
        {"mazovia.dbf"},
        // dbfread decodes the dBASE-7-style O doubles as garbage (javadbf is right), and gives
        // markers for the L bytes '0', '1' (False and True, as several xBase programs write
        // them) and '2', which is no logical value (salvaged as a null).
        {"numbers2.dbf",
         0,
         {{"DOUBLE2", column(o + "numbers2.dbf.javadbf.csv", "DOUBLE2")},
          {"LOGIC", {num("true"), null(), null(), num("true"), null(), num("false"), num("false"), num("false")}}},
         {},
         true},
        {"gbk.dbf"},
    };
}

class CorpusTable : public ::testing::TestWithParam<CorpusCase> {};

// Salvage mode for the tables one test opens with `options`, its repairs collected.
struct SalvageMode {
    explicit SalvageMode(bool on) {
        options.salvage = on;
        options.onRepair = [this](const std::string& r) { repairs.push_back(r); };
    }
    SalvageMode(const SalvageMode&) = delete;
    EngineOptions options;
    std::vector<std::string> repairs;
};

TEST_P(CorpusTable, AgreesWithOracle) {
    const CorpusCase& tc = GetParam();
    ASSERT_TRUE(::dbconv::testing::fixtureExists(kCorpus + tc.file));
    ASSERT_TRUE(::dbconv::testing::fixtureExists(kCorpus + "oracle/" + tc.file + ".csv"));
    for (const auto& [name, cells] : tc.replaced)
        ASSERT_FALSE(cells.empty()) << "no expected values for " << name << ": a dump is missing from tests/data";
    const TableRef ref{"", kCorpus + tc.file};
    SalvageMode salvage(tc.salvage);
    std::unique_ptr<RecordReader> reader =
        tc.codePage ? openDbfRead(ref, tc.codePage, salvage.options) : dbfStore().openRead(ref, salvage.options);
    const std::vector<Row> oracle = readCsv(kCorpus + "oracle/" + tc.file + ".csv");
    ASSERT_FALSE(oracle.empty());
    // Header: every oracle column but VFP's hidden _NullFlags, in order and with its name.
    std::vector<int> columns;  // oracle index of each of our fields
    for (size_t k = 0; k < oracle[0].size(); ++k)
        if (oracle[0][k].text != "_NullFlags" && !oracle[0][k].text.empty()) columns.push_back(static_cast<int>(k));
    ASSERT_EQ(reader->fields().size(), columns.size());
    for (size_t k = 0; k < columns.size(); ++k) EXPECT_EQ(reader->fields()[k].name, oracle[0][columns[k]].text);

    Record rec;
    size_t r = 1;
    for (; reader->next(rec); ++r) {
        ASSERT_LT(r, oracle.size()) << "more records than the oracle";
        for (size_t k = 0; k < columns.size(); ++k) {
            const std::string& name = reader->fields()[k].name;
            Cell expected = oracle[r].at(columns[k]);
            auto rep = tc.replaced.find(name);
            if (rep != tc.replaced.end()) expected = rep->second.at(r - 1);
            if (std::find(tc.nullWhereEmpty.begin(), tc.nullWhereEmpty.end(), name) != tc.nullWhereEmpty.end() &&
                rec[k].isNull() && expected.quoted && expected.text.empty())
                continue;
            std::string why;
            EXPECT_TRUE(agrees(rec[k], expected, why)) << "record " << r << " field " << name << ": " << why;
        }
    }
    // As many records as the oracle (polygon.dbf: one record without fields, an empty line).
    EXPECT_EQ(r, oracle.size());
}

INSTANTIATE_TEST_SUITE_P(Dbf, CorpusTable, ::testing::ValuesIn(corpusCases()),
                         [](const auto& param) {
                             std::string n;
                             for (char c : param.param.file) n += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             return n;
                         });

// A stored value that is no value of its type stops the read with a message naming the table,
// the field, the record and the bytes; salvaged, it is a null and a reported repair.
TEST(CorpusTable, UnreadableValuesAreErrorsNamingTheirBytes) {
    struct Case {
        std::string file, field;
        int64_t record;
        std::string bytes;
    };
    for (const Case& tc : std::vector<Case>{{"invalid_value.dbf", "BIRTHDATE", 1, "'NotAYear'"}, {"numbers2.dbf", "LOGIC", 5, "'2'"}}) {
        SCOPED_TRACE(tc.file);
        const TableRef ref{"", kCorpus + tc.file};
        try {
            auto reader = dbfStore().openRead(ref);
            Record rec;
            while (reader->next(rec)) {
            }
            ADD_FAILURE() << "read without an error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().table, ref.localPath());
            EXPECT_EQ(e.context().field, tc.field);
            EXPECT_EQ(e.context().record, tc.record);
            EXPECT_NE(e.message().find(tc.bytes), std::string::npos) << e.what();
        }
        SalvageMode salvage(true);
        auto reader = dbfStore().openRead(ref, salvage.options);
        Record rec;
        while (reader->next(rec)) {
        }
        ASSERT_EQ(salvage.repairs.size(), 1u);
        EXPECT_NE(salvage.repairs[0].find(tc.bytes), std::string::npos) << salvage.repairs[0];
        EXPECT_NE(salvage.repairs[0].find("Field: " + tc.field), std::string::npos) << salvage.repairs[0];
        EXPECT_NE(salvage.repairs[0].find("Record: " + std::to_string(tc.record)), std::string::npos) << salvage.repairs[0];
    }
}

TEST(CorpusTable, DbaseTwoIsRefusedWithAClearMessage) {
    try {
        dbfStore().openRead({"", kCorpus + "dbase_02.dbf"});
        FAIL() << "dBASE II was read";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("dBASE II"), std::string::npos) << e.what();
        EXPECT_EQ(e.context().table, kCorpus + "dbase_02.dbf");
    }
}

TEST(CorpusTable, TestFileNullFlagsMarkElevenNulls) {
    // The manifest: _NullFlags marks D_FLAG null in 11 of the 13 records.
    auto reader = dbfStore().openRead({"", kCorpus + "testfile.dbf"});
    const int k = findField(reader->fields(), "D_FLAG");
    ASSERT_GE(k, 0);
    Record rec;
    int nulls = 0, records = 0;
    while (reader->next(rec)) {
        ++records;
        nulls += rec[k].isNull();
    }
    EXPECT_EQ(records, 13);
    EXPECT_EQ(nulls, 11);
}

}  // namespace
}  // namespace dbconv
