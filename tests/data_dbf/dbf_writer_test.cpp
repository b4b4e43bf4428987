// New dBASE tables: the code page they declare, how they replace an old table (unique
// temporary files, the old mode, nothing but a regular file replaced), and a header count that
// stays current while records are appended.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "data/dbf_store.h"
#include "data/engine_options.h"
#include "data/error.h"
#include "dbf_test_util.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;
namespace fs = std::filesystem;

const FieldDef kText{"S", ftString, 20, 0};
const FieldDef kMemo{"M", ftMemo, 0, 0};

std::vector<std::string> names(const std::string& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
}

// The code page of a new table: the command line's, else the source's when a dBASE table can
// declare it (its language-driver byte, or a .cpg file for one without a byte), else 1252.
TEST(DbfCreate, NewTablesDeclareTheSourcesCodePageOrTheOneAsked) {
    struct Case {
        int schemaCodePage;
        std::string asked;
        int ldid;
        std::string cpg;  // the .cpg file's text, empty for none
        std::string text;  // written and read back
        std::string error;
    };
    const std::vector<Case> cases = {
        {0, "", 0x03, "", "\u00e9t\u00e9", ""},
        {866, "", 0x65, "", "\u041f\u0440\u0438\u0432\u0435\u0442", ""},
        {1250, "", 0xC8, "", "\u017elu\u0165ou\u010dk\u00fd", ""},
        {65001, "", 0x00, "UTF-8", "\u8bbe\u8ba1", ""},
        {28592, "", 0x00, "88592", "\u0141\u00f3d\u017a", ""},
        // Mazovia has no byte or name other programs read: the table is Windows-1252.
        {620, "", 0x03, "", "abc", ""},
        {866, "1251", 0xC9, "", "\u0416", ""},
        {0, "UTF-8", 0x00, "UTF-8", "\u0416\u00e9", ""},
        {0, "NOT-A-CODE-PAGE", 0, "", "", "Unknown code page name: NOT-A-CODE-PAGE"},
        {0, "620", 0, "", "", "cannot be declared"},
    };
    TempDir dir;
    for (const Case& tc : cases) {
        SCOPED_TRACE(std::to_string(tc.schemaCodePage) + " " + tc.asked);
        const EngineOptions asked{.destEncoding = tc.asked};
        const TableRef ref{dir.path(), "cp.dbf"};
        TableSchema schema{{kText}, {}};
        schema.codePage = tc.schemaCodePage;
        if (!tc.error.empty()) {
            try {
                dbfStore().create(ref, schema, asked);
                ADD_FAILURE() << "created";
            } catch (const DbError& e) {
                EXPECT_NE(e.message().find(tc.error), std::string::npos) << e.what();
            }
            continue;
        }
        dbfStore().create(ref, schema, asked);
        auto w = dbfStore().openAppend(ref);
        w->append({textValue(tc.text)});
        w->finish();
        const std::string bytes = readFile(ref.localPath());
        EXPECT_EQ(static_cast<unsigned char>(bytes.at(29)), tc.ldid);
        EXPECT_EQ(fs::exists(dir.file("cp.cpg")), !tc.cpg.empty());
        if (!tc.cpg.empty()) {
            EXPECT_EQ(readFile(dir.file("cp.cpg")), tc.cpg);
        }
        auto r = dbfStore().openRead(ref);
        EXPECT_FALSE(r->codePageDetected());
        Record rec;
        ASSERT_TRUE(r->next(rec));
        EXPECT_EQ(rec[0], textValue(tc.text));
    }
}

