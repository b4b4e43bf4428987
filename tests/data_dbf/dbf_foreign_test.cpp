// Tables other programs write (dBASE level 7, GIS tools, xBase programs), as small hand-made
// fixtures built from the format notes, and what a damaged one gives by default and salvaged.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>

#include "data/dbf_store.h"
#include "data/engine_options.h"
#include "data/error.h"
#include "dbf_test_util.h"
#include "tests/test_data.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

std::string le(uint32_t v, int bytes) {
    std::string s;
    for (int k = 0; k < bytes; ++k) s += static_cast<char>(v >> (8 * k));
    return s;
}
std::string be(uint64_t v, int bytes) {
    std::string s;
    for (int k = bytes - 1; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
    return s;
}
std::string beDouble(double d) {
    uint64_t bits;
    std::memcpy(&bits, &d, 8);
    return be(bits, 8);
}

struct Field7 {
    std::string name;
    char type;
    int length;
    int decimals = 0;
};

// A dBASE level-7 table (0x04, 0x8C with a memo): 68-byte header with the driver name at 32,
// 48-byte descriptors. `records` are the records' bytes after the deletion flag.
std::string level7(const std::vector<Field7>& fields, const std::vector<std::string>& records, const std::string& driver = "DB437US0",
                   uint8_t version = 0x04) {
    int recordLength = 1;
    for (const Field7& f : fields) recordLength += f.length;
    const int headerLength = 68 + 48 * static_cast<int>(fields.size()) + 1;
    std::string h(68, '\0');
    h[0] = static_cast<char>(version);
    h.replace(4, 4, le(static_cast<uint32_t>(records.size()), 4));
    h.replace(8, 2, le(headerLength, 2));
    h.replace(10, 2, le(recordLength, 2));
    h.replace(32, driver.size(), driver);
    for (const Field7& f : fields) {
        std::string d(48, '\0');
        d.replace(0, f.name.size(), f.name);
        d[32] = f.type;
        d[33] = static_cast<char>(f.length);
        d[34] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0d';
    for (const std::string& r : records) h += " " + r;
    return h + "\x1a";
}

// A dBASE III/IV table with 32-byte descriptors: (name, type, length) each; a Visual FoxPro
// one (0x30 to 0x32) with its 263-byte backlink after them.
std::string dbase3(uint8_t version, const std::vector<Field7>& fields, const std::vector<std::string>& records, uint32_t count,
                   uint8_t ldid = 0) {
    int recordLength = 1;
    for (const Field7& f : fields) recordLength += f.length;
    const int backlink = version >= 0x30 && version <= 0x32 ? 263 : 0;
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    h.replace(4, 4, le(count, 4));
    h.replace(8, 2, le(32 + 32 * static_cast<int>(fields.size()) + 1 + backlink, 2));
    h.replace(10, 2, le(recordLength, 2));
    h[29] = static_cast<char>(ldid);
    for (const Field7& f : fields) {
        std::string d(32, '\0');
        d.replace(0, f.name.size(), f.name);
        d[11] = f.type;
        d[16] = static_cast<char>(f.length);
        d[17] = static_cast<char>(f.decimals);
        h += d;
    }
    h += '\x0d';
    h += std::string(backlink, '\0');
    for (const std::string& r : records) h += " " + r;
    return h + "\x1a";
}

std::vector<Record> readAll(const std::string& path, std::unique_ptr<RecordReader>* keep = nullptr,
                            const EngineOptions& options = {}) {
    auto reader = dbfStore().openRead({"", path}, options);
    std::vector<Record> out;
    Record rec;
    while (reader->next(rec)) out.push_back(rec);
    if (keep) *keep = std::move(reader);
    return out;
}

// The message of the error reading `path` throws (empty when it reads whole).
DbError readError(const std::string& path, const EngineOptions& options = {}) {
    try {
        readAll(path, nullptr, options);
    } catch (const DbError& e) {
        return e;
    }
    return DbError("");
}

// Salvage mode for the tables read with `options`, their repairs collected.
struct SalvageMode {
    SalvageMode() {
        options.salvage = true;
        options.onRepair = [this](const std::string& r) { repairs.push_back(r); };
    }
    SalvageMode(const SalvageMode&) = delete;
    EngineOptions options;
    std::vector<std::string> repairs;
};

// Each level-7 binary type, value by value: `stored` in a field of `type`, read as `expected`
// or refused with `error` naming the field and the record.
struct Level7Case {
    std::string name;
    char type;
    std::string stored;
    Value expected;
    std::string error;
};

TEST(DbfLevel7, BinaryValuesReadByTheLevel7Layout) {
    const std::vector<Level7Case> cases = {
        // @: a big-endian double of milliseconds in which one day is 0001-01-01 00:00:00.
        {"timestamp of 1900", '@', std::string("\x42\xCB\x40\x62\xAA\x88\x00\x00", 8), dateTimeValue(1900, 1, 1, 0, 0, 0, 0), ""},
        {"timestamp with milliseconds", '@', beDouble(63844897530250.0), dateTimeValue(2024, 2, 29, 13, 45, 30, 250000), ""},
        {"first timestamp", '@', beDouble(86400000.0), dateTimeValue(1, 1, 1, 0, 0, 0, 0), ""},
        {"last timestamp", '@', beDouble(3652059.0 * 86400000 + 86399999), dateTimeValue(9999, 12, 31, 23, 59, 59, 999000), ""},
        {"null timestamp", '@', std::string(8, '\0'), nullValue(), ""},
        {"timestamp before the calendar", '@', beDouble(1000.0), nullValue(), "Not a date and time"},
        {"timestamp that is no number", '@', std::string("\x7F\xF8\x00\x00\x00\x00\x00\x01", 8), nullValue(), "Not a date and time"},
        // I and +: big-endian with the sign bit inverted.
        {"long 1", 'I', std::string("\x80\x00\x00\x01", 4), intValue(1), ""},
        {"long -1", 'I', std::string("\x7F\xFF\xFF\xFF", 4), intValue(-1), ""},
        {"null long", 'I', std::string(4, '\0'), nullValue(), ""},
        {"autoincrement", '+', std::string("\x80\x00\x00\x0C", 4), intValue(12), ""},
        // O: big-endian double, sign bit set when positive, every bit inverted when negative.
        {"double 1.5", 'O', be(0xBFF8000000000000ull, 8), floatValue(1.5), ""},
        {"double -2", 'O', be(~0xC000000000000000ull, 8), floatValue(-2.0), ""},
        {"null double", 'O', std::string(8, '\0'), nullValue(), ""},
    };
    TempDir dir;
    for (const Level7Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        writeFile(dir.file("t.dbf"), level7({{"V", tc.type, static_cast<int>(tc.stored.size())}}, {tc.stored}));
        if (tc.error.empty()) {
            const auto back = readAll(dir.file("t.dbf"));
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0][0], tc.expected) << debugText(back[0][0]);
            continue;
        }
        const DbError e = readError(dir.file("t.dbf"));
        EXPECT_NE(e.message().find(tc.error), std::string::npos) << e.what();
        EXPECT_EQ(e.context().field, "V");
        EXPECT_EQ(e.context().record, 1);
    }
}

