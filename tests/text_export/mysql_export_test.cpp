// MySQL -> TXT on the test server: the rows go through temp.dbf of the work directory, read as
// the copy fills it; the count is the batch copy's, the name reaches the server as one quoted
// identifier, a copy that fails before temp.dbf is made leaves an existing output file as it
// was, and one that fails at a record leaves the lines before it.
#include <gtest/gtest.h>

#include <QLocale>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../batch_copy/copy_fixture.h"
#include "../data_mysql/mysql_support.h"
#include "convert/text_export.h"
#include "convert/text_import.h"
#include "data/names.h"
#include "tests/tools/cli_runner.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;
namespace fs = std::filesystem;

// Reads the bytes as they are, so CR LF and Windows-1252 letters can be compared exactly. A file
// that cannot be opened gives an empty string, the same as an empty file.
std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A home of its own, holding the work directory sql_db.
class MysqlExport : public ::testing::Test {
protected:
    // HOME has to be changed before fixedTempDirectory() is asked for, so that the work directory
    // is made inside this test's own directory.
    void SetUp() override {
        const char* home = std::getenv("HOME");
        if (home) oldHome = home;
        setenv("HOME", dir.path().c_str(), 1);
        fs::create_directory(fixedTempDirectory());
    }
    void TearDown() override {
        // An empty oldHome stands for a HOME that was not set, so the variable is removed rather
        // than set to an empty value.
        if (oldHome.empty())
            unsetenv("HOME");
        else
            setenv("HOME", oldHome.c_str(), 1);
        // "if exists" allows for names that were registered but whose table was never made.
        for (const std::string& t : created) sql.exec("drop table if exists " + test::quoted(t));
    }

    // Makes an empty table under a fresh name and returns that name. It is registered before the
    // server is asked for anything, so TearDown also drops it when a later step fails.
    std::string table(const std::string& stem, const std::string& columns) {
        const std::string name = uniqueMysqlName(stem);
        created.push_back(name);
        sql.exec("drop table if exists " + test::quoted(name));
        sql.exec("create table " + test::quoted(name) + " (" + columns + ") default charset=utf8mb4");
        return name;
    }

    int64_t run(const std::string& name, const std::string& encoding = "WINDOWS-1252") {
        TextExportObjects objects{query1, reader, tables};
        TextExportOptions options;
        options.encoding = encoding;
        options.locale = &french;
        return runTextExport(MysqlToTxt, {std::string(kMysqlAlias), name, out, ";"}, objects, {}, options);
    }

    // Declared before out, whose initial value is built from its path.
    TempDir dir;
    std::string oldHome;
    std::string out = dir.path() + "/out.txt";
    test::Sql sql;
    std::vector<std::string> created;
    TextLocale french = TextLocale::of(QLocale(QLocale::French, QLocale::France));
    TQuery query1;
    TTable reader;
    std::vector<std::unique_ptr<TTable>> tables;
};

TEST_F(MysqlExport, TwoHundredFiftyRowsWithDecimalsTimestampsAndNulls) {
    const std::string name =
        table("export250", "ID INT PRIMARY KEY, NOM VARCHAR(20), PRIX DECIMAL(20,8), QUAND DATETIME");
    std::string want;
    for (int k = 1; k <= 250; ++k) {
        // Every 50th row has a null name and price. Those rows are even, so they are at midnight
        // too: row 50 is expected as "50;;;05/03/2024", row 1 as "1;n1;1,12345678;05/03/2024
        // 13:05:09".
        const bool nulls = k % 50 == 0;
        const bool midnight = k % 2 == 0;
        sql.exec("insert into " + test::quoted(name) + " values (" + std::to_string(k) + ", " +
                 (nulls ? "NULL" : "'n" + std::to_string(k) + "'") + ", " +
                 (nulls ? "NULL" : std::to_string(k) + ".12345678") + ", " +
                 (midnight ? "'2024-03-05 00:00:00'" : "'2024-03-05 13:05:09'") + ")");
        want += std::to_string(k) + ";" + (nulls ? "" : "n" + std::to_string(k)) + ";" +
                (nulls ? "" : std::to_string(k) + ",12345678") + ";" +
                (midnight ? "05/03/2024" : "05/03/2024 13:05:09") + "\r\n";
    }
    EXPECT_EQ(run(name), 250);
    EXPECT_EQ(slurp(out), want);
    EXPECT_FALSE(reader.Active());
    // An assertion that stops the test, because the next line indexes the list.
    ASSERT_EQ(tables.size(), 1u);
    EXPECT_EQ(local_table, tables[0].get());
    EXPECT_EQ(local_table->ref().localPath(), fixedTempDirectory() + "/temp.dbf");
}

