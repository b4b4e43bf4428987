// The dBASE store on tables it writes itself and on hand-made damaged files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "data/codepage.h"
#include "data/dbf_store.h"
#include "data/engine.h"
#include "data/error.h"
#include "dbf_test_util.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// Size and decimals stay 0 for types whose width follows from the type. Results are compared with
// == against the definitions a reader returns, so a size given here for such a type would make the
// round-trip checks fail.
FieldDef field(std::string name, TFieldType type, int size = 0, int decimals = 0) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    return f;
}

// Reads through a fresh reader until next() returns false. The field list is copied out because
// the reader ends with this function.
std::vector<Record> readAll(const TableRef& ref, std::vector<FieldDef>* fields = nullptr) {
    auto reader = dbfStore().openRead(ref);
    if (fields) *fields = reader->fields();
    std::vector<Record> out;
    // One Record is passed to all the next() calls and copied after each. Anything a reader fails
    // to clear from the previous record therefore shows up in the result, which the tests on mixed
    // long and short values count on.
    Record rec;
    while (reader->next(rec)) out.push_back(rec);
    return out;
}

// Create replaces a table already at that path, so a test can call this repeatedly with one file
// name. An error in create, append or finish passes straight to the caller.
void writeAll(const TableRef& ref, const TableSchema& schema, const std::vector<Record>& records) {
    dbfStore().create(ref, schema);
    auto writer = dbfStore().openAppend(ref);
    for (const Record& r : records) writer->append(r);
    writer->finish();
}

// Every creatable type, with the values that test its edges, comes back as it went in: same
// field definition, same values.
struct TypeCase {
    // Serves twice: as the first column of the table created, and as the exact definition the
    // reader must give back.
    FieldDef def;
    // One record is written per value, in this order.
    std::vector<Value> values;
};

// BCD sizes count digits, not characters: "-12345678.90" has 10 digits and fits (10, 2), although
// its text takes 12 characters with the sign and the point. Byte strings that contain a zero byte
// are built with an explicit length, since a plain literal would stop at the zero. The 504-byte
// memo and its 8-byte block header make exactly one 512-byte block.
std::vector<TypeCase> typeCases() {
    return {
        {field("S", ftString, 12), {textValue("abc"), textValue("\u00e9t\u00e9 \u20ac"), textValue("  lead"), textValue("exactly12chr")}},
        {field("MEMO", ftMemo),
         {textValue("line 1\r\nline 2 \u00e0 \u00e7"), nullValue(), textValue(std::string(3000, 'x')),
          textValue("picture kept as text \x1a\x1a\x1f end"), textValue(std::string(504, 'y'))}},
        {field("SM", ftSmallint), {intValue(-32768), intValue(32767), intValue(0), nullValue()}},
        {field("W", ftWord), {intValue(0), intValue(65535)}},
        {field("I", ftInteger), {intValue(INT32_MIN), intValue(INT32_MAX)}},
        {field("A", ftAutoInc), {intValue(1), intValue(2147483647)}},
        {field("L64", ftLargeint), {intValue(INT64_MIN), intValue(INT64_MAX), intValue(-1)}},
        {field("B", ftBCD, 10, 2), {decimalValue("-12345678.90"), decimalValue("99999999.99"), decimalValue("0.00"), nullValue()}},
        {field("B0", ftBCD, 18, 0), {decimalValue("-999999999999999999"), decimalValue("123")}},
        // Every digit a decimal: the field needs room for "-0." as well.
        {field("BF", ftBCD, 5, 5), {decimalValue("-0.12345"), decimalValue("0.99999"), decimalValue("0.00000")}},
        {field("F", ftFloat), {floatValue(0.1), floatValue(-1.7976931348623157e308), floatValue(5e-324), floatValue(-0.0), nullValue()}},
        {field("CUR", ftCurrency), {floatValue(12.3456), floatValue(-0.01)}},
        {field("D", ftDate), {dateValue(1, 1, 1), dateValue(9999, 12, 31), dateValue(2024, 2, 29), nullValue()}},
        {field("T", ftTime), {timeValue(0, 0, 0, 0), timeValue(23, 59, 59, 999999), nullValue()}},
        {field("DT", ftDateTime), {dateTimeValue(1999, 12, 31, 23, 59, 59, 123456), dateTimeValue(2000, 1, 1, 0, 0, 0, 0), nullValue()}},
        {field("BOOL", ftBoolean), {boolValue(true), boolValue(false), nullValue()}},
        {field("BLOB", ftBlob), {bytesValue(std::string("\x00\x1a\x1a\xff GIF", 8)), nullValue(), bytesValue(std::string(1500, '\x1a'))}},
        {field("GR", ftGraphic), {bytesValue("\x89PNG")}},
        {field("BY", ftBytes, 4), {bytesValue(std::string("\x00\x01\x02\x03", 4))}},
        {field("VB", ftVarBytes, 6), {bytesValue("ab"), bytesValue("")}},
    };
}

TEST(DbfStore, EveryCreatableTypeReadsBackAsWritten) {
    TempDir dir;
    for (const TypeCase& tc : typeCases()) {
        SCOPED_TRACE(tc.def.name);
        // The same name serves all the types, so each round also replaces a table of another
        // layout.
        const TableRef ref{dir.path(), "t.dbf"};
        // TAIL sits right after the field under test. If that field were written or read with the
        // wrong width, TAIL would shift and no longer read as "end", even where the tested value
        // happened to look right.
        TableSchema schema{{tc.def, field("TAIL", ftString, 3)}, {}};
        std::vector<Record> records;
        for (const Value& v : tc.values) records.push_back({v, textValue("end")});
        writeAll(ref, schema, records);
        std::vector<FieldDef> fields;
        const std::vector<Record> back = readAll(ref, &fields);
        // This must stop the test on a mismatch, because fields[0] is used next; the same holds
        // for the record count before the loop.
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[0], tc.def);
        ASSERT_EQ(back.size(), records.size());
        for (size_t r = 0; r < back.size(); ++r) {
            Value expected = records[r][0];
            // An empty byte string has no memo block: dBASE reads it as no value.
            if (expected.kind == Value::Kind::Bytes && expected.s.empty()) expected.setNull();
            EXPECT_EQ(back[r][0], expected) << "record " << r + 1 << ": " << debugText(back[r][0]);
            EXPECT_EQ(back[r][1], textValue("end"));
        }
        // Ties the published limits to what was just proved: a type that makes the round trip has
        // to be listed as creatable. The reverse, a listed type that has no case here, is not
        // checked.
        const StoreLimits& limits = dbfStore().limits();
        EXPECT_NE(std::find(limits.creatableTypes.begin(), limits.creatableTypes.end(), tc.def.type), limits.creatableTypes.end());
    }
}

