// dbconv-cli and code pages: --source-encoding, --dest-encoding, and the report of a code page
// detected from a table's text.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <fstream>

#include "copy_fixture.h"
#include "tests/tools/cli_runner.h"
#include "data/codepage.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// A dBASE III table with one character field NAME holding `values` (stored bytes, at most 40
// each) and language-driver byte `ldid` (0: no code page declared).
void writeDbf(const std::string& path, uint8_t ldid, const std::vector<std::string>& values) {
    constexpr int width = 40;
    std::string t(32, '\0');
    t[0] = 0x03;
    t[1] = 124, t[2] = 1, t[3] = 1;
    const uint32_t n = values.size();
    for (int k = 0; k < 4; ++k) t[4 + k] = static_cast<char>(n >> (8 * k));
    t[8] = 65;
    t[10] = 1 + width;
    t[29] = static_cast<char>(ldid);
    std::string field(32, '\0');
    field.replace(0, 4, "NAME");
    field[11] = 'C';
    field[16] = width;
    t += field + "\x0d";
    for (const std::string& v : values) t += " " + v + std::string(width - v.size(), ' ');
    t += "\x1a";
    std::ofstream(path, std::ios::binary) << t;
}

std::vector<std::string> encoded(const std::vector<std::string>& texts, int codePage) {
    std::vector<std::string> out;
    for (const std::string& t : texts) {
        std::string b;
        EXPECT_TRUE(CodePage::byNumber(codePage).encode(t, b)) << t;
        out.push_back(b);
    }
    return out;
}

const std::vector<std::string> kFrench = {"Le château de la forêt", "Élève : François Lefèvre", "Déjà reçu"};
const std::vector<std::string> kRussian = {"Иванов Пётр", "Москва, ул. Ленина", "Новая запись"};

// The NAME values of a table, and the code page its reader read them in.
struct Read {
    std::vector<std::string> names;
    int codePage = 0;
    bool detected = false;
};

Read readNames(const std::string& path) {
    Read out;
    TQuery q;
    q.SQL = localSelectAll(path);
    q.Open();
    out.codePage = q.reader().codePage();
    out.detected = q.reader().codePageDetected();
    Record r;
    while (q.reader().next(r)) out.names.push_back(r[0].s);
    return out;
}

// A table that declares no code page: the one its reader found is said at the end, and the
// copy holds the text as that reader reads it.
TEST(CliCodePage, DetectedCodePageIsReported) {
    TempDir dir;
    const std::string src = dir.path() + "/dos.dbf";
    writeDbf(src, 0, encoded(kFrench, 850));
    const Read source = readNames(src);
    ASSERT_TRUE(source.detected);
    EXPECT_EQ(source.codePage, 850);
    const Outcome o = runCli({src, dir.path() + "/out.db"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("page de code " + std::to_string(source.codePage) + " ("), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("détectée d'après son texte"), std::string::npos) << o.err;
    EXPECT_EQ(readNames(dir.path() + "/out.db").names, source.names);

    // A declared code page is not reported.
    writeDbf(dir.path() + "/win.dbf", 0x03, encoded(kFrench, 1252));
    const Outcome declared = runCli({dir.path() + "/win.dbf", dir.path() + "/out2.db"}, dir.path());
    ASSERT_EQ(declared.status, 0) << declared.err;
    EXPECT_EQ(declared.err.find("page de code"), std::string::npos) << declared.err;
    EXPECT_EQ(readNames(dir.path() + "/out2.db").names, kFrench);
}

TEST(CliCodePage, SourceEncodingOverridesTheDeclaredCodePage) {
    TempDir dir;
    // Declared Windows-1252 (byte 0x03), written in CP866: the option reads it right.
    writeDbf(dir.path() + "/ru.dbf", 0x03, encoded(kRussian, 866));
    for (const char* name : {"866", "OEM 866", "cp866", "IBM866"}) {
        SCOPED_TRACE(name);
        const std::string remote = uniqueMysqlName("cp");
        const Outcome o = runCli({"--source-encoding", name, dir.path() + "/ru.dbf", "odbc_mysql:" + remote}, dir.path());
        ASSERT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err.find("détectée"), std::string::npos) << o.err;
        std::vector<std::string> got;
        for (const Record& r : readTable({std::string(kMysqlAlias), remote}).records) got.push_back(r[0].s);
        EXPECT_EQ(got, kRussian);
    }
}

