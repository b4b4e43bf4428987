// The .PX primary index of a keyed table, written whole from the first key of each data
// block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "data/paradox/layout.h"

namespace dbconv::paradox {

struct IndexEntry {
    std::string key;
    uint16_t block;
    uint32_t count;
};

// Writes the .PX of a keyed table whose data blocks begin with the keys in `leaves` (one entry
// per data block, in block order), under a temporary name renamed over `path` at the end.
void writePrimaryIndex(const std::string& path, const Header& table, const uint8_t* tableHeader,
                       const std::vector<IndexEntry>& leaves);

}  // namespace dbconv::paradox
