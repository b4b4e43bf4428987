// The dBASE store: .dbf tables with their .dbt/.fpt memo files, read in every flavour that
// dBASE III to level 7, FoxPro and Visual FoxPro wrote, and written as dBASE III (0x03), or
// dBASE IV (0x8B) with a dBASE IV memo file when the table has memos. The parts are in
// data/dbase/.
#pragma once

#include <memory>

#include "data/table_store.h"

namespace dbconv {

TableStore& dbfStore();

// Reading with a code page chosen by the caller instead of the one the table names (its
// language-driver byte or its .cpg file): for tables whose byte is 0 or wrong.
std::unique_ptr<RecordReader> openDbfRead(const TableRef& table, int codePage, const EngineOptions& options = {});

// Creating a table whose text is held in `codePage` (one a dBASE table can state: by its
// language-driver byte, 1252, 850, 437, 1250 ..., or by a .cpg file, UTF-8, ISO 8859 ...);
// dbfStore().create() takes the schema's code page, or the command line's.
void createDbfTable(const TableRef& table, const TableSchema& schema, int codePage);

}  // namespace dbconv