// A value the field cannot hold is refused with the field and the record named; the records
// before it stay, the refused one is not stored, and the writer goes on with the next.
struct RefusedCase {
    // Its name is also the field name expected in the error's context.
    FieldDef def;
    Value value;
    // A part of the message, not the whole of it.
    std::string message;
};

TEST(DbfStore, ValuesThatDoNotFitAreRefusedNamingFieldAndRecord) {
    // BCD (4, 1) leaves three digits before the point, so "12345.0" is too wide, while "1.25" has
    // one decimal too many. An exponent form such as "1e5" is reported under decimals as well.
    // U+0416 is a Cyrillic letter that the page create() picks by default cannot hold. 2023 is not
    // a leap year, and year 0 lies just below the year 1 that the round-trip cases accept.
    const std::vector<RefusedCase> cases = {
        {field("S", ftString, 3), textValue("abcd"), "longer than its field"},
        {field("S", ftString, 3), textValue("\u0416"), "code page"},
        {field("B", ftBCD, 4, 1), decimalValue("12345.0"), "too wide"},
        {field("B", ftBCD, 4, 1), decimalValue("1.25"), "decimals"},
        {field("B", ftBCD, 4, 1), decimalValue("1e5"), "decimals"},
        {field("B", ftBCD, 4, 1), intValue(-123456), "too wide"},  // "-123456.0"
        {field("SM", ftSmallint), intValue(40000), "16-bit"},
        {field("I", ftInteger), intValue(int64_t(1) << 40), "32-bit"},
        {field("F", ftFloat), floatValue(std::numeric_limits<double>::infinity()), "Infinite"},
        {field("D", ftDate), dateValue(2023, 2, 29), "Date out of range"},
        {field("D", ftDate), dateValue(0, 1, 1), "Date out of range"},
        {field("BY", ftBytes, 2), bytesValue("abc"), "longer than its field"},
        {field("L", ftBoolean), textValue("T"), "wrong kind"},
    };
    TempDir dir;
    for (const RefusedCase& tc : cases) {
        SCOPED_TRACE(tc.def.name + " " + tc.message);
        const TableRef ref{dir.path(), "t.dbf"};
        // ID comes first so that the records which survive can be told apart after the refusal.
        dbfStore().create(ref, {{field("ID", ftInteger), tc.def}, {}});
        auto writer = dbfStore().openAppend(ref);
        // A null goes into the tested field first, which shows that the field itself is usable and
        // that the later refusal is due to the value.
        writer->append({intValue(1), nullValue()});
        try {
            writer->append({intValue(2), tc.value});
            // Not fatal, so the append after it and the checks of the stored records still run.
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_NE(e.message().find(tc.message), std::string::npos) << e.what();
            EXPECT_EQ(e.context().field, tc.def.name);
            // Records are counted from 1, and the refused one is given the number it would have
            // had.
            EXPECT_EQ(e.context().record, 2);
            EXPECT_EQ(e.context().table, ref.localPath());
        }
        // Had the refused append left part of a record behind, this one would be misplaced. It
        // must become the second stored record, directly after ID 1.
        writer->append({intValue(3), nullValue()});
        writer->finish();
        const std::vector<Record> back = readAll(ref);
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[0][0], intValue(1));
        EXPECT_EQ(back[1][0], intValue(3));
    }
}

// Compares raw bytes instead of reading back through the store, because a reader and a writer that
// shared the same mistake would agree with each other.
TEST(DbfStore, WritesTheMostWidelyReadableLayout) {
    struct LayoutCase {
        std::vector<FieldDef> fields;
        int codePage;
        unsigned char version;
        // Expected at header byte 29, the language-driver byte that stands for the code page in
        // the same row.
        unsigned char ldid;
        // Whether a .dbt must exist next to the table. It depends on the field types, not on
        // whether a memo has been stored.
        bool memoFile;
    };
    const std::vector<LayoutCase> cases = {
        {{field("A", ftString, 5), field("N", ftInteger)}, 1252, 0x03, 0x03, false},
        // Memos go to a dBASE IV memo file, which can hold any byte (a III one ends at 0x1A).
        {{field("A", ftString, 5), field("M", ftMemo)}, 850, 0x8B, 0x02, true},
        {{field("M", ftMemo), field("B", ftBlob)}, 437, 0x8B, 0x01, true},
    };
    TempDir dir;
    for (const LayoutCase& tc : cases) {
        SCOPED_TRACE(tc.version);
        const TableRef ref{dir.path(), "lay.dbf"};
        // The code page is passed here because the store's own create() takes none.
        createDbfTable(ref, {tc.fields, {}}, tc.codePage);
        auto writer = dbfStore().openAppend(ref);
        // The values stay at their defaults, since the test looks at the layout and the record
        // count, not at the contents.
        Record rec(tc.fields.size());
        writer->append(rec);
        writer->append(rec);
        writer->finish();
        const std::string bytes = readFile(ref.localPath());
        // Guards the fixed offsets below, which go up to byte 29.
        ASSERT_GE(bytes.size(), 32u);
        EXPECT_EQ(static_cast<unsigned char>(bytes[0]), tc.version);
        EXPECT_EQ(static_cast<unsigned char>(bytes[29]), tc.ldid);
        EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 2);  // the count, patched at the end
        // Both lengths are little-endian 16-bit numbers. The casts matter because char may be
        // signed, and a byte of 0x80 or more would then turn negative before the two halves are
        // joined. With two fields the header is 32 + 64 + 1 = 97 bytes, stored as 61 00.
        const size_t headerLength = static_cast<unsigned char>(bytes[8]) | (static_cast<unsigned char>(bytes[9]) << 8);
        const size_t recordLength = static_cast<unsigned char>(bytes[10]) | (static_cast<unsigned char>(bytes[11]) << 8);
        EXPECT_EQ(headerLength, 32 + 32 * tc.fields.size() + 1);
        // The 0x0D that ends the descriptor list is the header's last byte, so the first record
        // starts right after it.
        EXPECT_EQ(bytes[headerLength - 1], '\x0d');
        EXPECT_EQ(bytes.size(), headerLength + 2 * recordLength + 1);  // one 0x1A after the last record
        EXPECT_EQ(bytes.back(), '\x1a');
        EXPECT_EQ(std::filesystem::exists(dir.file("lay.dbt")), tc.memoFile);
    }
}

