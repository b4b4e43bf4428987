// TxtToMysql against the MySQL test server: the lines go into "Temp.dbf" in the work directory
// (~/sql_db) and from there into the MySQL table, read back with the mariadb client. Run right
// after a MySQL-to-local copy (which left Query1 on the alias) and twice in a row; and the work
// directory missing, which the program never creates.
// Needs the server of tests/tools/mysql_server.sh (scripts/test.sh starts it).
#include "import_support.h"

namespace textin {
namespace {

class MysqlImportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DBCONV_MYSQL_DIR"), nullptr)
            << "no odbc_mysql: start the test server (. tests/tools/mysql_server.sh && mysql_test_server_start DIR)";
        const char* home = std::getenv("HOME");
        oldHome = home ? home : "";
        ::setenv("HOME", dir.str().c_str(), 1);
        fs::create_directories(dir.file("sql_db"));
    }
    void TearDown() override {
        ::setenv("HOME", oldHome.c_str(), 1);
        if (std::getenv("DBCONV_MYSQL_DIR")) mysql("drop table if exists `" + remote + "`");
    }

    std::string mysql(const std::string& sql) {
        const std::string cnf = std::string(std::getenv("DBCONV_MYSQL_DIR")) + "/client.cnf";
        writeBytes(dir.file("query.sql"), sql + ";\n");
        return commandOutput("mariadb --defaults-file='" + cnf + "' -D dbconv -B -N < '" + dir.file("query.sql") + "' 2>&1");
    }

    int64_t import(const std::string& bytes) {
        writeBytes(dir.file("in.txt"), bytes);
        TextImport run(TxtToMysql, {dir.file("in.txt"), ";", "odbc_mysql", remote});
        return run.run(defaultFields(run.readFirstLine()), objects.engine);
    }

    TempDir dir;
    std::string oldHome;
    Objects objects;
    const std::string remote = "textin_" + std::to_string(::getpid());
};

TEST_F(MysqlImportTest, AfterAMysqlCopyAndTwiceInARow) {
    ASSERT_EQ(import("Dupont;Paris\r\nM\xFCller;K\xF6ln\r\n\r\nZo\xE9;Nice\r\n"), 4);
    EXPECT_EQ(mysql("select Champ1, Champ2 from `" + remote + "`"),
              "Dupont\tParis\nMüller\tKöln\n\t\nZoé\tNice\n");
    EXPECT_EQ(mysql("select column_name, column_type from information_schema.columns where table_schema = "
                    "'dbconv' and table_name = '" + remote + "' order by ordinal_position"),
              "CHAMP1\tvarchar(6)\nCHAMP2\tvarchar(5)\n");

    // A MySQL-to-local copy points Query1 at MySQL; the next import reads Temp.dbf all the same.
    runTableCopy(MysqlToDbf, {"odbc_mysql", remote, dir.str(), "back"}, objects.engine);
    EXPECT_EQ(objects.Query1.DatabaseName, "odbc_mysql");

    ASSERT_EQ(import("a;b;c\r\nlonger;x\r\n"), 2);
    EXPECT_EQ(objects.Query1.DatabaseName, "");
    EXPECT_EQ(mysql("select * from `" + remote + "`"), "a\tb\tc\nl\tx\t\n");
    EXPECT_EQ(dest_table, objects.tables.back().get());
    // Temp.dbf stays behind, holding the second file.
    TTable temp;
    temp.setDatabaseName(dir.file("sql_db"));
    temp.setTableName("Temp.dbf");
    temp.Open();
    EXPECT_EQ(temp.FieldCount(), 3);
    EXPECT_EQ(temp.fieldAsText(0), "a");
    temp.Close();
}