// A level-7 binary memo starts its block with 01 00 00 01 and a length: the value is what
// follows (the pictures of real level-7 tables start with GIF87a).
TEST(DbfLevel7, BinaryMemosLeaveTheirBlockHeaderBehind) {
    TempDir dir;
    const std::string gif = std::string("GIF87a\x01\x00\x01\x00\x1a\x00", 12);
    const std::string text = "plain text memo";
    std::string dbt(512, '\0');
    dbt.replace(0, 4, le(3, 4));
    dbt.replace(20, 2, le(512, 2));
    std::string block = std::string("\xFF\xFF\x08\x00", 4) + le(8 + 8 + static_cast<uint32_t>(gif.size()), 4) + std::string("\x01\x00\x00\x01", 4) +
                        le(static_cast<uint32_t>(gif.size()), 4) + gif;
    block.resize(512, '\0');
    dbt += block;
    block = std::string("\xFF\xFF\x08\x00", 4) + le(8 + static_cast<uint32_t>(text.size()), 4) + text;
    block.resize(512, '\0');
    dbt += block;
    writeFile(dir.file("p.dbf"), level7({{"PICTURE", 'B', 10}, {"NOTES", 'M', 10}}, {"         1         2"}, "DB437US0", 0x8C));
    writeFile(dir.file("p.dbt"), dbt);
    const auto back = readAll(dir.file("p.dbf"));
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], bytesValue(gif)) << debugText(back[0][0]);
    EXPECT_EQ(back[0][1], textValue(text));
}

