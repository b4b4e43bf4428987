// Keyed tables: records kept in key order whatever order they come in, a primary index that
// leads to every data block, and a repeated key refused when it is posted.
#include <algorithm>
#include <numeric>
#include <random>

#include "data/engine.h"
#include "data/byte_order.h"
#include "data/paradox/layout.h"
#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

using namespace paradox;

// Writes tables with a primary key, reads them back and compares records, errors and index with
// what key order demands. Records go in through a writer from openAppend, or through TTable in one
// test, and the table is read only after finish, Close or the writer's release. A repeated key is
// refused when it is appended or posted, or at finish once the keys have outgrown memory.
// checkPrimaryIndex parses the raw bytes of the .db and .px files itself, so an index that
// disagrees with its data is caught even when the records read back well.
class ParadoxKeyed : public TempDirTest {};

// Both figures come from the .PX header, not from the walk: levels is 1 when the root's entries
// name data blocks directly, and entries counts those of the index blocks at every level together.
// An empty table returns them without a walk.
struct PxCheck {
    int levels = 0;
    size_t entries = 0;
};

// Walks the .PX from its root and checks each entry against the level below: the key is the
// first key of the block it names and the count the number of records beneath it.
PxCheck checkPrimaryIndex(const std::string& dbPath, const std::string& pxPath) {
    const std::string db = fileBytes(dbPath), px = fileBytes(pxPath);
    const auto* d = reinterpret_cast<const uint8_t*>(db.data());
    const auto* x = reinterpret_cast<const uint8_t*>(px.data());
    const Header h = parseHeader(db, db.size());
    // The key is made of the table's first keyFields fields. An index entry adds six bytes to it:
    // a block number and a record count of two bytes each, then two bytes that are not checked
    // here. A 4-byte integer key gives entries of 10 bytes, a 255-byte text key entries of 261.
    size_t keyBytes = 0;
    for (int i = 0; i < h.keyFields; ++i) keyBytes += size_t(h.fields[i].bytes);
    EXPECT_EQ(x[4], kFileIndex);
    EXPECT_EQ(le16(x), keyBytes + 6);
    const size_t pxHeader = le16(x + 2), pxBlock = size_t(x[5]) * 1024;
    const int levels = x[0x20];
    PxCheck out{levels, le32(x + 6)};
    // With no record there is no first key to compare and no tree to follow, so the root's block
    // number is not used.
    if (h.numRecords == 0) return out;
    // Block numbers start at 1: block 1 lies right after the header, block 3 two blocks further.
    // The two files each have their own header size and block size, hence two helpers.
    auto dataBlock = [&](uint16_t b) { return d + h.headerSize + size_t(b - 1) * h.blockSize(); };
    auto pxBlockAt = [&](uint16_t b) { return x + pxHeader + size_t(b - 1) * pxBlock; };
    size_t seen = 0;
    // Returns the records below block b of the given level (levels = root).
    std::function<size_t(uint16_t, int, std::string_view)> walk = [&](uint16_t b, int level, std::string_view firstKey) {
        if (level == 0) {
            const uint8_t* blk = dataBlock(b);
            // A block stores the offset of its last record, not a count. With records of 34 bytes,
            // 68 means 68 / 34 + 1 = 3 records, and 0 means one record, not none. Index blocks
            // follow the same rule with their entry size.
            const size_t n = size_t(int16_t(le16(blk + 4))) / h.recordSize + 1;
            EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(blk + 6), keyBytes), firstKey);
            return n;
        }
        const uint8_t* blk = pxBlockAt(b);
        const size_t n = size_t(int16_t(le16(blk + 4))) / (keyBytes + 6) + 1;
        seen += n;
        size_t total = 0;
        for (size_t e = 0; e < n; ++e) {
            const uint8_t* entry = blk + 6 + e * (keyBytes + 6);
            std::string_view key(reinterpret_cast<const char*>(entry), keyBytes);
            // The root is walked with an empty firstKey, as no entry above it names a key. Further
            // down, a block's first entry must repeat the key of the entry that led to it.
            if (e == 0 && !firstKey.empty()) { EXPECT_EQ(key, firstKey); }
            // Numbers inside an entry are stored high byte first with the top bit flipped, unlike
            // the little-endian ones in headers and block heads: bytes 80 05 give 0x8005 ^ 0x8000
            // = 5.
            const uint16_t child = uint16_t(getBig(entry + keyBytes, 2) ^ 0x8000);
            const size_t count = size_t(getBig(entry + keyBytes + 2, 2) ^ 0x8000);
            // The count in an entry covers everything beneath it, not just the entries of the next
            // block, so the recursion has to return records even from the upper levels.
            EXPECT_EQ(walk(child, level - 1, key), count);
            total += count;
        }
        return total;
    };
    // The entry by entry checks would miss a block that no entry names. Its records would be
    // absent from the total compared here, and an index block left out of the tree would show in
    // the count of entries seen.
    EXPECT_EQ(walk(le16(x + 0x1E), levels, {}), h.numRecords);
    EXPECT_EQ(seen, out.entries);
    return out;
}

