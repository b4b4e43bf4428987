// Tables as legacy servers hold them: keys at the limits of their type, a table changed by
// another session while it is read, values at the edges of what a column holds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>

#include "mysql_support.h"

namespace dbconv::test {
namespace {

// Keyed reads go chunk after chunk from the last key read: every record must come once
// whatever the keys are.
TEST(MysqlEdge, KeyedReadAtTheLimitsOfTheKey) {
    struct Case {
        std::string name;
        std::string keyType;
        std::string firstKey;  // SQL expression of the first key
        int rows;
        int step;
    };
    const std::vector<Case> cases = {
        {"negative", "INT", "-5000", 2500, 1},
        {"sparse", "INT", "-2147483648", 2100, 1000000},
        {"bigmax", "BIGINT", "9223372036854775807 - 2499", 2500, 1},
        {"bigmin", "BIGINT", "-9223372036854775808", 2500, 1},
        {"single", "BIGINT", "-9223372036854775808", 1, 1},
        {"uintmax", "INT UNSIGNED", "4294967295 - 2499", 2500, 1},
        {"tiny", "TINYINT", "-128", 256, 1},
    };
    Sql sql;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string name = uniqueName("key_" + c.name);
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (id " + c.keyType + " PRIMARY KEY, v VARCHAR(20))");
        sql.exec("insert into " + quoted(name) + " select " + c.firstKey + " + (cast(seq as signed) - 1) * " + std::to_string(c.step) +
                 ", concat('v', seq) from seq_1_to_" + std::to_string(c.rows));
        const auto records = readAll({"odbc_mysql", name});
        ASSERT_EQ(records.size(), static_cast<size_t>(c.rows));
        for (int i = 0; i < c.rows; ++i) ASSERT_EQ(records[i][1].s, "v" + std::to_string(i + 1)) << i;
        sql.exec("drop table " + quoted(name));
    }
}

// A read sees the table as it was when it was opened, whatever another session does to it
// meanwhile, across every chunk: by its snapshot (InnoDB), or by keeping the writers waiting
// (engines without transactions, where the changes come once the read is over).
TEST(MysqlEdge, ReadKeepsItsSnapshotWhileTheTableChanges) {
    struct Case {
        const char* engine;
        const char* key;
    };
    const Case cases[] = {{"InnoDB", " PRIMARY KEY"}, {"InnoDB", ""}, {"MyISAM", ""}, {"Aria", ""}, {"MyISAM", " PRIMARY KEY"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.engine) + (*c.key ? " keyed" : " unkeyed"));
        Sql sql;
        const std::string name = uniqueName("snapshot");
        sql.exec("drop table if exists " + quoted(name));
        // Rows of 50 KB: the read takes more than one chunk.
        sql.exec("create table " + quoted(name) + " (id INT" + c.key + ", v VARCHAR(20), pad TEXT) engine=" + c.engine);
        sql.exec("insert into " + quoted(name) + " select seq, concat('v', seq), repeat('x', 50000) from seq_1_to_1500");
        auto reader = mysqlStore().openRead({"odbc_mysql", name});
        Record r;
        ASSERT_TRUE(reader->next(r));
        std::vector<int64_t> ids{r[0].i};
        auto change = std::async(std::launch::async, [&] {
            Sql other;
            other.exec("delete from " + quoted(name) + " where id between 2 and 600");
            other.exec("insert into " + quoted(name) + " select 10000 + seq, 'new', '' from seq_1_to_3000");
            other.exec("update " + quoted(name) + " set v = 'changed' where id > 1000");
        });
        // Where the writers are not kept waiting, the changes are made before the read goes on.
        change.wait_for(std::chrono::seconds(3));
        while (reader->next(r)) {
            ids.push_back(r[0].i);
            ASSERT_EQ(r[1].s, "v" + std::to_string(r[0].i));
        }
        reader.reset();
        change.get();
        ASSERT_EQ(ids.size(), 1500u);
        std::sort(ids.begin(), ids.end());
        for (int i = 0; i < 1500; ++i) ASSERT_EQ(ids[i], i + 1);
        EXPECT_EQ(sql.one("select count(*) from " + quoted(name)), "3901");
        sql.exec("drop table " + quoted(name));
    }
}

