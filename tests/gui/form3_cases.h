// The cases of Form3's Ok, shared by the check test (plain function) and the window test
// (the same entries typed into the real dialog).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>

#include "dialogs/form3_checks.h"
#include "gui_fixtures.h"

namespace guitest {

using namespace dbconv;

// A source directory with tables of both kinds and a destination directory holding tables of
// both kinds that a run would replace.
class Form3ChecksTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each test starts with freshly filled
    // directories. Inside one test the whole case table runs against the same files, so no case
    // may rely on a change made by an earlier one.
    void SetUp() override {
        // Must exist before old.data/clients.dbf is written below. The dot in its name covers a
        // path such as "old.data/clients", where the last dot belongs to the directory and the
        // table itself has no extension.
        std::filesystem::create_directories(src.path() / "old.data");
        // A directory named like a table. As the source "folder.dbf" it must be refused, and as
        // the destination "folder" it must not raise the replacement question.
        std::filesystem::create_directories(src.path() / "folder.dbf");
        // "clients" exists in both kinds, so the name without extension resolves under either kind
        // of local source, while UPPER.DBF exists only in upper case. The content is a bare "x",
        // so accepted cases rest on names and file types, not on a readable table.
        for (const char* f : {"clients.dbf", "clients.db", "UPPER.DBF", "old.data/clients.dbf", "plain.txt"})
            guitest::writeFile(src.file(f), "x");
        // With both kinds present, plain "out" raises the question for a DBF and for a DB
        // destination alike.
        for (const char* f : {"out.dbf", "out.db"}) guitest::writeFile(dst.file(f), "x");
    }

    // "{src}" and "{dst}" stand for the two directories.
    std::string expand(const std::string& s) const {
        // Only a whole string is replaced: "{src}/sub" would come back unchanged. The substitution
        // is done at run time because the case table is constant while the temporary directories
        // differ from run to run.
        if (s == "{src}") return src.str();
        if (s == "{dst}") return dst.str();
        // An existing regular file given where a directory is wanted, for the refusal of a base
        // that exists but is no directory.
        if (s == "{srcfile}") return src.file("plain.txt");
        // Empty strings, "odbc_mysql" and the nonexistent paths go through as they are.
        return s;
    }

    // Kept apart from the destination so that "out" is found only in dst and "clients" only in
    // src. The last case names src on both sides to reach folder.dbf as a destination.
    TempDir src;
    TempDir dst;
};

// Filled by position, here and in the window test's own brace lists, so a field added or moved
// means changing those entries too.
struct Case {
    // Goes into the trace of a failure, which is how a failing row is found, since both tests loop
    // over the table.
    const char* what;
    ConversionKind kind;
    // The two bases pass through expand() and the two table names do not, so a placeholder in a
    // table name would be taken literally.
    const char* sourceBase;
    const char* sourceTable;
    const char* destBase;
    const char* destTable;
    Form3Verdict::Outcome outcome;
    const char* message;  // for Refuse and Ask
};

// Short names keep the rows readable, and inline lets more than one test source include this
// header without duplicate definitions.
inline constexpr auto Refuse = Form3Verdict::Refuse;
inline constexpr auto Ask = Form3Verdict::Ask;
inline constexpr auto Accept = Form3Verdict::Accept;

