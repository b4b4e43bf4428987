/*
 * Checks how a typed table name becomes a file path and a kind of store: where its extension
 * starts, when a default one is added, and how letter case and the home directory are resolved.
 * The letter-case test needs real files and makes them in a temporary directory; the home test
 * depends on the HOME variable.
 */
#include "data/names.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace dbconv {
namespace {

// The extension runs from the last dot, dot included, unless a slash, backslash or colon follows
// that dot: x.y:z has none, while arch.v1/t.db gives .db.
TEST(Names, ExtensionRule) {
    struct Case {
        const char* name;
        const char* extension;
    } cases[] = {
        {"clients.dbf", ".dbf"},    {"clients.DBF", ".DBF"},  {"clients", ""},
        {"a.", "."},                {"old.data\\clients", ""}, {"old.data/clients", ""},
        {"c:clients", ""},          {"x.y:z", ""},             {"arch.v1/t.db", ".db"},
        {"two.ext.txt", ".txt"},    {"", ""},                  {".db", ".db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(extensionOf(c.name), c.extension);
    }
    EXPECT_EQ(upperExtensionOf("t.dBf"), ".DBF");
}

TEST(Names, LocalFileNameAddsExtensionOnlyWhenThereIsNone) {
    EXPECT_EQ(localFileName("out", ".dbf"), "out.dbf");
    EXPECT_EQ(localFileName("out.dbf", ".dbf"), "out.dbf");
    EXPECT_EQ(localFileName("out.DBF", ".dbf"), "out.DBF");
    EXPECT_EQ(localFileName("old.data/clients", ".db"), "old.data/clients.db");
    EXPECT_EQ(localTablePath("/tmp/d", "a.db"), "/tmp/d/a.db");
    EXPECT_EQ(localTablePath("/tmp/d/", "a.db"), "/tmp/d/a.db");
}

// The alias is weighed first, so odbc_mysql gives Mysql even for clients.dbf; with a plain
// directory the extension decides, in any letter case.
TEST(Names, StoreKindFollowsAliasThenExtension) {
    EXPECT_EQ(storeKindFor("odbc_mysql", "clients.dbf"), StoreKind::Mysql);
    EXPECT_EQ(storeKindFor("/d", "x.Dbf"), StoreKind::Dbase);
    EXPECT_EQ(storeKindFor("/d", "x.db"), StoreKind::Paradox);
    EXPECT_EQ(storeKindFor("/d", "x.txt"), StoreKind::Unknown);
    EXPECT_EQ(storeKindFor("/d", "x"), StoreKind::Unknown);
}

TEST(Names, ResolveFileCaseFindsTheTableWhoseNameDiffersOnlyInCase) {
    namespace fs = std::filesystem;
    // The process id keeps test runs going on at the same time out of each other's files.
    const fs::path dir = fs::temp_directory_path() / ("dbconv-names-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Sub");
    // The last two names are separate files only on a case-sensitive file system, which the
    // ambiguous Twice.db case relies on.
    for (const char* f : {"CUSTOMER.DB", "exact.dbf", "Sub/ORDERS.DBF", "twice.db", "TWICE.DB"})
        std::ofstream(dir / f) << "x";
    struct Case {
        const char* typed;
        const char* resolved;
    } cases[] = {
        {"customer.db", "CUSTOMER.DB"},       {"CUSTOMER.DB", "CUSTOMER.DB"}, {"exact.dbf", "exact.dbf"},
        {"EXACT.DBF", "exact.dbf"},           {"Sub/orders.dbf", "Sub/ORDERS.DBF"},
        {"missing.dbf", "missing.dbf"},       // nothing to find: the typed name stays
        {"Twice.db", "Twice.db"},             // two candidates: neither is chosen
        {"twice.db", "twice.db"},             // the exact name wins
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        EXPECT_EQ(resolveFileCase(dir.string(), c.typed), c.resolved);
    }
    fs::remove_all(dir);
}

TEST(Names, HomeIsExpandedOnlyAtTheStart) {
    // Building a std::string from a null pointer is undefined, so an unset HOME becomes empty and
    // fails the assertion instead.
    const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    ASSERT_FALSE(home.empty());
    EXPECT_EQ(expandHome("~"), home);
    EXPECT_EQ(expandHome("~/data/t.dbf"), home + "/data/t.dbf");
    EXPECT_EQ(expandHome("~user/x"), "~user/x");
    EXPECT_EQ(expandHome("a/~/x"), "a/~/x");
    EXPECT_EQ(expandHome("/abs"), "/abs");
    EXPECT_EQ(expandHome(""), "");
}

}  // namespace
}  // namespace dbconv
