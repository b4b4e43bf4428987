// Reading tables the store did not make: every column type a MySQL/MariaDB table can have is
// described in the store's field types and read back in the kind that goes with them.
#include <gtest/gtest.h>

#include <algorithm>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

// Creates tables with plain SQL, reads them back through the store and compares fields, values and
// errors with what was inserted. The column type test is driven by one table of cases: columnCases
// lists them, checkEveryColumnType turns each case into a column of a single table, and
// expandedExpectation fills in the texts too long to spell out. The other tests build small tables
// of their own for auto-numbered keys, out-of-range times and row counts. Each test drops its
// table at the end, after the reads are done.
const char* kNull = "<null>";

// One column of the test table: how it is declared, how the store must describe it, and what its
// first two rows hold. A third row, null in each of these columns, is added by
// checkEveryColumnType and needs no entry here.
struct ColumnCase {
    std::string sqlType;
    TFieldType type;
    // Counted in characters for text, not bytes: 'ÀÉÎÕÜ' takes 10 bytes in UTF-8 yet fits CHAR(5)
    // with size 5. For decimals it is the total number of digits, and 0 where the type has no size
    // to report.
    int size;
    int decimals;
    Value::Kind kind;  // of the non-null values
    // Two stored literals and the value text each reads as (kNull for a null).
    std::string literal1, expected1, literal2, expected2;
};