TEST(DbfStore, CreateReplacesTheTableAndItsStaleCompanions) {
    TempDir dir;
    const TableRef ref{dir.path(), "CLI.DBF"};
    writeAll(ref, {{field("M", ftMemo), field("X", ftString, 2)}, {}}, {{textValue("old memo"), textValue("ab")}});
    ASSERT_TRUE(std::filesystem::exists(dir.file("CLI.DBT")));
    // On a case-sensitive file system CLI.dbt is a second file beside CLI.DBT, and both have to
    // go. OTHER.mdx belongs to a table of another name and has to survive.
    for (const char* stale : {"CLI.mdx", "CLI.NDX", "CLI.cdx", "CLI.cpg", "CLI.dbt", "OTHER.mdx"}) writeFile(dir.file(stale), "x");

    // The placeholder every conversion creates first.
    TTable t;
    t.setDatabaseName(dir.path());
    t.setTableName("CLI.DBF");
    t.FieldDefs = {field("BIDON", ftString, 10)};
    // A primary index is asked for, yet the checks below want CLI.mdx gone, so the definition must
    // not leave an .mdx file behind.
    t.IndexDefs = {{"PrimaryIndex", {"BIDON"}, ixPrimary | ixUnique}};
    // Reads the file again at each call, so the comparisons after CreateTable see what is on disk
    // at that moment.
    const auto bytes = [&](const char* name) { return readFile(dir.file(name)); };
    const std::string oldTable = bytes("CLI.DBF"), oldMemo = bytes("CLI.DBT");
    t.CreateTable();
    // Built beside the old table, which is as it was until the new one takes its place.
    EXPECT_EQ(bytes("CLI.DBF"), oldTable);
    EXPECT_EQ(bytes("CLI.DBT"), oldMemo);
    EXPECT_TRUE(std::filesystem::exists(dir.file("CLI.mdx")));
    // Close is the point at which the new table takes the old one's place and the stale companions
    // are removed. Checking for their absence any earlier would fail.
    t.Close();
    for (const char* gone : {"CLI.DBT", "CLI.dbt", "CLI.mdx", "CLI.NDX", "CLI.cdx", "CLI.cpg"})
        EXPECT_FALSE(std::filesystem::exists(dir.file(gone))) << gone;
    EXPECT_TRUE(std::filesystem::exists(dir.file("OTHER.mdx")));
    // The table under construction must not stay behind under its temporary name.
    EXPECT_FALSE(std::filesystem::exists(dir.file("CLI.DBF.tmp")));
    std::vector<FieldDef> fields;
    EXPECT_TRUE(readAll(ref, &fields).empty());
    EXPECT_EQ(fields, std::vector<FieldDef>{field("BIDON", ftString, 10)});

    // A new memo table keeps the memo file it needs.
    writeAll(ref, {{field("M", ftMemo)}, {}}, {{textValue("new")}});
    // at() throws if the table came back empty, where plain indexing would be undefined.
    EXPECT_EQ(readAll(ref).at(0)[0], textValue("new"));
}

TEST(DbfStore, AppendAddsAfterTheRecordsAlreadyThereThroughTheEngine) {
    TempDir dir;
    TTable t;
    t.setDatabaseName(dir.path());
    t.setTableName("app.dbf");
    t.FieldDefs = {field("NOM", ftString, 5), field("TXT", ftMemo)};
    t.CreateTable();
    // The second round begins after Close with no call to Open, so Append has to open the table by
    // itself and carry on behind the two records and memos of the first round.
    for (int round = 0; round < 2; ++round) {
        for (const char* name : {"Ana", "Zoé-très-long"}) {
            t.Append();
            t.setFieldText(0, name);  // cut to the field's size, as the engine does
            // The memo has no size limit to cut it, so the long name comes back whole here
            // although field 0 loses its end.
            t.setFieldText(1, std::string(name) + " memo");
            t.Post();
        }
        t.Close();
    }
    t.Open();
    std::vector<std::string> seen;
    // The table has two fields, so 2 is the first index out of range. The inner handler checks the
    // wording and throws again, which lets the outer macro check the type.
    EXPECT_THROW(
        try { t.fieldValue(2); } catch (const DbError& e) {
            EXPECT_STREQ(e.message().c_str(), "Field index out of range: 2");
            throw;
        },
        DbError);
    for (; !t.Eof(); t.Next()) seen.push_back(t.fieldAsText(0) + "|" + t.fieldAsText(1));
    // Past the last record a field has no value to give.
    EXPECT_THROW(
        try { t.fieldValue(0); } catch (const DbError& e) {
            EXPECT_STREQ(e.message().c_str(), "No current record");
            throw;
        },
        DbError);
    // The table is past its last record here, so the index and the missing record are both grounds
    // for refusal. The test asks for the error type and leaves the wording open.
    EXPECT_THROW(t.fieldValue(-1), DbError);
    t.Close();
    // "Zoé-très-long" is cut to five characters, not five UTF-8 bytes: é takes two bytes but
    // counts once, which gives "Zoé-t". Cutting by bytes would have given "Zoé-".
    EXPECT_EQ(seen, (std::vector<std::string>{"Ana|Ana memo", "Zoé-t|Zoé-très-long memo", "Ana|Ana memo",
                                              "Zoé-t|Zoé-très-long memo"}));
}

TEST(DbfStore, AnUnfinishedWriterLeavesItsRecordsReadable) {
    TempDir dir;
    const TableRef ref{dir.path(), "u.dbf"};
    dbfStore().create(ref, {{field("N", ftInteger), field("M", ftMemo)}, {}});
    {
        // The writer goes out of scope without finish(). The three records and their memos must
        // still be readable afterwards.
        auto writer = dbfStore().openAppend(ref);
        for (int k = 1; k <= 3; ++k) writer->append({intValue(k), textValue("m" + std::to_string(k))});
    }
    const std::vector<Record> back = readAll(ref);
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2][1], textValue("m3"));
}