// Appending to a table made elsewhere: each value reaches the column as the number or text it
// is, at the limits of the column's type.
TEST(MysqlEdge, AppendKeepsValuesAtTheLimitsOfForeignColumns) {
    Sql sql;
    const std::string name = uniqueName("foreign");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) +
             " (b64 BIT(64), b63 BIT(63), ub BIGINT UNSIGNED, y YEAR, f FLOAT, e ENUM('a''b', 'é\"c', '😀'),"
             " s SET('x', 'y z'), d DOUBLE, dec65 DECIMAL(65,30), ts TIMESTAMP(6) NULL)"
             " default charset=utf8mb4");
    const std::vector<Record> in = {
        {decimal("18446744073709551615"), integer(std::numeric_limits<int64_t>::max()), decimal("18446744073709551615"),
         integer(2155), real(0.5), text("a'b"), text("x,y z"), real(4.9406564584124654e-324),
         decimal("99999999999999999999999999999999999.999999999999999999999999999999"),
         dateTime(2038, 1, 19, 3, 14, 7, 999999)},
        {decimal("5"), integer(1), decimal("0"), integer(1901), real(-3.25), text("é\"c"), text(""), real(-2.2250738585072014e-308),
         decimal("-0.000000000000000000000000000001"), dateTime(1970, 1, 2, 0, 0, 0)},
        {decimal("9223372036854775808"), integer(0), decimal("9223372036854775808"), integer(0), real(16777216.0),
         text("😀"), text("y z"), real(1.7976931348623157e308), decimal("0.000000000000000000000000000000"),
         null()},
    };
    {
        auto w = mysqlStore().openAppend({"odbc_mysql", name});
        for (const Record& r : in) w->append(r);
        w->finish();
    }
    EXPECT_EQ(sql.one("select cast(b64 as unsigned) from " + quoted(name) + " where ub = 18446744073709551615"),
              "18446744073709551615");
    const auto out = readAll({"odbc_mysql", name});
    ASSERT_EQ(out.size(), in.size());
    for (size_t r = 0; r < in.size(); ++r)
        for (size_t f = 0; f < in[r].size(); ++f) {
            SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + std::to_string(f + 1));
            EXPECT_EQ(debugText(out[r][f]), debugText(in[r][f]));
        }
    sql.exec("drop table " + quoted(name));
}

// Dates of legacy tables before the year 1000 (typing slips, old registers) and the largest
// values the store creates fields for come back as they went.
TEST(MysqlEdge, EarlyDatesAndLargeValuesSurviveCreateWriteRead) {
    const std::string name = uniqueName("early");
    const std::string bigText = [] {
        std::string s;
        for (int i = 0; s.size() < (6u << 20); ++i) s += i % 3 ? "é😀a" : "\n\t ";
        return s;
    }();
    const std::string bigBlob = [] {
        std::string s(7u << 20, '\0');
        for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 7919) >> 3);
        return s;
    }();
    const std::vector<FieldDef> fields = {{"D", ftDate}, {"DT", ftDateTime}, {"T", ftTime}, {"M", ftMemo},
                                          {"B", ftBlob}, {"S", ftString, 12}};
    const std::vector<Record> in = {
        {date(1, 1, 1), dateTime(1, 1, 1, 0, 0, 0), timeOfDay(0, 0, 0, 1), text(bigText), bytes(bigBlob), text("  pad  ")},
        {date(99, 12, 31), dateTime(99, 12, 31, 23, 59, 59, 999999), timeOfDay(23, 59, 59, 999999), text(""), bytes(""),
         text("")},
        {date(999, 6, 15), dateTime(999, 6, 15, 12, 0, 0), null(), null(), null(), null()},
    };
    mysqlStore().create({"odbc_mysql", name}, TableSchema{fields, {}});
    {
        auto w = mysqlStore().openAppend({"odbc_mysql", name});
        for (const Record& r : in) w->append(r);
        w->finish();
    }
    const auto out = readAll({"odbc_mysql", name});
    ASSERT_EQ(out.size(), in.size());
    for (size_t r = 0; r < in.size(); ++r)
        for (size_t f = 0; f < in[r].size(); ++f) {
            SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + fields[f].name);
            EXPECT_EQ(out[r][f].kind, in[r][f].kind);
            EXPECT_TRUE(out[r][f] == in[r][f]) << debugText(out[r][f]).substr(0, 80);
        }
    Sql().exec("drop table " + quoted(name));
}

// A FLOAT column holds single-precision numbers; the server shows them with six digits
// (1234567 as "1234570"), so they must be read as the numbers they are, not from that text.
TEST(MysqlEdge, SinglePrecisionValuesReadWhole) {
    const std::vector<float> values = {1234567.0f, 16777215.0f, 123456.789f, 0.1f, -3.4028e38f,
                                       1.17549435e-38f, 7.0f};
    for (bool withLongColumn : {false, true}) {
        SCOPED_TRACE(withLongColumn ? "value by value" : "row arrays");
        Sql sql;
        const std::string name = uniqueName("single");
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (id INT PRIMARY KEY, f FLOAT" +
                 (withLongColumn ? ", m LONGTEXT" : "") + ")");
        for (size_t k = 0; k < values.size(); ++k) {
            char literal[64];
            std::snprintf(literal, sizeof literal, "%.9g", static_cast<double>(values[k]));
            sql.exec("insert into " + quoted(name) + " (id, f) values (" + std::to_string(k) + ", " + literal + ")");
        }
        const auto records = readAll({"odbc_mysql", name});
        ASSERT_EQ(records.size(), values.size());
        for (size_t k = 0; k < values.size(); ++k) {
            ASSERT_EQ(records[k][1].kind, Value::Kind::Float);
            // The float itself, or the shortest decimal that names it: never another float.
            EXPECT_EQ(static_cast<float>(records[k][1].f), values[k]) << records[k][1].f;
        }
        sql.exec("drop table " + quoted(name));
    }
}

