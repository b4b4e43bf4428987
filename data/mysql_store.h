#pragma once

#include <string>

#include "data/table_store.h"

namespace dbconv {

TableStore& mysqlStore();

// Whether reads of data source `dsn` stream through the store's own client connection (its
// attributes all carried over); else they go through ODBC, and `why` says which attribute or
// driver kept them there.
bool mysqlReadsStream(const std::string& dsn, std::string* why = nullptr);

}  // namespace dbconv
