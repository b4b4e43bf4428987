// A full disk while a dBASE table is replaced or appended to: the old table and its memo file
// stay whole, and nothing is reported as stored that is not. Runs on a small tmpfs of its own,
// so it needs the right to mount one (root); skipped elsewhere.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>

#include "data/dbf_store.h"
#include "data/error.h"
#include "dbf_test_util.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

class DbfFullDisk : public ::testing::Test {
protected:
    void SetUp() override {
        disk = std::filesystem::path(dir.path()) / "disk";
        std::filesystem::create_directories(disk);
        if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=400k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount(disk.c_str());
    }
    void leaveFree(uint64_t freeBytes) {
        std::filesystem::remove(disk / "filler");
        struct statvfs st {};
        ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
        const uint64_t avail = uint64_t(st.f_bavail) * st.f_frsize;
        if (avail > freeBytes) writeFile((disk / "filler").string(), std::string(size_t(avail - freeBytes), 'f'));
    }
    std::set<std::string> names() const {
        std::set<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(disk))
            if (e.path().filename() != "filler") out.insert(e.path().filename().string());
        return out;
    }
    std::vector<Record> readAll(const TableRef& ref) {
        auto reader = dbfStore().openRead(ref);
        std::vector<Record> out;
        Record rec;
        while (reader->next(rec)) out.push_back(rec);
        return out;
    }

    TempDir dir;
    std::filesystem::path disk;
    bool mounted = false;
};

const TableSchema kOld{{{"N", ftInteger, 0, 0}, {"M", ftMemo, 0, 0}}, {}};

void makeOld(const TableRef& ref) {
    dbfStore().create(ref, kOld);
    auto w = dbfStore().openAppend(ref);
    for (int k = 1; k <= 5; ++k) w->append({intValue(k), textValue(std::string(700, char('a' + k)))});
    w->finish();
}

void expectOld(const std::vector<Record>& back, size_t count) {
    ASSERT_GE(back.size(), 5u);
    EXPECT_EQ(back.size(), count);
    for (int k = 1; k <= 5; ++k) {
        EXPECT_EQ(back[size_t(k - 1)][0], intValue(k));
        EXPECT_EQ(back[size_t(k - 1)][1], textValue(std::string(700, char('a' + k))));
    }
}

TEST_F(DbfFullDisk, ReplacingATableKeepsTheOldOneWhenTheDiskFills) {
    const TableRef ref{disk.string(), "t.dbf"};
    const TableSchema other{{{"S", ftString, 200, 0}, {"B", ftBlob, 0, 0}, {"T", ftMemo, 0, 0}}, {}};
    int refused = 0;
    for (uint64_t freeKb = 0; freeKb <= 16; freeKb += 4) {
        SCOPED_TRACE(freeKb);
        std::filesystem::remove(disk / "filler");
        makeOld(ref);
        const std::set<std::string> before = names();
        leaveFree(freeKb * 1024);
        try {
            dbfStore().create(ref, other);
            continue;
        } catch (const DbError&) {
            ++refused;
        }
        EXPECT_EQ(names(), before);
        expectOld(readAll(ref), 5);
    }
    EXPECT_GT(refused, 0) << "the disk never filled";
}

TEST_F(DbfFullDisk, AppendingUntilTheDiskFillsKeepsEveryRecordItCounted) {
    const TableRef ref{disk.string(), "t.dbf"};
    makeOld(ref);
    leaveFree(8 * 1024);
    int64_t stored = 0;
    int64_t named = 0;  // the record the error names
    try {
        auto w = dbfStore().openAppend(ref);
        for (int k = 6; k <= 2000; ++k) {
            w->append({intValue(k), textValue(std::string(700, char('a' + k % 26)))});
            ++stored;
        }
        w->finish();
        FAIL() << "the disk never filled";
    } catch (const DbError& e) {
        named = e.context().record;
    }
    std::filesystem::remove(disk / "filler");
    const std::vector<Record> back = readAll(ref);
    ASSERT_GE(back.size(), 5u);
    ASSERT_LE(back.size(), size_t(5 + stored));
    // The table holds exactly the records before the one the message names.
    EXPECT_EQ(int64_t(back.size()) + 1, named);
    expectOld(back, back.size());
    for (size_t r = 5; r < back.size(); ++r) {
        SCOPED_TRACE(r);
        const int k = int(r) + 1;
        EXPECT_EQ(back[r][0], intValue(k));
        EXPECT_EQ(back[r][1], textValue(std::string(700, char('a' + k % 26))));
    }
}

// Records still in the writer's buffer when finish() meets the full disk: the table keeps the
// whole records that reached it, and the error names the first of the others.
TEST_F(DbfFullDisk, FinishingOnAFullDiskNamesTheFirstRecordNotStored) {
    const TableRef ref{disk.string(), "t.dbf"};
    const TableSchema schema{{{"N", ftInteger, 0, 0}, {"S", ftString, 200, 0}}, {}};
    dbfStore().create(ref, schema);
    leaveFree(16 * 1024);
    int64_t named = 0;
    try {
        auto w = dbfStore().openAppend(ref);
        for (int k = 1; k <= 1000; ++k) w->append({intValue(k), textValue(std::string(200, 'x'))});
        w->finish();
        FAIL() << "the disk never filled";
    } catch (const DbError& e) {
        named = e.context().record;
    }
    std::filesystem::remove(disk / "filler");
    const std::vector<Record> back = readAll(ref);
    EXPECT_GT(back.size(), 0u);
    EXPECT_EQ(int64_t(back.size()) + 1, named);
    for (size_t r = 0; r < back.size(); ++r) ASSERT_EQ(back[r][0], intValue(int(r) + 1));
}

}  // namespace
}  // namespace dbconv
