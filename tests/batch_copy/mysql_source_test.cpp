// MySQL tables made by other programs, copied to dBASE and Paradox: every value at the limits
// of its column type arrives whole, or the copy stops with an error naming the field.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <iostream>
#include <set>

#include "../data_mysql/mysql_support.h"
#include "convert/table_copy.h"
#include "copy_fixture.h"
#include "data/names.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// Both members are pasted unescaped into the SQL text, so each literal must be a complete SQL
// expression: bare numbers, strings carrying their own quotes with inner ones doubled, or calls
// such as repeat('é', 20000).
struct ColumnCase {
    std::string sqlType;
    std::vector<std::string> literals;  // one record each
};

// The values sit where a narrower type on the way would lose something. 9223372036854775808 is the
// first integer past the signed 64-bit range, DECIMAL(65,30) leaves 35 digits before the point,
// far beyond a double, and 20000 é take 40000 bytes in UTF-8, so a length counted in characters
// would fall short.
std::vector<ColumnCase> columnCases() {
    return {
        {"BIGINT", {"-9223372036854775808", "9223372036854775807", "0"}},
        {"BIGINT UNSIGNED", {"18446744073709551615", "9223372036854775808", "0"}},
        {"INT UNSIGNED", {"4294967295", "0"}},
        {"MEDIUMINT UNSIGNED", {"16777215"}},
        {"TINYINT UNSIGNED", {"255"}},
        {"SMALLINT UNSIGNED", {"65535"}},
        {"DECIMAL(65,30)", {"99999999999999999999999999999999999.999999999999999999999999999999",
                            "-0.000000000000000000000000000001"}},
        {"DECIMAL(18,0)", {"999999999999999999", "-999999999999999999"}},
        {"DECIMAL(30,10)", {"12345678901234567890.0123456789"}},
        {"DOUBLE", {"4.9406564584124654e-324", "1.7976931348623157e308", "0.1", "-123456789.12345678"}},
        {"FLOAT", {"0.1", "3.4028234663852886e38", "-1.5"}},
        {"TIME(6)", {"'23:59:59.999999'", "'00:00:00.000001'"}},
        {"TIME", {"'12:34:56'"}},
        {"DATETIME(6)", {"'9999-12-31 23:59:59.999999'", "'1000-01-01 00:00:00.000001'"}},
        {"DATETIME", {"'1000-01-01 00:00:00'", "'2024-02-29 12:00:00'"}},
        {"DATE", {"'1000-01-01'", "'9999-12-31'"}},
        {"YEAR", {"2155", "1901", "0"}},
        {"BIT(64)", {"0xFFFFFFFFFFFFFFFF", "1"}},
        {"BIT(12)", {"b'111111111111'"}},
        {"BIT(1)", {"b'1'", "b'0'"}},
        {"ENUM('l''été', 'a,b', ' x ')", {"'l''été'", "'a,b'", "' x '"}},
        {"SET('un', 'deux')", {"'un,deux'", "''"}},
        {"JSON", {"'{\"a\": [1, \"é\"]}'"}},
        {"VARCHAR(30)", {"'  blancs  '", "''", "'€ œ Ÿ'"}},
        {"CHAR(10)", {"'abc'", "''"}},
        {"TEXT", {"repeat('é', 20000)"}},
        {"VARBINARY(300)", {"repeat(X'00FF', 150)"}},
        {"BINARY(3)", {"X'000102'"}},
    };
}

