// The interface each store implements (dBASE, Paradox, MySQL). The engine facade (TTable,
// TQuery, TBatchMove in data/engine.h) and the conversions reach stored tables only through it.
//
// A table is named by a database and a table name, as the engine names it: for a local store
// the database is a directory and the table a file name with its extension (or, with an empty
// database, a full path); for MySQL the database is the alias and the table the remote name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "data/engine_options.h"
#include "data/field.h"
#include "data/names.h"
#include "data/value.h"

namespace dbconv {

struct TableRef {
    std::string database;
    std::string table;

    // The local file: database + separator + table, or the table alone when database is empty.
    std::string localPath() const;
    // What messages call the table: the local path, or the remote table name.
    std::string displayName() const;
};

// A sequential cursor over the active records of one table, in the store's natural order.
// Holds one record's worth of data; memory does not grow with the table.
class RecordReader {
public:
    virtual ~RecordReader() = default;
    virtual const std::vector<FieldDef>& fields() const = 0;
    // Fills `record` (resized to fields().size()) with the next record; false at the end.
    // Throws DbError, naming the table and the record, when the stored data cannot be read.
    virtual bool next(Record& record) = 0;
    // Records the store expects to deliver, or -1 when it cannot tell cheaply (for progress only).
    virtual int64_t expectedCount() const { return -1; }
    // The code page the table's text was read in (its Windows/DOS number), 0 for a store
    // without one (MySQL); and whether it was detected from the text rather than declared.
    virtual int codePage() const { return 0; }
    virtual bool codePageDetected() const { return false; }
    // The repairs made so far under EngineOptions::salvage (each also given to its onRepair).
    virtual int64_t repairs() const { return 0; }
    // How many of the first fields make the table's primary key (a keyed Paradox table's),
    // 0 for a table without one.
    virtual int keyFields() const { return 0; }
};

// Appends records to a table, buffered. Values arrive in the field's own kind (see
// Value::Kind); a value that the field cannot hold without loss is a DbError naming the field
// and the record, and nothing of that record is stored. finish() flushes and completes the
// table (header counts, index, commit) and reports any error; the destructor of an unfinished
// writer only releases, leaving the records already written readable.
class RecordEncoder;

class RecordWriter {
public:
    virtual ~RecordWriter() = default;
    virtual const std::vector<FieldDef>& fields() const = 0;
    virtual void append(const Record& record) = 0;
    virtual void finish() = 0;

    // An encoder of this table's records that shares nothing with the writer, so that other
    // threads can encode records while this one stores them; null when the table's records
    // cannot be encoded apart (append() then does both).
    virtual std::unique_ptr<RecordEncoder> encoder() const { return nullptr; }
    // Stores `count` records encoded by one of this writer's encoders, in order, as append()
    // would have stored them.
    virtual void appendEncoded(const unsigned char* records, size_t count);

    // `stored` is then told, on the thread that appends or finishes, the number of records in
    // the table's files each time it grows, for a reader of TableStore::openFollowing. A store
    // that cannot tell says nothing.
    virtual void onStored(std::function<void(int64_t records)> stored) { (void)stored; }