TEST(DbfStore, CodePageDecidesTheBytesAndCanBeOverridden) {
    TempDir dir;
    const TableRef ref{dir.path(), "cp.dbf"};
    // The field is one character wider than the text, so the stored bytes end in one padding
    // space. The search below includes that space, and the value read back must not.
    createDbfTable(ref, {{field("S", ftString, 4)}, {}}, 850);
    {
        auto writer = dbfStore().openAppend(ref);
        writer->append({textValue("\u00e9\u00e0\u00e7")});
        writer->finish();
    }
    const std::string bytes = readFile(ref.localPath());
    EXPECT_NE(bytes.find("\x82\x85\x87 "), std::string::npos);  // é à ç in CP850
    EXPECT_EQ(readAll(ref).at(0)[0], textValue("\u00e9\u00e0\u00e7"));
    // The caller's code page, then a .cpg file, win over the language-driver byte.
    Record rec;
    // The table's bytes do not change: 82 85 87 are é à ç in code page 850 but ‚ … ‡ in 1252, so
    // the result tells which page was used.
    auto forced = openDbfRead(ref, 1252);
    ASSERT_TRUE(forced->next(rec));
    EXPECT_EQ(rec[0], textValue("\u201a\u2026\u2021"));
    // The file shares the table's base name, and the line break after the number must not disturb
    // its reading.
    writeFile(dir.file("cp.cpg"), "1252\n");
    // The reader is a temporary that is gone after this statement. The check that follows counts
    // on the record keeping its value without it.
    ASSERT_TRUE(dbfStore().openRead(ref)->next(rec));
    EXPECT_EQ(rec[0], textValue("\u201a\u2026\u2021"));
}

// An integer stored into a field with decimals takes them as zeros.
TEST(DbfStore, IntegersTakeTheDecimalsOfTheirField) {
    TempDir dir;
    const TableRef ref{dir.path(), "i.dbf"};
    // The smallest 64-bit integer has no positive counterpart of the same type, so writing its
    // digits by negating it first would overflow. With its sign it takes 20 characters.
    writeAll(ref, {{field("B", ftBCD, 10, 2), field("Z", ftBCD, 20, 0)}, {}},
             {{intValue(-7), intValue(INT64_MIN)}, {intValue(1234567), intValue(0)}});
    const std::vector<Record> back = readAll(ref);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0][0], decimalValue("-7.00"));
    // A 20-digit field without decimals gives decimal values, not integers, since its range goes
    // beyond 64 bits.
    EXPECT_EQ(back[0][1], decimalValue("-9223372036854775808"));
    EXPECT_EQ(back[1][0], decimalValue("1234567.00"));
    EXPECT_EQ(back[1][1], decimalValue("0"));
}

// The widest integer the field takes, and one whose digits fit but not with the decimals:
// refused, naming the field, and the records before it intact.
TEST(DbfStore, NumbersTooWideForTheirFieldAreRefused) {
    TempDir dir;
    const TableRef ref{dir.path(), "w.dbf"};
    dbfStore().create(ref, {{field("B", ftBCD, 4, 2), field("F", ftFloat)}, {}});
    auto writer = dbfStore().openAppend(ref);
    // Both values press against the width: -99 is stored as "-99.00", and the float needs 17
    // significant digits plus sign, point and a three-digit exponent, 24 characters in all.
    writer->append({intValue(-99), floatValue(-1.2345678901234567e-300)});
    // The width comes from the file, so the test does not depend on how the store reserves room
    // for sign and point. The header is already on disk while the writer is open, and byte 16 of a
    // descriptor holds the field length.
    const int width = static_cast<unsigned char>(readFile(ref.localPath()).at(32 + 16));  // the first descriptor's length
    // The text is one digit, width - 3 zeros and ".00", which makes width + 1 characters. With a
    // width of 6 that is "1000", stored as "1000.00", 7 characters.
    const std::string tooWide = "1" + std::string(static_cast<size_t>(width - 3), '0');  // + ".00": one too many
    try {
        writer->append({intValue(std::stoll(tooWide)), floatValue(1)});
        FAIL() << "an integer wider than its field was stored";
    } catch (const DbError& e) {
        EXPECT_NE(std::string(e.what()).find("Value too wide for its field"), std::string::npos) << e.what();
        // The message must show the text as it would have been stored, decimals included, since
        // the integer's own digits would have fitted.
        EXPECT_NE(std::string(e.what()).find(tooWide + ".00"), std::string::npos) << e.what();
    }
    // The writer is still usable after the refusal, and finishing it must leave one record.
    writer->finish();
    const std::vector<Record> back = readAll(ref);
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0][0], decimalValue("-99.00"));
    EXPECT_EQ(back[0][1], floatValue(-1.2345678901234567e-300));
}

// Text whose characters take one, two or three bytes in UTF-8, long and short in turn, read
// into one record: each value exactly, whatever the one before it.
TEST(DbfStore, TextOfEveryWidthReadsBackThroughTheCodePage) {
    TempDir dir;
    const TableRef ref{dir.path(), "w.dbf"};
    // The 30 counts characters of code page 1252, one byte each in the table, whatever their
    // length in UTF-8.
    createDbfTable(ref, {{field("S", ftString, 30)}, {}}, 1252);
    // The first text has 30 characters in 33 UTF-8 bytes: 10 + 3 + 2 + 18. The empty one follows a
    // full field, so anything left over from the x's would show, and it must read back as empty
    // text, not as null.
    const std::vector<std::string> texts = {
        std::string(10, 'a') + "\u20ac\u00e9" + std::string(18, 'b'),  // the euro sign: three bytes
        "\u00e9",
        std::string(30, 'x'),
        "",
        "Saint-\u00c9tienne \u2030\u0081",  // 0x81 has no character in 1252: kept as U+0081
        [] {
            std::string s;
            // Thirty euro signs take 90 bytes in UTF-8 and exactly fill the 30 bytes of the field,
            // so the size has to be checked after conversion.
            for (int k = 0; k < 30; ++k) s += "\u20ac";
            return s;
        }(),
        "Lyon",
    };
    {
        auto writer = dbfStore().openAppend(ref);
        for (const std::string& t : texts) writer->append({textValue(t)});
        writer->finish();
    }
    const std::vector<Record> back = readAll(ref);
    ASSERT_EQ(back.size(), texts.size());
    for (size_t k = 0; k < texts.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(back[k][0], textValue(texts[k]));
    }
}