// The server cuts the fraction of a second a column does not keep without a word: a value
// with more of it is refused and named, those that fit are stored as they are.
TEST(MysqlEdge, AppendRefusesFractionsOfASecondTheColumnDoesNotKeep) {
    struct Case {
        std::string sqlType;
        Value fits;
        Value tooPrecise;
        std::string stored;  // of `fits`
    };
    const std::vector<Case> cases = {
        {"DATETIME", dateTime(2024, 5, 6, 7, 8, 9), dateTime(2024, 5, 6, 7, 8, 9, 500000), "2024-05-06 07:08:09"},
        {"DATETIME(3)", dateTime(2024, 5, 6, 7, 8, 9, 123000), dateTime(2024, 5, 6, 7, 8, 9, 123400),
         "2024-05-06 07:08:09.123"},
        {"TIMESTAMP(2) NULL", dateTime(2024, 5, 6, 7, 8, 9, 120000), dateTime(2024, 5, 6, 7, 8, 9, 123000),
         "2024-05-06 07:08:09.12"},
        {"TIME", timeOfDay(23, 59, 59), timeOfDay(23, 59, 59, 999999), "23:59:59"},
        {"TIME(4)", timeOfDay(1, 2, 3, 400), timeOfDay(1, 2, 3, 450), "01:02:03.0004"},
    };
    Sql sql;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sqlType);
        const std::string name = uniqueName("fraction");
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (id INT, v " + c.sqlType + ")");
        auto w = mysqlStore().openAppend({"odbc_mysql", name});
        w->append({integer(1), c.fits});
        try {
            w->append({integer(2), c.tooPrecise});
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().field, "v") << e.what();
            EXPECT_EQ(e.context().record, 2) << e.what();
        }
        w->finish();
        w.reset();
        EXPECT_EQ(sql.one("select count(*) from " + quoted(name)), "1");
        EXPECT_EQ(sql.one("select v from " + quoted(name)), c.stored);
        sql.exec("drop table " + quoted(name));
    }
}

// A record the server refuses inside a batch: the error names it and every record before it
// is stored once, whether the engine undoes the rest of the batch (InnoDB) or keeps what it
// stored before the refusal (MyISAM, Aria).
TEST(MysqlEdge, RefusedRecordInABatchLeavesEachEarlierRecordOnce) {
    for (const char* engine : {"InnoDB", "MyISAM", "Aria"}) {
        SCOPED_TRACE(engine);
        Sql sql;
        const std::string name = uniqueName("refused");
        sql.exec("drop table if exists " + quoted(name));
        // The server's own rule, which nothing before the server checks.
        sql.exec("create table " + quoted(name) + " (id INT, v VARCHAR(10), check (v <> 'refusé')) engine=" + engine);
        auto w = mysqlStore().openAppend({"odbc_mysql", name});
        try {
            for (int i = 1; i <= 10; ++i) w->append({integer(i), text(i == 7 ? "refusé" : "v" + std::to_string(i))});
            w->finish();
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().record, 7) << e.what();
        }
        w.reset();
        EXPECT_EQ(sql.one("select count(*) from " + quoted(name)), "6");
        EXPECT_EQ(sql.one("select count(distinct id) from " + quoted(name)), "6");
        EXPECT_EQ(sql.one("select max(id) from " + quoted(name)), "6");
        sql.exec("drop table " + quoted(name));
    }
}

// Servers keep the default packet of 16 MB (older ones 4 MB): records of a few megabytes each
// must still go in, however many of them a batch would gather.
TEST(MysqlEdge, LargeRecordsFitTheServersPacket) {
    const char* dir = std::getenv("DBCONV_MYSQL_DIR");
    ASSERT_NE(dir, nullptr) << "the test server's directory (tests/tools/mysql_server.sh)";
    auto setPacket = [&](const std::string& bytes) {
        const std::string admin = "mariadb --defaults-file='" + std::string(dir) + "/client.cnf' -e 'set global max_allowed_packet = " + bytes + "'";
        ASSERT_EQ(std::system(admin.c_str()), 0) << admin;
    };
    const std::string before = Sql().one("select @@global.max_allowed_packet");
    setPacket("16777216");  // for the connections opened from now on
    const std::string name = uniqueName("packet");
    std::string failure;
    try {
        mysqlStore().create({"odbc_mysql", name}, TableSchema{{{"ID", ftInteger}, {"DOC", ftBlob}}, {}});
        auto w = mysqlStore().openAppend({"odbc_mysql", name});
        for (int i = 1; i <= 8; ++i) w->append({integer(i), bytes(std::string(6u << 20, static_cast<char>('a' + i)))});
        w->finish();
    } catch (const DbError& e) {
        failure = e.what();
    }
    setPacket(before);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(Sql().one("select count(*) from " + quoted(name)), "8");
    EXPECT_EQ(Sql().one("select sum(length(DOC)) from " + quoted(name)), std::to_string(8 * (6u << 20)));
    Sql().exec("drop table if exists " + quoted(name));
}

}  // namespace
}  // namespace dbconv::test