    // The table's files were renamed to `path` (its companions beside it), as a new table is
    // put in place of the one it replaces: what the writer still does by name is done there.
    virtual void moved(const std::string& path) { (void)path; }
};

// Turns records into a table's own bytes (see RecordWriter::encoder).
class RecordEncoder {
public:
    virtual ~RecordEncoder() = default;
    // The bytes of one encoded record.
    virtual size_t recordBytes() const = 0;
    // Encodes `record`, number `number` in the copy (for messages), into recordBytes() bytes
    // at `out`. Throws DbError naming the field and the record for a value the table cannot
    // hold, as append() would.
    virtual void encode(const Record& record, int64_t number, unsigned char* out) = 0;
};

// A new table written beside the table of its name, which stays exactly as it was until
// commit() puts the new one in its place. Dropped uncommitted, the new table leaves nothing.
class StagedTable {
public:
    virtual ~StagedTable() = default;
    // Appends to the new table (opened on first use); its messages name the table's own name.
    virtual RecordWriter& writer() = 0;
    // Puts the new table in place of the old one, with its companion files; the writer goes
    // on appending to it there. Once only; nothing afterwards.
    virtual void commit() = 0;
    bool committed() const { return m_committed; }

protected:
    bool m_committed = false;
};

// What a store can create, as data, so that the copy adapts a schema without asking which
// store it holds.
struct StoreLimits {
    int maxFieldNameLength = 0;             // in characters
    int maxFields = 0;                      // 0: no limit of ours
    int maxStringSize = 0;                  // longest ftString it creates; longer text goes to ftMemo
    bool namesCaseInsensitive = true;       // two names differing only in case collide
    std::string nameCharacters;             // empty: any; else the only characters allowed beyond A-Z a-z 0-9
    std::vector<TFieldType> creatableTypes;
};

// Held while a copy writes a table (see TableStore::lockForWrite); released when destroyed,
// and by the system when the process ends, however it ends.
class TableLock {
public:
    virtual ~TableLock() = default;
};

class TableStore {
public:
    virtual ~TableStore() = default;
    virtual StoreKind kind() const = 0;
    virtual const StoreLimits& limits() const = 0;

    // Whether the table exists (a local file, a remote table).
    virtual bool exists(const TableRef& table) = 0;
    // Opens the table for reading, with the settings of the copy that reads it (the source's
    // code page, salvage). Throws DbError when it is missing or unreadable.
    virtual std::unique_ptr<RecordReader> openRead(const TableRef& table, const EngineOptions& options) = 0;
    std::unique_ptr<RecordReader> openRead(const TableRef& table) { return openRead(table, EngineOptions{}); }
    // Stores an empty table built from `schema`, replacing one of that name without a
    // question (with its companion files), in the code page the copy's destEncoding asks for.
    // The table is left closed.
    virtual void create(const TableRef& table, const TableSchema& schema, const EngineOptions& options) = 0;
    void create(const TableRef& table, const TableSchema& schema) { create(table, schema, EngineOptions{}); }
    // The setting that makes the store refuse a new table without a primary key (a MySQL
    // server's "wsrep_mode = REQUIRED_PRIMARY_KEY" ...), or "" when it takes one without.
    virtual std::string primaryKeyRule(const TableRef& table);
    // Builds that table without replacing anything yet (StagedTable). The default creates it
    // at once, replacing the old one, and commit() has nothing left to do.
    virtual std::unique_ptr<StagedTable> stage(const TableRef& table, const TableSchema& schema,
                                               const EngineOptions& options);
    // Opens an existing table to append records after those it holds.
    virtual std::unique_ptr<RecordWriter> openAppend(const TableRef& table) = 0;
    // Opens for reading a table that a writer of this process appends to (RecordWriter::onStored)
    // while it is read: the reader reads up to the count `stored(n)` returns, which waits until
    // the table holds more than the n records read or its writer is done, then returns what it
    // holds (n: no more). Throws DbError for a store that cannot be read so.
    virtual std::unique_ptr<RecordReader> openFollowing(const TableRef& table,
                                                        std::function<int64_t(int64_t read)> stored);
    // Excludes every other copy into `table` while the returned lock lives, from this process
    // or another: throws DbError "Table is being written by another copy", naming the table,
    // at once when one holds it (no waiting). The local stores share one implementation
    // (data/local_lock.h); a remote store locks on its server. nullptr: the store has no lock.
    virtual std::unique_ptr<TableLock> lockForWrite(const TableRef& table);
};

// The store for `kind` (one instance each, for the life of the program).
TableStore& storeOf(StoreKind kind);
// The store that holds `table`: the alias selects MySQL, else the extension decides.
// Throws DbError for a name that selects no store.
TableStore& storeFor(const TableRef& table);

}  // namespace dbconv
