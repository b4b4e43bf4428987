// MySQL's own boolean: logical fields of dBASE and Paradox become BOOLEAN (TINYINT(1)) columns
// holding 1 and 0, and a TINYINT(1) holding only 0, 1 and null comes back as a logical field;
// one holding any other number stays an integer.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../batch_copy/copy_fixture.h"
#include "convert/table_copy.h"
#include "mysql_support.h"

namespace dbconv::test {
namespace {

using dbconv::testing::Contents;
using dbconv::testing::TempDir;

struct LocalCase {
    const char* name;
    const char* ext;
    ConversionKind toMysql;
    ConversionKind back;
};

class LogicalThroughMysql : public ::testing::TestWithParam<LocalCase> {};

TEST_P(LogicalThroughMysql, IsBooleanThereAndLogicalBack) {
    const LocalCase& p = GetParam();
    TempDir dir;
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query1, tables};
    const std::vector<FieldDef> fields = {{"ID", ftInteger}, {"OK", ftBoolean}, {"PAID", ftBoolean}};
    std::vector<Record> records = {{integer(1), boolean(true), boolean(false)},
                                   {integer(2), boolean(false), null()},
                                   {integer(3), null(), boolean(true)}};
    dbconv::testing::writeTable({dir.path(), std::string("src") + p.ext}, fields, records);
    const std::string name = dbconv::testing::uniqueMysqlName("logical");
    ASSERT_EQ(runTableCopy(p.toMysql, {dir.path(), "src", "odbc_mysql", name}, objects), 3);

    Sql sql;
    EXPECT_EQ(sql.one("select lower(column_type) from information_schema.columns where table_schema = database()"
                      " and table_name = '" + name + "' and column_name = 'OK'"),
              "tinyint(1)");
    const auto stored = sql.rows("select OK, PAID from " + quoted(name) + " order by ID");
    EXPECT_EQ(stored, (std::vector<std::vector<std::string>>{{"1", "0"}, {"0", "NULL"}, {"NULL", "1"}}));

    ASSERT_EQ(runTableCopy(p.back, {"odbc_mysql", name, dir.path(), "back"}, objects), 3);
    const Contents back = dbconv::testing::readTable({dir.path(), std::string("back") + p.ext});
    ASSERT_EQ(back.fields.size(), 3u);
    EXPECT_EQ(back.fields[1].type, ftBoolean);
    EXPECT_EQ(back.fields[2].type, ftBoolean);
    ASSERT_EQ(back.records.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
        for (size_t k = 1; k < 3; ++k)
            EXPECT_TRUE(back.records[r][k] == records[r][k]) << r << "," << k << ": " << debugText(back.records[r][k]);
    sql.exec("drop table " + quoted(name));
}

INSTANTIATE_TEST_SUITE_P(Stores, LogicalThroughMysql,
                         ::testing::Values(LocalCase{"dBASE", ".dbf", DbfToMysql, MysqlToDbf},
                                           LocalCase{"Paradox", ".db", DbToMysql, MysqlToDb}),
                         [](const ::testing::TestParamInfo<LocalCase>& c) { return std::string(c.param.name); });

// What a column holds decides: BOOL with 0/1/null is logical, a TINYINT(1) that holds 5 is the
// integer it is (not refused, not changed), BIT(1) stays logical, an unsigned TINYINT(1) is
// never a boolean.
TEST(MysqlBoolean, TinyintOneIsLogicalOnlyWhenItsValuesAre) {
    Sql sql;
    const std::string name = uniqueName("booleans");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) +
             " (ID INT, YES_NO BOOL, COUNTED TINYINT(1), FLAG BIT(1), U TINYINT(1) UNSIGNED, EMPTYB BOOLEAN)");
    sql.exec("insert into " + quoted(name) + " values (1, 1, 0, b'1', 1, NULL), (2, 0, 5, b'0', 0, NULL),"
             " (3, NULL, NULL, NULL, NULL, NULL)");
    for (ConversionKind kind : {MysqlToDbf, MysqlToDb}) {
        SCOPED_TRACE(conversionLabel(kind));
        TempDir dir;
        TQuery query1;
        std::vector<std::unique_ptr<TTable>> tables;
        EngineObjects objects{query1, tables};
        ASSERT_EQ(runTableCopy(kind, {"odbc_mysql", name, dir.path(), "out"}, objects), 3);
        const Contents got = dbconv::testing::readTable({dir.path(), kind == MysqlToDbf ? "out.dbf" : "out.db"});
        ASSERT_EQ(got.fields.size(), 6u);
        EXPECT_EQ(got.fields[1].type, ftBoolean);
        EXPECT_NE(got.fields[2].type, ftBoolean);
        EXPECT_EQ(got.fields[3].type, ftBoolean);
        EXPECT_NE(got.fields[4].type, ftBoolean);
        EXPECT_EQ(got.fields[5].type, ftBoolean);
        ASSERT_EQ(got.records.size(), 3u);
        EXPECT_EQ(debugText(got.records[0][1]), "true");
        EXPECT_EQ(debugText(got.records[1][1]), "false");
        EXPECT_TRUE(got.records[2][1].isNull());
        EXPECT_EQ(debugText(got.records[0][2]), "0");
        EXPECT_EQ(debugText(got.records[1][2]), "5");
        EXPECT_TRUE(got.records[2][2].isNull());
        EXPECT_EQ(debugText(got.records[0][3]), "true");
        EXPECT_EQ(debugText(got.records[1][3]), "false");
        EXPECT_EQ(debugText(got.records[0][4]), "1");
    }
    sql.exec("drop table " + quoted(name));
}