TEST_F(MysqlExport, RunTwiceLeavesOneTemporaryTableWithTheSecondRows) {
    const std::string first = table("first", "A VARCHAR(5)");
    const std::string second = table("second", "B INT, C DOUBLE");
    sql.exec("insert into " + test::quoted(first) + " values ('x'), ('y'), ('z')");
    sql.exec("insert into " + test::quoted(second) + " values (7, 0.5), (NULL, NULL)");
    EXPECT_EQ(run(first), 3);
    EXPECT_EQ(run(second), 2);
    // The row of two nulls is just the separator between two empty values.
    EXPECT_EQ(slurp(out), "7;0,5\r\n;\r\n");
    const Contents temp = readTable({fixedTempDirectory(), "temp.dbf"});
    EXPECT_EQ(temp.records.size(), 2u);
    // The column name shows that the second run replaced the structure of temp.dbf as well as its
    // rows.
    EXPECT_EQ(temp.fields[0].name, "B");
}

TEST_F(MysqlExport, AnotherRunHoldingTheTemporaryTableStopsThisOneFirst) {
    const std::string name = table("locked", "A INT");
    sql.exec("insert into " + test::quoted(name) + " values (1)");
    // Known content in the output file shows whether the refused run touched it.
    std::ofstream(out, std::ios::binary) << "confirmed\r\n";
    TTable other;  // a copy into temp.dbf under way elsewhere
    other.setDatabaseName(fixedTempDirectory());
    other.setTableName("temp.dbf");
    other.LockForWrite();
    EXPECT_THROW(run(name), DbError);
    EXPECT_EQ(slurp(out), "confirmed\r\n");
    other.UnlockForWrite();
    // The same objects export normally once the lock is gone, so the refusal left nothing behind
    // that blocks them.
    EXPECT_EQ(run(name), 1);
}

TEST_F(MysqlExport, ANameWithQuotesIsOneIdentifier) {
    // The backtick would end a MySQL identifier early if it were not doubled, and the rest would
    // be read as SQL.
    const std::string name = table("q`x'; drop", "A INT");
    sql.exec("insert into " + test::quoted(name) + " values (1)");
    EXPECT_EQ(run(name), 1);
    EXPECT_EQ(slurp(out), "1\r\n");
}

TEST_F(MysqlExport, AFailedCopyLeavesTheOutputFileAsItWas) {
    std::ofstream(out, std::ios::binary) << "confirmed\r\n";
    // This name is never created on the server, so the copy has no source.
    EXPECT_THROW(run(uniqueMysqlName("no_such_table")), DbError);
    EXPECT_EQ(slurp(out), "confirmed\r\n");

    // Without the work directory the temporary table cannot be made.
    const std::string name = table("nodir", "A INT");
    // Removed only after the source table exists, which leaves the work directory as the one thing
    // lacking.
    fs::remove_all(fixedTempDirectory());
    EXPECT_THROW(run(name), DbError);
    EXPECT_EQ(slurp(out), "confirmed\r\n");
    EXPECT_FALSE(fs::exists(fixedTempDirectory()));  // never created
    EXPECT_FALSE(reader.Active());
}

// The export reads temp.dbf while the copy fills it, memos included. A record the copy cannot
// store stops both: the file, emptied only once temp.dbf was made, holds the lines of the
// records before it, and temp.dbf is a valid table holding those records.
TEST_F(MysqlExport, TheFileFollowsTheCopyAndStopsAtTheRecordThatFailed) {
    const std::string name = table("follow", "ID INT PRIMARY KEY, NOM VARCHAR(20), NOTE LONGTEXT");
    constexpr int kRows = 12000, kBad = 9000;
    // Memos of every length up to 700 bytes, and one of 200 KB every 1,000 rows.
    sql.exec("set max_recursive_iterations = " + std::to_string(kRows));
    sql.exec("insert into " + test::quoted(name) +
             " with recursive s(n) as (select 1 union all select n + 1 from s where n < " + std::to_string(kRows) +
             ") select n, concat('n', n), if(n % 1000 = 0, repeat('m', 200000), repeat(char(97 + n % 26), n % 700))"
             " from s");
    auto line = [](int n) {
        const std::string note = n % 1000 == 0 ? std::string(200000, 'm') : std::string(n % 700, char(97 + n % 26));
        return std::to_string(n) + ";n" + std::to_string(n) + ";" + note + "\r\n";
    };
    sql.exec("update " + test::quoted(name) + " set NOM = 'n\u03A9' where ID = " + std::to_string(kBad));
    std::ofstream(out, std::ios::binary) << "confirmed\r\n";
    try {
        run(name);
        FAIL() << "Windows-1252 holds no omega";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, kBad) << e.what();
        EXPECT_EQ(e.context().field, "NOM") << e.what();
    }
    // Compared whole, but not printed whole: the file is 5 MB.
    auto expectFile = [&](const std::string& want) {
        const std::string got = slurp(out);
        EXPECT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), want.begin(), want.end()).first - got.begin();
    };
    std::string want;
    for (int n = 1; n < kBad; ++n) want += line(n);
    expectFile(want);
    EXPECT_EQ(readTable({fixedTempDirectory(), "temp.dbf"}).records.size(), size_t(kBad - 1));
    EXPECT_FALSE(reader.Active());

    sql.exec("update " + test::quoted(name) + " set NOM = 'n" + std::to_string(kBad) + "' where ID = " + std::to_string(kBad));
    EXPECT_EQ(run(name), kRows);
    for (int n = kBad; n <= kRows; ++n) want += line(n);
    expectFile(want);
}

