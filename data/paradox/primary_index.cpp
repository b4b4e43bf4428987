/*
 * Builds a .PX index as a tree from the first key and record count of each data block. The levels
 * are planned bottom up, each group of entries becoming one entry above, until a level fits in a
 * single root block. Blocks are then numbered and written top down, so the plan must be complete
 * before the first write: a parent entry needs its child's block number. The overload taking a
 * path does this in a temporary file and renames it into place.
 */
#include "data/paradox/primary_index.h"

#include <cstring>
#include <deque>
#include <filesystem>

#include "data/byte_order.h"
#include "data/error.h"
#include "data/paradox/companions.h"

namespace dbconv::paradox {

namespace fs = std::filesystem;

// The root is block 1, the levels below follow it in order, each block chained to the next,
// as the readers we know expect.
void writePrimaryIndex(File& out, const std::string& pxName, const Header& table, const uint8_t* tableHeader,
                       const IndexEntries& leaves) {
    size_t keyBytes = 0;
    for (int i = 0; i < table.keyFields; ++i) keyBytes += size_t(table.fields[i].bytes);
    // An entry is the key and three 16-bit numbers. A 4-byte key gives 10 bytes, so a 2 KB block
    // holds 2042 / 10 = 204 entries.
    const size_t entryBytes = keyBytes + 6;
    const size_t blockSize = table.blockSize();
    const size_t per = (blockSize - kBlockHeader) / entryBytes;
    // With one entry to a block no level would be smaller than the one below it, and the tree
    // would never reach a root.
    if (per < 2) throw DbError("Key too large for a Paradox primary index", {.table = out.path()});

    // Level 0 holds the leaves; each level's entries are cut into groups (one .PX block each)
    // and each group is one entry of the level above; the last level is one group, the root.
    std::deque<IndexEntries> above;
    // A deque keeps references to its elements valid when one is appended, so the levels handed
    // out here survive the growth of `above`.
    auto entriesOf = [&](size_t l) -> const IndexEntries& { return l == 0 ? leaves : above[l - 1]; };
    std::vector<std::vector<size_t>> groupStarts;  // per level
    // With no leaves the loop does not run: there are no levels and only the header is written.
    for (size_t l = 0; entriesOf(l).size() > 0; ++l) {
        const IndexEntries& current = entriesOf(l);
        std::vector<size_t> starts;
        if (current.size() <= per) {
            groupStarts.push_back({0});  // the root: its total is stored nowhere
            break;
        }
        uint32_t sum = 0;
        size_t inGroup = 0;
        for (size_t i = 0; i < current.size(); ++i) {
            // A block below the root is counted in its parent entry, a signed 16-bit number:
            // its total stays at or below 32,767.
            if (starts.empty() || inGroup >= per || sum + current.counts[i] > 32767) {
                starts.push_back(i);
                sum = 0;
                inGroup = 0;
            }
            ++inGroup;
            sum += current.counts[i];
        }
        // No two entries could share a block, so the next level would be just as long and the loop
        // would not end. Counts of 20,000 each do this, as any pair exceeds 32,767.
        if (starts.size() == current.size())
            throw DbError("Too many records for a Paradox primary index", {.table = out.path()});
        IndexEntries up;
        for (size_t g = 0; g < starts.size(); ++g) {
            const size_t end = g + 1 < starts.size() ? starts[g + 1] : current.size();
            uint32_t s = 0;
            for (size_t i = starts[g]; i < end; ++i) s += current.counts[i];
            // A group is known above by the key of its first entry.
            up.keys.append(current.keys, starts[g] * keyBytes, keyBytes);
            up.counts.push_back(s);
        }
        groupStarts.push_back(std::move(starts));
        above.push_back(std::move(up));
    }
    const size_t levels = groupStarts.size();
    // Block numbers: the root first, then each lower level.
    std::vector<uint16_t> firstOfLevel(levels);
    size_t total = 0, entries = 0;
    // Runs from the root level down to the leaves. A root over three leaf groups gets block 1 and
    // the leaf groups blocks 2 to 4.
    for (size_t l = levels; l-- > 0;) {
        // Tested before the cast below, which would otherwise cut the block number to 16 bits.
        if (total + groupStarts[l].size() > size_t(kMaxBlocks))
            throw DbError("Primary index too large", {.table = out.path()});
        firstOfLevel[l] = uint16_t(total + 1);
        total += groupStarts[l].size();
        entries += entriesOf(l).size();
    }

    std::vector<uint8_t> h(2048, 0);
    put16(&h[0x00], uint16_t(entryBytes));
    put16(&h[0x02], 2048);
    h[0x04] = kFileIndex;
    h[0x05] = table.blockCode;
    // Counts the entries of all levels, not just the leaves.
    put32(&h[0x06], uint32_t(entries));
    put16(&h[0x0A], uint16_t(total));
    put16(&h[0x0C], uint16_t(total));
    put16(&h[0x0E], total ? 1 : 0);
    put16(&h[0x10], uint16_t(total));
    put16(&h[0x1E], 1);
    h[0x20] = uint8_t(levels);
    put16(&h[0x21], table.keyFields);
    h[0x29] = table.sortOrder;
    // `tableHeader` must hold at least 0x2E bytes of the table's own header.
    h[0x2C] = tableHeader[0x2D];
    h[0x2D] = 2;
    h[0x2E] = 1;
    h[0x39] = table.version;
    put16(&h[0x3A], uint16_t(total));
    put32(&h[0x49], 1);
    size_t pos = kFixedHeader;
    for (int i = 0; i < table.keyFields; ++i) {
        h[pos++] = table.fields[i].code;
        h[pos++] = table.fields[i].sizeByte;
    }
    pos += 4;
    std::memcpy(&h[pos], pxName.data(), std::min<size_t>(pxName.size(), 260));
    pos += table.version == 12 ? 261 : 79;
    // Records where the used part of the header ends. Even 255 key fields leave it well below the
    // 2048 bytes.
    put16(&h[0x51], uint16_t(pos));

    out.writeAt(0, h.data(), h.size());
    std::vector<uint8_t> block(blockSize);
    uint16_t number = 0;
    // Must follow the order of the numbering loop above, since `number` has to agree with
    // firstOfLevel.
    for (size_t l = levels; l-- > 0;) {
        const IndexEntries& level = entriesOf(l);
        const std::vector<size_t>& starts = groupStarts[l];
        for (size_t g = 0; g < starts.size(); ++g) {
            const size_t end = g + 1 < starts.size() ? starts[g + 1] : level.size();
            ++number;
            std::fill(block.begin(), block.end(), 0);
            // The chain runs on across levels; the first block has 0 as its previous and the last
            // has 0 as its next.
            put16(&block[0], number == total ? 0 : uint16_t(number + 1));
            put16(&block[2], uint16_t(number - 1));
            // States the offset of the last entry, not the bytes in use: three entries of 10 bytes
            // give 20, a single one gives 0.
            put16(&block[4], uint16_t(int16_t((end - starts[g] - 1) * entryBytes)));
            uint8_t* p = &block[kBlockHeader];
            for (size_t i = starts[g]; i < end; ++i) {
                // Leaves name data blocks (block i + 1); higher entries the groups below.
                const size_t child = l == 0 ? i + 1 : firstOfLevel[l - 1] + i;
                std::memcpy(p, level.keys.data() + i * keyBytes, keyBytes);
                // Big-endian with the sign bit flipped, like the field values, so block 1 is
                // stored as 80 01; the third number is a zero in the same form.
                putBig(p + keyBytes, uint16_t(child ^ 0x8000), 2);
                putBig(p + keyBytes + 2, uint16_t(level.counts[i] ^ 0x8000), 2);
                putBig(p + keyBytes + 4, 0x8000, 2);
                p += entryBytes;
            }
            out.writeAt(2048 + uint64_t(number - 1) * blockSize, block.data(), blockSize);
        }
    }
}

void writePrimaryIndex(const std::string& path, const Header& table, const uint8_t* tableHeader,
                       const IndexEntries& leaves) {
    // The index carries the file name of `path`, not the temporary one. Syncing before the rename
    // means that `path` does not come to name a half-written index.
    File out = File::createTemporary(path);
    const std::string tmp = out.path();
    try {
        writePrimaryIndex(out, fs::path(path).filename().string(), table, tableHeader, leaves);
        out.sync();
        out.close();
        renameFile(tmp, path);
    } catch (...) {
        out.close();
        std::error_code ec;
        // The error_code form does not throw, so a failed removal cannot replace the error being
        // passed on.
        fs::remove(tmp, ec);
        throw;
    }
}

}  // namespace dbconv::paradox
