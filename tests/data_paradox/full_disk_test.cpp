// A full disk while a table is replaced: the old table and its companions stay as they were.
// Runs on a small tmpfs of its own, so it needs the right to mount one (root); skipped elsewhere.
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <set>

#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

class ParadoxFullDisk : public TempDirTest {
protected:
    void SetUp() override {
        TempDirTest::SetUp();
        disk = dir / "disk";
        fs::create_directories(disk);
        if (::geteuid() != 0 || ::mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=400k") != 0)
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        mounted = true;
    }
    void TearDown() override {
        if (mounted) ::umount(disk.c_str());
        TempDirTest::TearDown();
    }

    // Fills the disk but `freeBytes` (to the page) with a file of its own.
    void leaveFree(uint64_t freeBytes) {
        fs::remove(disk / "filler");
        struct statvfs st {};
        ASSERT_EQ(::statvfs(disk.c_str(), &st), 0);
        const uint64_t avail = uint64_t(st.f_bavail) * st.f_frsize;
        if (avail > freeBytes) writeBytes((disk / "filler").string(), std::string(size_t(avail - freeBytes), 'f'));
    }

    fs::path disk;
    bool mounted = false;
};

TEST_F(ParadoxFullDisk, ReplacingAKeyedTableWithBlobsKeepsTheOldOneWhenTheDiskFills) {
    const TableRef old{disk.string(), "t.db"};
    const TableSchema schema{{{"N", ftInteger}, {"M", ftMemo}}, {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}}};
    const TableSchema other{{{"K", ftString, 20}, {"B", ftBlob}, {"V", ftString, 30}},
                            {{"PrimaryIndex", {"K"}, ixPrimary | ixUnique}}};
    auto makeOld = [&] {
        paradoxStore().create(old, schema);
        auto w = paradoxStore().openAppend(old);
        for (int k = 1; k <= 5; ++k) w->append({integer(k), text(std::string(500, char('a' + k)))});
        w->finish();
    };
    int refused = 0;
    for (uint64_t freeKb = 0; freeKb <= 64; freeKb += 4) {
        SCOPED_TRACE(freeKb);
        fs::remove(disk / "filler");
        makeOld();
        const std::set<std::string> before = [&] {
            std::set<std::string> names;
            for (const auto& e : fs::directory_iterator(disk)) names.insert(e.path().filename().string());
            return names;
        }();
        leaveFree(freeKb * 1024);
        try {
            paradoxStore().create(old, other);
            continue;  // there was room: the new table replaced the old
        } catch (const DbError&) {
            ++refused;
        }
        fs::remove(disk / "filler");
        std::set<std::string> after;
        for (const auto& e : fs::directory_iterator(disk)) after.insert(e.path().filename().string());
        EXPECT_EQ(after, before);  // no temporary file left behind, no companion lost
        const Table t = readAll(old);
        ASSERT_EQ(t.fields.size(), 2u);
        ASSERT_EQ(t.records.size(), 5u);
        for (int k = 1; k <= 5; ++k) EXPECT_EQ(t.records[size_t(k - 1)][1], text(std::string(500, char('a' + k))));
        // The old table still takes records, index included.
        auto w = paradoxStore().openAppend(old);
        w->append({integer(9), text("after")});
        w->finish();
        EXPECT_EQ(readAll(old).records.size(), 6u);
    }
    EXPECT_GT(refused, 0) << "the disk never filled";
}

TEST_F(ParadoxFullDisk, AppendingUntilTheDiskFillsKeepsExactlyTheRecordsBeforeTheOneNamed) {
    // Blobs every 40th record only, so that the data blocks, not the blob file, fill the disk
    // (the blocks that reached it are kept); in the other the blob file fills before any data
    // block is written.
    struct Case {
        bool keyed;
        int memoEvery;
        uint64_t freeKb;
    } cases[] = {{false, 40, 100}, {true, 40, 100}, {false, 1, 48}, {true, 1, 48}};
    for (const Case& c : cases) {
        const bool keyed = c.keyed;
        SCOPED_TRACE(std::to_string(keyed) + " " + std::to_string(c.memoEvery));
        fs::remove(disk / "filler");
        const TableRef t{disk.string(), keyed ? "k.db" : "n.db"};
        TableSchema schema{{{"N", ftInteger}, {"M", ftMemo}, {"S", ftString, 100}}, {}};
        if (keyed) schema.indexes = {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}};
        paradoxStore().create(t, schema);
        leaveFree(c.freeKb * 1024);
        auto memo = [&](int k) { return k % c.memoEvery ? null() : text(std::string(600, char('a' + k % 26))); };
        int64_t named = 0;
        try {
            auto w = paradoxStore().openAppend(t);
            for (int k = 1; k <= 5000; ++k) w->append({integer(k), memo(k), text("row " + std::to_string(k))});
            w->finish();
            ADD_FAILURE() << "the disk never filled";
        } catch (const DbError& e) {
            named = e.context().record;
        }
        fs::remove(disk / "filler");
        const Table back = readAll(t);
        ASSERT_GE(named, c.memoEvery == 1 ? 1 : 2);
        ASSERT_EQ(back.records.size(), size_t(named - 1));
        for (size_t r = 0; r < back.records.size(); ++r) {
            SCOPED_TRACE(r);
            const int k = int(r) + 1;
            EXPECT_EQ(back.records[r][0], integer(k));
            EXPECT_EQ(back.records[r][1], memo(k));
            EXPECT_EQ(back.records[r][2], text("row " + std::to_string(k)));
        }
        fs::remove(t.localPath());
    }
}

}  // namespace
}  // namespace dbconv::testing