// A .cpg beside the table that names no code page (a web page saved in its place) refuses the
// table, naming the file, unless the user says which code page the table is in.
TEST(CliCodePage, SourceEncodingWinsOverACodePageFileThatNamesNone) {
    TempDir dir;
    const std::string src = dir.path() + "/ru.dbf";
    writeDbf(src, 0x03, encoded(kRussian, 1251));
    std::ofstream(dir.path() + "/ru.cpg", std::ios::binary)
        << "<!DOCTYPE html>\r\n<html><head><title>404 Not Found</title></head></html>\r\n";
    const Outcome refused = runCli({src, dir.path() + "/out.db"}, dir.path());
    EXPECT_EQ(refused.status, 1) << refused.err;
    EXPECT_NE(refused.err.find("ru.cpg"), std::string::npos) << refused.err;
    EXPECT_FALSE(std::ifstream(dir.path() + "/out.db").good());

    const Outcome o = runCli({"--source-encoding", "1251", src, dir.path() + "/out.db"}, dir.path());
    ASSERT_EQ(o.status, 0) << o.err;
    const Read got = readNames(dir.path() + "/out.db");
    EXPECT_EQ(got.names, kRussian);
    EXPECT_EQ(got.codePage, 1251);
}

// A new dBASE or Paradox table in the code page asked for, whatever its name's form.
TEST(CliCodePage, DestEncodingGivesTheNewTableItsCodePage) {
    TempDir dir;
    const std::string remote = uniqueMysqlName("cpdest");
    writeTable({std::string(kMysqlAlias), remote}, {{"NAME", ftString, 40}}, [] {
        std::vector<Record> rows;
        for (const std::string& t : kRussian) {
            Record r(1);
            r[0].setText(t);
            rows.push_back(r);
        }
        return rows;
    }());
    const struct {
        const char* name;
        int codePage;
    } cases[] = {{"866", 866}, {"OEM 866", 866}, {"windows-1251", 1251}, {"CP1251", 1251}};
    for (const char* dest : {"ru.dbf", "ru.db"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(dest) + " " + c.name);
            const Outcome o =
                runCli({"-y", "--dest-encoding", c.name, "odbc_mysql:" + remote, dir.path() + "/" + dest}, dir.path());
            ASSERT_EQ(o.status, 0) << o.err;
            const Read got = readNames(dir.path() + "/" + dest);
            EXPECT_EQ(got.names, kRussian);
            EXPECT_EQ(got.codePage, c.codePage);
            EXPECT_FALSE(got.detected);
        }
    }
}

TEST(CliCodePage, BadEncodingOptionsAreUsageErrors) {
    TempDir dir;
    writeDbf(dir.path() + "/t.dbf", 0x03, {"abc"});
    const std::string src = dir.path() + "/t.dbf", dst = dir.path() + "/o.db";
    const std::vector<std::vector<std::string>> cases = {
        {"--source-encoding", "KLINGON", src, dst},
        {"--dest-encoding", "KLINGON", src, dst},
        {"--dest-encoding", "CP1047", src, dst},
        {"--source-encoding", src, dst},
        {"--source-encoding", "1252", "odbc_mysql:t", dst},
        {"--dest-encoding", "1252", src, "odbc_mysql:t"},
        {"--dest-encoding", "1252", "-s", ";", src, dir.path() + "/t.txt"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        const Outcome o = runCli(args, dir.path());
        EXPECT_EQ(o.status, 2) << o.err;
        EXPECT_NE(o.err.find("--help"), std::string::npos) << o.err;
    }
    EXPECT_FALSE(fs::exists(dst));
}

TEST(CliCodePage, HelpNamesTheOptions) {
    TempDir dir;
    const Outcome o = runCli({"--help"}, dir.path());
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"--source-encoding", "--dest-encoding", "KOI8-R", "détect"})
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

}  // namespace
}  // namespace dbconv
