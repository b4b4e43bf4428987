// Appending to dBASE III and IV tables (the ones we create).
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv::dbase {

std::unique_ptr<RecordWriter> openWriter(const std::string& path);

// How far the header's record count may fall behind the records appended: `records` at most
// (default 4096), and about a second when `timed`. For the benchmark that measures what
// keeping the count current costs; 0 records: only finish() writes the count.
void setHeaderCountInterval(size_t records, bool timed);

}  // namespace dbconv::dbase
