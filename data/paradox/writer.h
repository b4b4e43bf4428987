// Appending to a Paradox table: records go to the end of the block chain as they come; a
// keyed table is rewritten in key order with its .PX when it is finished.
#pragma once

#include <memory>
#include <string>

#include "data/table_store.h"

namespace dbconv::paradox {

// Opens the .DB file at `path` for appending (creating its .MB when it has blob fields and
// none exists); DbError naming the path when the table cannot take records.
std::unique_ptr<RecordWriter> openWriter(const std::string& path);

// For the benchmark of what the header counts cost: the records at most between two counts
// while appending (4,096, and a count at least every second); 0 leaves the counting to
// finish() alone, as a writer did before it kept them current.
void setCommitInterval(int records);

}  // namespace dbconv::paradox
