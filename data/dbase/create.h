// Creating an empty dBASE table (and its memo file), replacing an old one only once the new
// one is complete.
#pragma once

#include <memory>
#include <string>

#include "data/field.h"
#include "data/table_store.h"

namespace dbconv::dbase {

// `codePage` must have a language-driver byte (1252, 850, 437, 1250 ...).
// The new table is built beside the old one, which stays as it was until the staged table is
// committed.
std::unique_ptr<StagedTable> stageTable(const std::string& path, const TableSchema& schema, int codePage);
void createTable(const std::string& path, const TableSchema& schema, int codePage);

}  // namespace dbconv::dbase