// The check is made inside the read's snapshot: a 5 stored once the table is open does not
// reach a field already described as logical.
TEST(MysqlBoolean, CheckHoldsForTheSnapshotRead) {
    Sql sql;
    const std::string name = uniqueName("boolsnap");
    sql.exec("drop table if exists " + quoted(name));
    sql.exec("create table " + quoted(name) + " (ID INT, B BOOLEAN) engine=InnoDB");
    sql.exec("insert into " + quoted(name) + " values (1, 1), (2, 0)");
    auto reader = mysqlStore().openRead({"odbc_mysql", name});
    ASSERT_EQ(reader->fields()[1].type, ftBoolean);
    sql.exec("insert into " + quoted(name) + " values (3, 5)");
    Record r;
    int n = 0;
    while (reader->next(r)) {
        ++n;
        EXPECT_EQ(r[1].kind, Value::Kind::Bool);
    }
    EXPECT_EQ(n, 2);
    reader.reset();
    sql.exec("drop table " + quoted(name));
}


// A table without transactions has no snapshot: the read holds a read lock instead, and the
// check must be made under it. Here an insert that stores a 2 holds the table (MyISAM lets
// reads run beside it, not a read lock) while the read opens: the column must not read as
// logical, with the 2 as true.
TEST(MysqlBoolean, CheckHoldsUnderTheReadLockOfATableWithoutTransactions) {
    ExtraDataSources probe("");
    std::string same;
    for (const char* key : {"Driver", "SERVER", "PORT", "DATABASE", "USER", "PASSWORD"})
        same += std::string(key) + "=" + probe.base(key) + "\n";
    ExtraDataSources extra("[t_boolodbc]\n" + same + "INITSTMT=SET @dbconv_test = 1\n");
    for (const std::string dsn : {"odbc_mysql", "t_boolodbc"}) {
        SCOPED_TRACE(dsn);
        Sql sql;
        const std::string name = uniqueName("boollock");
        sql.exec("drop table if exists " + quoted(name));
        sql.exec("create table " + quoted(name) + " (ID INT, B BOOLEAN) engine=MyISAM");
        sql.exec("insert into " + quoted(name) + " values (1, 1), (2, 0)");
        std::thread insert([&] {
            Sql writer;
            writer.exec("insert into " + quoted(name) + " select 3, 2 from (select sleep(2)) x");
        });
        bool holding = false;
        for (int i = 0; i < 200 && !holding; ++i) {
            holding = sql.one("select count(*) from information_schema.processlist where state = 'User sleep'"
                              " and info like 'insert into `" + name + "`%'") != "0";
            if (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::vector<FieldDef> fields;
        std::vector<Record> records;
        std::string failure;
        try {
            records = readAll({dsn, name}, &fields);
        } catch (const std::exception& e) {
            failure = e.what();
        }
        insert.join();
        ASSERT_TRUE(holding);
        ASSERT_EQ(failure, "");
        ASSERT_EQ(records.size(), 3u);
        EXPECT_EQ(fields[1].type, ftSmallint);
        EXPECT_EQ(debugText(records[2][1]), "2");
        sql.exec("drop table " + quoted(name));
    }
}

}  // namespace
}  // namespace dbconv::test
