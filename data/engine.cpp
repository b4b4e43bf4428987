/*
 * Routes table and query calls to the store that storeFor gives for a table reference, and keeps
 * the state between those calls. A TTable works on one current record, m_record: reading fills it
 * from m_reader, while appending fills it through the setters until Post hands it to the writer.
 * The writer in use, m_active, belongs either to a newly created table still held in m_staged or
 * to m_writer on an existing one. Appending has to end in Close, which calls finish on the writer;
 * the destructor does not. TQuery parses the statement forms that the two select builders produce
 * and opens a reader on the table named.
 */
#include "data/engine.h"

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {

TTable::~TTable() {
    // Release without reporting: a destructor cannot raise, and Close() is where errors go.
    m_writer.reset();
    m_staged.reset();  // one not put in place is dropped
    m_reader.reset();
    // The lock goes last, so it is still held while the writer, the staged table and the reader
    // are released.
    m_lock.reset();
}

void TTable::requireClosed(const char* what) const {
    if (Active()) throw DbError(std::string("Cannot perform this operation on an open table: ") + what,
                                {.table = m_ref.displayName()});
}

void TTable::setDatabaseName(std::string name) {
    requireClosed("DatabaseName");
    requireUnlocked("DatabaseName");
    m_ref.database = std::move(name);
}

void TTable::setTableName(std::string name) {
    requireClosed("TableName");
    requireUnlocked("TableName");
    m_ref.table = std::move(name);
}

void TTable::requireUnlocked(const char* what) const {
    if (m_writeLocked)
        throw DbError(std::string("Cannot rename a table locked for writing: ") + what, {.table = m_ref.displayName()});
}

void TTable::LockForWrite() {
    if (m_writeLocked) return;
    m_lock = store().lockForWrite(m_ref);
    // Kept apart from m_lock, which may be null for a store without a lock. If lockForWrite
    // throws, the flag stays false and a later call tries again.
    m_writeLocked = true;
}

void TTable::AdoptWriteLock(std::unique_ptr<TableLock> lock) {
    m_lock = std::move(lock);
    m_writeLocked = true;
}

void TTable::UnlockForWrite() {
    m_lock.reset();
    m_writeLocked = false;
}

void TTable::setTableType(TTableType type) {
    requireClosed("TableType");
    m_type = type;
}

TableStore& TTable::store() const { return storeFor(m_ref); }

void TTable::CreateTable() {
    requireClosed("CreateTable");
    m_staged.reset();
    m_stagedFailed = false;
    m_staged = store().stage(m_ref, TableSchema{FieldDefs, IndexDefs, CodePage}, Options);
}

void TTable::Commit() {
    if (m_staged && !m_staged->committed()) m_staged->commit();
}

void TTable::Discard() {
    if (!m_staged || m_staged->committed()) return;
    m_staged.reset();
    // m_active pointed into the staged table just destroyed; left set, writer() would hand out a
    // dangling pointer.
    m_active = nullptr;
    m_inAppend = false;
}

RecordWriter& TTable::writer() {
    if (m_active) return *m_active;
    if (m_staged) {
        try {
            m_active = &m_staged->writer();
        } catch (...) {
            // Without its writer the new table could only be empty, so it is marked failed and
            // Close drops it instead of replacing the old table with it.
            if (!m_staged->committed()) m_stagedFailed = true;
            throw;
        }
    } else {
        m_writer = store().openAppend(m_ref);
        m_active = m_writer.get();
    }
    return *m_active;
}

void TTable::Open() {
    if (Active()) return;
    // An OpenFollowing that threw leaves its callback behind; cleared here, it cannot make First
    // reopen this table in following mode.
    m_following = nullptr;
    m_reader = store().openRead(m_ref, Options);
    m_readCodePage = m_reader->codePage();
    m_readCodePageDetected = m_reader->codePageDetected();
    // Tells First that the reader is fresh, so it takes the first record from it instead of
    // opening another.
    m_started = false;
    First();
}

void TTable::OpenFollowing(std::function<int64_t(int64_t)> stored) {
    requireClosed("OpenFollowing");
    m_following = std::move(stored);
    m_reader = store().openFollowing(m_ref, m_following);
    m_readCodePage = m_reader->codePage();
    m_readCodePageDetected = m_reader->codePageDetected();
    m_started = false;
    First();
}

void TTable::Close() {
    m_reader.reset();
    m_following = nullptr;
    m_eof = true;
    m_inAppend = false;
    RecordWriter* const active = m_active;
    // Cleared before anything below can throw, so the table counts as closed even when commit or
    // finish fails.
    m_active = nullptr;
    if (m_staged) {
        // A table created here replaces the old one at the latest now, unless an append
        // failed before it was put in place.
        auto staged = std::move(m_staged);
        if (!staged->committed()) {
            // Returning destroys the local `staged`, and with it the new table and its writer, so
            // finish must not be called on `active`.
            if (m_stagedFailed) return;
            staged->commit();
        }
        // `active` is owned by `staged`, which lives until the end of this block. It is null when
        // no writer was asked for, and then the commit alone completes the table.
        if (active) active->finish();
    }
    if (m_writer) {
        auto writer = std::move(m_writer);
        writer->finish();
    }
}

void TTable::First() {
    if (!m_reader) throw DbError("Table is not open", {.table = m_ref.displayName()});
    // The stores read forward only; going back to the first record reopens the cursor, unless
    // it still stands there: opening the table again would report its salvage repairs again.
    if (m_started && !m_moved) return;
    if (m_started) m_reader = m_following ? store().openFollowing(m_ref, m_following) : store().openRead(m_ref, Options);
    m_started = true;
    m_moved = false;
    m_eof = !m_reader->next(m_record);
}

void TTable::Next() {
    // On an empty table this returns before m_moved is set, so a later First does not reopen it.
    if (!m_reader || m_eof) return;
    m_moved = true;
    m_eof = !m_reader->next(m_record);
}

int TTable::FieldCount() const {
    if (m_reader) return static_cast<int>(m_reader->fields().size());
    if (const RecordWriter* w = m_active) return static_cast<int>(w->fields().size());
    return static_cast<int>(FieldDefs.size());
}

const FieldDef& TTable::fieldDef(int i) const {
    const RecordWriter* w = m_active;
    // Same precedence as FieldCount: the open reader, then the writer given out, then FieldDefs.
    // An index checked before opening may therefore name another field afterwards.
    const std::vector<FieldDef>& defs = m_reader ? m_reader->fields() : w ? w->fields() : FieldDefs;
    if (i < 0 || i >= static_cast<int>(defs.size()))
        throw DbError("Field index out of range: " + std::to_string(i), {.table = m_ref.displayName()});
    return defs[i];
}

const Value& TTable::fieldValueError(int i) const {
    // Called only for its range check, so a bad index is reported as such and not as a missing
    // record.
    fieldDef(i);
    throw DbError("No current record", {.table = m_ref.displayName()});
}

std::string TTable::fieldAsText(int i) const { return debugText(fieldValue(i)); }

void TTable::Append() {
    // A table being read can go straight to appending: its reader is dropped, and the field list
    // then comes from the writer.
    if (m_reader) {
        m_reader.reset();
        m_eof = true;
    }
    RecordWriter& w = writer();
    // Every field null, the storage of the record before kept: a record per line of a text
    // import would otherwise give back and take again the memory of each of its values.
    const size_t n = w.fields().size();
    if (m_record.size() != n) m_record.assign(n, Value{});
    for (Value& v : m_record) v.setNull();
    // A second Append without a Post starts the same record over, and the values set before are
    // lost.
    m_inAppend = true;
}

void TTable::setFieldValue(int i, const Value& v) {
    fieldDef(i);
    if (!m_inAppend) throw DbError("Table is not in insert mode", {.table = m_ref.displayName()});
    m_record[i] = v;
}

void TTable::setFieldText(int i, std::string_view text) {
    const FieldDef& def = fieldDef(i);
    if (!m_inAppend) throw DbError("Table is not in insert mode", {.table = m_ref.displayName()});
    Value& v = m_record[i];
    // Only a string field with a positive size is cut here; other fields keep the whole text.
    // setFieldValue does no cutting.
    if (def.type == ftString && def.size > 0)
        v.setText(utf8Prefix(text, static_cast<size_t>(def.size)));
    else
        v.setText(text);
}

void TTable::Post() {
    if (!m_inAppend) throw DbError("Table is not in insert mode", {.table = m_ref.displayName()});
    // Cleared before the store is tried, so a record that fails cannot be posted again without a
    // new Append.
    m_inAppend = false;
    RecordWriter& w = writer();
    try {
        w.append(m_record);
    } catch (...) {
        // Only a failure before the new table is in place counts: Close then drops it and the old
        // table stays.
        if (CreatePending()) m_stagedFailed = true;
        throw;
    }
    // The first record stored puts the new table in place of the old one.
    if (CreatePending()) {
        try {
            m_staged->commit();
        } catch (...) {
            m_stagedFailed = true;
            throw;
        }
    }
}

std::string mysqlSelectAll(std::string_view tableName) {
    std::string sql = "select * from `";
    for (char c : tableName) {
        // Doubling keeps a backquote inside the name from ending it: a`b becomes `a``b`, which
        // resolve() turns back into a`b.
        if (c == '`') sql += '`';
        sql += c;
    }
    sql += '`';
    return sql;
}

std::string localSelectAll(std::string_view path) {
    std::string sql = "select * from \"";
    sql += path;
    sql += '"';
    return sql;
}

TableRef TQuery::resolve() const {
    constexpr std::string_view prefix = "select * from ";
    const std::string_view sql = SQL;
    auto bad = [&]() { return DbError("Invalid use of keyword or unsupported statement: " + SQL); };
    // The match is exact, in case and spacing, so "SELECT * FROM " is refused. It also guarantees
    // that the substr below starts within the text.
    if (sql.substr(0, prefix.size()) != prefix) throw bad();
    std::string_view rest = sql.substr(prefix.size());
    if (DatabaseName.empty()) {
        // The path is everything between the first and the last double quote, so a path that
        // itself holds a double quote still names that one file.
        if (rest.size() < 3 || rest.front() != '"' || rest.back() != '"') throw bad();
        TableRef ref{"", std::string(rest.substr(1, rest.size() - 2))};
        if (storeKindFor("", ref.table) == StoreKind::Unknown) throw bad();
        return ref;
    }
    if (rest.size() < 3 || rest.front() != '`' || rest.back() != '`') throw bad();
    std::string name;
    rest = rest.substr(1, rest.size() - 2);
    for (size_t k = 0; k < rest.size(); ++k) {
        if (rest[k] == '`') {
            // A backquote must be followed by another, and the pair yields one character; a lone
            // one would end the name early, so the statement is refused.
            if (k + 1 >= rest.size() || rest[k + 1] != '`') throw bad();
            ++k;
        }
        name += rest[k];
    }
    return TableRef{DatabaseName, name};
}

void TQuery::Open() {
    // While the query is open this does nothing, so a changed SQL or DatabaseName takes effect
    // only after Close.
    if (m_reader) return;
    const TableRef ref = resolve();
    m_reader = storeFor(ref).openRead(ref, Options);
    m_readCodePage = m_reader->codePage();
    m_readCodePageDetected = m_reader->codePageDetected();
}

void TQuery::Close() { m_reader.reset(); }

// The query keeps ownership; the reference is good until Close or the query's destruction.
RecordReader& TQuery::reader() {
    if (!m_reader) throw DbError("Query is not open: " + SQL);
    return *m_reader;
}

}  // namespace dbconv
