// The six whole-table copies. Each points the shared query at its source, creates a new table
// object for the destination with the placeholder structure, and lets one batch copy rebuild
// the destination with the source's fields and move every record. The destination is locked
// against other copies for the whole run, and replaced only once the source's first record
// has been read and converted.
#include "convert/table_copy.h"

#include "data/batch_move.h"
#include "data/error.h"
#include "data/names.h"
#include "data/type_map.h"

namespace dbconv {

namespace {

struct Plan {
    bool sourceIsMysql;
    const char* sourceExtension;  // default extension of a local source ("" for MySQL)
    const char* destExtension;    // default extension of a local destination ("" for MySQL)
    bool keepInLocalTable;        // the reference kept: local_table, else dest_table
};

Plan planFor(ConversionKind kind) {
    switch (kind) {
        case DbfToMysql: return {false, ".dbf", "", false};
        case DbToMysql: return {false, ".db", "", false};
        case MysqlToDbf: return {true, "", ".dbf", true};
        case MysqlToDb: return {true, "", ".db", true};
        case DbfToDb: return {false, ".dbf", ".db", false};
        case DbToDbf: return {false, ".db", ".dbf", false};
        default: break;
    }
    throw DbError("Not a table copy conversion: " + std::to_string(static_cast<int>(kind)));
}

StoreKind kindOfExtension(const char* extension) {
    return std::string_view(extension) == ".dbf" ? StoreKind::Dbase : StoreKind::Paradox;
}

}  // namespace

const char* conversionLabel(ConversionKind kind) {
    switch (kind) {
        case DbfToMysql: return "DBF Local --> Mysql Distant";
        case DbToMysql: return "DB Local --> Mysql Distant";
        case MysqlToDbf: return "Mysql Distant --> DBF Local";
        case MysqlToDb: return "Mysql Distant --> DB Local";
        case DbfToDb: return "DBF --> DB";
        case DbToDbf: return "DB --> DBF";
        case DbToTxt: return "DB --> TXT";
        case DbfToTxt: return "DBF --> TXT";
        case MysqlToTxt: return "Mysql Distant --> TXT";
        case TxtToMysql: return "TXT --> Mysql Distant";
        case TxtToDbf: return "TXT --> DBF";
        case TxtToDb: return "TXT --> DB";
        default: return "";
    }
}

int64_t runTableCopy(ConversionKind kind, const TableCopyRequest& typed, EngineObjects& objects,
                     const ProgressFn& progress, std::unique_ptr<TableLock> heldLock, const CopyHooks& hooks) {
    const Plan plan = planFor(kind);
    // The directories as a shell user means them: "~/..." is the home directory.
    TableCopyRequest request = typed;
    request.sourceBase = expandHome(typed.sourceBase);
    request.destBase = expandHome(typed.destBase);
    TQuery& query = objects.Query1;

    // The database is set on every run, so that a run never reads from the database an
    // earlier conversion gave the shared query.
    query.Close();
    query.Options = request.options;
    if (plan.sourceIsMysql) {
        query.DatabaseName = request.sourceBase;
        query.SQL = mysqlSelectAll(request.sourceTable);
    } else {
        query.DatabaseName.clear();
        // The file the dialog found: the typed name, or the one differing from it only in case.
        query.SQL = localSelectAll(localTablePath(
            request.sourceBase,
            resolveFileCase(request.sourceBase, localFileName(request.sourceTable, plan.sourceExtension))));
    }

    // A new table object, owned with the others until the program ends.
    objects.tables.push_back(std::make_unique<TTable>());
    TTable* table = objects.tables.back().get();
    (plan.keepInLocalTable ? local_table : dest_table) = table;
    table->Close();
    table->setDatabaseName(request.destBase);
    // An existing table whose name differs only in case is the one replaced, not kept beside.
    table->setTableName(*plan.destExtension
                            ? resolveFileCase(request.destBase, localFileName(request.destTable, plan.destExtension))
                            : request.destTable);
    table->setTableType(ttDefault);
    table->Options = request.options;

    // Both sides must be of the conversion's stores: a local name typed with the other
    // extension would otherwise silently create the other kind of table.
    const StoreKind wantSource = plan.sourceIsMysql ? StoreKind::Mysql : kindOfExtension(plan.sourceExtension);
    const StoreKind wantDest = *plan.destExtension ? kindOfExtension(plan.destExtension) : StoreKind::Mysql;
    const TableRef sourceRef = query.resolve();
    if (storeKindFor(sourceRef.database, sourceRef.table) != wantSource)
        throw DbError(std::string("The source is not a ") + storeKindName(wantSource) + " table",
                      {.table = sourceRef.displayName()});
    if (storeKindFor(table->DatabaseName(), table->TableName()) != wantDest)
        throw DbError(std::string("The destination is not a ") + storeKindName(wantDest) + " table",
                      {.table = table->ref().displayName()});

    // What this run opened is closed again on every path, and its lock released.
    struct Closer {
        TQuery& q;
        TTable& t;
        ~Closer() {
            q.Close();
            try {
                t.Close();
            } catch (...) {
            }
            t.UnlockForWrite();
        }
    } closer{query, *table};

    // No other copy writes this destination until this run ends; a second one fails here,
    // before it reads or replaces anything.
    if (heldLock) table->AdoptWriteLock(std::move(heldLock));
    else table->LockForWrite();

    // 5-8.
    return copyThroughPlaceholder(query, wantSource, sourceRef.displayName(), *table, progress, nullptr, hooks);
}

int64_t copyThroughPlaceholder(TQuery& query, StoreKind sourceKind, const std::string& sourceName, TTable& table,
                               const ProgressFn& progress, int64_t* movedOnFailure, const CopyHooks& hooks) {
    // The source is opened, and its structure checked against the destination, before the
    // destination is replaced: a source that vanished since the dialog checked it, or one the
    // destination cannot keep, fails the run with the user's earlier table intact.
    query.Open();
    {
        TableStore& destStore = storeFor(table.ref());
        mapFields(query.reader().fields(), sourceKind, destStore.kind(), destStore.limits(), sourceName);
    }

    // The placeholder structure.
    table.FieldDefs.clear();
    table.FieldDefs.push_back(FieldDef{.name = "BIDON", .type = ftString, .size = 10});
    table.IndexDefs.clear();
    table.IndexDefs.push_back(IndexDef{.name = "PrimaryIndex", .fields = {"BIDON"}, .options = ixPrimary | ixUnique});

    // The batch copy rebuilds the table with the source's fields and moves every record.
    // The placeholder table replaces any table of that name only once the batch copy has
    // the source's first record in hand: a source that fails before leaves the earlier table.
    TBatchMove move;
    move.Source = &query;
    move.Destination = &table;
    move.Mode = batCopy;
    move.AbortOnProblem = true;
    move.AbortOnKeyViol = true;
    move.Transliterate = true;
    move.BeforeCreate = [&table] { table.CreateTable(); };
    move.ShapeDestination = hooks.shapeDestination;
    move.OnStored = hooks.onStored;
    if (progress) {
        // Often enough that the window can repaint every 100 ms even on slow rows; the caller
        // decides how often it really shows anything.
        const int64_t expected = query.reader().expectedCount();
        move.ProgressEvery = 1000;
        move.OnProgress = [&progress, expected](int64_t moved) { progress(moved, expected); };
    }
    int64_t moved = 0;
    try {
        moved = move.Execute();
    } catch (...) {
        if (movedOnFailure) *movedOnFailure = move.MovedCount();
        throw;
    }

    // 8.
    table.Close();
    return moved;
}

}  // namespace dbconv
