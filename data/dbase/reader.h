// Reading dBASE tables: one record in memory at a time.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "data/table_store.h"

namespace dbconv::dbase {

// Opens the table at `path`, its text read in `codePage` when given, else in the table's own.
std::unique_ptr<RecordReader> openReader(const std::string& path, std::optional<int> codePage);

}  // namespace dbconv::dbase
