// MySQL -> TXT on the test server: the rows go through temp.dbf of the work directory, the
// count is the batch copy's, the name reaches the server as one quoted identifier, and a
// failed copy leaves an existing output file as it was.
#include <gtest/gtest.h>

#include <QLocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../batch_copy/copy_fixture.h"
#include "../data_mysql/mysql_support.h"
#include "convert/text_export.h"
#include "convert/text_import.h"
#include "data/names.h"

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

    // Each call works on the fixture's own query, reader and table list. A second run therefore
    // starts from what the first one left, and a test can look at them afterwards.
    int64_t run(const std::string& name) {
        TextExportObjects objects{query1, reader, tables};
        TextExportOptions options;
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

}  // namespace
}  // namespace dbconv
