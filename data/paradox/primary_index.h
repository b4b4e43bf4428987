// The .PX primary index of a keyed table, written whole from the first key of each data
// block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/paradox/file.h"
#include "data/paradox/layout.h"

namespace dbconv::paradox {

// One entry per block of the level below: the block's first key and the records beneath it.
// Kept flat (a table may have 65,535 blocks).
struct IndexEntries {
    std::string keys;  // the keys one after the other, each of the key's bytes
    std::vector<uint32_t> counts;
    size_t size() const { return counts.size(); }
};

// Writes into `out` (empty) the .PX of a keyed table whose data blocks 1, 2 ... begin with
// the keys of `leaves`; `pxName` is the file name the index will have. The caller syncs.
void writePrimaryIndex(File& out, const std::string& pxName, const Header& table, const uint8_t* tableHeader,
                       const IndexEntries& leaves);

// The same under a temporary name renamed over `path` once it is on the disk.
void writePrimaryIndex(const std::string& path, const Header& table, const uint8_t* tableHeader,
                       const IndexEntries& leaves);

}  // namespace dbconv::paradox
