// Reading dBASE tables: one record in memory at a time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "data/table_store.h"

namespace dbconv::dbase {

// Opens the table at `path`, its text read in `codePage` when given, else in the one
// options.sourceEncoding names, else in the table's own; options.salvage reads a damaged one.
std::unique_ptr<RecordReader> openReader(const std::string& path, std::optional<int> codePage,
                                         const EngineOptions& options);

// Opens the table at `path` while a writer of this process appends to it: its records are read
// up to the count `stored` gives (see TableStore::openFollowing), never beyond.
std::unique_ptr<RecordReader> openFollowingReader(const std::string& path, std::function<int64_t(int64_t)> stored);

}  // namespace dbconv::dbase