TEST(DbfStore, SchemasTheStoreCannotHoldAreRefused) {
    // A dBASE name has at most 10 characters in plain ASCII. "A" and "a" count as the same name,
    // so upper and lower case cannot keep two fields apart. 255 is one more than the widest
    // character field the store creates.
    const std::vector<std::pair<std::vector<FieldDef>, std::string>> cases = {
        {{field("TOO_LONG_NAME", ftString, 2)}, "Invalid field name"},
        {{field("É", ftString, 2)}, "Invalid field name"},
        {{field("A", ftString, 2), field("a", ftInteger)}, "Duplicate"},
        {{field("A", ftString, 255)}, "1 to 254"},
        {{field("A", ftUnknown)}, "cannot be stored"},
        {{}, "at least one field"},
    };
    TempDir dir;
    for (const auto& [fields, message] : cases) {
        SCOPED_TRACE(message);
        try {
            dbfStore().create({dir.path(), "bad.dbf"}, {fields, {}});
            ADD_FAILURE() << "created";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
        }
    }
    // The folder was never made, and create must report that instead of making it.
    EXPECT_THROW(dbfStore().create({dir.file("missing"), "t.dbf"}, {{field("A", ftString, 2)}, {}}), DbError);
}

// Hand-made files: a 32-byte header, descriptors, records.
std::string header(unsigned char version, uint32_t count, uint16_t headerLength, uint16_t recordLength) {
    // Bytes not set here stay zero, among them the flag at 15 and the language driver at 29, so a
    // plain header names no code page and no encryption.
    std::string h(32, '\0');
    h[0] = static_cast<char>(version);
    // The count and both lengths are little-endian. A header length of 328, as used for Visual
    // FoxPro below, is 0x0148 and becomes 48 01.
    for (int k = 0; k < 4; ++k) h[4 + k] = static_cast<char>(count >> (8 * k));
    h[8] = static_cast<char>(headerLength & 0xFF);
    h[9] = static_cast<char>(headerLength >> 8);
    h[10] = static_cast<char>(recordLength & 0xFF);
    h[11] = static_cast<char>(recordLength >> 8);
    return h;
}

std::string descriptor(const std::string& name, char type, int length, int decimals = 0) {
    std::string d(32, '\0');
    // Replaces as many bytes as the name has, so the descriptor stays 32 bytes long. A name may
    // have at most 10 characters, which leaves a zero byte before the type at 11.
    d.replace(0, name.size(), name);
    d[11] = type;
    d[16] = static_cast<char>(length);
    d[17] = static_cast<char>(decimals);
    return d;
}

// One C(4) field and one M(10) field (dBASE III with memo), with the given records.
std::string memoTable(const std::vector<std::string>& records, uint32_t count) {
    // A record takes 15 bytes: the deletion flag, 4 for S and 10 for the memo's block number,
    // written as right-aligned text. Callers must pass strings of exactly that length, as nothing
    // here checks it. The count is a separate argument.
    std::string t = header(0x83, count, 32 + 64 + 1, 15) + descriptor("S", 'C', 4) + descriptor("M", 'M', 10) + "\x0d";
    for (const std::string& r : records) t += r;
    return t + "\x1a";
}

std::string dbt3(const std::vector<std::string>& memos) {
    std::string m(512, '\0');
    // Block 0 is the header and starts with the number of the next free block. Since each memo
    // takes one block, two memos give 3, and the first memo is block 1.
    m[0] = static_cast<char>(1 + memos.size());
    for (const std::string& text : memos) {
        std::string block = text + "\x1a\x1a";
        // Fills the block up to 512 bytes. A text of more than 510 bytes would lose its terminator
        // here, so the memos passed in have to be short.
        block.resize(512, '\0');
        m += block;
    }
    return m;
}

struct DamageCase {
    std::string name;
    std::string dbf;
    std::string memo;           // written as .dbt when not empty
    std::string error;          // expected message part; empty: reads `records` records
    // Compared only when no error is expected; records read before an expected error are not
    // counted against it.
    int records = 0;
    // 0 stands for an error that names no record, such as one found in the header or on opening.
    int64_t errorRecord = 0;    // record named by the error
};