// The position of a case gives its column name, so a type may appear twice, as DATE does, to try
// more than two values.
std::vector<ColumnCase> columnCases() {
    using K = Value::Kind;
    // Expected texts show the stored form, not the literal: -123.45 in DECIMAL(10,4) gains zeros
    // to four decimals, and X'01' in BINARY(4) is padded to 01000000. ENUM has the size of its
    // longest member ('trois', 5) and SET that of all members joined ('a,b,c', 5). BOOLEAN is
    // MySQL's alias for TINYINT(1), so the values decide between those two cases: with 5 and -1
    // the column must read as a number. An empty expectation beside a repeat() literal is filled
    // in by expandedExpectation.
    return {
        {"TINYINT", ftSmallint, 0, 0, K::Int, "-128", "-128", "127", "127"},
        {"TINYINT UNSIGNED", ftSmallint, 0, 0, K::Int, "0", "0", "255", "255"},
        {"SMALLINT", ftSmallint, 0, 0, K::Int, "-32768", "-32768", "32767", "32767"},
        {"SMALLINT UNSIGNED", ftWord, 0, 0, K::Int, "0", "0", "65535", "65535"},
        {"MEDIUMINT", ftInteger, 0, 0, K::Int, "-8388608", "-8388608", "8388607", "8388607"},
        {"MEDIUMINT UNSIGNED", ftInteger, 0, 0, K::Int, "0", "0", "16777215", "16777215"},
        {"INT", ftInteger, 0, 0, K::Int, "-2147483648", "-2147483648", "2147483647", "2147483647"},
        {"INT UNSIGNED", ftLargeint, 0, 0, K::Int, "0", "0", "4294967295", "4294967295"},
        {"BIGINT", ftLargeint, 0, 0, K::Int, "-9223372036854775808", "-9223372036854775808",
         "9223372036854775807", "9223372036854775807"},
        {"BIGINT UNSIGNED", ftBCD, 20, 0, K::Decimal, "0", "0", "18446744073709551615", "18446744073709551615"},
        {"DECIMAL(10,4)", ftBCD, 10, 4, K::Decimal, "-123.45", "-123.4500", "999999.9999", "999999.9999"},
        {"DECIMAL(5,0)", ftBCD, 5, 0, K::Decimal, "-0", "0", "-99999", "-99999"},
        {"DECIMAL(65,30)", ftBCD, 65, 30, K::Decimal, "0.000000000000000000000000000001",
         "0.000000000000000000000000000001", "-99999999999999999999999999999999999.5",
         "-99999999999999999999999999999999999.500000000000000000000000000000"},
        {"FLOAT", ftFloat, 0, 0, K::Float, "1.5", "1.5", "-0.25", "-0.25"},
        {"DOUBLE", ftFloat, 0, 0, K::Float, "1.7976931348623157e308", "1.7976931348623157e+308", "0.1", "0.1"},
        {"DATE", ftDate, 0, 0, K::Date, "'1000-01-01'", "1000-01-01", "'0000-00-00'", kNull},
        {"DATE", ftDate, 0, 0, K::Date, "'9999-12-31'", "9999-12-31", "'2024-02-29'", "2024-02-29"},
        {"TIME(6)", ftTime, 0, 0, K::Time, "'23:59:59.999999'", "23:59:59.999999", "'00:00:00'", "00:00:00"},
        {"DATETIME(6)", ftDateTime, 0, 0, K::DateTime, "'2024-12-31 23:59:59.123456'",
         "2024-12-31 23:59:59.123456", "'0000-00-00 00:00:00'", kNull},
        {"DATETIME", ftDateTime, 0, 0, K::DateTime, "'1000-01-01 00:00:00'", "1000-01-01 00:00:00",
         "'9999-12-31 23:59:59'", "9999-12-31 23:59:59"},
        {"TIMESTAMP NULL", ftDateTime, 0, 0, K::DateTime, "'2038-01-19 03:14:07'", "2038-01-19 03:14:07",
         "'1970-01-02 00:00:00'", "1970-01-02 00:00:00"},
        {"YEAR", ftSmallint, 0, 0, K::Int, "1901", "1901", "2155", "2155"},
        {"CHAR(5)", ftString, 5, 0, K::Text, "'Zoë'", "Zoë", "'ÀÉÎÕÜ'", "ÀÉÎÕÜ"},
        {"VARCHAR(20)", ftString, 20, 0, K::Text, "'日本語のテキスト'", "日本語のテキスト", "'Ελληνικά €'", "Ελληνικά €"},
        {"TINYTEXT", ftMemo, 0, 0, K::Text, "'a'", "a", "''", ""},
        {"TEXT", ftMemo, 0, 0, K::Text, "'Привет'", "Привет", "repeat('é', 5000)", std::string(), },
        {"MEDIUMTEXT", ftMemo, 0, 0, K::Text, "'x'", "x", "'\\\\ '' \"'", "\\ ' \""},
        {"LONGTEXT", ftMemo, 0, 0, K::Text, "'😀 emoji'", "😀 emoji", "repeat('ab', 40000)", std::string()},
        {"JSON", ftMemo, 0, 0, K::Text, "'{\"a\": [1, \"é\"]}'", "{\"a\": [1, \"é\"]}", "'[]'", "[]"},
        {"ENUM('un','deux','trois')", ftString, 5, 0, K::Text, "'trois'", "trois", "'un'", "un"},
        {"SET('a','b','c')", ftString, 5, 0, K::Text, "'a,c'", "a,c", "''", ""},
        {"BINARY(4)", ftBytes, 4, 0, K::Bytes, "X'00FF0010'", "hex:00ff0010", "X'01'", "hex:01000000"},
        {"VARBINARY(10)", ftVarBytes, 10, 0, K::Bytes, "X'00'", "hex:00", "X''", "hex:"},
        {"BLOB", ftBlob, 0, 0, K::Bytes, "X'DEADBEEF'", "hex:deadbeef", "X''", "hex:"},
        {"LONGBLOB", ftBlob, 0, 0, K::Bytes, "X'00'", "hex:00", "X'FF'", "hex:ff"},
        {"BIT(1)", ftBoolean, 0, 0, K::Bool, "b'1'", "true", "b'0'", "false"},
        {"BOOLEAN", ftBoolean, 0, 0, K::Bool, "1", "true", "0", "false"},
        {"TINYINT(1)", ftSmallint, 0, 0, K::Int, "5", "5", "-1", "-1"},
        {"TINYINT(1) UNSIGNED", ftSmallint, 0, 0, K::Int, "1", "1", "0", "0"},
        {"BIT(12)", ftLargeint, 0, 0, K::Int, "b'111111111111'", "4095", "b'0'", "0"},
        {"BIT(64)", ftBCD, 20, 0, K::Decimal, "0xFFFFFFFFFFFFFFFF", "18446744073709551615", "1", "1"},
    };
}