TEST_F(ParadoxKeyed, RecordsComeBackInKeyOrderWithAValidIndex) {
    struct Case {
        const char* what;
        FieldDef key;
        int records;
        int levels;
    } cases[] = {
        {"integer key, one index level", {"Id", ftInteger}, 3000, 1},
        {"negative and positive floats", {"Id", ftFloat}, 500, 1},
        {"long text key, two index levels", {"Code", ftString, 255}, 5000, 2},
        {"dates", {"Jour", ftDate}, 700, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<FieldDef> fields = {c.key, {"Rang", ftInteger}, {"Note", ftMemo}};
        // Every case creates the same k.db over the one before, so the record count checked below
        // also shows that nothing of the earlier table is left.
        paradoxStore().create(ref("k.db"), TableSchema{fields, {{"PrimaryIndex", {c.key.name}, ixPrimary | ixUnique}}});
        std::vector<int> order(size_t(c.records));
        std::iota(order.begin(), order.end(), 0);
        std::shuffle(order.begin(), order.end(), std::mt19937(42));
        auto keyOf = [&](int k) {
            switch (c.key.type) {
                // Keys must rise with k for the checks below to hold. For 3000 records these run
                // from -1500 to 1499, so negative values have to sort before positive ones; the
                // 500 floats run from -62.5 to 62.25.
                case ftInteger: return integer(k - c.records / 2);
                case ftFloat: return real((k - c.records / 2) * 0.25);
                case ftDate: return date(1900 + k / 12, k % 12 + 1, 28);
                default: {
                    char buf[16];
                    std::snprintf(buf, sizeof buf, "K%06d", k);
                    // The zero padding makes byte order agree with number order, and the tail of 0
                    // to 199 letters varies the length without changing that order. The longest
                    // key has 7 + 199 = 206 characters and fits the field's 255.
                    return text(std::string(buf) + std::string(size_t(k % 200), 'z'));
                }
            }
        };
        auto w = paradoxStore().openAppend(ref("k.db"));
        // One record in ten has a memo, of k bytes, so blobs of many sizes must stay with their
        // records through the sorting. For k = 0 the memo is empty text, which reads back as null.
        for (int k : order) w->append({keyOf(k), integer(k), k % 10 ? null() : text(std::string(size_t(k), 'm'))});
        w->finish();
        const Table t = readAll(ref("k.db"));
        ASSERT_EQ(t.records.size(), size_t(c.records));
        for (int k = 0; k < c.records; ++k) {
            ASSERT_EQ(t.records[k][0], keyOf(k)) << k;
            ASSERT_EQ(t.records[k][1], integer(k));
            ASSERT_EQ(t.records[k][2], k % 10 || k == 0 ? null() : text(std::string(size_t(k), 'm')));
        }
        const PxCheck px = checkPrimaryIndex(path("k.db"), path("k.px"));
        EXPECT_EQ(px.levels, c.levels);
    }
}

TEST_F(ParadoxKeyed, RepeatedKeyIsRefusedAndEarlierRecordsStay) {
    const std::vector<FieldDef> fields = {{"Code", ftString, 8}, {"Valeur", ftString, 8}};
    paradoxStore().create(ref("k.db"), TableSchema{fields, {{"PrimaryIndex", {"Code"}, ixPrimary | ixUnique}}});
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        w->append({text("b"), text("1")});
        w->append({text("a"), text("2")});
        try {
            w->append({text("b"), text("3")});
            ADD_FAILURE() << "repeated key accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), "Key violation");
            // Record numbers in errors count from 1 in order of arrival, the refused record
            // included: "b" came third.
            EXPECT_EQ(e.context().record, 3);
        }
        // The writer must still be usable after a refusal, so that a caller can skip the bad
        // record and go on.
        w->append({text("B"), text("4")});  // case matters in byte order
        w->finish();
    }
    // A later session refuses keys already in the table too.
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        EXPECT_THROW(w->append({text("a"), text("5")}), DbError);
        w->append({text("c"), text("6")});
        w->finish();
    }
    const Table t = readAll(ref("k.db"));
    ASSERT_EQ(t.records.size(), 4u);
    // Byte order puts "B" (0x42) before "a" (0x61). The value "1" beside "b" shows that the first
    // record with a key is the one kept.
    const char* keys[] = {"B", "a", "b", "c"};
    const char* values[] = {"4", "2", "1", "6"};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(t.records[r][0], text(keys[r]));
        EXPECT_EQ(t.records[r][1], text(values[r]));
    }
    checkPrimaryIndex(path("k.db"), path("k.px"));
}