TEST(DbfStore, DamagedTablesGiveAClearErrorOrADocumentedRecovery) {
    // The base for the cases below, 76 bytes in all: the header ends at 65, the records start at
    // 65 and 70, and the end mark is at 75. Dropping the last three bytes therefore cuts the
    // second record, and replacing byte 70 puts an end mark where that record's deletion flag was.
    const std::string good = header(0x03, 2, 32 + 32 + 1, 5) + descriptor("S", 'C', 4) + "\x0d" + " abcd" + " efgh" + "\x1a";
    std::string encrypted = good;
    encrypted[15] = 1;
    std::string dbase2 = good;
    dbase2[0] = 2;
    std::string unknown = good;
    unknown[0] = 0x07;
    std::string wrongLength = good;
    // One byte of deletion flag and four of text make 5.
    wrongLength[10] = 4;  // record length smaller than the fields
    std::string longHeader = good;
    // Together the two bytes give 0x0FFF, 4095, far beyond the 76 bytes of the file.
    longHeader[8] = static_cast<char>(0xFF);
    longHeader[9] = 0x0F;
    std::string moreCounted = good;
    moreCounted[4] = 9;  // the header promises 9 records, the file holds 2
    std::string notCounted = good;
    // The reader has to work from the file size here and find both records.
    notCounted[4] = 0;  // some writers set the count only on close
    // The lengths agree with each other, 1 + 3 = 4 bytes a record, so the size of the integer
    // field is the one thing left to object to.
    const std::string binarySize = header(0x30, 1, 32 + 32 + 1 + 263, 4) + descriptor("I", 'I', 3) + "\x0d" +
                                   std::string(263, '\0') + " abc";
    const std::string badType = header(0x03, 1, 32 + 32 + 1, 5) + descriptor("S", '?', 4) + "\x0d" + " abcd";
    // Z adds nothing to the record, so its length is 1 + 0 + 2 = 3. The field has to be accepted
    // and N found right behind the deletion flag.
    const std::string zeroLength = header(0x03, 1, 32 + 64 + 1, 3) + descriptor("Z", 'C', 0) + descriptor("N", 'N', 2) +
                                   "\x0d" + " 42";
    // Clipper: a C(300) field whose length's high byte sits in the decimal count.
    std::string clipperDesc = descriptor("LONG", 'C', 300 % 256);
    // The length is 44 + 1 * 256 = 300. Taken as a decimal count instead, this byte would leave a
    // 44-byte field that does not match the record length of 301.
    clipperDesc[17] = 1;
    const std::string clipper = header(0x03, 1, 32 + 32 + 1, 301) + clipperDesc + "\x0d" + " " + std::string(299, 'c') + "z";
    // The field declares no decimals, but its text holds 12.50. Dropping the half without a word
    // would change the value, so an error is expected.
    const std::string numbers = header(0x03, 1, 32 + 32 + 1, 11) + descriptor("N", 'N', 10, 0) + "\x0d" + "      12.50";

    // In the Clipper case that must fail, the record length is overwritten with 0x2C, 44, which
    // matches neither 301 nor 45. Memo pointer 9 lies outside a file with blocks 0 and 1, while
    // pointer 0 is accepted and read without an error. The memo with no terminator simply ends
    // where its file ends.
    const std::vector<DamageCase> cases = {
        {"too short", good.substr(0, 20), "", "too short"},
        {"encrypted", encrypted, "", "encrypted"},
        {"dBASE II", dbase2, "", "dBASE II"},
        {"unknown version", unknown, "", "version byte 0x07"},
        {"record length", wrongLength, "", "do not add up"},
        {"header length", longHeader, "", "header length"},
        // Fewer records than the header counts: a table cut short, not a whole one.
        {"count larger than the file", moreCounted, "", "counts 9 records but the file holds 2"},
        {"count left at 0", notCounted, "", "", 2},
        {"truncated last record", good.substr(0, good.size() - 3), "", "counts 2 records but the file holds 1"},
        {"end mark inside the counted records", good.substr(0, 70) + "\x1a" + good.substr(71), "", "end-of-file mark follows record 1", 0, 2},
        {"record longer than its fields", header(0x03, 1, 32 + 32 + 1, 7) + descriptor("S", 'C', 4) + "\x0d" + " abcd  ", "",
         "5 bytes of fields with the deletion flag, 7 in the header"},
        {"binary field size", binarySize, "", "must be 4 bytes"},
        {"unknown type", badType, "", "Unknown field type"},
        {"zero-length field", zeroLength, "", "", 1},
        {"Clipper long character field", clipper, "", "", 1},
        {"Clipper length that does not add up", clipper.substr(0, clipper.size() - 1).replace(10, 2, std::string("\x2c\x00", 2)), "", "do not add up"},
        {"more decimals than declared", numbers, "", "more decimals", 0, 1},
        {"memo pointer beyond the file", memoTable({" abcd         9"}, 1), dbt3({"x"}), "outside the memo file", 0, 1},
        {"memo pointer at block 0", memoTable({" abcd         1", " efgh         0"}, 2), dbt3({"one"}), "", 2},
        {"memo pointer not a number", memoTable({" abcd      12x4"}, 1), dbt3({}), "Damaged memo pointer", 0, 1},
        // Found when the table is opened, before a copy replaces anything with it.
        {"memo file missing", memoTable({" abcd          ", " efgh         1"}, 2), "", "Memo file not found"},
        {"memo file without its header", memoTable({" abcd          "}, 1), "xy", "too short for its header"},
        {"memo without terminator", memoTable({" abcd         1"}, 1), std::string(512, '\0') + "no end", "", 1},
    };
    TempDir dir;
    for (const DamageCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // The memo of the previous case would otherwise still be there, and the case that expects
        // a missing memo file would find it.
        std::filesystem::remove(dir.file("d.dbt"));
        writeFile(dir.file("d.dbf"), tc.dbf);
        if (!tc.memo.empty()) writeFile(dir.file("d.dbt"), tc.memo);
        int records = 0;
        try {
            // Opening is inside the try block because much of the damage is reported at that
            // point, before any record is read.
            auto reader = dbfStore().openRead({dir.path(), "d.dbf"});
            Record rec;
            while (reader->next(rec)) ++records;
            EXPECT_TRUE(tc.error.empty()) << "no error";
            EXPECT_EQ(records, tc.records);
        } catch (const DbError& e) {
            EXPECT_FALSE(tc.error.empty()) << e.what();
            EXPECT_NE(std::string(e.what()).find(tc.error), std::string::npos) << e.what();
            EXPECT_EQ(e.context().record, tc.errorRecord) << e.what();
            // Whatever went wrong, the error has to say in which table.
            EXPECT_FALSE(e.context().table.empty());
        }
    }
}

TEST(DbfStore, RecordsBeyondTheHeaderCountAreReadAndKeptWhenAppending) {
    // A writer that crashed before updating the count left two records the header ignores.
    TempDir dir;
    // The count says 1 but the file holds three records, the middle one marked deleted by its "*".
    // Reading skips that one and returns "one " and "thre".
    const std::string t = header(0x03, 1, 32 + 32 + 1, 5) + descriptor("S", 'C', 4) + "\x0d" + " one " + "*two " + " thre" + "\x1a";
    writeFile(dir.file("c.dbf"), t);
    const TableRef ref{dir.path(), "c.dbf"};
    std::vector<Record> back = readAll(ref);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1][0], textValue("thre"));
    {
        auto writer = dbfStore().openAppend(ref);
        // Appending at the position the count gives would overwrite the second record. The new one
        // has to go behind the third.
        writer->append({textValue("four")});
        writer->finish();
    }
    back = readAll(ref);
    // Three records are returned although the header then counts four, because the count includes
    // the deleted one.
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[1][0], textValue("thre"));
    EXPECT_EQ(back[2][0], textValue("four"));
    EXPECT_EQ(static_cast<unsigned char>(readFile(ref.localPath())[4]), 4);  // the count now covers all four
}

TEST(DbfStore, EveryVersionByteOfTheFormatIsRead) {
    TempDir dir;
    // Several of these bytes, 0x83, 0x8B and 0xF5 among them, announce a memo file. No field here
    // is a memo and no such file exists, so opening must not insist on one.
    for (const unsigned char version : {0x03, 0x04, 0x05, 0x30, 0x31, 0x32, 0x43, 0x63, 0x83, 0x8B, 0x8C, 0x8E, 0xCB, 0xF5, 0xFB}) {
        SCOPED_TRACE(static_cast<int>(version));
        // True for 0x04 and 0x8C in this list. Level 7 tables have a longer header and wider
        // descriptors, so they need their own layout.
        const bool level7 = (version & 0x07) == 4;
        std::string t;
        if (level7) {
            // A level 7 descriptor has 48 bytes: 32 for the name, then the type and the length.
            // The header part before it is 32 + 36 = 68 bytes, which makes the header 68 + 48 + 1
            // = 117 bytes long.
            std::string d(48, '\0');
            d.replace(0, 4, "NAME");
            d[32] = 'C';
            d[33] = 4;
            t = header(version, 1, 68 + 48 + 1, 5) + std::string(36, '\0') + d + "\x0d";
        } else {
            // Visual FoxPro puts its 263-byte backlink after the descriptors.
            const int backlink = version >= 0x30 && version <= 0x32 ? 263 : 0;
            // The backlink is part of the header length, so records begin after it and not
            // directly after the 0x0D. With it the header has 328 bytes, without it 65.
            t = header(version, 1, 32 + 32 + 1 + backlink, 5) + descriptor("NAME", 'C', 4) + "\x0d" + std::string(backlink, '\0');
        }
        t += " abcd\x1a";
        writeFile(dir.file("v.dbf"), t);
        std::vector<FieldDef> fields;
        const std::vector<Record> back = readAll({dir.path(), "v.dbf"}, &fields);
        ASSERT_EQ(fields.size(), 1u);
        EXPECT_EQ(fields[0], field("NAME", ftString, 4));
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][0], textValue("abcd"));
    }
}

