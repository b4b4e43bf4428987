// Reading a Paradox table: the records of its block chain in chain order.
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv::paradox {

// Opens the .DB file at `path` (and its .MB when it has blob fields); DbError naming the path
// when the header is unusable. options.sourceEncoding and options.salvage as for a dBASE table.
std::unique_ptr<RecordReader> openReader(const std::string& path, const EngineOptions& options);

}  // namespace dbconv::paradox
