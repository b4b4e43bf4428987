// Reading dBASE tables: one record in memory at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/table_store.h"

namespace dbconv::dbase {

// Opens the table at `path`, its text read in `codePage` when given, else in the one
// options.sourceEncoding names, else in the table's own; options.salvage reads a damaged one.
std::unique_ptr<RecordReader> openReader(const std::string& path, std::optional<int> codePage,
                                         const EngineOptions& options);

}  // namespace dbconv::dbase