// On a MySQL side the base must read "odbc_mysql", because the window test cannot type into that
// read-only field and compares it instead. For the same reason the rows with an empty base use
// conversions where that base is editable. Rows that break two rules at once fix the order of the
// checks: "clients.db" with "/nonexistent" and "new.dbf" must report the source.
inline const Case kCases[] = {
    // Every field must be filled, before any other check and whichever field it is.
    {"empty source table", DbfToMysql, "{src}", "", "odbc_mysql", "t", Refuse, kMsgAllFields},
    {"empty source base", DbfToMysql, "", "clients", "odbc_mysql", "t", Refuse, kMsgAllFields},
    {"empty dest table", MysqlToDbf, "odbc_mysql", "t", "{dst}", "", Refuse, kMsgAllFields},
    {"empty dest base", DbfToDb, "{src}", "clients", "", "new", Refuse, kMsgAllFields},
    {"empty beats a missing directory", DbfToDb, "/nonexistent", "", "/nonexistent", "x", Refuse, kMsgAllFields},

    // DbfToMysql.
    {"dbf: no extension", DbfToMysql, "{src}", "clients", "odbc_mysql", "t", Accept, ""},
    {"dbf: .dbf", DbfToMysql, "{src}", "clients.dbf", "odbc_mysql", "t", Accept, ""},
    {"dbf: upper-case extension names its own file", DbfToMysql, "{src}", "UPPER.DBF", "odbc_mysql", "t", Accept, ""},
    // Legacy tables are often in upper case: a name differing only in case names that file.
    {"dbf: UPPER finds UPPER.DBF", DbfToMysql, "{src}", "UPPER", "odbc_mysql", "t", Accept, ""},
    {"dbf: clients.DBF finds clients.dbf", DbfToMysql, "{src}", "clients.DBF", "odbc_mysql", "t", Accept, ""},
    {"dbf: missing directory", DbfToMysql, "/nonexistent/dir", "clients", "odbc_mysql", "t", Refuse, kMsgNoSourceBase},
    {"dbf: base is a file", DbfToMysql, "{srcfile}", "clients", "odbc_mysql", "t", Refuse, kMsgNoSourceBase},
    {"dbf: .db source", DbfToMysql, "{src}", "clients.db", "odbc_mysql", "t", Refuse, kMsgWantDbf},
    {"dbf: name ending in a dot", DbfToMysql, "{src}", "clients.", "odbc_mysql", "t", Refuse, kMsgWantDbf},
    {"dbf: dot only in a directory part", DbfToMysql, "{src}", "old.data/clients", "odbc_mysql", "t", Accept, ""},
    {"dbf: missing table", DbfToMysql, "{src}", "nothere", "odbc_mysql", "t", Refuse, kMsgNoSourceTable},
    {"dbf: table is a directory", DbfToMysql, "{src}", "folder.dbf", "odbc_mysql", "t", Refuse, kMsgNoSourceTable},
    {"dbf: MySQL name with extension", DbfToMysql, "{src}", "clients", "odbc_mysql", "clients.x", Refuse,
     kMsgDestNoExt},
    {"dbf: MySQL name ending in a dot", DbfToMysql, "{src}", "clients", "odbc_mysql", "t.", Refuse, kMsgDestNoExt},

    // DbToMysql.
    {"db: no extension", DbToMysql, "{src}", "clients", "odbc_mysql", "t", Accept, ""},
    {"db: .DB", DbToMysql, "{src}", "old.data/../clients.db", "odbc_mysql", "t", Accept, ""},
    {"db: .dbf source", DbToMysql, "{src}", "clients.dbf", "odbc_mysql", "t", Refuse, kMsgWantDb},
    {"db: missing table", DbToMysql, "{src}", "nothere", "odbc_mysql", "t", Refuse, kMsgNoSourceTable},
    {"db: MySQL name with extension", DbToMysql, "{src}", "clients", "odbc_mysql", "a.b", Refuse, kMsgDestNoExt},

    // MysqlToDbf and MysqlToDb.
    {"to dbf: new table", MysqlToDbf, "odbc_mysql", "clients", "{dst}", "new", Accept, ""},
    {"to dbf: source with extension", MysqlToDbf, "odbc_mysql", "clients.dbf", "{dst}", "new", Refuse,
     kMsgSourceNoExt},
    {"to dbf: missing destination directory", MysqlToDbf, "odbc_mysql", "clients", "/nonexistent", "new", Refuse,
     kMsgNoDestBase},
    {"to dbf: .db destination", MysqlToDbf, "odbc_mysql", "clients", "{dst}", "new.db", Refuse, kMsgWantDbf},
    {"to dbf: existing out", MysqlToDbf, "odbc_mysql", "clients", "{dst}", "out", Ask, kMsgReplace},
    {"to dbf: out.DBF names the existing out.dbf", MysqlToDbf, "odbc_mysql", "clients", "{dst}", "out.DBF", Ask,
     kMsgReplace},
    {"to db: new table", MysqlToDb, "odbc_mysql", "clients", "{dst}", "new.DB", Accept, ""},
    {"to db: source ending in a dot", MysqlToDb, "odbc_mysql", "clients.", "{dst}", "new", Refuse, kMsgSourceNoExt},
    {"to db: .dbf destination", MysqlToDb, "odbc_mysql", "clients", "{dst}", "new.dbf", Refuse, kMsgWantDb},
    {"to db: existing out.db", MysqlToDb, "odbc_mysql", "clients", "{dst}", "out.db", Ask, kMsgReplace},

    // DbfToDb and DbToDbf: both sides local.
    {"dbf to db: a second extension names another file", DbfToDb, "{src}", "clients.DBF.dbf", "{dst}", "new", Refuse, kMsgNoSourceTable},
    {"dbf to db: accepted", DbfToDb, "{src}", "clients", "{dst}", "new", Accept, ""},
    {"dbf to db: source check before destination", DbfToDb, "{src}", "clients.db", "/nonexistent", "new.dbf",
     Refuse, kMsgWantDbf},
    {"dbf to db: missing destination directory", DbfToDb, "{src}", "clients", "/nonexistent", "new", Refuse,
     kMsgNoDestBase},
    {"dbf to db: .dbf destination", DbfToDb, "{src}", "clients", "{dst}", "new.dbf", Refuse, kMsgWantDb},
    {"dbf to db: existing destination", DbfToDb, "{src}", "clients", "{dst}", "out", Ask, kMsgReplace},
    {"db to dbf: accepted", DbToDbf, "{src}", "clients.db", "{dst}", "new.dbf", Accept, ""},
    {"db to dbf: .dbf source", DbToDbf, "{src}", "clients.dbf", "{dst}", "new", Refuse, kMsgWantDb},
    {"db to dbf: .db destination", DbToDbf, "{src}", "clients", "{dst}", "new.db", Refuse, kMsgWantDbf},
    {"db to dbf: existing destination", DbToDbf, "{src}", "clients", "{dst}", "out.dbf", Ask, kMsgReplace},
    {"db to dbf: a directory of the table's name is no table to replace", DbToDbf, "{src}", "clients", "{src}",
     "folder", Accept, ""},
};

}  // namespace guitest
