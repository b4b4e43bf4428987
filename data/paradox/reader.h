// Reading a Paradox table: the records of its block chain in chain order.
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv::paradox {

// Opens the .DB file at `path` (and its .MB when it has blob fields); DbError naming the path
// when the header is unusable.
std::unique_ptr<RecordReader> openReader(const std::string& path);

}  // namespace dbconv::paradox