TEST_F(MysqlImportTest, MissingWorkDirectoryStopsBeforeMysql) {
    ASSERT_EQ(import("kept\r\n"), 1);
    fs::remove_all(dir.file("sql_db"));
    try {
        import("other\r\n");
        FAIL() << "imported without ~/sql_db";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Directory does not exist"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(dir.file("sql_db")));
    EXPECT_EQ(mysql("select * from `" + remote + "`"), "kept\n");
}

TEST_F(MysqlImportTest, ARefusedLineSendsNothingToMysql) {
    ASSERT_EQ(import("kept\r\n"), 1);
    try {
        import("a\r\nb;c\r\n");
        FAIL() << "a line of more values than fields was stored";
    } catch (const std::exception& e) {
        EXPECT_NE(std::string(e.what()).find("Line 2 holds 2 values"), std::string::npos) << e.what();
    }
    EXPECT_EQ(mysql("select * from `" + remote + "`"), "kept\n");
}

TEST_F(MysqlImportTest, SecondRunWhileTempDbfIsInUseFailsAtOnce) {
    // Every TxtToMysql run fills the one Temp.dbf: a second run started while the first is
    // filling it (from the first one's progress), even into another MySQL table, fails before
    // it touches Temp.dbf or MySQL; the first one moves its own lines.
    std::string first;
    for (int k = 1000; k < 4000; ++k) first += "a" + std::to_string(k) + ";x\r\n";
    writeBytes(dir.file("first.txt"), first);
    writeBytes(dir.file("second.txt"), "other;y\r\n");
    const std::string otherRemote = remote + "_b";
    std::string secondShown;
    TextImport run(TxtToMysql, {dir.file("first.txt"), ";", "odbc_mysql", remote});
    const auto progress = [&](int64_t, int64_t) {
        if (!secondShown.empty()) return;
        Objects others;
        TextImport other(TxtToMysql, {dir.file("second.txt"), ";", "odbc_mysql", otherRemote});
        try {
            other.run(defaultFields(other.readFirstLine()), others.engine);
            secondShown = "<no failure>";
        } catch (const std::exception& e) {
            secondShown = e.what();
        }
    };
    EXPECT_EQ(run.run(defaultFields(run.readFirstLine()), objects.engine, progress), 3000);
    EXPECT_NE(secondShown.find("being written by another"), std::string::npos) << secondShown;
    EXPECT_EQ(mysql("select count(*), min(Champ1), max(Champ1) from `" + remote + "`"), "3000\ta1000\ta3999\n");
    EXPECT_NE(mysql("select count(*) from `" + otherRemote + "`").find("doesn't exist"), std::string::npos);
    mysql("drop table if exists `" + otherRemote + "`");
}

// A UTF-8 file carries any character into MySQL: Temp.dbf is then UTF-8 (declared by its .cpg),
// and the MySQL table has the fields as defined, their values cut to the widths in characters
// and without trailing blanks, as from a Windows-1252 Temp.dbf.
TEST_F(MysqlImportTest, Utf8TextCarriesEveryCharacterIntoTheDefinedWidths) {
    std::string cjk80;
    for (int k = 0; k < 80; ++k) cjk80 += "\u6F22";
    writeBytes(dir.file("in.txt"), "\u03A9\u03BC\u03AD\u03B3\u03B1;\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439, "
                                   "\u043C\u0438\u0440;\u6C49\u5B57\r\n"
                                   "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600;" + cjk80 +
                                       ";\U0001F600\U0001F600\U0001F600\r\n"
                                   "abc  ;x   ;  y\r\n");
    TextImport run(TxtToMysql, {dir.file("in.txt"), ";", "odbc_mysql", remote}, "UTF-8");
    run.readFirstLine();
    ASSERT_EQ(run.run({{"COURT", "5"}, {"LONGUE", "80"}, {"CJK", "3"}}, objects.engine), 3);
    EXPECT_EQ(run.cutCounts(), (std::vector<int64_t>{1, 0, 0}));
    EXPECT_EQ(mysql("select * from `" + remote + "`"),
              "\u03A9\u03BC\u03AD\u03B3\u03B1\t\u0417\u0434\u0440\u0430\u0432\u0441\u0442\u0432\u0443\u0439, \u043C\u0438\u0440\t\u6C49\u5B57\n"
              "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\t" + cjk80 + "\t\U0001F600\U0001F600\U0001F600\n"
              "abc\tx\t  y\n");
    const std::string types = "select column_name, column_type from information_schema.columns where table_schema = "
                              "'dbconv' and table_name = '" + remote + "' order by ordinal_position";
    EXPECT_EQ(mysql(types), "COURT\tvarchar(5)\nLONGUE\tvarchar(80)\nCJK\tvarchar(3)\n");
    EXPECT_EQ(readBytes(dir.file("sql_db/Temp.cpg")), "UTF-8");

    // In Windows-1252, the window's files, Temp.dbf stays a Windows-1252 table and MySQL gets
    // the same fields.
    writeBytes(dir.file("in.txt"), "\xC9t\xE9;\x80;x\r\n");
    TextImport window(TxtToMysql, {dir.file("in.txt"), ";", "odbc_mysql", remote});
    window.readFirstLine();
    ASSERT_EQ(window.run({{"COURT", "5"}, {"LONGUE", "80"}, {"CJK", "3"}}, objects.engine), 1);
    EXPECT_EQ(mysql("select * from `" + remote + "`"), "\u00C9t\u00E9\t\u20AC\tx\n");
    EXPECT_EQ(mysql(types), "COURT\tvarchar(5)\nLONGUE\tvarchar(80)\nCJK\tvarchar(3)\n");
    EXPECT_FALSE(fs::exists(dir.file("sql_db/Temp.cpg")));
}

}  // namespace
}  // namespace textin
