// Reads stream through the store's own client connection, made from the data source's
// attributes; a data source with an attribute that connection cannot carry is read through
// ODBC, with the attribute in force; a wrong login is refused without showing it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

std::string serverFile(const std::string& name) {
    const char* dir = std::getenv("DBCONV_MYSQL_DIR");
    std::ifstream in(std::string(dir ? dir : "") + "/" + name);
    std::string v;
    std::getline(in, v);
    return v;
}

TEST(MysqlStream, DataSourceAttributesDecideThePath) {
    Sql sql;
    const std::string name = uniqueName("paths");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (id INT, at TIMESTAMP NULL, note VARCHAR(10))");
    sql.exec("set time_zone = '+00:00'");
    sql.exec("insert into " + quoted(name) + " values (1, '2024-01-01 00:00:00', 'é')");

    const std::string wrong = "Wr0ngPassw0rd-" + std::to_string(getpid());
    ExtraDataSources probe("");
    const std::string driver = probe.base("Driver"), port = probe.base("PORT"), pw = probe.base("PASSWORD");
    ASSERT_FALSE(pw.empty());
    const std::string common = "Driver=" + driver + "\nDATABASE=dbconv\n";
    ExtraDataSources extra(
        // The driver's aliases of the login and database.
        "[t_aliases]\nDriver=" + driver + "\nSERVER=127.0.0.1\nPORT=" + port + "\nUID=dbconv\nPWD=" + pw +
        "\nDB=dbconv\n"
        // Through the server's socket.
        "[t_socket]\n" + common + "SERVER=localhost\nSOCKET=" + serverFile("socket") + "\nUSER=dbconv\nPASSWORD=" + pw +
        "\n"
        // A statement the driver runs at connection: not carried, so read through ODBC.
        "[t_initstmt]\n" + common + "SERVER=127.0.0.1\nPORT=" + port + "\nUSER=dbconv\nPASSWORD=" + pw +
        "\nINITSTMT=SET time_zone = '+05:00'\n"
        // Another driver: its attributes are its own.
        "[t_other]\nDriver=Some Other Driver\nSERVER=127.0.0.1\nPORT=" + port + "\n"
        // A socket and a server: the driver goes through the socket.
        "[t_sockserver]\n" + common + "SERVER=nohost.invalid\nSOCKET=" + serverFile("socket") + "\nUSER=dbconv\nPASSWORD=" + pw +
        "\n"
        // The password under two names that disagree: the driver's choice is its own.
        "[t_twopw]\n" + common + "SERVER=127.0.0.1\nPORT=" + port + "\nUSER=dbconv\nPASSWORD=" + pw + "\nPWD=" + wrong + "\n"
        // A wrong password.
        "[t_badpw]\n" + common + "SERVER=127.0.0.1\nPORT=" + port + "\nUSER=dbconv\nPASSWORD=" + wrong + "\n");

    struct Case {
        std::string dsn;
        bool streams;
        std::string why;       // part of the reason it does not
        std::string atShows;   // the TIMESTAMP as read
    };
    const std::vector<Case> cases = {
        {"odbc_mysql", true, "", "2024-01-01 00:00:00"},
        {"t_aliases", true, "", "2024-01-01 00:00:00"},
        {"t_socket", true, "", "2024-01-01 00:00:00"},
        {"t_initstmt", false, "INITSTMT", "2024-01-01 05:00:00"},
        {"t_sockserver", true, "", "2024-01-01 00:00:00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dsn);
        std::string why;
        EXPECT_EQ(mysqlReadsStream(c.dsn, &why), c.streams) << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
        EXPECT_EQ(why.find(pw), std::string::npos);
        const auto records = readAll({c.dsn, name});
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(debugText(records[0][1]), c.atShows);
        EXPECT_EQ(debugText(records[0][2]), "é");
    }
    std::string why;
    EXPECT_FALSE(mysqlReadsStream("t_other", &why));
    EXPECT_NE(why.find("driver"), std::string::npos) << why;
    // Which of the two the driver takes depends even on how it is called.
    EXPECT_FALSE(mysqlReadsStream("t_twopw", &why));
    EXPECT_NE(why.find("PWD"), std::string::npos) << why;
    EXPECT_EQ(why.find(wrong), std::string::npos) << why;

    // Refused, with neither the password nor the data source's attributes in the error.
    ASSERT_TRUE(mysqlReadsStream("t_badpw"));
    try {
        mysqlStore().openRead({"t_badpw", name});
        ADD_FAILURE() << "a wrong password was accepted";
    } catch (const DbError& e) {
        const std::string all = std::string(e.what()) + "\n" + e.context().detail;
        EXPECT_NE(all.find("Access denied"), std::string::npos) << all;
        for (const std::string& secret : {wrong, pw, std::string("PASSWORD="), std::string("PWD="), std::string("DSN=")})
            EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in: " << all;
    }
    sql.exec("drop table " + quoted(name));
}

}  // namespace
}  // namespace dbconv::test