// Returns the expectation unchanged unless it is empty and the literal starts with repeat(. Both
// conditions matter: TINYTEXT's '' really expects an empty text and must stay so.
std::string expandedExpectation(const ColumnCase& c, const std::string& literal, const std::string& expected) {
    // The long texts are built by the server; the expectation is built the same way here.
    if (!expected.empty() || literal.rfind("repeat(", 0) != 0) return expected;
    // The literal is not parsed; the accent alone picks the text. The counts 5000 and 40000 repeat
    // those in columnCases and must change with them, and a new repeat() literal needs its own
    // branch here.
    const bool accent = literal.find("'é'") != std::string::npos;
    std::string out;
    if (accent) for (int i = 0; i < 5000; ++i) out += "é";
    else for (int i = 0; i < 40000; ++i) out += "ab";
    (void)c;
    return out;
}

// Goes by the store's field type, not the SQL name, so JSON, described as ftMemo, counts as long
// too.
bool unbounded(const ColumnCase& c) {
    return c.type == ftMemo || c.type == ftBlob;
}

// Tables with a long text or blob column are read value by value, the others in row arrays:
// both ways are checked on every column type they read.
void checkEveryColumnType(bool withLongColumns) {
    auto cases = columnCases();
    if (!withLongColumns) std::erase_if(cases, unbounded);
    // Each pass has its own table name, so the two cannot be confused in a failure.
    const std::string name = uniqueName(withLongColumns ? "alltypes" : "boundtypes");
    Sql sql;
    sql.exec("drop table if exists " + quoted(name));
    std::string create = "create table " + quoted(name) + " (";
    // Gives "c0 TINYINT, c1 TINYINT UNSIGNED" and so on. The inner parentheses make a std::string
    // first; without them two character pointers would be added, which does not compile.
    for (size_t i = 0; i < cases.size(); ++i) create += (i ? ", " : "") + ("c" + std::to_string(i)) + " " + cases[i].sqlType;
    // The one NOT NULL column, last, shows that required is told apart from nullable. utf8mb4 is
    // needed for the emoji, which take four bytes.
    create += ", req INT NOT NULL) default charset=utf8mb4";
    sql.exec(create);
    // Zero dates are what legacy servers hold; this session lets them in.
    sql.exec("set session sql_mode = ''");
    // Row 0 takes the first literals, row 1 the second, row 2 nulls. req gets the row number, so
    // the null row still satisfies NOT NULL.
    for (int row = 0; row < 3; ++row) {
        std::string insert = "insert into " + quoted(name) + " values (";
        for (size_t i = 0; i < cases.size(); ++i)
            insert += (i ? ", " : "") + (row == 0 ? cases[i].literal1 : row == 1 ? cases[i].literal2 : "NULL");
        insert += ", " + std::to_string(row) + ")";
        sql.exec(insert);
    }

    std::vector<FieldDef> fields;
    const auto records = readAll({"odbc_mysql", name}, &fields);
    // One more than the cases, for req. These are ASSERTs because the loops below index both
    // vectors by these counts.
    ASSERT_EQ(fields.size(), cases.size() + 1);
    ASSERT_EQ(records.size(), 3u);
    for (size_t i = 0; i < cases.size(); ++i) {
        const ColumnCase& c = cases[i];
        SCOPED_TRACE(c.sqlType);
        EXPECT_EQ(fields[i].name, "c" + std::to_string(i));
        EXPECT_EQ(fieldTypeName(fields[i].type), std::string(fieldTypeName(c.type)));
        EXPECT_EQ(fields[i].size, c.size);
        EXPECT_EQ(fields[i].decimals, c.decimals);
        EXPECT_FALSE(fields[i].required);
        for (int row = 0; row < 2; ++row) {
            const std::string& lit = row == 0 ? c.literal1 : c.literal2;
            const std::string expected = expandedExpectation(c, lit, row == 0 ? c.expected1 : c.expected2);
            const Value& v = records[row][i];
            // Compared by content, as expected is a std::string. Zero dates land here: they are
            // stored as values but must read as null, so there is no kind to check.
            if (expected == kNull) {
                EXPECT_TRUE(v.isNull()) << debugText(v);
            } else {
                EXPECT_EQ(v.kind, c.kind) << "row " << row;
                EXPECT_EQ(debugText(v), expected) << "row " << row;
            }
        }
        EXPECT_TRUE(records[2][i].isNull()) << debugText(records[2][i]);
    }
    EXPECT_TRUE(fields.back().required);
    EXPECT_EQ(fields.back().type, ftInteger);
    sql.exec("drop table " + quoted(name));
}

