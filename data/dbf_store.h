// The dBASE store: .dbf tables with their .dbt/.fpt memo files, read in every flavour that
// dBASE III to level 7, FoxPro and Visual FoxPro wrote, and written as dBASE III (or dBASE IV
// when a memo must hold binary data).
#pragma once

#include <memory>

#include "data/table_store.h"

namespace dbconv {

TableStore& dbfStore();

// Reading with a code page chosen by the caller instead of the one the table names (its
// language-driver byte or its .cpg file): for tables whose byte is 0 or wrong.
std::unique_ptr<RecordReader> openDbfRead(const TableRef& table, int codePage);

// Creating a table whose text is held in `codePage` (one that has a language-driver byte:
// 1252, 850, 437, 1250 ...); dbfStore().create() uses 1252.
void createDbfTable(const TableRef& table, const TableSchema& schema, int codePage);

}  // namespace dbconv