// The language-driver name of level 7 names the code page when byte 29 does not; a name we do
// not know leaves the table undeclared (its code page detected), never silently Windows-1252.
TEST(DbfLevel7, LanguageDriverNamesGiveTheCodePage) {
    const std::vector<std::pair<std::string, int>> cases = {
        {"DB437US0", 437}, {"DB437DE0", 437}, {"DB850WE0", 850}, {"DB852CZ0", 852}, {"DB866RU0", 866}, {"DB865NO0", 865},
        {"DB860PT0", 860}, {"DB863CF1", 863}, {"DBWINUS0", 1252}, {"DBWINWE0", 1252}, {"DBWINCZ0", 1250}, {"DBWINRU0", 1251},
        {"DBXYZ", 0}, {"", 0},
    };
    TempDir dir;
    for (const auto& [driver, codePage] : cases) {
        SCOPED_TRACE(driver);
        writeFile(dir.file("t.dbf"), level7({{"S", 'C', 4}}, {"abcd"}, driver));
        auto reader = dbfStore().openRead({"", dir.file("t.dbf")});
        EXPECT_EQ(reader->codePageDetected(), codePage == 0);
        if (codePage) {
            EXPECT_EQ(reader->codePage(), codePage);
        }
    }
}

// A table that declares no code page (byte 29 is 0, no .cpg) is read in the code page its text
// shows, found from a sample of its character fields and memos; plain ASCII reads as
// Windows-1252. The command line's source encoding overrides both.
TEST(DbfCodePage, UndeclaredCodePagesAreDetectedFromTheText) {
    struct Case {
        std::string name;
        std::string text, memo;  // as stored
        int codePage;
        std::string utf8;  // the text as read
    };
    const std::vector<Case> cases = {
        {"French in CP850", "\x82t\x82 \x85 l'\x82" "cole", "Le ma\x8Ftre a r\x82pondu tr\x8As vite.", 850, "\u00e9t\u00e9 \u00e0 l'\u00e9cole"},
        {"Russian in CP1251", "\xcf\xf0\xe8\xe2\xe5\xf2 \xec\xe8\xf0", "\xc4\xee\xe1\xf0\xee\xe5 \xf3\xf2\xf0\xee", 1251,
         "\u041f\u0440\u0438\u0432\u0435\u0442 \u043c\u0438\u0440"},
        {"plain ASCII", "hello", "world", 1252, "hello"},
    };
    TempDir dir;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        std::string text = tc.text;
        text.resize(24, ' ');
        std::string dbt(512, '\0');
        dbt[0] = 2;
        dbt += tc.memo + "\x1a\x1a";
        writeFile(dir.file("u.dbf"), dbase3(0x83, {{"S", 'C', 24}, {"M", 'M', 10}}, {text + "         1"}, 1));
        writeFile(dir.file("u.dbt"), dbt);
        std::unique_ptr<RecordReader> reader;
        const auto back = readAll(dir.file("u.dbf"), &reader);
        EXPECT_TRUE(reader->codePageDetected());
        EXPECT_EQ(reader->codePage(), tc.codePage);
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][0], textValue(tc.utf8));
    }
    std::unique_ptr<RecordReader> reader;
    const auto back = readAll(dir.file("u.dbf"), &reader, EngineOptions{.sourceEncoding = "866"});
    EXPECT_FALSE(reader->codePageDetected());
    EXPECT_EQ(reader->codePage(), 866);
}

// A .cpg file is read by its whole name, as GIS tools read it; a name that names no code page
// is an error naming the file, not a guess.
TEST(DbfCodePage, CodePageFilesAreReadByTheirWholeName) {
    struct Case {
        std::string cpg, stored, utf8, error;
    };
    const std::vector<Case> cases = {
        {"KOI8-R", "\xf0\xd2\xc9\xd7\xc5\xd4", "\u041f\u0440\u0438\u0432\u0435\u0442", ""},
        {"UTF-8\r\n", "\xc3\xa9t\xc3\xa9", "\u00e9t\u00e9", ""},
        {"SHIFT_JIS", "\x82\xa0\x82\xa2", "\u3042\u3044", ""},
        {"ANSI 1251", "\xcf\xf0", "\u041f\u0440", ""},
        {"NO SUCH PAGE", "abc", "", "NO SUCH PAGE"},
        {"<html><body>Not Found</body></html>", "abc", "", "Not Found"},
    };
    TempDir dir;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.cpg);
        std::string text = tc.stored;
        text.resize(8, ' ');
        writeFile(dir.file("g.dbf"), dbase3(0x03, {{"S", 'C', 8}}, {text}, 1, 0x03));
        writeFile(dir.file("g.cpg"), tc.cpg);
        if (tc.error.empty()) {
            const auto back = readAll(dir.file("g.dbf"));
            ASSERT_EQ(back.size(), 1u);
            EXPECT_EQ(back[0][0], textValue(tc.utf8));
            continue;
        }
        const DbError e = readError(dir.file("g.dbf"));
        EXPECT_NE(e.message().find(tc.error), std::string::npos) << e.what();
        EXPECT_EQ(e.context().table, dir.file("g.cpg"));
        // The code page the caller gives wins over the file, whatever it holds.
        const auto forced = openDbfRead({"", dir.file("g.dbf")}, 1251);
        EXPECT_EQ(forced->codePage(), 1251);
        const auto back = readAll(dir.file("g.dbf"), nullptr, EngineOptions{.sourceEncoding = "1251"});
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][0], textValue(tc.stored));
    }
}