// One long column changes how the whole table is read, so the bounded types need a second table
// without any. The braces end each trace before the next pass starts.
TEST(MysqlRead, DescribesAndReadsEveryColumnType) {
    {
        SCOPED_TRACE("with long columns, read value by value");
        checkEveryColumnType(true);
    }
    {
        SCOPED_TRACE("bounded columns only, read in row arrays");
        checkEveryColumnType(false);
    }
}

TEST(MysqlRead, AutoNumberedIntegerReadsAsAutoInc) {
    const std::string name = uniqueName("autoinc");
    Sql sql;
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (id INT AUTO_INCREMENT PRIMARY KEY, big BIGINT UNSIGNED)");
    // NULL makes the server assign the next number, so the rows get ids 1 and 2.
    sql.exec("insert into " + quoted(name) + " values (NULL, 0), (NULL, 18446744073709551615)");
    std::vector<FieldDef> fields;
    const auto records = readAll({"odbc_mysql", name}, &fields);
    EXPECT_EQ(fields[0].type, ftAutoInc);
    // Required although NOT NULL is not written: a primary key column implies it.
    EXPECT_TRUE(fields[0].required);
    EXPECT_EQ(fields[1].type, ftBCD);  // unsigned 64 bits fit no integer type of ours
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[1][0], integer(2));
    // The largest unsigned 64-bit value, about twice what int64_t holds, so a detour through a
    // signed integer would show here.
    EXPECT_EQ(records[1][1], decimal("18446744073709551615"));
    sql.exec("drop table " + quoted(name));
}

TEST(MysqlRead, TimeOutsideOneDayIsAnErrorNamingTheRecord) {
    const std::string name = uniqueName("duration");
    Sql sql;
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (t TIME)");
    sql.exec("insert into " + quoted(name) + " values ('10:00:00'), ('-01:00:00'), ('100:00:00')");
    auto reader = mysqlStore().openRead({"odbc_mysql", name});
    Record r;
    // The first row is valid and must be delivered: the error belongs to the record that causes
    // it, not to opening the table.
    ASSERT_TRUE(reader->next(r));
    try {
        reader->next(r);
        FAIL() << "a negative duration was read as " << debugText(r[0]);
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().field, "t");
        // Records count from 1, so the negative time in the second row is record 2.
        EXPECT_EQ(e.context().record, 2);
    }
    reader.reset();  // its snapshot would hold the table
    sql.exec("drop table " + quoted(name));
}

// The driver keeps a whole result in memory, so the store reads in chunks; every record must
// come exactly once, in key order when there is a key, at every chunk boundary.
TEST(MysqlRead, ChunkedReadDeliversEveryRecordOnce) {
    struct Case {
        int rows;
        bool keyed;
    };
    const std::vector<Case> cases = {{0, false}, {1, true}, {1000, false}, {1000, true}, {1001, false},
                                     {2500, false}, {2500, true}, {40000, false}};
    Sql sql;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + (c.keyed ? " keyed" : " unkeyed"));
        const std::string name = uniqueName("chunks");
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (id INT" + (c.keyed ? " PRIMARY KEY" : "") + ", v VARCHAR(20))");
        // With no rows the insert is skipped, because a sequence from 1 to 0 counts down and would
        // give two rows. Otherwise id is rows + 1 - seq: for 2500 rows, seq 1 gives id 2500 and
        // seq 2500 gives id 1.
        if (c.rows > 0)
            // Inserted in descending order: a keyed read must still go by the key.
            sql.exec("insert into " + quoted(name) + " select " + std::to_string(c.rows + 1) +
                     " - seq, concat('v', seq) from seq_1_to_" + std::to_string(c.rows));
        const auto records = readAll({"odbc_mysql", name});
        ASSERT_EQ(records.size(), static_cast<size_t>(c.rows));
        std::vector<int64_t> ids;
        for (const Record& r : records) ids.push_back(r[0].i);
        // Must come before the sort below, which would hide a wrong order. Without a key no order
        // is promised, so none is checked.
        if (c.keyed) { EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end())); }
        std::sort(ids.begin(), ids.end());
        // The count alone would miss one record lost and another read twice. Sorted ids 1, 2, 2
        // pass the size check for three rows but fail here at i = 2, where 3 is due.
        for (int i = 0; i < c.rows; ++i) ASSERT_EQ(ids[i], i + 1);
        sql.exec("drop table " + quoted(name));
    }
}

}  // namespace
}  // namespace dbconv::test
