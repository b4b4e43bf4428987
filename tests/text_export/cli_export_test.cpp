// dbconv-cli -s SEP SOURCE FILE.txt as a script runs it: the file, the count on standard
// output, -y for an existing file, --encoding, and the refused command lines.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "../batch_copy/copy_fixture.h"
#include "tests/tools/cli_runner.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class CliExport : public ::testing::Test {
protected:
    void SetUp() override {
        Record a(2), b(2);
        a[0].setInt(1);
        a[1].setText("Zoé");
        b[0].setInt(2);
        writeTable({dir.path(), "t.dbf"}, {{"ID", ftInteger}, {"NOM", ftString, 10}}, {a, b});
        writeTable({dir.path(), "t.db"}, {{"ID", ftInteger}, {"NOM", ftString, 10}}, {a, b});
    }
    TempDir dir;
    std::string out = dir.path() + "/out.txt";
};

TEST_F(CliExport, LocalTablesToTextFiles) {
    for (const char* table : {"/t.dbf", "/t.db"}) {
        SCOPED_TRACE(table);
        std::remove(out.c_str());
        const Outcome o = runCli({"-s", "|", dir.path() + table, out}, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.out, "2 Enregistrements transférés\n");
        EXPECT_EQ(slurp(out), "1|Zo\xE9\r\n2|\r\n");
    }
}

TEST_F(CliExport, AnExistingFileIsReplacedOnlyWithYes) {
    std::ofstream(out) << "keep";
    Outcome o = runCli({"-s", ";", dir.path() + "/t.dbf", out}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("-y"), std::string::npos) << o.err;
    EXPECT_EQ(slurp(out), "keep");

    o = runCli({"-y", "--encoding", "UTF-8", "--separator", ";", dir.path() + "/t.dbf", out}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(slurp(out), "1;Zoé\r\n2;\r\n");
}

// A file-size limit (ulimit -f) stops the export as a full disk does: an error and whole lines,
// not the program killed in the middle of a line.
TEST_F(CliExport, AFileSizeLimitIsADiskFullWithWholeLines) {
    std::vector<Record> records(20000, Record(1));
    for (size_t i = 0; i < records.size(); ++i) records[i][0].setText("value number " + std::to_string(i));
    writeTable({dir.path(), "big.dbf"}, {{"V", ftString, 30}}, records);
    // 600 blocks of 512 bytes: part of the second buffer of the writer gets out.
    const Outcome o = runCli({"-s", ";", dir.path() + "/big.dbf", out}, dir.path(), "ulimit -f 600; ");
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("Disk full"), std::string::npos) << o.err;
    const std::string kept = slurp(out);
    ASSERT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), 600u * 512);
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    EXPECT_EQ(kept.substr(0, 16), "value number 0\r\n");
}

// --salvage lists each repair once: the export positioned the table on its first record
// again, which opened it a second time and listed the repairs of its header and of its first
// record twice.
TEST_F(CliExport, SalvageListsEachRepairOnce) {
    auto put = [](const std::string& path, size_t at, const std::string& bytes) {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(static_cast<std::streamoff>(at));
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    };
    // t.dbf: the header counts 3 records of the 2 it holds, record 1's ID is no number.
    put(dir.path() + "/t.dbf", 4, std::string("\x03", 1));
    put(dir.path() + "/t.dbf", 32 + 64 + 1 + 1, "no number  ");
    // t.db: the header counts 5 records of the 2 its blocks hold.
    put(dir.path() + "/t.db", 6, std::string("\x05", 1));
    struct Case {
        const char* table;
        int repairs;
        const char* lines;
    } cases[] = {{"/t.dbf", 2, "|Zo\xE9\r\n2|\r\n"}, {"/t.db", 1, "1|Zo\xE9\r\n2|\r\n"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const Outcome o = runCli({"-y", "--salvage", "-s", "|", dir.path() + c.table, out}, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        size_t listed = 0;
        for (size_t at = 0; (at = o.err.find("dbconv-cli: réparation : ", at)) != std::string::npos; ++at) ++listed;
        EXPECT_EQ(listed, size_t(c.repairs)) << o.err;
        EXPECT_NE(o.err.find("--salvage : " + std::to_string(c.repairs) + " réparation"), std::string::npos) << o.err;
        EXPECT_EQ(slurp(out), c.lines);
    }
}

TEST_F(CliExport, RefusedCommandLines) {
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {"no separator", {dir.path() + "/t.dbf", out}, 2},
        {"two characters", {"-s", ";;", dir.path() + "/t.dbf", out}, 2},
        {"separator without its value", {dir.path() + "/t.dbf", out, "-s"}, 2},
        {"separator for a table copy", {"-s", ";", dir.path() + "/t.dbf", dir.path() + "/u.db"}, 2},
        {"not a table", {"-s", ";", dir.path() + "/t.csv", out}, 2},
        {"missing table", {"-s", ";", dir.path() + "/none.dbf", out}, 1},
        {"unknown encoding", {"-s", ";", "--encoding", "NO-SUCH", dir.path() + "/t.dbf", out}, 1},
        {"missing directory", {"-s", ";", dir.path() + "/t.dbf", dir.path() + "/no/out.txt"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = runCli(c.args, dir.path());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_EQ(o.out, "");
        EXPECT_FALSE(std::ifstream(out).good());
    }
}

}  // namespace
}  // namespace dbconv