// Values of the text-coded types: read as the value they state, nulls only for the blank forms
// the format defines, and anything else an error naming the field, the record and the bytes.
struct TextCase {
    Field7 field;
    std::string stored;
    Value expected;
    std::string error;
};

TEST(DbfValues, TextCodedValuesAreReadOrRefusedByName) {
    const std::vector<TextCase> cases = {
        {{"L", 'L', 1}, "T", boolValue(true), ""},
        {{"L", 'L', 1}, "n", boolValue(false), ""},
        {{"L", 'L', 1}, "1", boolValue(true), ""},
        {{"L", 'L', 1}, "0", boolValue(false), ""},
        {{"L", 'L', 1}, "?", nullValue(), ""},
        {{"L", 'L', 1}, " ", nullValue(), ""},
        {{"L", 'L', 1}, "2", nullValue(), "Not a logical value: '2'"},
        {{"L", 'L', 1}, "x", nullValue(), "Not a logical value: 'x'"},
        // A wider logical field holds its letter first, blanks after: other text is no logical
        // (a number field retyped L once read "0507" as False).
        {{"L", 'L', 4}, "T   ", boolValue(true), ""},
        {{"L", 'L', 4}, "0507", nullValue(), "Not a logical value: '0507'"},
        {{"D", 'D', 8}, "19600101", dateValue(1960, 1, 1), ""},
        {{"D", 'D', 8}, "00000000", nullValue(), ""},
        {{"D", 'D', 8}, "        ", nullValue(), ""},
        {{"D", 'D', 8}, "NotAYear", nullValue(), "Not a date: 'NotAYear'"},
        {{"D", 'D', 8}, "20230230", nullValue(), "Not a date: '20230230'"},
        // Wider date fields hold the date in their first 8 bytes.
        {{"D", 'D', 10}, "19600101  ", dateValue(1960, 1, 1), ""},
        {{"D", 'D', 10}, "          ", nullValue(), ""},
        {{"D", 'D', 10}, "1960010112", nullValue(), "Not a date: '1960010112'"},
        {{"N", 'N', 8, 2}, "1,200.00", nullValue(), "Not a number: '1,200.00'"},
        {{"N", 'N', 8, 2}, "  12.50 ", decimalValue("12.50"), ""},
    };
    TempDir dir;
    for (const TextCase& tc : cases) {
        SCOPED_TRACE(std::string(1, tc.field.type) + " '" + tc.stored + "'");
        ASSERT_EQ(tc.stored.size(), size_t(tc.field.length));
        writeFile(dir.file("t.dbf"), dbase3(0x03, {{"ID", 'C', 2}, tc.field}, {"r1" + std::string(tc.stored.size(), ' '), "r2" + tc.stored}, 2));
        if (tc.error.empty()) {
            const auto back = readAll(dir.file("t.dbf"));
            ASSERT_EQ(back.size(), 2u);
            EXPECT_EQ(back[1][1], tc.expected) << debugText(back[1][1]);
            continue;
        }
        const DbError e = readError(dir.file("t.dbf"));
        EXPECT_NE(e.message().find(tc.error), std::string::npos) << e.what();
        EXPECT_EQ(e.context().table, dir.file("t.dbf"));
        EXPECT_EQ(e.context().field, tc.field.name);
        EXPECT_EQ(e.context().record, 2);
    }
}