// With a file encoding that Windows-1252 does not hold whole, temp.dbf is UTF-8 and carries any
// character, also in values of their field's full width; the text is that of a Windows-1252
// temp.dbf (a text field's trailing blanks dropped, a long text's kept). The window's files are
// Windows-1252, where the same table stops at its first character that has no place there.
TEST_F(MysqlExport, Utf8CarriesEveryCharacterAtEveryWidth) {
    const std::string name = table("utf8", "ID INT PRIMARY KEY, COURT VARCHAR(5), LONGUE VARCHAR(80), NOTE LONGTEXT");
    std::string cjk80;
    for (int k = 0; k < 80; ++k) cjk80 += "\u6F22";
    const std::string emoji5 = "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600";
    sql.exec("insert into " + test::quoted(name) + " values "
             "(1, 'plain', 'ascii', 'text'), "
             "(2, '\u03A9\u03BC\u03AD\u03B3\u03B1', '\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439, \u043C\u0438\u0440', '\u65E5\u672C\u8A9E \U0001F600'), "
             "(3, '" + emoji5 + "', '" + cjk80 + "', NULL), "
             "(4, 'ab  ', '\u6F22   ', 'kept  ')");
    const std::string want = "1;plain;ascii;text\r\n"
                             "2;\u03A9\u03BC\u03AD\u03B3\u03B1;\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439, \u043C\u0438\u0440;\u65E5\u672C\u8A9E \U0001F600\r\n"
                             "3;" + emoji5 + ";" + cjk80 + ";\r\n"
                             "4;ab;\u6F22;kept  \r\n";
    EXPECT_EQ(run(name, "UTF-8"), 4);
    EXPECT_EQ(slurp(out), want);
    EXPECT_EQ(slurp(fixedTempDirectory() + "/temp.cpg"), "UTF-8");

    try {
        run(name);
        FAIL() << "Windows-1252 holds no omega";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, 2) << e.what();
        EXPECT_EQ(e.context().field, "COURT") << e.what();
    }
    EXPECT_EQ(slurp(out), "1;plain;ascii;text\r\n");
    EXPECT_FALSE(fs::exists(fixedTempDirectory() + "/temp.cpg"));
}

// TXT -> MySQL -> TXT, each way through the work directory's temporary table.
TEST_F(MysqlExport, TextFileToMysqlToTextFileIsByteIdentical) {
    // The apostrophes, the leading blanks and the Windows-1252 bytes, such as \x80 for the euro
    // sign, must all survive both conversions.
    const std::string original =
        "Dupont;Jean;12 rue de l'\xC9glise;75001\r\n"
        "M\xFCller;Anna Maria;  blancs devant;\x80 12,50\r\n"
        "O'Hara;Se\xE1n;x;0\r\n";
    const std::string source = dir.path() + "/in.txt";
    std::ofstream(source, std::ios::binary) << original;
    const std::string name = uniqueMysqlName("roundtrip");
    // Registered by hand, since the import makes this table and not table().
    created.push_back(name);
    TextImport import(TxtToMysql, {source, ";", std::string(kMysqlAlias), name});
    import.readFirstLine();
    // The import shares query1 and the table list with the export that follows.
    EngineObjects engine{query1, tables};
    EXPECT_EQ(import.run({{"NOM", "30"}, {"PRENOM", "30"}, {"ADRESSE", "30"}, {"MONTANT", "30"}}, engine), 3);
    EXPECT_EQ(run(name), 3);
    EXPECT_EQ(slurp(out), original);
}

// The same both ways from the command line, in UTF-8.
TEST_F(MysqlExport, CommandLineCarriesUtf8TextBothWays) {
    const std::string original = "\u03A9\u03BC\u03AD\u03B3\u03B1;\u0416\u0443\u043A;\u6F22\u5B57\r\n"
                                 "\U0001F600\U0001F600;\u0444;\U0001F680\u00E9\r\n";
    std::ofstream(dir.path() + "/in.txt", std::ios::binary) << original;
    const std::string name = uniqueMysqlName("cliutf8");
    created.push_back(name);
    const std::string home = "HOME=" + dir.path() + " ";
    const Outcome in = runCli({"--encoding", "UTF-8", "-s", ";", dir.path() + "/in.txt", "odbc_mysql:" + name}, dir.path(), home);
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "2 Enregistrements transférés\n");
    const Outcome back = runCli({"--encoding", "UTF-8", "-s", ";", "odbc_mysql:" + name, out}, dir.path(), home);
    ASSERT_EQ(back.status, 0) << back.err;
    EXPECT_EQ(back.out, "2 Enregistrements transférés\n");
    EXPECT_EQ(slurp(out), original);
}

}  // namespace
}  // namespace dbconv