// The new table is written under a unique name created afresh: a symbolic link planted where a
// predictable temporary name would be is never followed, and the table keeps its old mode.
TEST(DbfCreate, ReplacingUsesFreshTemporaryFilesAndKeepsTheMode) {
    TempDir dir;
    const TableRef ref{dir.path(), "t.dbf"};
    dbfStore().create(ref, {{kText, kMemo}, {}});
    ASSERT_EQ(::chmod(dir.file("t.dbf").c_str(), 0640), 0);
    ASSERT_EQ(::chmod(dir.file("t.dbt").c_str(), 0640), 0);
    writeFile(dir.file("victim"), "keep me");
    for (const char* planted : {"t.dbf.tmp", "t.dbt.tmp", "t.dbf.tmp.tmp"})
        ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file(planted).c_str()), 0);
    dbfStore().create(ref, {{kText, kMemo}, {}});
    EXPECT_EQ(readFile(dir.file("victim")), "keep me");
    struct stat st {};
    ASSERT_EQ(::stat(dir.file("t.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    ASSERT_EQ(::stat(dir.file("t.dbt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(names(dir.path()),
              (std::vector<std::string>{"t.dbf", "t.dbf.tmp", "t.dbf.tmp.tmp", "t.dbt", "t.dbt.tmp", "victim"}));
}

// Only a regular file is read, replaced or appended to: a directory or a pipe of the table's
// name is refused by name at once, and nothing is left beside it.
TEST(DbfCreate, WhatIsNoRegularFileIsNeverReplaced) {
    TempDir dir;
    fs::create_directory(dir.file("dir.dbf"));
    ASSERT_EQ(::mkfifo(dir.file("fifo.dbf").c_str(), 0600), 0);
    for (const auto& [name, message] : std::vector<std::pair<std::string, std::string>>{
             {"dir.dbf", "is a directory"}, {"fifo.dbf", "not a regular file"}}) {
        SCOPED_TRACE(name);
        const TableRef ref{dir.path(), name};
        const std::vector<std::string> before = names(dir.path());
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                if (attempt == 0)
                    dbfStore().create(ref, {{kText, kMemo}, {}});
                else
                    dbfStore().openAppend(ref);
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                EXPECT_NE(e.message().find(message), std::string::npos) << e.what();
                EXPECT_EQ(e.context().table, ref.localPath());
            }
            EXPECT_EQ(names(dir.path()), before);
        }
    }
    EXPECT_TRUE(fs::is_directory(dir.file("dir.dbf")));
    EXPECT_TRUE(fs::is_fifo(dir.file("fifo.dbf")));
}

// What a copy killed while appending leaves: the files as they are at that moment, which hold
// a readable table of the records its header counts, at most a few thousand records or about
// a second behind.
TEST(DbfAppend, TheHeaderCountStaysCurrentWhileRecordsAreAppended) {
    TempDir dir;
    const TableRef ref{dir.path(), "t.dbf"};
    dbfStore().create(ref, {{{"N", ftInteger, 0, 0}, kMemo}, {}});
    auto w = dbfStore().openAppend(ref);
    auto snapshot = [&](int64_t atLeast, int64_t atMost) {
        fs::create_directories(dir.file("killed"));
        for (const char* f : {"t.dbf", "t.dbt"})
            fs::copy_file(dir.file(f), dir.file(std::string("killed/") + f), fs::copy_options::overwrite_existing);
        auto r = dbfStore().openRead({dir.file("killed"), "t.dbf"});
        Record rec;
        int64_t n = 0;
        while (r->next(rec)) {
            ++n;
            ASSERT_EQ(rec[0], intValue(n));
            ASSERT_EQ(rec[1], textValue("memo " + std::to_string(n)));
        }
        EXPECT_GE(n, atLeast);
        EXPECT_LE(n, atMost);
    };
    int64_t n = 0;
    for (; n < 10000; ++n) w->append({intValue(n + 1), textValue("memo " + std::to_string(n + 1))});
    snapshot(10000 - 4096, 10000);
    // A slow source: what was appended more than a second ago is counted.
    for (int k = 0; k < 60; ++k, ++n) w->append({intValue(n + 1), textValue("memo " + std::to_string(n + 1))});
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    for (int k = 0; k < 64; ++k, ++n) w->append({intValue(n + 1), textValue("memo " + std::to_string(n + 1))});
    snapshot(10060, n);
    w->finish();
    snapshot(n, n);
}

TEST(DbfAppend, ATableCutShortIsNotAppendedTo) {
    TempDir dir;
    const TableRef ref{dir.path(), "t.dbf"};
    dbfStore().create(ref, {{kText}, {}});
    auto w = dbfStore().openAppend(ref);
    for (int k = 0; k < 3; ++k) w->append({textValue("r")});
    w->finish();
    const std::string whole = readFile(ref.localPath());
    writeFile(ref.localPath(), whole.substr(0, whole.size() - 1 - 21));  // the last record lost
    try {
        dbfStore().openAppend(ref);
        FAIL() << "appended to";
    } catch (const DbError& e) {
        EXPECT_NE(e.message().find("counts 3 records but the file holds 2"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readFile(ref.localPath()).size(), whole.size() - 22);
}

}  // namespace
}  // namespace dbconv