TEST(DbfValues, UnknownFieldTypeIsNamedInHex) {
    TempDir dir;
    for (const char type : {'\0', '?', '\xE9'}) {
        writeFile(dir.file("t.dbf"), dbase3(0x03, {{"ODD", type, 4}}, {"abcd"}, 1));
        const DbError e = readError(dir.file("t.dbf"));
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(type));
        EXPECT_EQ(e.message(), std::string("Unknown field type ") + hex);
        EXPECT_EQ(e.context().field, "ODD");
        EXPECT_NE(std::string(e.what()).find("ODD"), std::string::npos) << "the message is cut: " << e.what();
    }
}

// Records that are not where the header puts them, fields of null flags where the table can
// hold none or only one, N fields with more decimals than bytes: each read by default as
// misplaced, nulled or rescaled values, reported as a success.
TEST(DbfDamage, MisplacedRecordsAndImpossibleDescriptorsAreRefused) {
    TempDir dir;
    // A header length one byte short: each record read from one byte earlier, the first from
    // the descriptors' terminator. Salvaged, the records are read from where they start.
    std::string shifted = dbase3(0x03, {{"S", 'C', 3}}, {"abc", "def"}, 2);
    shifted.replace(8, 2, le(32 + 32, 2));
    writeFile(dir.file("shifted.dbf"), shifted);
    const DbError e = readError(dir.file("shifted.dbf"));
    EXPECT_NE(e.message().find("commence par l'octet 0x0D (à l'octet 64 du fichier)"), std::string::npos) << e.what();
    EXPECT_EQ(e.context().table, dir.file("shifted.dbf"));
    EXPECT_EQ(e.context().record, 1);
    {
        SalvageMode salvage;
        const auto back = readAll(dir.file("shifted.dbf"), nullptr, salvage.options);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0][0], textValue("abc"));
        EXPECT_EQ(back[1][0], textValue("def"));
        ASSERT_EQ(salvage.repairs.size(), 1u);
        EXPECT_NE(salvage.repairs[0].find("reprend à l'octet 65"), std::string::npos) << salvage.repairs[0];
        EXPECT_NE(salvage.repairs[0].find("Record: 1"), std::string::npos) << salvage.repairs[0];
    }
    // A null-flags field ('0') in a dBASE III table, and a second one in a Visual FoxPro table.
    writeFile(dir.file("flags3.dbf"), dbase3(0x03, {{"S", 'C', 1}, {"N", '0', 1}}, {"a\x01"}, 1));
    EXPECT_EQ(readError(dir.file("flags3.dbf")).message(), "Unknown field type 0x30");
    writeFile(dir.file("flags2.dbf"), dbase3(0x30, {{"S", 'C', 1}, {"A", '0', 1}, {"_NullFlags", '0', 1}}, {"a\x01\x00"}, 1));
    const DbError twice = readError(dir.file("flags2.dbf"));
    EXPECT_NE(twice.message().find("second field of null flags"), std::string::npos) << twice.what();
    EXPECT_EQ(twice.context().field, "_NullFlags");
    // An N field stating more decimals than it has digits (read once as N(14,14), so that
    // 36.30 reached MySQL as a value of DECIMAL(14,14) and was refused there, after the old
    // table was replaced).
    writeFile(dir.file("scale.dbf"), dbase3(0x03, {{"X", 'N', 6, 20}}, {"  36.3"}, 1));
    const DbError scale = readError(dir.file("scale.dbf"));
    EXPECT_NE(scale.message().find("6 bytes with 20 decimals"), std::string::npos) << scale.what();
    EXPECT_EQ(scale.context().field, "X");
}

// Bytes a multi-byte code page does not define were read as U+FFFD and copied as if they were
// the text (a GBK table with a NUL after a lead byte reached Paradox as "透光\uFFFD").
TEST(DbfDamage, TextTheCodePageDoesNotDefineIsRefusedNamingItsBytes) {
    TempDir dir;
    const std::vector<std::string> stored = {std::string("\xcd\xb8\xb7\x00", 4), "\xcd\xb8\xb7 "};  // 透 then a cut pair
    for (const std::string& bad : stored) {
        SCOPED_TRACE(debugText(textValue(bad)));
        writeFile(dir.file("gbk.dbf"), dbase3(0x03, {{"T", 'C', 4}}, {"\xcd\xb8  ", bad}, 2, 0x7A));  // 0x7A: code page 936
        const DbError e = readError(dir.file("gbk.dbf"));
        EXPECT_NE(e.message().find("Text not valid in the table's code page 936"), std::string::npos) << e.what();
        EXPECT_EQ(e.context().field, "T");
        EXPECT_EQ(e.context().record, 2);
        SalvageMode salvage;
        const auto back = readAll(dir.file("gbk.dbf"), nullptr, salvage.options);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0][0], textValue("\u900f"));
        EXPECT_TRUE(back[1][0].isNull());
        EXPECT_EQ(salvage.repairs.size(), 1u);
    }
}

