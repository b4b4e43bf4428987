// The key sorter of keyed tables with a budget small enough that the keys go to runs on disk
// (and, with more runs than a merge takes at once, are merged in more than one pass): key order, equal keys in
// the order they came, repeats found whether they were in memory or on disk.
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
    struct Case {
        const char* what;
        size_t budget;    // 1: runs of the smallest size, merged in pairs
        size_t existing;  // keys of records already in the table (seq 0)
        size_t added;
        std::vector<std::pair<size_t, size_t>> repeats;  // (record, record whose key it repeats), 0-based
        uint64_t firstRepeat;                            // the seq visit() reports
    } cases[] = {
        {"in memory, no repeat", KeySorter::kDefaultBudget, 0, 5000, {}, 0},
        {"hundreds of runs, no repeat", 1, 0, 10000, {}, 0},
        {"repeat across runs", 1, 0, 10000, {{9000, 10}}, 9001},
        {"two repeats: the earlier is named", 1, 0, 10000, {{9990, 5000}, {7000, 20}}, 7001},
        {"records already in the table, some sharing a key", 1, 3000, 6000, {{1500, 10}, {8000, 100}}, 8001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t n = c.existing + c.added;
        std::vector<uint32_t> keys(n);
        std::iota(keys.begin(), keys.end(), 1000u);
        std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
        for (auto [at, of] : c.repeats) keys[at] = keys[of];
        // Entries of a 4-byte key and an 8-byte position.
        KeySorter sorter(dir.string(), 4, 12, c.budget);
        for (size_t k = 0; k < n; ++k) {
            const auto key = keyOf(keys[k]);
            const uint64_t seq = k < c.existing ? 0 : k + 1;
            // holds() sees what is in memory only: a repeat it does not see is left to visit().
            if (seq && sorter.holds(key.data())) {
                EXPECT_EQ(c.budget, KeySorter::kDefaultBudget);
                continue;
            }
            uint8_t entry[12];
            std::memcpy(entry, key.data(), 4);
            const uint64_t position = k * 100;
            std::memcpy(entry + 4, &position, 8);
            sorter.add(entry, seq);
        }
        EXPECT_EQ(sorter.spilled(), c.budget == 1);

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
    }
    // The runs' file has no name: nothing is left in the directory.
    EXPECT_TRUE(fs::is_empty(dir));
}

}  // namespace
}  // namespace dbconv::testing