TEST_F(ParadoxKeyed, WriterReleasedWithoutFinishLeavesAConsistentTable) {
    paradoxStore().create(ref("k.db"), TableSchema{{{"N", ftInteger}, {"M", ftMemo}},
                                                   {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}}});
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        // The keys come out of order and nothing calls finish, so the release of the writer at the
        // end of this scope has to sort the records, build the index and keep the memos attached:
        // key 5 goes with a memo of "f".
        for (int k : {5, 3, 9, 1}) w->append({integer(k), text(std::string(3000, char('a' + k)))});
    }
    const Table t = readAll(ref("k.db"));
    ASSERT_EQ(t.records.size(), 4u);
    const int keys[] = {1, 3, 5, 9};
    for (size_t r = 0; r < 4; ++r) {
        EXPECT_EQ(t.records[r][0], integer(keys[r]));
        EXPECT_EQ(t.records[r][1], text(std::string(3000, char('a' + keys[r]))));
    }
    checkPrimaryIndex(path("k.db"), path("k.px"));
}

TEST_F(ParadoxKeyed, TextImportThroughTheEngineStopsAtTheRepeatedKey) {
    // The text import into Paradox: string fields, "PrimaryIndex" on the first, set as text.
    TTable table;
    table.setDatabaseName(dir.string());
    table.setTableName("import.db");
    table.FieldDefs = {{"Champ1", ftString, 3}, {"Champ2", ftString, 5}};
    table.IndexDefs = {{"PrimaryIndex", {"Champ1"}, ixPrimary}};
    table.CreateTable();
    const std::vector<std::pair<std::string, std::string>> lines = {
        {"zz", "premier"}, {"aa", "second"}, {"zz", "troisième"}};
    size_t posted = 0;
    try {
        for (const auto& [a, b] : lines) {
            table.Append();
            table.setFieldText(0, a);
            table.setFieldText(1, b);
            table.Post();
            ++posted;
        }
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Key violation");
    }
    table.Close();
    // This is the check that fails if the third line is accepted, since the try block has no
    // failure of its own: posted would then be 3. It is raised only after Post returns, so a
    // refused line is not counted.
    EXPECT_EQ(posted, 2u);
    const Table t = readAll(ref("import.db"));
    ASSERT_EQ(t.records.size(), 2u);
    EXPECT_EQ(t.records[0][0], text("aa"));
    EXPECT_EQ(t.records[0][1], text("secon"));  // cut to the field's size
    EXPECT_EQ(t.records[1][0], text("zz"));
}

