#include "data/paradox/primary_index.h"

#include <cstring>
#include <filesystem>

#include "data/byte_order.h"
#include "data/error.h"
#include "data/paradox/companions.h"
#include "data/paradox/file.h"

namespace dbconv::paradox {

namespace fs = std::filesystem;

// Writes the .PX of a keyed table whose data blocks begin with the keys in `leaves` (one entry
// per data block, in block order). The root is block 1, the levels below follow it in order,
// each block chained to the next, as the readers we know expect.
void writePrimaryIndex(const std::string& path, const Header& table, const uint8_t* tableHeader,
                       const std::vector<IndexEntry>& leaves) {
    size_t keyBytes = 0;
    for (int i = 0; i < table.keyFields; ++i) keyBytes += size_t(table.fields[i].bytes);
    const size_t entryBytes = keyBytes + 6;
    const size_t blockSize = table.blockSize();
    const size_t per = (blockSize - kBlockHeader) / entryBytes;
    if (per < 2) throw DbError("Key too large for a Paradox primary index", {.table = path});

    // levels[0] = groups of leaf entries; the last level holds one group (the root).
    std::vector<std::vector<std::vector<IndexEntry>>> levels;
    std::vector<IndexEntry> current = leaves;
    while (!current.empty()) {
        std::vector<std::vector<IndexEntry>> groups;
        if (current.size() <= per) {
            groups.push_back(std::move(current));  // the root: its total is stored nowhere
            levels.push_back(std::move(groups));
            break;
        }
        uint32_t sum = 0;
        for (const IndexEntry& e : current) {
            // A block below the root is counted in its parent entry, a signed 16-bit number:
            // its total stays at or below 32,767.
            if (groups.empty() || groups.back().size() >= per || sum + e.count > 32767) {
                groups.emplace_back();
                sum = 0;
            }
            groups.back().push_back(e);
            sum += e.count;
        }
        if (groups.size() == current.size() && current.size() > 1)
            throw DbError("Too many records for a Paradox primary index", {.table = path});
        levels.push_back(std::move(groups));
        std::vector<IndexEntry> up;
        for (const auto& g : levels.back()) {
            uint32_t s = 0;
            for (const IndexEntry& e : g) s += e.count;
            up.push_back({g.front().key, 0, s});
        }
        current = std::move(up);
    }
    // Block numbers: the root first, then each lower level.
    std::vector<uint16_t> firstOfLevel(levels.size());
    size_t total = 0, entries = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        if (total + levels[l].size() > size_t(kMaxBlocks)) throw DbError("Primary index too large", {.table = path});
        firstOfLevel[l] = uint16_t(total + 1);
        total += levels[l].size();
        for (const auto& g : levels[l]) entries += g.size();
    }
    for (size_t l = 1; l < levels.size(); ++l) {
        size_t child = 0;
        for (auto& g : levels[l])
            for (IndexEntry& e : g) e.block = uint16_t(firstOfLevel[l - 1] + child++);
    }

    std::vector<uint8_t> h(2048, 0);
    put16(&h[0x00], uint16_t(entryBytes));
    put16(&h[0x02], 2048);
    h[0x04] = kFileIndex;
    h[0x05] = table.blockCode;
    put32(&h[0x06], uint32_t(entries));
    put16(&h[0x0A], uint16_t(total));
    put16(&h[0x0C], uint16_t(total));
    put16(&h[0x0E], total ? 1 : 0);
    put16(&h[0x10], uint16_t(total));
    put16(&h[0x1E], 1);
    h[0x20] = uint8_t(levels.size());
    put16(&h[0x21], table.keyFields);
    h[0x29] = table.sortOrder;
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
    const std::string name = fs::path(path).filename().string();
    std::memcpy(&h[pos], name.data(), std::min<size_t>(name.size(), 260));
    pos += table.version == 12 ? 261 : 79;
    put16(&h[0x51], uint16_t(pos));

    const std::string tmp = path + ".tmp";
    {
        File f = File::open(tmp, File::Mode::Create);
        f.writeAt(0, h.data(), h.size());
        std::vector<uint8_t> block(blockSize);
        uint16_t number = 0;
        for (size_t l = levels.size(); l-- > 0;) {
            for (const auto& g : levels[l]) {
                ++number;
                std::fill(block.begin(), block.end(), 0);
                put16(&block[0], number == total ? 0 : uint16_t(number + 1));
                put16(&block[2], uint16_t(number - 1));
                put16(&block[4], uint16_t(int16_t((g.size() - 1) * entryBytes)));
                uint8_t* p = &block[kBlockHeader];
                for (const IndexEntry& e : g) {
                    std::memcpy(p, e.key.data(), keyBytes);
                    putBig(p + keyBytes, uint16_t(e.block ^ 0x8000), 2);
                    putBig(p + keyBytes + 2, uint16_t(e.count ^ 0x8000), 2);
                    putBig(p + keyBytes + 4, 0x8000, 2);
                    p += entryBytes;
                }
                f.writeAt(2048 + uint64_t(number - 1) * blockSize, block.data(), blockSize);
            }
        }
        f.sync();
    }
    renameFile(tmp, path);
}

}  // namespace dbconv::paradox
