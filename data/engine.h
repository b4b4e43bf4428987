// The engine facade the conversions use: a table (TTable), an SQL query (TQuery) and a batch
// copy (TBatchMove), over the stores of data/table_store.h. Calls are synchronous and the
// objects are not shared between threads.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "data/table_store.h"
#include "data/value.h"

namespace dbconv {

enum TTableType : uint8_t { ttDefault };

class TTable {
public:
    TTable() = default;
    ~TTable();
    TTable(const TTable&) = delete;
    TTable& operator=(const TTable&) = delete;

    // Naming, only while closed (DbError otherwise).
    void setDatabaseName(std::string name);
    void setTableName(std::string name);
    void setTableType(TTableType type);
    const std::string& DatabaseName() const { return m_ref.database; }
    const std::string& TableName() const { return m_ref.table; }
    TTableType TableType() const { return m_type; }
    const TableRef& ref() const { return m_ref; }

    // Structure used by CreateTable.
    std::vector<FieldDef> FieldDefs;
    std::vector<IndexDef> IndexDefs;
    // The code page of a new local table (TableSchema::codePage); 0: the store's default.
    int CodePage = 0;
    // The settings of the copy this table belongs to, given to its store on every opening and
    // creation.
    EngineOptions Options;

    // Stores an empty table from FieldDefs and IndexDefs, replacing one of that name. Closed
    // only. The new table is built beside the old one, which stays exactly as it was until the
    // new one takes its place: when the first record is posted, at Commit(), or at Close()
    // unless an append failed before (then the new table is dropped). A second CreateTable
    // before that drops the first new table.
    void CreateTable();
    // Puts the table created in place of the old one now (nothing when it is in place already).
    void Commit();
    // Drops a table created and not yet in place: the old one is left as it was.
    void Discard();
    // Whether a table created here is still waiting to replace the old one.
    bool CreatePending() const { return m_staged && !m_staged->committed(); }
    // The writer that appends to the table: the created table's, else one opened on the
    // existing table. Close() finishes it.
    RecordWriter& writer();

    // Takes the table's write lock (TableStore::lockForWrite) for this object until
    // UnlockForWrite or its destruction: a second copy into the table, from this process or
    // another, then fails at once. Taking it again while held does nothing. The name cannot
    // change while it is held.
    void LockForWrite();
    // Holds `lock`, a write lock of this table taken earlier (TableStore::lockForWrite), as
    // LockForWrite would have.
    void AdoptWriteLock(std::unique_ptr<TableLock> lock);
    void UnlockForWrite();
    bool WriteLocked() const { return m_writeLocked; }

    // Opens for reading, positioned on the first record. Fails for a missing table.
    void Open();
    // Opens for reading a table that a batch copy of this process is filling, following the
    // records it has stored (TableStore::openFollowing: `stored` waits for more); positioned
    // on the first record once there is one or the copy is done. Reading forward only.
    void OpenFollowing(std::function<int64_t(int64_t read)> stored);
    // Ends reading or appending; an append in progress is finished (errors reach the caller).
    void Close();
    bool Active() const { return m_reader || m_active; }
    // The code page the last Open read the table in, and whether it was detected from the
    // text (RecordReader::codePage, codePageDetected); kept once the table is closed.
    int readCodePage() const { return m_readCodePage; }
    bool readCodePageDetected() const { return m_readCodePageDetected; }

    // Reading.
    void First();
    void Next();
    bool Eof() const { return m_eof; }
    int FieldCount() const;
    const FieldDef& fieldDef(int i) const;
    // Asked for every field of every record: the field list is looked at only for an index
    // outside the current record, or without one, to say what is wrong.
    const Value& fieldValue(int i) const {
        if (static_cast<size_t>(i) < m_record.size() && (!m_eof || m_inAppend)) return m_record[static_cast<size_t>(i)];
        return fieldValueError(i);
    }
    // Field i as text, in the engine's form for its type; a null reads as empty.
    std::string fieldAsText(int i) const;
    // Hands the current record over to `into` whole, taking what `into` held as the storage
    // the next record is read into (its strings reused): for a reader that keeps the records,
    // in place of a copy of each value. The current record is then that storage until Next().
    void takeRecord(Record& into) { m_record.swap(into); }

    // Appending: Append starts a record (opening the table for appending when needed), the
    // setters fill it, Post stores it.
    void Append();
    void setFieldValue(int i, const Value& v);
    // Sets field i from text. A text longer than a string field's size is cut to that size.
    void setFieldText(int i, std::string_view text);
    void Post();

private:
    [[noreturn]] const Value& fieldValueError(int i) const;
    void requireClosed(const char* what) const;
    void requireUnlocked(const char* what) const;
    TableStore& store() const;

    TableRef m_ref;
    TTableType m_type = ttDefault;
    std::unique_ptr<TableLock> m_lock;  // may be null for a store without a lock
    bool m_writeLocked = false;
    std::unique_ptr<RecordReader> m_reader;
    std::function<int64_t(int64_t)> m_following;  // what OpenFollowing was given
    std::unique_ptr<RecordWriter> m_writer;
    std::unique_ptr<StagedTable> m_staged;  // the table CreateTable built, with its writer
    bool m_stagedFailed = false;            // an append failed before it was put in place
    Record m_record;
    bool m_eof = true;
    bool m_started = false;  // the reader has been asked for its first record since it was opened
    bool m_moved = false;    // and Next() has moved it on since
    bool m_inAppend = false;
    int m_readCodePage = 0;
    bool m_readCodePageDetected = false;
    RecordWriter* m_active = nullptr;  // the writer given out, until Close() finishes it
};

class TQuery {
public:
    // Set first on every use: empty for the local engine, or the alias.
    std::string DatabaseName;
    // "select * from " and a double-quoted full path (local), or the backquoted remote name.
    std::string SQL;
    // The settings of the copy that reads, given to the store when the query is opened.
    EngineOptions Options;

    // The table the SQL text selects. Throws DbError naming the statement when it is not one
    // this engine evaluates.
    TableRef resolve() const;

    void Open();
    void Close();
    bool Active() const { return m_reader != nullptr; }
    RecordReader& reader();
    // As TTable's: what the last Open read, kept once the query is closed.
    int readCodePage() const { return m_readCodePage; }
    bool readCodePageDetected() const { return m_readCodePageDetected; }

private:
    std::unique_ptr<RecordReader> m_reader;
    int m_readCodePage = 0;
    bool m_readCodePageDetected = false;
};

// The MySQL form of "select every field of every record": the name as a backquoted identifier,
// backquotes inside doubled.
std::string mysqlSelectAll(std::string_view tableName);
// The local form: "select * from " and the double-quoted path.
std::string localSelectAll(std::string_view path);

}  // namespace dbconv