// Each column type gets its own table and its own copy, once per target format, so a refusal of
// one type does not hide the result of another. The expected records come from reading the MySQL
// table back with readTable, not from the literals, which spares the test from parsing SQL.
TEST(MysqlSource, ForeignColumnsArriveWholeOrAreRefusedByName) {
    test::Sql sql;
    for (ConversionKind kind : {MysqlToDbf, MysqlToDb}) {
        for (const ColumnCase& c : columnCases()) {
            SCOPED_TRACE(std::string(conversionLabel(kind)) + " " + c.sqlType);
            TempDir dir;
            WindowObjects objects;
            const std::string name = uniqueMysqlName("foreign");
            // A table still standing under this name would make the create below fail.
            sql.exec("drop table if exists " + test::quoted(name));
            sql.exec("create table " + test::quoted(name) + " (ID INT, VAL " + c.sqlType + ") default charset=utf8mb4");
            // Incremented before use, so IDs start at 1: the two INT UNSIGNED literals become
            // records 1 and 2, and the NULL row record 3.
            int id = 0;
            for (const std::string& lit : c.literals)
                sql.exec("insert into " + test::quoted(name) + " values (" + std::to_string(++id) + ", " + lit + ")");
            // VAL is declared nullable for this row: each type must also carry NULL through,
            // distinct from the zeros and empty strings among the literals.
            sql.exec("insert into " + test::quoted(name) + " values (" + std::to_string(++id) + ", NULL)");
            // Read before the copy and then adjusted in memory only. For dBASE, '  blancs  ' is
            // expected as '  blancs', its leading blanks kept; for Paradox the value is expected
            // with both ends intact.
            Contents want = readTable({std::string(kMysqlAlias), name});
            // A dBASE character field is filled with blanks: trailing ones are not part of the datum.
            if (kind == MysqlToDbf)
                for (Record& r : want.records)
                    if (r[1].kind == Value::Kind::Text && want.fields[1].type == ftString)
                        while (!r[1].s.empty() && r[1].s.back() == ' ') r[1].s.pop_back();
            const std::string out = kind == MysqlToDbf ? "out.dbf" : "out.db";
            try {
                runTableCopy(kind, {std::string(kMysqlAlias), name, dir.path(), "out"}, objects);
            } catch (const DbError& e) {
                // A refusal is an accepted outcome, but only if it blames VAL; an error about ID
                // or about no field at all fails the test.
                EXPECT_EQ(e.context().field, "VAL") << e.what();
                // The test passes on a refusal, so the note is what tells a reader of the run
                // which types were not copied.
                std::cout << "[ note ] " << conversionLabel(kind) << " " << c.sqlType << ": refused: " << e.what()
                          << "\n";
                // This path skips the comparison and the drop at the end of the loop, so it has to
                // remove the table itself.
                sql.exec("drop table " + test::quoted(name));
                continue;
            }
            const Contents got = readTable({dir.path(), out});
            expectSameRecords(want, got, true);
            sql.exec("drop table " + test::quoted(name));
        }
    }
}

// Text a Windows-1252 table has no place for stops the copy at its record, naming the field:
// never a '?' in its stead.
TEST(MysqlSource, TextWithoutAPlaceInTheCodePageIsNamedNotReplaced) {
    // Windows-1252 has a precomposed é but no combining accent, so the second text fails although
    // it looks the same on screen. The escaped bytes keep such characters visible in the source.
    const std::vector<std::string> texts = {"emoji 😀", "e\xCC\x81 combinant", "\xF0\x9D\x84\x9E clef", "Ω ohm",
                                            "zéro\u200Blargeur"};
    test::Sql sql;
    for (ConversionKind kind : {MysqlToDbf, MysqlToDb}) {
        for (const std::string& t : texts) {
            SCOPED_TRACE(std::string(conversionLabel(kind)) + " " + t);
            TempDir dir;
            WindowObjects objects;
            const std::string name = uniqueMysqlName("cp");
            sql.exec("create table " + test::quoted(name) + " (ID INT, NOTE VARCHAR(40), LONGNOTE TEXT) default charset=utf8mb4");
            // The unplaceable text goes in the middle row and the last column: the row before it
            // shows what is kept, and NOTE in the same row is harmless, so the error has exactly
            // one field to name.
            sql.exec("insert into " + test::quoted(name) + " values (1, 'Noël', 'été'), (2, 'ok', " +
                     "convert(X'" + [&] {
                         // Sent as hexadecimal, the text needs no quoting and reaches the server
                         // as the exact UTF-8 bytes: Ω becomes CEA9.
                         std::string hex;
                         // Unsigned matters: a negative char would be widened to FFFFFFCC for the
                         // byte CC, and the three-byte buffer would keep only FF.
                         for (unsigned char ch : t) {
                             char b[3];
                             std::snprintf(b, sizeof b, "%02X", ch);
                             hex += b;
                         }
                         return hex;
                     }() + "' using utf8mb4)), (3, 'après', NULL)");
            try {
                runTableCopy(kind, {std::string(kMysqlAlias), name, dir.path(), "out"}, objects);
                ADD_FAILURE() << "no error";
            } catch (const DbError& e) {
                EXPECT_EQ(e.context().field, "LONGNOTE") << e.what();
                EXPECT_EQ(e.context().record, 2) << e.what();
            }
            // The failing copy still leaves a table behind, holding the one record before the
            // error. Its ë shows that accents which do have a place in the code page are
            // converted.
            const Contents got = readTable({dir.path(), kind == MysqlToDbf ? "out.dbf" : "out.db"});
            ASSERT_EQ(got.records.size(), 1u);
            EXPECT_EQ(got.records[0][1].s, "Noël");
            sql.exec("drop table " + test::quoted(name));
        }
    }
}