namespace dbconv::test {
namespace {

// Every record of `table` read through `dsn`, each value as the copy sees it (its kind and its
// text), or the error the read ended with.
std::vector<std::string> shown(const std::string& dsn, const std::string& table) {
    std::vector<std::string> out;
    try {
        std::vector<FieldDef> fields;
        const auto records = readAll({dsn, table}, &fields);
        std::string types;
        for (const FieldDef& f : fields) types += std::string(fieldTypeName(f.type)) + " ";
        out.push_back(types);
        for (const Record& r : records) {
            std::string line;
            for (const Value& v : r) line += std::to_string(static_cast<int>(v.kind)) + ":" + debugText(v) + " | ";
            out.push_back(line);
        }
    } catch (const DbError& e) {
        out.push_back(std::string("error: ") + e.what() + " field " + e.context().field + " record " +
                      std::to_string(e.context().record));
    }
    return out;
}

// The streaming read and the ODBC read of the same table give the same fields and values,
// for the values where the two protocols differ most (binary numbers, dates and times as
// structures, long values fetched again).
TEST(MysqlStream, ReadsEveryValueAsTheOdbcPathDoes) {
    ExtraDataSources probe("");
    std::string same;
    for (const char* key : {"Driver", "SERVER", "PORT", "DATABASE", "USER", "PASSWORD"})
        same += std::string(key) + "=" + probe.base(key) + "\n";
    ExtraDataSources extra("[t_viaodbc]\n" + same + "INITSTMT=SET @dbconv_test = 1\n");
    ASSERT_TRUE(mysqlReadsStream("odbc_mysql"));
    ASSERT_FALSE(mysqlReadsStream("t_viaodbc"));

    struct Case {
        std::string sqlType;
        std::vector<std::string> literals;  // one row each, a null row comes last
        std::string error = {};             // what the read ends with, "" when it reads all
    };
    const std::vector<Case> cases = {
        {"DECIMAL(65,30)", {"'-99999999999999999999999999999999999.999999999999999999999999999999'", "0", "'0.000000000000000000000000000001'"}},
        {"BIGINT UNSIGNED", {"18446744073709551615", "0"}},
        {"BIGINT", {"-9223372036854775808", "9223372036854775807"}},
        {"INT UNSIGNED", {"4294967295", "0"}},
        {"MEDIUMINT UNSIGNED", {"16777215", "0"}},
        {"FLOAT", {"0.1", "3.4028234e38", "-1.17549435e-38", "16777217"}},
        {"DOUBLE", {"0.1", "1.7976931348623157e308", "4.9e-324"}},
        {"BIT(1)", {"b'1'", "b'0'"}},
        {"BIT(9)", {"b'100000001'", "0"}},
        {"BIT(64)", {"18446744073709551615", "0"}},
        {"YEAR", {"1901", "2155", "0"}},
        // Zeros only are MySQL's "no date" (null); a date zero in part only is refused by name.
        {"DATE", {"'0000-00-00'", "'0001-01-01'", "'9999-12-31'"}},
        {"DATE", {"'0000-00-00'", "'2024-00-10'"}, "record 2"},
        {"DATE", {"'2024-02-00'"}, "record 1"},
        {"DATETIME(6)", {"'0000-00-00 00:00:00'", "'2024-02-29 23:59:59.999999'", "'1000-01-01 00:00:00.000001'"}},
        {"DATETIME(6)", {"'2024-00-01 10:00:00'"}, "record 1"},
        {"DATETIME", {"'0000-00-00 10:00:00'"}, "record 1"},
        {"TIME(3)", {"'23:59:59.999'", "'00:00:00.001'"}},
        {"TIME", {"'12:00:00'", "'-00:00:01'"}, "record 2"},
        {"TIME", {"'838:59:59'"}, "record 1"},
        {"TIMESTAMP(6) NULL", {"'2024-03-31 02:30:00.5'", "'1970-01-01 01:00:01'", "'2038-01-19 03:14:07.999999'"}},
        {"ENUM('a','é','😀')", {"'😀'", "'a'", "''"}},
        {"SET('x','y','z')", {"'x,z'", "''"}},
        {"JSON", {"'{\"k\": \"😀\", \"n\": [1, 2.5]}'"}},
        {"VARCHAR(5) CHARACTER SET latin1", {"'àé¤ÿ'", "''"}},
        {"VARCHAR(5) COLLATE utf8mb4_bin", {"'😀😀😀😀😀'", "' a '"}},
        {"CHAR(3)", {"'a  '", "''"}},
        {"VARBINARY(4)", {"x'00FF0A00'", "''"}},
        {"BINARY(3)", {"x'01'", "''"}},
        {"MEDIUMTEXT", {"repeat('é😀', 700000)", "''"}},
        {"LONGBLOB", {"repeat(x'00FF', 2500000)", "''"}},
        {"TINYINT(1)", {"1", "0"}},
        {"TINYINT(1) UNSIGNED", {"1", "255"}},
    };
    Sql sql;
    // A session time zone other than the server's: both paths read TIMESTAMP in the server's.
    sql.exec("set session sql_mode = '', time_zone = '+03:00'");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlType);
        // A name that needs quoting, and a view of the table beside it.
        const std::string name = uniqueName("sa`me é"), view = uniqueName("v`iew");
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (id INT, v " + c.sqlType + ", g INT AS (id * 2) VIRTUAL) default charset=utf8mb4");
        int id = 0;
        for (const std::string& lit : c.literals)
            sql.exec("insert into " + quoted(name) + " (id, v) values (" + std::to_string(++id) + ", " + lit + ")");
        sql.exec("insert into " + quoted(name) + " (id, v) values (" + std::to_string(++id) + ", NULL)");
        sql.exec("create or replace view " + quoted(view) + " as select * from " + quoted(name));
        for (const std::string& table : {name, view}) {
            const auto streamed = shown("odbc_mysql", table);
            const auto viaOdbc = shown("t_viaodbc", table);
            ASSERT_EQ(streamed.size(), viaOdbc.size()) << table;
            if (c.error.empty()) EXPECT_EQ(streamed.size(), c.literals.size() + 2) << streamed[0];
            else EXPECT_NE(streamed.back().find(c.error), std::string::npos) << streamed.back();
            for (size_t i = 0; i < streamed.size(); ++i) {
                // Long values compared by size and ends.
                auto brief = [](const std::string& s) {
                    return s.size() < 300 ? s : s.substr(0, 100) + "..." + std::to_string(s.size()) + "..." + s.substr(s.size() - 100);
                };
                EXPECT_EQ(brief(streamed[i]), brief(viaOdbc[i])) << table << " line " << i;
            }
        }
        sql.exec("drop view " + quoted(view));
        sql.exec("drop table " + quoted(name));
    }
}

