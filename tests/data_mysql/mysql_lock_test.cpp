// Two copies into one MySQL table: the second fails at once, saying the table is being written
// by another copy, and leaves the table as the first one has it.
#include <gtest/gtest.h>

#include "../batch_copy/copy_fixture.h"
#include "convert/table_copy.h"
#include "mysql_support.h"

namespace dbconv::test {
namespace {

TEST(MysqlLock, OneCopyAtATimeIntoATable) {
    const std::string name = uniqueName("locked"), other = uniqueName("Other");
    auto first = mysqlStore().lockForWrite({"odbc_mysql", name});
    ASSERT_NE(first, nullptr);
    struct Case {
        std::string table;
        bool refused;
    };
    // The same table, also spelled otherwise (names compare without case), and another table.
    for (const Case& c : {Case{name, true}, Case{"T" + name.substr(1), true}, Case{other, false}}) {
        SCOPED_TRACE(c.table);
        try {
            auto second = mysqlStore().lockForWrite({"odbc_mysql", c.table});
            EXPECT_FALSE(c.refused) << "locked twice";
        } catch (const DbError& e) {
            EXPECT_TRUE(c.refused) << e.what();
            EXPECT_EQ(e.message(), "Table is being written by another copy");
            EXPECT_EQ(e.context().table, c.table);
        }
    }
    // A single server's named lock is the whole hold: nothing is written in the database.
    EXPECT_EQ(Sql().one("select count(*) from information_schema.tables where table_schema = database()"
                        " and table_name = 'dbconv_copy_locks'"),
              "0");
    first.reset();
    EXPECT_NE(mysqlStore().lockForWrite({"odbc_mysql", name}), nullptr);
}

TEST(MysqlLock, SecondCopyFailsBeforeTouchingTheTable) {
    dbconv::testing::TempDir dir;
    const std::vector<FieldDef> fields = {{"ID", ftInteger}};
    dbconv::testing::writeTable({dir.path(), "src.dbf"}, fields, {{integer(1)}, {integer(2)}});
    const std::string name = dbconv::testing::uniqueMysqlName("busy");
    Sql sql;
    sql.exec("create table " + quoted(name) + " (KEEP INT)");
    sql.exec("insert into " + quoted(name) + " values (42)");
    TQuery query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query1, tables};
    {
        auto running = mysqlStore().lockForWrite({"odbc_mysql", name});  // a copy under way elsewhere
        try {
            runTableCopy(DbfToMysql, {dir.path(), "src", "odbc_mysql", name}, objects);
            ADD_FAILURE() << "two copies into one table";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find("being written by another copy"), std::string::npos) << e.what();
        }
        EXPECT_EQ(sql.rows("select KEEP from " + quoted(name)), (std::vector<std::vector<std::string>>{{"42"}}));
    }
    EXPECT_EQ(runTableCopy(DbfToMysql, {dir.path(), "src", "odbc_mysql", name}, objects), 2);
    sql.exec("drop table " + quoted(name));
}

}  // namespace
}  // namespace dbconv::test
