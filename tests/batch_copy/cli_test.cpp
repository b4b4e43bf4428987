// dbconv-cli as a script runs it: arguments, exit status, standard output and error.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>

#include "copy_fixture.h"
#include "data/names.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

struct Outcome {
    int status = -1;
    std::string out;  // standard output
    std::string err;  // standard error
};

std::string quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

Outcome runCli(const std::vector<std::string>& args, const std::string& dir) {
    std::string cmd = quoted(DBCONV_CLI);
    for (const std::string& a : args) cmd += " " + quoted(a);
    const std::string errFile = dir + "/stderr.txt";
    cmd += " 2>" + quoted(errFile) + " </dev/null";
    Outcome o;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) return o;
    std::array<char, 4096> buf;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) o.out.append(buf.data(), n);
    const int st = ::pclose(p);
    o.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    if (FILE* e = std::fopen(errFile.c_str(), "rb")) {
        while ((n = std::fread(buf.data(), 1, buf.size(), e)) > 0) o.err.append(buf.data(), n);
        std::fclose(e);
    }
    return o;
}

const std::vector<FieldDef> kFields = {{"ID", ftInteger}, {"NAME", ftString, 20}};

std::vector<Record> rows(int n) {
    std::vector<Record> out;
    for (int k = 1; k <= n; ++k) {
        Record r(2);
        r[0].setInt(k);
        r[1].setText("ligne " + std::to_string(k));
        out.push_back(r);
    }
    return out;
}

TEST(Cli, HelpSaysHowToUseIt) {
    TempDir dir;
    const Outcome o = runCli({"--help"}, dir.path());
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"SOURCE DESTINATION", ".dbf", ".db", "odbc_mysql:", "-y", "--yes", "Enregistrements"})
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

TEST(Cli, CopiesAndPrintsTheCount) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(3));
    const std::string remote = uniqueMysqlName("cli");
    struct Step {
        std::vector<std::string> args;
        TableRef result;
    } steps[] = {
        {{dir.path() + "/src.dbf", "odbc_mysql:" + remote}, {std::string(kMysqlAlias), remote}},
        {{"odbc_mysql:" + remote, dir.path() + "/back.db"}, {dir.path(), "back.db"}},
        {{dir.path() + "/back.db", dir.path() + "/again.dbf"}, {dir.path(), "again.dbf"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args[0] + " -> " + s.args[1]);
        const Outcome o = runCli(s.args, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "3 Enregistrements transférés\n");
        EXPECT_EQ(readTable(s.result).records.size(), 3u);
    }
}

TEST(Cli, ReplacesAnExistingLocalTableOnlyWithYes) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(2));
    writeTable({dir.path(), "dst.db"}, kFields, rows(5));

    Outcome o = runCli({dir.path() + "/src.dbf", dir.path() + "/dst.db"}, dir.path());
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("-y"), std::string::npos) << o.err;
    EXPECT_EQ(readTable({dir.path(), "dst.db"}).records.size(), 5u);

    o = runCli({"-y", dir.path() + "/src.dbf", dir.path() + "/dst.db"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readTable({dir.path(), "dst.db"}).records.size(), 2u);
}

TEST(Cli, FailuresExitNonZeroWithAMessage) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(1));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"one operand", {dir.path() + "/src.dbf"}, 2, "SOURCE"},
        {"unknown option", {"--frobnicate", dir.path() + "/src.dbf", dir.path() + "/d.db"}, 2, "--frobnicate"},
        {"not a table name", {dir.path() + "/src.txt", dir.path() + "/d.db"}, 2, "src.txt"},
        {"same store on both sides", {dir.path() + "/src.dbf", dir.path() + "/d.dbf"}, 2, "d.dbf"},
        {"MySQL name with an extension", {dir.path() + "/src.dbf", "odbc_mysql:t.dbf"}, 2, "t.dbf"},
        {"missing source file", {dir.path() + "/none.dbf", dir.path() + "/d.db"}, 1, "none.dbf"},
        {"missing MySQL table", {"odbc_mysql:" + uniqueMysqlName("absent"), dir.path() + "/d.db"}, 1, "absent"},
        {"missing destination directory", {dir.path() + "/src.dbf", dir.path() + "/no/d.db"}, 1, "/no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = runCli(c.args, dir.path());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
    EXPECT_FALSE(fs::exists(dir.path() + "/d.db"));
}

// Legacy tables are often named in capitals. The copy finds CUSTOMER.DB when customer.db is
// typed, so the question before replacing must find it too, and so must the source check.
TEST(Cli, TablesDifferingOnlyInCaseAreTheSameTable) {
    TempDir dir;
    writeTable({dir.path(), "SRC.DBF"}, kFields, rows(2));
    writeTable({dir.path(), "KEEP.DB"}, kFields, rows(5));

    Outcome o = runCli({dir.path() + "/SRC.DBF", dir.path() + "/keep.db"}, dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("-y"), std::string::npos) << o.err;
    EXPECT_EQ(readTable({dir.path(), "KEEP.DB"}).records.size(), 5u);

    o = runCli({"-y", dir.path() + "/src.dbf", dir.path() + "/keep.db"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readTable({dir.path(), "KEEP.DB"}).records.size(), 2u);
    EXPECT_FALSE(fs::exists(dir.path() + "/keep.db"));
}

// Paths as scripts write them: relative, with blanks, with "./" and "../".
TEST(Cli, RelativePathsAndPathsWithBlanks) {
    TempDir dir;
    fs::create_directories(dir.path() + "/mes tables/sous rép");
    writeTable({dir.path() + "/mes tables", "clients été.dbf"}, kFields, rows(3));
    const std::string cmd = "cd " + quoted(dir.path() + "/mes tables/sous rép") + " && " + quoted(DBCONV_CLI) +
                            " '../clients été.dbf' './copie 1.db' 2>/dev/null";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::array<char, 256> buf{};
    std::string out;
    size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) out.append(buf.data(), n);
    EXPECT_EQ(::pclose(p), 0);
    EXPECT_EQ(out, "3 Enregistrements transférés\n");
    EXPECT_EQ(readTable({dir.path() + "/mes tables/sous rép", "copie 1.db"}).records.size(), 3u);
}

}  // namespace
}  // namespace dbconv