TEST_F(ParadoxKeyed, AppendingKeepsRecordsThatAlreadyShareAKey) {
    // A damaged keyed table (or one another program let slip) holds two records with the same
    // key, in different blocks: appending must not drop either when it rewrites the table.
    paradoxStore().create(ref("k.db"), TableSchema{{{"N", ftInteger}, {"S", ftString, 200}},
                                                   {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}}});
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        for (int k = 1; k <= 200; ++k) w->append({integer(k), text("value " + std::to_string(k))});
        w->finish();
    }
    std::string db = fileBytes(path("k.db"));
    const Header h = parseHeader(db, db.size());
    // With a single block the two records would share it, and the case of equal keys in different
    // blocks would not be tested.
    ASSERT_GT(h.fileBlocks, 1);
    // The first record of the last block gets the key of the first record of the table.
    const size_t first = h.headerSize + kBlockHeader;
    const size_t last = h.headerSize + size_t(h.fileBlocks - 1) * h.blockSize() + kBlockHeader;
    // Only the 4 key bytes are copied. The changed record keeps its own text, so the two records
    // differ in everything but the key.
    db.replace(last, 4, db.substr(first, 4));
    writeBytes(path("k.db"), db);
    ASSERT_EQ(readAll(ref("k.db")).records.size(), 200u);
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        EXPECT_THROW(w->append({integer(1), text("repeated")}), DbError);
        w->append({integer(500), text("new")});
        w->finish();
    }
    const Table t = readAll(ref("k.db"));
    ASSERT_EQ(t.records.size(), 201u);
    int ones = 0;
    // Key 1 must be found twice: the original and the altered record. A rewrite that dropped one,
    // or an append that let the refused record in, would change this count or the total of 201.
    for (const Record& r : t.records) ones += r[0] == integer(1);
    EXPECT_EQ(ones, 2);
    EXPECT_EQ(t.records.back()[1], text("new"));
    checkPrimaryIndex(path("k.db"), path("k.px"));
}

TEST_F(ParadoxKeyed, TableLargerThanTheKeyBudgetIsSortedOnDisk) {
    // More keys than the writer holds in memory: they go to runs on disk. A key repeated
    // after its first record's key went to disk is found when the table is finished: the
    // error names the repeat, and the table keeps, in key order, the records before it.
    const int n = 400000, repeatAt = 350000, repeatOf = 17;
    paradoxStore().create(ref("k.db"), TableSchema{{{"N", ftInteger}, {"S", ftString, 6}},
                                                   {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}}});
    std::vector<int> keys(n);
    std::iota(keys.begin(), keys.end(), 0);
    std::shuffle(keys.begin(), keys.end(), std::mt19937(3));
    // Record numbers start at 1, so record 350000 is keys[349999] and takes the key of record 17,
    // keys[16]. The key it had before is then written by no record.
    const int lost = keys[repeatAt - 1];
    keys[repeatAt - 1] = keys[repeatOf - 1];
    {
        auto w = paradoxStore().openAppend(ref("k.db"));
        // The appends stand outside the try block: an error here would fail the test, because the
        // repeat is to be reported by finish.
        for (int k = 0; k < n; ++k) w->append({integer(keys[k]), text(std::to_string(k + 1))});
        try {
            w->finish();
            ADD_FAILURE() << "repeated key accepted";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), "Key violation");
            EXPECT_EQ(e.context().record, repeatAt);
        }
    }
    std::vector<std::pair<int, int>> expected;  // key, record number
    // Stops before the repeat, leaving records 1 to 349999. Their keys are distinct, so sorting
    // the pairs orders them by key alone.
    for (int k = 0; k < repeatAt - 1; ++k) expected.push_back({keys[k], k + 1});
    std::sort(expected.begin(), expected.end());
    const Table t = readAll(ref("k.db"));
    ASSERT_EQ(t.records.size(), expected.size());
    for (size_t r = 0; r < expected.size(); ++r) {
        ASSERT_EQ(t.records[r][0], integer(expected[r].first)) << r;
        ASSERT_EQ(t.records[r][1], text(std::to_string(expected[r].second))) << r;
    }
    EXPECT_NE(t.records.back()[0], integer(lost));
    checkPrimaryIndex(path("k.db"), path("k.px"));
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // The runs must leave no file behind, even though finish ended in an error. The names are
    // sorted first because a directory is listed in no fixed order.
    EXPECT_EQ(files, (std::vector<std::string>{"k.db", "k.px"}));
}

