// The key sorter of keyed tables with a budget small enough that the keys go to runs on disk
// (and, with more runs than a merge takes at once, are merged in more than one pass): key order, equal keys in
// the order they came, repeats found whether they were in memory or on disk, and records that came in key
// order read back from the caller instead of copied to a run.
#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <random>

#include "data/paradox/key_sort.h"
#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

using paradox::KeySorter;

class ParadoxKeySort : public TempDirTest {};

std::array<uint8_t, 4> keyOf(uint32_t k) { return {uint8_t(k >> 24), uint8_t(k >> 16), uint8_t(k >> 8), uint8_t(k)}; }
uint32_t valueOf(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

TEST_F(ParadoxKeySort, KeysComeOutInOrderAndTheFirstRepeatIsNamed) {
    enum Order { Shuffled, Ascending, AscendingButAStretch };
    struct Case {
        const char* what;
        size_t budget;    // 1: runs of the smallest size, merged in pairs
        size_t existing;  // keys of records already in the table (seq 0)
        size_t added;
        Order order;
        bool readBack;  // the caller can read back what it added
        std::vector<std::pair<size_t, size_t>> repeats;  // (record, record whose key it repeats), 0-based
        uint64_t firstRepeat;                            // the seq visit() reports
    } cases[] = {
        {"in memory, no repeat", KeySorter::kDefaultBudget, 0, 5000, Shuffled, false, {}, 0},
        {"in memory, in order", KeySorter::kDefaultBudget, 0, 5000, Ascending, true, {}, 0},
        {"hundreds of runs, no repeat", 1, 0, 10000, Shuffled, false, {}, 0},
        {"repeat across runs", 1, 0, 10000, Shuffled, false, {{9000, 10}}, 9001},
        {"two repeats: the earlier is named", 1, 0, 10000, Shuffled, false, {{9990, 5000}, {7000, 20}}, 7001},
        {"records already in the table, some sharing a key", 1, 3000, 6000, Shuffled, false, {{1500, 10}, {8000, 100}},
         8001},
        {"a few runs more than one merge takes", 18000, 500, 2000, Shuffled, true, {{2400, 600}}, 2401},
        {"in order, read back", 1, 0, 10000, Ascending, true, {}, 0},
        {"in order, repeat of a key read back", 1, 0, 10000, Ascending, true, {{9000, 10}}, 9001},
        // Runs of 16 entries: record 17 repeats a key that went to disk just before it.
        {"in order, repeat just after a run went to disk", 1, 0, 1000, Ascending, true, {{17, 14}}, 18},
        {"in order but a stretch, read back", 64 << 10, 0, 10000, AscendingButAStretch, true, {{5000, 3100}}, 5001},
        {"in order, nothing to read back from", 1, 0, 3000, Ascending, false, {}, 0},
        {"in order after records of the table", 1, 2000, 3000, Ascending, true, {{2500, 1999}}, 2501},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.existing + c.added;
        std::vector<uint32_t> keys(n);
        std::iota(keys.begin(), keys.end(), 1000u);
        if (c.order == Shuffled) std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
        if (c.order == AscendingButAStretch) std::shuffle(keys.begin() + 3000, keys.begin() + 4000, std::mt19937(7));
        for (auto [at, of] : c.repeats) keys[at] = keys[of];
        // Entries of a 4-byte key and an 8-byte position.
        std::vector<std::array<uint8_t, 12>> entries(n);
        for (size_t k = 0; k < n; ++k) {
            const auto key = keyOf(keys[k]);
            std::memcpy(entries[k].data(), key.data(), 4);
            const uint64_t position = k * 100;
            std::memcpy(entries[k].data() + 4, &position, 8);
        }
        std::vector<size_t> added;  // index of each seq's entry, from seq 1
        size_t readBackEntries = 0;
        KeySorter::ReadBack readBack;
        if (c.readBack)
            readBack = [&](uint64_t first, size_t count, uint8_t* out) {
                ASSERT_GE(first, 1u);
                ASSERT_LE(first - 1 + count, added.size());
                for (size_t k = 0; k < count; ++k) std::memcpy(out + 12 * k, entries[added[first - 1 + k]].data(), 12);
                readBackEntries += count;
            };
        KeySorter sorter(dir.string(), 4, 12, c.budget, readBack);
        for (size_t k = 0; k < n; ++k) {
            const uint64_t seq = k < c.existing ? 0 : k + 1;
            // holds() sees what is in memory only: a repeat it does not see is left to visit().
            if (seq && sorter.holds(entries[k].data())) {
                EXPECT_EQ(c.budget, KeySorter::kDefaultBudget);
                continue;
            }
            if (seq) {
                added.resize(seq - 1, n);  // the seqs of the records before the table's
                added.push_back(k);
            }
            sorter.add(entries[k].data(), seq);
        }
        EXPECT_EQ(sorter.spilled(), c.budget != KeySorter::kDefaultBudget);

        auto check = [&](uint64_t stopAt) {
            std::vector<std::pair<uint32_t, uint64_t>> expected;  // key, position
            for (size_t k = 0; k < n; ++k)
                if (k < c.existing || !stopAt || k + 1 < stopAt) expected.push_back({keys[k], k * 100});
            std::stable_sort(expected.begin(), expected.end(),
                             [](const auto& a, const auto& b) { return a.first < b.first; });
            std::vector<std::pair<uint32_t, uint64_t>> got;
            const uint64_t repeat =
                sorter.visit(stopAt, [&](const uint8_t* entry) {
                    uint64_t position;
                    std::memcpy(&position, entry + 4, 8);
                    got.push_back({valueOf(entry), position});
                });
            EXPECT_EQ(got, expected);
            return repeat;
        };
        EXPECT_EQ(check(0), c.firstRepeat);
        if (c.firstRepeat) {
            EXPECT_EQ(check(c.firstRepeat), 0u);
        }
        // Records added in key order and readable where they are were never copied to a run.
        if (c.readBack && c.order == Ascending && c.repeats.empty() && !c.existing && c.budget == 1) {
            EXPECT_EQ(sorter.entriesWritten(), 0u);
            EXPECT_GT(readBackEntries, 0u);
        }
        if (c.order == AscendingButAStretch) {
            EXPECT_LT(sorter.entriesWritten(), c.added);
        }
    }
    // The runs' file has no name: nothing is left in the directory.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace dbconv::testing