TEST(DbfStore, MemoFileIsFoundWhateverTheCaseOfItsExtension) {
    TempDir dir;
    writeFile(dir.file("up.dbf"), memoTable({" abcd         1"}, 1));
    // The table ends in lower case and its memo in upper case, so on a case-sensitive file system
    // simply swapping the extension for .dbt would not find it.
    writeFile(dir.file("up.DBT"), dbt3({"found"}));
    Record rec;
    auto reader = dbfStore().openRead({dir.path(), "up.dbf"});
    ASSERT_TRUE(reader->next(rec));
    EXPECT_EQ(rec[1], textValue("found"));
    EXPECT_FALSE(reader->next(rec));
}

TEST(DbfStore, MissingTableIsAnError) {
    TempDir dir;
    // Asking about a missing table is not an error; it answers false, while opening one throws.
    EXPECT_FALSE(dbfStore().exists({dir.path(), "none.dbf"}));
    try {
        dbfStore().openRead({dir.path(), "none.dbf"});
        FAIL();
    } catch (const DbError& e) {
        EXPECT_NE(e.message().find("does not exist"), std::string::npos);
    }
    // Append does not create a missing table either.
    EXPECT_THROW(dbfStore().openAppend({dir.path(), "none.dbf"}), DbError);
}

}  // namespace
}  // namespace dbconv

namespace dbconv {
namespace {

using namespace dbconv::testing;

// A dBASE IV table (0x8B) with one memo, in a .dbt whose block size is `blockSize` (dBASE IV's
// SET BLOCKSIZE), as that program writes it.
void writeDbase4MemoTable(const TempDir& dir, int blockSize, const std::string& memo) {
    // The last ten characters are the memo's block number, here block 1, the first one after the
    // header block.
    std::string rec = " abcd         1";
    writeFile(dir.file("d4.dbf"), header(0x8B, 1, 32 + 64 + 1, 15) + descriptor("S", 'C', 4) + descriptor("M", 'M', 10) + "\x0d" +
                                      rec + "\x1a");
    // The header fills a whole block of the given size, so block 1 begins at blockSize and not at
    // a fixed 512.
    std::string m(static_cast<size_t>(blockSize), '\0');
    m[0] = 2;  // next free block
    m.replace(8, 2, "d4");
    // The block size is little-endian at bytes 20 and 21: 1024 is stored as 00 04. Both the reader
    // and the appending writer have to take it from here.
    m[20] = static_cast<char>(blockSize & 0xFF);
    m[21] = static_cast<char>(blockSize >> 8);
    std::string block = "\xff\xff\x08";
    // Added separately because a zero inside the literal would end the string at that point. It
    // completes the four bytes that mark a block in use.
    block += '\0';
    // The stored length includes the 8 bytes of the block header, so "first memo" with its 10
    // characters gives 18.
    const uint32_t len = static_cast<uint32_t>(memo.size() + 8);
    for (int k = 0; k < 4; ++k) block += static_cast<char>(len >> (8 * k));
    block += memo;
    // The memo has one block to itself and can hold at most blockSize - 8 bytes; resize would cut
    // a longer one.
    block.resize(static_cast<size_t>(blockSize), '\x1f');
    writeFile(dir.file("d4.dbt"), m + block);
}

TEST(DbfStore, AppendingToADbase4TableKeepsItsMemoBlockSize) {
    for (const int blockSize : {512, 1024, 2048}) {
        SCOPED_TRACE(blockSize);
        TempDir dir;
        writeDbase4MemoTable(dir, blockSize, "first memo");
        const TableRef ref{dir.path(), "d4.dbf"};
        // With its 8-byte header this takes 3008 bytes: 6 blocks of 512, 3 of 1024 or 2 of 2048.
        const std::string big(3000, 'x');  // several blocks of any of these sizes
        {
            auto writer = dbfStore().openAppend(ref);
            writer->append({textValue("efgh"), textValue(big)});
            // A memo after the long one shows whether the writer moved on by the right number of
            // blocks. Counting in 512-byte blocks in a file with larger ones would give pointers
            // to the wrong place.
            writer->append({textValue("ijkl"), textValue("third")});
            writer->finish();
        }
        const std::vector<Record> back = readAll(ref);
        ASSERT_EQ(back.size(), 3u);
        EXPECT_EQ(back[0][1], textValue("first memo"));
        EXPECT_EQ(back[1][1], textValue(big));
        EXPECT_EQ(back[2][1], textValue("third"));
    }
}

}  // namespace
}  // namespace dbconv