// On a server whose table names keep their case, two tables whose names differ only in case
// are two tables: each reads as itself (columns, engine and its lock, the TINYINT(1) check).
TEST(MysqlStream, TablesWhoseNamesDifferInCaseReadApart) {
    Sql sql;
    if (sql.one("select @@lower_case_table_names") != "0") GTEST_SKIP() << "names compare without case here";
    ExtraDataSources probe("");
    std::string same;
    for (const char* key : {"Driver", "SERVER", "PORT", "DATABASE", "USER", "PASSWORD"})
        same += std::string(key) + "=" + probe.base(key) + "\n";
    ExtraDataSources extra("[t_caseodbc]\n" + same + "INITSTMT=SET @dbconv_test = 1\n");
    const std::string upper = uniqueName("Case"), lower = uniqueName("case");
    sql.exec("drop table if exists " + quoted(upper) + ", " + quoted(lower));
    sql.exec("create table " + quoted(upper) + " (ID INT, B BOOLEAN) engine=MyISAM");
    sql.exec("insert into " + quoted(upper) + " values (1, 1), (2, 0)");
    sql.exec("create table " + quoted(lower) + " (X VARCHAR(5), B TINYINT(1), N INT) engine=InnoDB");
    sql.exec("insert into " + quoted(lower) + " values ('a', 7, 1)");
    for (const std::string dsn : {"odbc_mysql", "t_caseodbc"}) {
        SCOPED_TRACE(dsn);
        std::vector<FieldDef> fields;
        auto records = readAll({dsn, upper}, &fields);
        ASSERT_EQ(fields.size(), 2u);
        EXPECT_EQ(fields[1].type, ftBoolean);
        ASSERT_EQ(records.size(), 2u);
        EXPECT_EQ(debugText(records[0][1]), "true");
        records = readAll({dsn, lower}, &fields);
        ASSERT_EQ(fields.size(), 3u);
        EXPECT_EQ(fields[1].type, ftSmallint);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(debugText(records[0][1]), "7");
    }
    sql.exec("drop table " + quoted(upper) + ", " + quoted(lower));
}

}  // namespace
}  // namespace dbconv::test