const std::string kTables = std::string(DBCONV_CORPUS_DIR) + "/dbf/";

// Every record of the real table at `path`, read without salvage.
std::vector<Record> original(const std::string& path) {
    EXPECT_TRUE(::dbconv::testing::fixtureExists(path));
    return readAll(path);
}

// Real tables whose records are not where their header puts them (a header length too short
// for Visual FoxPro's backlink or too long, bytes added inside a record, a record overwritten)
// were read shifted, every value wrong, as a success. By default each is refused naming the
// record and the byte found, or the header length; salvaged, the records are read from where
// they really start, and a record that bytes were added to, or that was overwritten, is left
// out, each repair listed.
TEST(DbfDamage, RecordsOutOfPlaceAreRefusedAndSalvagedFromWhereTheyStart) {
    TempDir dir;
    struct Case {
        std::string what, table;
        std::function<void(std::string&)> damage;
        std::string error;               // a piece of the default mode's message
        int64_t record;                  // the record it names (0: none)
        std::vector<int> lost;           // salvaged: the records (1-based) left out
        std::vector<std::string> repairs;  // a piece of each repair listed, in order
    };
    auto headerLength = [](int n) { return [n](std::string& t) { t.replace(8, 2, le(n, 2)); }; };
    const Case cases[] = {
        {"backlink cut by one byte", "gbk.dbf", headerLength(391), "la longueur d'en-tête (391 octets)", 0, {},
         {"lus à partir de l'octet 392"}},
        {"backlink cut by one byte, autoincrement table", "dbase_31.dbf", headerLength(647),
         "ne laisse pas la place aux descriptions des champs, à leur terminateur et au lien vers la base (648 octets)", 0, {},
         {"lus à partir de l'octet 648"}},
        {"header length 3 bytes long", "dbase_31.dbf", headerLength(651), "l'octet 0x00 (à l'octet 651 du fichier)", 1, {},
         {"reprend à l'octet 648 du fichier (3 octets plus tôt)"}},
        // Inside record 15: record 16 is then read from the last bytes of record 15.
        {"5 bytes inserted inside record 15", "dbase_31.dbf", [](std::string& t) { t.insert(2001, "XXXXX"); },
         "l'octet 0x00 (à l'octet 2073 du fichier)", 16, {15},
         {"Enregistrement 16 endommagé : il commence par l'octet 0x00", "Record: 15"}},
        {"record 20 overwritten", "dbase_31.dbf", [](std::string& t) { t.replace(648 + 19 * 95, 95, std::string(95, 'Z')); },
         "l'octet 0x5A", 20, {20}, {"l'enregistrement 20 est ignoré"}},
        {"records 70 to the last overwritten", "dbase_31.dbf", [](std::string& t) { t.replace(648 + 69 * 95, 8 * 95, 8 * 95, 'Z'); },
         "l'octet 0x5A", 70, {70, 71, 72, 73, 74, 75, 76, 77}, {"les enregistrements 70 à 77 ne sont pas lus"}},
        // Text fields only: their columns of blanks look like deletion flags one byte away.
        {"deletion flag of record 5 overwritten", "provincias_es.dbf", [](std::string& t) { t[193 + 4 * 75] = 'X'; },
         "l'octet 0x58 (à l'octet 493 du fichier)", 5, {5}, {"reprend à l'octet 568 du fichier (75 octets plus loin)"}},
        {"the same with bytes after the records", "provincias_es.dbf",
         [](std::string& t) {
             t[193 + 4 * 75] = 'X';
             t += "trailing";
         },
         "l'octet 0x58", 5, {5}, {"l'enregistrement 5 est ignoré"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<Record> whole = original(kTables + c.table);
        std::string bytes = readFile(kTables + c.table);
        c.damage(bytes);
        writeFile(dir.file(c.table), bytes);
        const DbError e = readError(dir.file(c.table));
        EXPECT_NE(e.message().find(c.error), std::string::npos) << e.what();
        EXPECT_EQ(e.context().table, dir.file(c.table));
        EXPECT_EQ(e.context().record, c.record);

        SalvageMode salvage;
        const std::vector<Record> back = readAll(dir.file(c.table), nullptr, salvage.options);
        std::vector<Record> expected;
        for (size_t r = 0; r < whole.size(); ++r)
            if (std::find(c.lost.begin(), c.lost.end(), int(r + 1)) == c.lost.end()) expected.push_back(whole[r]);
        EXPECT_EQ(back, expected);
        ASSERT_EQ(salvage.repairs.size(), c.repairs.size()) << ::testing::PrintToString(salvage.repairs);
        for (size_t k = 0; k < c.repairs.size(); ++k)
            EXPECT_NE(salvage.repairs[k].find(c.repairs[k]), std::string::npos) << salvage.repairs[k];
    }
}

// A deletion flag of 0x00 is the live mark of a table whose writer never sets the flag
// (mazovia.dbf) only when that table's records start where its descriptors end, zeros aside;
// in a table of blank flags it is damage, as is a blank in a table of 0x00 flags.
TEST(DbfDamage, ZeroDeletionFlagIsALiveMarkOnlyOfATableThatUsesIt) {
    TempDir dir;
    auto table = [](const std::vector<char>& flags, const std::string& padding) {
        std::string t = dbase3(0x03, {{"S", 'C', 2}}, {}, static_cast<uint32_t>(flags.size()));
        t.pop_back();  // the end-of-file mark
        t.replace(8, 2, le(32 + 32 + 1 + static_cast<int>(padding.size()), 2));
        t += padding;
        for (size_t r = 0; r < flags.size(); ++r) t += std::string(1, flags[r]) + std::string(1, 'a') + char('0' + r);
        return t + "\x1a";
    };
    struct Case {
        std::string what;
        std::vector<char> flags;
        std::string padding;  // between the descriptors' terminator and the records
        std::vector<std::string> read;  // empty: refused at `record`
        int64_t record;
    } cases[] = {
        {"0x00 on every record", {'\0', '\0', '\0'}, "", {"a0", "a1", "a2"}, 0},
        {"0x00 after a header padded with zeros", {'\0', '\0'}, std::string(2, '\0'), {"a0", "a1"}, 0},
        {"0x00 with a deleted record first", {'*', '\0', '\0'}, "", {"a1", "a2"}, 0},
        // Records that may start anywhere in what the header length covers.
        {"0x00 after other bytes in the header", {'\0', '\0'}, "ab", {}, 1},
        {"0x00 among blanks", {' ', '\0', ' '}, "", {}, 2},
        {"a blank among 0x00", {'\0', ' ', '\0'}, "", {}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeFile(dir.file("z.dbf"), table(c.flags, c.padding));
        if (c.read.empty()) {
            const DbError e = readError(dir.file("z.dbf"));
            EXPECT_NE(e.message().find("Enregistrement endommagé"), std::string::npos) << e.what();
            EXPECT_EQ(e.context().record, c.record);
            continue;
        }
        std::vector<Record> back = readAll(dir.file("z.dbf"));
        ASSERT_EQ(back.size(), c.read.size());
        for (size_t r = 0; r < back.size(); ++r) EXPECT_EQ(back[r][0], textValue(c.read[r]));
    }
    // A logical byte 0x00 (a value never written) is a null, as a blank is.
    writeFile(dir.file("l.dbf"), dbase3(0x03, {{"L", 'L', 1}}, {std::string(1, '\0'), "T"}, 2));
    const std::vector<Record> logical = readAll(dir.file("l.dbf"));
    ASSERT_EQ(logical.size(), 2u);
    EXPECT_TRUE(logical[0][0].isNull());
}

// A header whose record length is one byte short of its fields (a real table: 1016 bytes in
// the header, 1 + 1016 of fields, a file size proving 1017) is refused; salvage takes the
// length the fields and the file size agree on, as a repair, and still refuses one the file
// size does not confirm.
TEST(DbfSalvage, RecordLengthTheFieldsAndTheFileSizeAgreeOnIsTaken) {
    TempDir dir;
    std::string t = dbase3(0x03, {{"A", 'C', 3}, {"B", 'C', 4}}, {"abcdefg", "hijklmn"}, 2);
    t.replace(10, 2, le(7, 2));
    writeFile(dir.file("short.dbf"), t);
    writeFile(dir.file("unproved.dbf"), t + "xy");
    for (const char* name : {"short.dbf", "unproved.dbf"})
        EXPECT_NE(readError(dir.file(name)).message().find("do not add up"), std::string::npos) << name;
    SalvageMode salvage;
    const std::vector<Record> back = readAll(dir.file("short.dbf"), nullptr, salvage.options);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1][0], textValue("hij"));
    EXPECT_EQ(back[1][1], textValue("klmn"));
    ASSERT_EQ(salvage.repairs.size(), 1u);
    EXPECT_NE(salvage.repairs[0].find("(7 octets) n'est pas celle des champs (8 octets"), std::string::npos) << salvage.repairs[0];
    EXPECT_NE(readError(dir.file("unproved.dbf"), salvage.options).message().find("do not add up"), std::string::npos);
}

// What a damaged table gives salvaged: the records the file holds, nulls for what cannot be
// read, and each repair reported with what it concerns.
TEST(DbfSalvage, DamagedTablesAreReadAsFarAsTheyHoldWithEveryRepairReported) {
    TempDir dir;
    // The header counts 3 records; the file holds 2, the second with an unreadable date.
    writeFile(dir.file("cut.dbf"), dbase3(0x03, {{"S", 'C', 2}, {"D", 'D', 8}}, {"a 19990101", "b 19991399"}, 3));
    EXPECT_NE(readError(dir.file("cut.dbf")).message().find("counts 3 records but the file holds 2"), std::string::npos);
    {
        SalvageMode salvage;
        const auto back = readAll(dir.file("cut.dbf"), nullptr, salvage.options);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0][1], dateValue(1999, 1, 1));
        EXPECT_EQ(back[1][0], textValue("b"));
        EXPECT_TRUE(back[1][1].isNull());
        ASSERT_EQ(salvage.repairs.size(), 2u);
        EXPECT_NE(salvage.repairs[0].find("counts 3 records but the file holds 2"), std::string::npos) << salvage.repairs[0];
        EXPECT_NE(salvage.repairs[1].find("'19991399'"), std::string::npos) << salvage.repairs[1];
        EXPECT_NE(salvage.repairs[1].find("Field: D"), std::string::npos) << salvage.repairs[1];
        EXPECT_NE(salvage.repairs[1].find("Record: 2"), std::string::npos) << salvage.repairs[1];
    }
    // A memo table without its memo file: refused when opened; salvaged, its memos are nulls.
    writeFile(dir.file("memo.dbf"), dbase3(0x83, {{"S", 'C', 2}, {"M", 'M', 10}}, {"a          1", "b           "}, 2));
    EXPECT_NE(readError(dir.file("memo.dbf")).message().find("Memo file not found"), std::string::npos);
    {
        SalvageMode salvage;
        const auto back = readAll(dir.file("memo.dbf"), nullptr, salvage.options);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_TRUE(back[0][1].isNull());
        EXPECT_EQ(back[1][0], textValue("b"));
        ASSERT_EQ(salvage.repairs.size(), 2u);
        EXPECT_NE(salvage.repairs[0].find("Memo file not found"), std::string::npos) << salvage.repairs[0];
        EXPECT_NE(salvage.repairs[1].find("Record: 1"), std::string::npos) << salvage.repairs[1];
    }
}

// Anything but a regular file is refused by name at once (a FIFO would block the open), and
// random bytes are reported as what they are, not as an encrypted table.
TEST(DbfFiles, WhatIsNoTableFileIsRefusedForWhatItIs) {
    TempDir dir;
    ASSERT_EQ(::mkfifo(dir.file("fifo.dbf").c_str(), 0600), 0);
    std::filesystem::create_directory(dir.file("dir.dbf"));
    std::string noise(300, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 16);
    noise[0] = static_cast<char>(0x83);
    noise[15] = 0x55;
    writeFile(dir.file("noise.dbf"), noise);
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"fifo.dbf", "not a regular file"}, {"dir.dbf", "is a directory"}, {"missing.dbf", "does not exist"}, {"noise.dbf", "header length"}};
    for (const auto& [name, message] : cases) {
        SCOPED_TRACE(name);
        const DbError e = readError(dir.file(name));
        EXPECT_NE(e.message().find(message), std::string::npos) << e.what();
        EXPECT_EQ(std::string(e.what()).find("encrypted"), std::string::npos) << e.what();
        EXPECT_EQ(e.context().table, dir.file(name));
    }
}

}  // namespace
}  // namespace dbconv
