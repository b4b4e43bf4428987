// The statements the shared query evaluates: the local form over one file path, the MySQL form
// over one quoted name, and nothing else.
#include <gtest/gtest.h>

#include "data/engine.h"
#include "data/error.h"

namespace dbconv {
namespace {

// Each statement is built by localSelectAll or mysqlSelectAll and must come back from resolve as
// the table it was built from. The local form yields an empty database and the full path as table;
// the MySQL form yields the alias and the name with its quoting undone. The paths need not exist
// for this.
TEST(Query, ResolvesTheTableItsStatementNames) {
    struct Case {
        const char* what;
        std::string database;
        std::string sql;
        TableRef expected;
    } cases[] = {
        {"local dBASE path", "", localSelectAll("/data/clients.dbf"), {"", "/data/clients.dbf"}},
        {"local Paradox path, any case", "", localSelectAll("/data/Old Files/CLIENTS.DB"),
         {"", "/data/Old Files/CLIENTS.DB"}},
        {"a double quote inside the path names that one file", "", localSelectAll("/d/say \"hi\".dbf"),
         {"", "/d/say \"hi\".dbf"}},
        {"MySQL name", "odbc_mysql", mysqlSelectAll("clients"), {"odbc_mysql", "clients"}},
        {"MySQL name with backquotes and SQL in it", "odbc_mysql", mysqlSelectAll("a`; drop table x; `b"),
         {"odbc_mysql", "a`; drop table x; `b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQuery q;
        q.DatabaseName = c.database;
        q.SQL = c.sql;
        const TableRef got = q.resolve();
        EXPECT_EQ(got.database, c.expected.database);
        EXPECT_EQ(got.table, c.expected.table);
    }
    // A backquote inside a name is doubled, which lets resolve tell it from the closing one.
    EXPECT_EQ(mysqlSelectAll("a`b"), "select * from `a``b`");
}

// The form expected depends on DatabaseName: empty means a double-quoted file path, the MySQL
// alias a backquoted name. In `a`b` the second backquote closes the name, so the remaining b`
// makes the statement invalid.
TEST(Query, AnythingElseIsAnErrorNamingTheStatement) {
    struct Case {
        const char* what;
        std::string database;
        std::string sql;
    } cases[] = {
        {"not a dBASE or Paradox file", "", "select * from \"/d/clients.txt\""},
        {"no extension", "", "select * from \"/d/clients\""},
        {"unquoted path", "", "select * from /d/clients.dbf"},
        {"other statement", "", "delete from \"/d/clients.dbf\""},
        {"a field list", "", "select a from \"/d/clients.dbf\""},
        {"empty path", "", "select * from \"\""},
        {"MySQL name unquoted", "odbc_mysql", "select * from clients"},
        {"MySQL name with a lone backquote", "odbc_mysql", "select * from `a`b`"},
        {"MySQL statement after the name", "odbc_mysql", "select * from `a`; drop table `a`"},
        {"local form given to MySQL", "odbc_mysql", "select * from \"/d/clients.dbf\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TQuery q;
        q.DatabaseName = c.database;
        q.SQL = c.sql;
        // Calling resolve alone is enough: the refusal comes from the text, before any table is
        // opened.
        try {
            q.resolve();
            ADD_FAILURE() << "accepted: " << c.sql;
        } catch (const DbError& e) {
            // The message must contain the whole statement, unshortened.
            EXPECT_NE(std::string(e.what()).find(c.sql), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace dbconv
