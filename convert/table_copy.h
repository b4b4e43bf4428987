// The six table-to-table conversions (DbfToMysql, DbToMysql, MysqlToDbf, MysqlToDb, DbfToDb,
// DbToDbf) as plain functions over their four parameters, so that the main window and the
// command line run the same code.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "convert/program_state.h"
#include "data/engine.h"

namespace dbconv {

struct TableCopyRequest {
    std::string sourceBase;   // a directory, or the alias
    std::string sourceTable;  // as typed: with or without extension
    std::string destBase;
    std::string destTable;
    // The settings of this copy (the command line's; the window keeps the defaults).
    EngineOptions options;
};

// What the main window owns and the conversions use: the shared query `Query1` and the table
// objects the conversions create (kept until the window is destroyed).
struct EngineObjects {
    TQuery& Query1;
    std::vector<std::unique_ptr<TTable>>& tables;
};

// Called now and then during a run with the records (or lines) done so far and the number the
// source expects to deliver, or -1 when it cannot tell cheaply. Runs on the calling thread.
using ProgressFn = std::function<void(int64_t done, int64_t expected)>;

// The label of a conversion in the in-progress text ("DBF Local --> Mysql Distant" ...).
const char* conversionLabel(ConversionKind kind);

// What a conversion that runs a table copy as one of its stages adds to the batch copy: see
// TBatchMove::ShapeDestination and TBatchMove::OnStored.
struct CopyHooks {
    std::function<void(std::vector<FieldDef>& fields, int& codePage)> shapeDestination;
    std::function<void(int64_t records)> onStored;
};

// Runs conversion `kind` (one of the six above) and returns the number of records moved.
// Throws DbError with the engine's message on failure. `heldLock`: the destination's write
// lock, when the caller took it already (a text import into MySQL, before its import).
int64_t runTableCopy(ConversionKind kind, const TableCopyRequest& request, EngineObjects& objects,
                     const ProgressFn& progress = {}, std::unique_ptr<TableLock> heldLock = nullptr,
                     const CopyHooks& hooks = {});

// The placeholder sequence and the batch copy: opens `query` (named) and checks its fields
// against the store of `table` (named, closed), gives `table` the one-field placeholder
// structure, which replaces any table of that name once the batch copy has the first record,
// copies every record and closes `table`. Returns the records moved; on failure, those the
// destination kept go to `moved` when given. The caller closes the query and holds the
// table's lock.
int64_t copyThroughPlaceholder(TQuery& query, StoreKind sourceKind, const std::string& sourceName, TTable& table,
                               const ProgressFn& progress, int64_t* moved = nullptr, const CopyHooks& hooks = {});

}  // namespace dbconv