// More columns than a dBASE table holds: refused before anything is created. Long names that
// collide once cut stay distinct and keep their own values.
TEST(MysqlSource, WideTablesAndCollidingNames) {
    test::Sql sql;
    TempDir dir;
    {
        const std::string name = uniqueMysqlName("wide");
        std::string create = "create table " + test::quoted(name) + " (";
        // Builds "c1 INT, c2 INT" and so on up to c300, the comma coming before every column but
        // the first.
        for (int k = 1; k <= 300; ++k) create += (k > 1 ? ", c" : "c") + std::to_string(k) + " INT";
        sql.exec(create + ")");
        // The other 299 columns stay NULL; the row makes sure the refusal is not merely the result
        // of an empty source.
        sql.exec("insert into " + test::quoted(name) + " (c1) values (1)");
        WindowObjects objects;
        EXPECT_THROW(runTableCopy(MysqlToDbf, {std::string(kMysqlAlias), name, dir.path(), "wide"}, objects), DbError);
        EXPECT_FALSE(fs::exists(fs::path(dir.path()) / "wide.dbf"));
        sql.exec("drop table " + test::quoted(name));
    }
    // dBASE field names hold ten characters, so customer_name_first and customer_name_last both
    // cut to customer_n, which also equals CUSTOMER_N once case is ignored.
    for (ConversionKind kind : {MysqlToDbf, MysqlToDb}) {
        SCOPED_TRACE(conversionLabel(kind));
        const std::string name = uniqueMysqlName("names");
        sql.exec("create table " + test::quoted(name) +
                 " (customer_name_first VARCHAR(10), customer_name_last VARCHAR(10), CUSTOMER_N VARCHAR(10),"
                 " `customer n` VARCHAR(10), `été_année_lieu` VARCHAR(10), `日本語` VARCHAR(10), `a;b` INT)");
        sql.exec("insert into " + test::quoted(name) + " values ('f', 'l', 'n', 's', 'e', 'j', 7)");
        WindowObjects objects;
        EXPECT_EQ(runTableCopy(kind, {std::string(kMysqlAlias), name, dir.path(), "names"}, objects), 1);
        const Contents got = readTable({dir.path(), kind == MysqlToDbf ? "names.dbf" : "names.db"});
        ASSERT_EQ(got.fields.size(), 7u);
        // Names are compared in upper case, since two that differ only in case would still name
        // the same field; insert reports false for a repeat.
        std::set<std::string> seen;
        for (const FieldDef& f : got.fields) {
            std::string upper = f.name;
            for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
            EXPECT_TRUE(seen.insert(upper).second) << f.name;
        }
        ASSERT_EQ(got.records.size(), 1u);
        // Values are checked by position because the names may have changed. The six texts come
        // first, and the integer of `a;b` is checked separately after them.
        const std::vector<std::string> want = {"f", "l", "n", "s", "e", "j"};
        for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(got.records[0][k].s, want[k]) << got.fields[k].name;
        EXPECT_EQ(got.records[0][6].i, 7);
        sql.exec("drop table " + test::quoted(name));
    }
}

// Table names with quotes, separators, blanks and accents name one table, read and written.
TEST(MysqlSource, OddTableNamesGoBothWays) {
    const std::vector<std::string> names = {"a`b", "x; drop table y", "  blanks ", "Clients été", "o'k\"q", "back\\slash"};
    test::Sql sql;
    for (const std::string& stem : names) {
        SCOPED_TRACE(stem);
        TempDir dir;
        WindowObjects objects;
        // The process id keeps simultaneous runs apart. It also ends "  blanks " with a digit, as
        // MySQL refuses a table name that ends in a blank.
        const std::string name = stem + std::to_string(::getpid());
        writeTable({dir.path(), "src.dbf"}, {{"ID", ftInteger}, {"NAME", ftString, 10}},
                   {{test::integer(1), test::text("un")}, {test::integer(2), test::text("deux")}});
        ASSERT_EQ(runTableCopy(DbfToMysql, {dir.path(), "src", std::string(kMysqlAlias), name}, objects), 2);
        // Counted by direct SQL, so the copy is known to have created exactly this name before it
        // is used as a source.
        EXPECT_EQ(sql.one("select count(*) from " + test::quoted(name)), "2");
        ASSERT_EQ(runTableCopy(MysqlToDb, {std::string(kMysqlAlias), name, dir.path(), "back"}, objects), 2);
        const Contents got = readTable({dir.path(), "back.db"});
        ASSERT_EQ(got.records.size(), 2u);
        EXPECT_EQ(got.records[1][1].s, "deux");
        sql.exec("drop table " + test::quoted(name));
    }
}

}  // namespace
}  // namespace dbconv
