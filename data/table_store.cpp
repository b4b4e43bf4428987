/*
 * Supplies the fallbacks a store gets when it does not override the optional calls, and selects
 * the store for a table. storeFor() turns the database and table names into a kind, which
 * storeOf() maps to a store. Staging by default rests on two calls each store implements: create()
 * runs first, then openAppend() when the writer is first wanted.
 */
#include "data/table_store.h"

#include "data/dbf_store.h"
#include "data/error.h"
#include "data/local_lock.h"
#include "data/mysql_store.h"
#include "data/paradox/store.h"

namespace dbconv {

std::string TableRef::localPath() const {
    return database.empty() ? table : localTablePath(database, table);
}

std::string TableRef::displayName() const {
    // An unrecognised name also gets its path, so storeFor() can call this while reporting it.
    return storeKindFor(database, table) == StoreKind::Mysql ? table : localPath();
}

void RecordWriter::appendEncoded(const unsigned char*, size_t) {
    throw DbError("This table takes no encoded records");
}

std::unique_ptr<RecordReader> TableStore::openFollowing(const TableRef& table, std::function<int64_t(int64_t)>) {
    throw DbError("Cette table ne peut pas être lue pendant qu'elle est écrite", {.table = table.displayName()});
}

namespace {

class ImmediateTable final : public StagedTable {
public:
    ImmediateTable(TableStore& store, TableRef table) : m_store(store), m_table(std::move(table)) {}
    RecordWriter& writer() override {
        // Opened once and kept, so repeated calls continue the same append.
        if (!m_writer) m_writer = m_store.openAppend(m_table);
        return *m_writer;
    }
    // Only sets the flag: stage() already ran create(), so dropping this object uncommitted does
    // not bring the old table back.
    void commit() override { m_committed = true; }

private:
    TableStore& m_store;
    TableRef m_table;
    std::unique_ptr<RecordWriter> m_writer;
};

}  // namespace

std::unique_ptr<StagedTable> TableStore::stage(const TableRef& table, const TableSchema& schema,
                                              const EngineOptions& options) {
    create(table, schema, options);
    return std::make_unique<ImmediateTable>(*this, table);
}

std::unique_ptr<TableLock> TableStore::lockForWrite(const TableRef& table) {
    if (kind() == StoreKind::Mysql) return nullptr;
    return lockLocalTable(table.localPath());
}

std::string TableStore::primaryKeyRule(const TableRef&) { return {}; }

TableStore& storeOf(StoreKind kind) {
    switch (kind) {
        case StoreKind::Dbase: return dbfStore();
        case StoreKind::Paradox: return paradoxStore();
        case StoreKind::Mysql: return mysqlStore();
        case StoreKind::Unknown: break;
    }
    throw DbError("Unknown table type");
}

TableStore& storeFor(const TableRef& table) {
    const StoreKind kind = storeKindFor(table.database, table.table);
    // Caught here rather than in storeOf(), which has no table to name in its error.
    if (kind == StoreKind::Unknown)
        throw DbError("Unknown table type: the name must end in .dbf or .db", {.table = table.displayName()});
    return storeOf(kind);
}

}  // namespace dbconv
