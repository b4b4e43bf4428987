#pragma once

#include <string>
#include <vector>

#include "data/table_store.h"

namespace dbconv {

TableStore& mysqlStore();

// Whether reads of data source `dsn` stream through the store's own client connection (its
// attributes all carried over); else they go through ODBC, and `why` says which attribute or
// driver kept them there.
bool mysqlReadsStream(const std::string& dsn, std::string* why = nullptr);

// The base tables (not the views) of the database of data source `dsn`, by name.
std::vector<std::string> mysqlBaseTables(const std::string& dsn);

}  // namespace dbconv