TEST_F(ParadoxKeyed, RecordsThatCameInKeyOrderAreReadBackFromTheTable) {
    // Records appended in key order are sorted runs as they lie in the table; the sorter reads
    // them back from there when the table is finished. Appended to a table whose last block
    // has room left (the first records go there, the rest to new blocks), with a stretch out
    // of order and keys between those of the table; and once with a repeat whose first record
    // went to disk long before.
    struct Case {
        const char* what;
        int repeatAt;  // 0-based in the second session, or -1
        int repeatOf;
    } cases[] = {{"no repeat", -1, 0}, {"a repeat of a record read back", 50000, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(dir);
        fs::create_directories(dir);
        paradoxStore().create(ref("k.db"), TableSchema{{{"N", ftInteger}, {"S", ftString, 200}},
                                                       {{"PrimaryIndex", {"N"}, ixPrimary | ixUnique}}});
        std::vector<std::pair<int, std::string>> expected;
        {
            auto w = paradoxStore().openAppend(ref("k.db"));
            for (int k = 0; k < 1000; ++k) {
                w->append({integer(2 * k), text("first " + std::to_string(k))});
                expected.push_back({2 * k, "first " + std::to_string(k)});
            }
            w->finish();
        }
        std::vector<int> keys(60000);
        std::iota(keys.begin(), keys.end(), 2000);
        std::shuffle(keys.begin() + 20000, keys.begin() + 24000, std::mt19937(5));
        for (int k = 30000; k < 30100; ++k) keys[k] = 2 * (k - 30000) + 1;  // between the table's keys
        if (c.repeatAt >= 0) keys[c.repeatAt] = keys[c.repeatOf];
        {
            auto w = paradoxStore().openAppend(ref("k.db"));
            for (int k = 0; k < int(keys.size()); ++k) {
                const std::string s = "second " + std::to_string(k) + std::string(150, 'x');
                w->append({integer(keys[k]), text(s)});
                if (c.repeatAt < 0 || k < c.repeatAt) expected.push_back({keys[k], s});
            }
            if (c.repeatAt < 0) {
                w->finish();
            } else {
                try {
                    w->finish();
                    ADD_FAILURE() << "repeated key accepted";
                } catch (const DbError& e) {
                    EXPECT_EQ(e.message(), "Key violation");
                    EXPECT_EQ(e.context().record, 1000 + c.repeatAt + 1);
                }
            }
        }
        std::sort(expected.begin(), expected.end());
        const Table t = readAll(ref("k.db"));
        ASSERT_EQ(t.records.size(), expected.size());
        for (size_t r = 0; r < expected.size(); ++r) {
            ASSERT_EQ(t.records[r][0], integer(expected[r].first)) << r;
            ASSERT_EQ(t.records[r][1], text(expected[r].second)) << r;
        }
        checkPrimaryIndex(path("k.db"), path("k.px"));
    }
}

TEST_F(ParadoxKeyed, EmptyKeyedTableAndThePlaceholder) {
    paradoxStore().create(ref("p.db"), TableSchema{{{"BIDON", ftString, 10}}, {{"PrimaryIndex", {"BIDON"}, ixPrimary | ixUnique}}});
    EXPECT_TRUE(fs::exists(path("p.px")));
    const PxCheck px = checkPrimaryIndex(path("p.db"), path("p.px"));
    EXPECT_EQ(px.entries, 0u);
    const Table t = readAll(ref("p.db"));
    ASSERT_EQ(t.fields.size(), 1u);
    EXPECT_EQ(t.fields[0], (FieldDef{"BIDON", ftString, 10}));
    EXPECT_TRUE(t.records.empty());
    // A session that appends nothing must leave an empty table that still opens.
    auto w = paradoxStore().openAppend(ref("p.db"));
    w->finish();
    EXPECT_TRUE(readAll(ref("p.db")).records.empty());
}

}  // namespace
}  // namespace dbconv::testing