namespace dbconv {
namespace {

using namespace dbconv::testing;

// The forms other programs store numbers in, read from N and F fields they created.
TEST(DbfStore, NumbersInTheFormsOtherProgramsStoreThemAreReadExactly) {
    struct Case {
        char letter;
        int length, decimals;
        // The raw field contents, exactly `length` bytes with their padding.
        std::string stored;
        Value expected;
    };
    // Decimal values come back with the field's own number of decimals, so ".5" gives "0.50" and
    // "-0.00" loses its sign. A field full of asterisks, the usual mark for an overflow, reads as
    // null. 1.2345E+1 is 12.345, which two decimals cannot hold, so it becomes a double, whereas
    // 1.2345E+02 is 123.45 and stays a decimal. Zero bytes after a number count as padding.
    const std::vector<Case> cases = {
        {'N', 10, 2, "     12.50", decimalValue("12.50")},
        {'N', 10, 2, "     12,50", decimalValue("12.50")},
        {'N', 10, 2, "    +12.50", decimalValue("12.50")},
        {'N', 10, 2, "       .5 ", decimalValue("0.50")},
        {'N', 10, 2, "      -.5 ", decimalValue("-0.50")},
        {'N', 10, 2, "     -0.00", decimalValue("0.00")},
        {'N', 10, 2, " -12345.60", decimalValue("-12345.60")},
        {'N', 10, 2, "         0", decimalValue("0.00")},
        {'N', 10, 2, "**********", nullValue()},
        {'N', 10, 2, "          ", nullValue()},
        {'N', 10, 0, std::string("1234.\0\0\0\0\0", 10), intValue(1234)},
        // FoxPro writes a value wider than its field in exponent form.
        {'N', 10, 2, " 1.5E+3   ", decimalValue("1500.00")},
        {'N', 10, 2, "1.2345E+02", decimalValue("123.45")},
        {'N', 10, 2, "  -2.5e-1 ", decimalValue("-0.25")},
        {'N', 10, 0, "  1.23E+09", intValue(1230000000)},
        // F is a floating type: the double each value states, whatever digits it has (ESRI
        // tools write 12 significant digits in exponent form into an F(19,11)).
        {'F', 20, 4, "      -1.2345678E+05", floatValue(-123456.78)},
        {'F', 20, 4, "            1.0E-004", floatValue(0.0001)},
        {'F', 19, 11, "2.39894573897e-001 ", floatValue(0.239894573897)},
        {'F', 19, 11, "    -12.50000000000", floatValue(-12.5)},
        {'F', 19, 11, "                   ", nullValue()},
        // N: an exponent form exactly when the field holds it so, else the double it states.
        {'N', 19, 11, " 2.39894573897e-001", floatValue(0.239894573897)},
        {'N', 10, 2, " 1.2345E+1", floatValue(12.345)},
    };
    TempDir dir;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.stored);
        // A string of another length would shift the end mark and test something other than what
        // the case says, so a slip in the table stops the test here.
        ASSERT_EQ(tc.stored.size(), static_cast<size_t>(tc.length));
        writeFile(dir.file("n.dbf"), header(0x03, 1, 32 + 32 + 1, static_cast<uint16_t>(tc.length + 1)) +
                                         descriptor("N", tc.letter, tc.length, tc.decimals) + "\x0d" + " " + tc.stored + "\x1a");
        const std::vector<Record> back = readAll({dir.path(), "n.dbf"});
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][0], tc.expected) << debugText(back[0][0]);
    }
    // The N(10,2) cases again as the records of one table, read into one record in turn: a
    // value leaves no trace of the longer or shorter one read before it.
    std::string rows;
    std::vector<Value> expected;
    for (const Case& tc : cases)
        if (tc.letter == 'N' && tc.length == 10 && tc.decimals == 2) {
            // Each row gets its own blank deletion flag, so a record has 11 bytes, the length
            // given in the header below.
            rows += " " + tc.stored;
            expected.push_back(tc.expected);
        }
    writeFile(dir.file("n.dbf"), header(0x03, static_cast<uint32_t>(expected.size()), 32 + 32 + 1, 11) +
                                     descriptor("N", 'N', 10, 2) + "\x0d" + rows + "\x1a");
    const std::vector<Record> all = readAll({dir.path(), "n.dbf"});
    ASSERT_EQ(all.size(), expected.size());
    for (size_t k = 0; k < all.size(); ++k) EXPECT_EQ(all[k][0], expected[k]) << "record " << k + 1 << ": " << debugText(all[k][0]);
    // More significant digits than the field's decimals, written plainly, is a named error,
    // not a rounding; text that is no number names its stored bytes.
    for (const auto& [stored, message] : std::vector<std::pair<std::string, std::string>>{
             {"     12.345", "more decimals than its field: '12.345'"}, {"   1,200.00", "Not a number: '   1,200.00'"},
             {"       12-3", "Not a number"}, {"        inf", "Not a number"}}) {
        SCOPED_TRACE(stored);
        // The field is 11 wide here, so each of the four texts has 11 characters and the record 12
        // bytes. A lone comma passes as a decimal point in the cases above, but a comma and a
        // point together do not. "inf" needs refusing on purpose, since the standard number
        // parsers accept it.
        writeFile(dir.file("n.dbf"), header(0x03, 1, 32 + 32 + 1, 12) + descriptor("N", 'N', 11, 2) + "\x0d" + " " + stored + "\x1a");
        try {
            readAll({dir.path(), "n.dbf"});
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_NE(e.message().find(message), std::string::npos) << e.what();
            EXPECT_EQ(e.context().field, "N");
            EXPECT_EQ(e.context().record, 1);
        }
    }
}

}  // namespace
}  // namespace dbconv

namespace dbconv {
namespace {

using namespace dbconv::testing;

// The .cpg spellings of GIS programs, each read with its own code page.
TEST(DbfStore, CodePageFilesNameTheirIsoPartExactly) {
    struct Case {
        std::string cpg;
        std::string expected;  // the bytes A4 A3 A6 of the table
    };
    // The digits have to be split after 8859: "88591" is part 1 and "885915" is part 15. The byte
    // A4 tells them apart, being ¤ in part 1 and € in part 15, and A6 does so again with ¦ and Š.
    const std::vector<Case> cases = {
        {"88591", "\u00a4\u00a3\u00a6"},
        {"ISO 88591", "\u00a4\u00a3\u00a6"},
        {"ISO-8859-1\r\n", "\u00a4\u00a3\u00a6"},
        {"8859_1", "\u00a4\u00a3\u00a6"},
        {"ISO-8859-15", "\u20ac\u00a3\u0160"},
        {"885915", "\u20ac\u00a3\u0160"},
        {"ISO 8859-2", "\u00a4\u0141\u015a"},
        {"8859_5", "\u0404\u0403\u0406"},
        {"1251", "\u00a4\u0408\u00a6"},
    };
    TempDir dir;
    for (const Case& tc : cases) {
        SCOPED_TRACE(tc.cpg);
        // The header leaves the language-driver byte at 0, so the .cpg file alone names the code
        // page. The record is the deletion flag and the three bytes, 4 in all.
        writeFile(dir.file("g.dbf"), header(0x03, 1, 32 + 32 + 1, 4) + descriptor("S", 'C', 3) + "\x0d" + " \xa4\xa3\xa6\x1a");
        writeFile(dir.file("g.cpg"), tc.cpg);
        const std::vector<Record> back = readAll({dir.path(), "g.dbf"});
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0][0], textValue(tc.expected)) << back[0][0].s;
    }
}

}  // namespace
}  // namespace dbconv
