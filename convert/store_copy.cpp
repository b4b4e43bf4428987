#include "convert/store_copy.h"

#include <stdlib.h>

#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <mutex>
#include <thread>

#include "data/batch_move.h"
#include "data/codepage.h"
#include "data/local_lock.h"
#include "data/names.h"
#include "data/type_map.h"

namespace dbconv {

namespace {

namespace fs = std::filesystem;

StoreKind kindOf(const TableRef& table) { return storeKindFor(table.database, table.table); }

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// The query that reads every record of `source`, with the copy's settings.
void pointQuery(TQuery& query, const TableRef& source, const EngineOptions& options) {
    query.Close();
    query.Options = options;
    if (kindOf(source) == StoreKind::Mysql) {
        query.DatabaseName = source.database;
        query.SQL = mysqlSelectAll(source.table);
    } else {
        query.DatabaseName.clear();
        query.SQL = localSelectAll(source.localPath());
    }
}

// A directory of this process's own, removed with everything in it.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::error_code ec;
        std::string pattern = (fs::temp_directory_path(ec) / "dbconv-essai-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw DbError("Impossible de créer le répertoire temporaire de l'essai", {.detail = pattern});
        m_path = pattern;
    }
    ~ScratchDirectory() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// `e` naming `real` where it named the scratch table `scratch` (or one of its files).
DbError renamed(const DbError& e, const std::string& scratchDir, const std::string& real) {
    DbError::Context c = e.context();
    if (c.table.rfind(scratchDir, 0) == 0) c.table = real;
    return DbError(e.message(), c);
}

// A table's records read on a thread of its own, a few batches ahead of the thread that takes
// them, so that reading one table of a verification overlaps reading the other.
class ReadAhead {
public:
    explicit ReadAhead(RecordReader& reader) : m_reader(reader) {
        for (Batch& b : m_pool) m_free.push_back(&b);
        m_thread = std::thread([this] { run(); });
    }
    ~ReadAhead() {
        {
            std::lock_guard<std::mutex> g(m_lock);
            m_stop = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    // The next record into `record` (its old contents reused); false at the end. Throws what
    // the reader threw, at the record it threw at.
    bool next(Record& record) {
        while (!m_current || m_at == m_current->count) {
            if (m_current && (m_current->last || m_current->error)) {
                if (m_current->error) std::rethrow_exception(m_current->error);
                return false;
            }
            std::unique_lock<std::mutex> g(m_lock);
            if (m_current) m_free.push_back(m_current);
            m_changed.notify_all();
            m_changed.wait(g, [&] { return !m_full.empty(); });
            m_current = m_full.front();
            m_full.pop_front();
            m_at = 0;
        }
        std::swap(record, m_current->records[m_at++]);
        return true;
    }

private:
    static constexpr size_t kBatch = 1024;
    struct Batch {
        std::vector<Record> records = std::vector<Record>(kBatch);
        size_t count = 0;
        bool last = false;
        std::exception_ptr error;
    };
    void run() {
        for (;;) {
            Batch* b = nullptr;
            {
                std::unique_lock<std::mutex> g(m_lock);
                m_changed.wait(g, [&] { return m_stop || !m_free.empty(); });
                if (m_stop) return;
                b = m_free.front();
                m_free.pop_front();
            }
            b->count = 0;
            b->last = false;
            try {
                while (b->count < kBatch && !b->last) {
                    if (m_reader.next(b->records[b->count]))
                        ++b->count;
                    else
                        b->last = true;
                }
            } catch (...) {
                b->error = std::current_exception();
            }
            const bool end = b->last || b->error;
            {
                std::lock_guard<std::mutex> g(m_lock);
                m_full.push_back(b);
            }
            m_changed.notify_all();
            if (end) return;
        }
    }

    RecordReader& m_reader;
    Batch m_pool[3];
    std::deque<Batch*> m_free, m_full;
    Batch* m_current = nullptr;
    size_t m_at = 0;
    bool m_stop = false;
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::thread m_thread;
};

bool numeric(const Value& v) { return v.kind == Value::Kind::Int || v.kind == Value::Kind::Decimal; }

// The text of `s` without the blanks at its end.
std::string_view trimmedEnd(std::string_view s) {
    while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
    return s;
}

// Whether `stored`, read back from a table of store `to` in field `field`, holds `source` as
// the copy stores it: converted exactly to the field's kind; dBASE and Paradox text cannot
// tell an empty text from a null, and dBASE drops the blanks that end a text.
bool holds(const Value& source, const Value& stored, const FieldDef& field, StoreKind to) {
    const bool localText = to != StoreKind::Mysql && ::dbconv::kindOf(field.type) == Value::Kind::Text;
    auto blank = [](const Value& v) { return v.isNull() || (v.kind == Value::Kind::Text && v.s.empty()); };
    if (source.isNull() || stored.isNull()) {
        if (source.isNull() && stored.isNull()) return true;
        return localText && blank(source) && blank(stored);
    }
    Value converted;
    const bool same = source.kind == ::dbconv::kindOf(field.type);
    if (!same && !convertValue(source, field, converted)) return false;
    const Value& expected = same ? source : converted;
    if (expected == stored) return true;
    if (localText && expected.kind == Value::Kind::Text && stored.kind == Value::Kind::Text) {
        if (to == StoreKind::Dbase && field.type == ftString) return trimmedEnd(expected.s) == stored.s;
        return blank(expected) && blank(stored);
    }
    // One number in two exact forms (an integer and a decimal): compared as decimals.
    if (numeric(expected) && numeric(stored)) {
        FieldDef asDecimal{"", ftBCD, 0, 0};
        auto decimalsOf = [](const Value& v) {
            const size_t p = v.kind == Value::Kind::Decimal ? v.s.find('.') : std::string::npos;
            return p == std::string::npos ? 0 : static_cast<int>(v.s.size() - p - 1);
        };
        asDecimal.decimals = std::max(decimalsOf(expected), decimalsOf(stored));
        Value x, y;
        return convertValue(expected, asDecimal, x) && convertValue(stored, asDecimal, y) && x == y;
    }
    return false;
}

// A value as the report quotes it: at most 60 characters.
std::string quotedValue(const Value& v) {
    if (v.isNull()) return "nul";
    std::string t = debugText(v);
    if (utf8Length(t) > 60) t = std::string(utf8Prefix(t, 60)) + "...";
    return "'" + t + "'";
}

}  // namespace

bool sameTable(const TableRef& source, const TableRef& dest) {
    const StoreKind from = kindOf(source), to = kindOf(dest);
    if (from != to) return false;
    if (from == StoreKind::Mysql)
        return source.database == dest.database && lowerAscii(source.table) == lowerAscii(dest.table);
    std::error_code ec;
    if (fs::equivalent(source.localPath(), dest.localPath(), ec)) return true;
    return localLockName(source.localPath()) == localLockName(dest.localPath());
}

int64_t copyTable(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                  const ProgressFn& progress, SourceFindings* found, int64_t* moved) {
    if (sameTable(source, dest))
        throw DbError("La destination est la table source elle-même", {.table = dest.displayName()});
    TQuery query;
    pointQuery(query, source, options);
    TTable table;
    table.setDatabaseName(dest.database);
    table.setTableName(dest.table);
    table.Options = options;
    struct Closer {
        TQuery& q;
        TTable& t;
        SourceFindings* found;
        ~Closer() {
            if (found) *found = {q.readCodePage(), q.readCodePageDetected()};
            q.Close();
            try {
                t.Close();
            } catch (...) {
            }
            t.UnlockForWrite();
        }
    } closer{query, table, found};
    table.LockForWrite();
    return copyThroughPlaceholder(query, kindOf(source), source.displayName(), table, progress, moved);
}

DryRun dryRunCopy(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                  const ProgressFn& progress) {
    DryRun result;
    TQuery query;
    pointQuery(query, source, options);
    const StoreKind to = kindOf(dest);
    TableStore& store = storeFor(dest);
    try {
        if (sameTable(source, dest))
            throw DbError("La destination est la table source elle-même", {.table = dest.displayName()});
        query.Open();
        result.found = {query.readCodePage(), query.readCodePageDetected()};
        RecordReader& reader = query.reader();
        result.fields = mapFields(reader.fields(), kindOf(source), to, store.limits(), source.displayName());
        const int64_t expected = reader.expectedCount();
        if (to != StoreKind::Mysql) {
            // The real writer into a table of the same name in a directory of our own.
            ScratchDirectory scratch;
            TTable table;
            table.setDatabaseName(scratch.path());
            table.setTableName(dest.table);
            table.Options = options;
            TBatchMove move;
            move.Source = &query;
            move.Destination = &table;
            if (progress) {
                move.ProgressEvery = 1000;
                move.OnProgress = [&](int64_t moved) { progress(moved, expected); };
            }
            try {
                result.records = move.Execute();
                table.Close();
            } catch (const DbError& e) {
                result.records = move.MovedCount();
                try {
                    table.Close();
                } catch (...) {
                }
                throw renamed(e, scratch.path(), dest.displayName());
            }
        } else {
            // What the copy converts on this side; MySQL's strict mode refuses the rest.
            Record record;
            Value scratch;
            for (;;) {
                try {
                    if (!reader.next(record)) break;
                } catch (const DbError& e) {
                    throw e.withContext({.table = source.displayName(), .record = result.records + 1});
                }
                const int64_t number = result.records + 1;
                for (size_t k = 0; k < record.size() && k < result.fields.size(); ++k) {
                    const Value& v = record[k];
                    if (!v.isNull() && v.kind != ::dbconv::kindOf(result.fields[k].type) &&
                        !convertValue(v, result.fields[k], scratch))
                        throw DbError("Value cannot be stored without loss: " + debugText(v),
                                      {.table = dest.displayName(), .field = result.fields[k].name, .record = number});
                }
                result.records = number;
                if (progress && number % 1000 == 0) progress(number, expected);
            }
        }
    } catch (const DbError& e) {
        result.failure = e;
    }
    if (query.Active()) result.found = {query.readCodePage(), query.readCodePageDetected()};
    query.Close();
    return result;
}

std::optional<std::string> verifyCopy(const TableRef& source, const TableRef& dest, const EngineOptions& options,
                                      const ProgressFn& progress) {
    const StoreKind to = kindOf(dest);
    // The destination as its own store reads it; the source read again as the copy read it.
    EngineOptions quiet = options;
    quiet.onRepair = nullptr;  // its repairs were reported by the copy
    std::unique_ptr<RecordReader> from = storeFor(source).openRead(source, quiet);
    std::unique_ptr<RecordReader> back = storeFor(dest).openRead(dest, EngineOptions{});
    const std::vector<FieldDef>& fields = back->fields();
    if (fields.size() != from->fields().size())
        return "la destination a " + std::to_string(fields.size()) + " champs, la source " +
               std::to_string(from->fields().size());
    const int64_t expected = from->expectedCount();
    // Each table read on a thread of its own, this one comparing.
    ReadAhead ahead(*from), behind(*back);
    Record a, b;
    for (int64_t number = 1;; ++number) {
        const bool more = ahead.next(a);
        const bool stored = behind.next(b);
        if (!more && !stored) return std::nullopt;
        if (more != stored)
            return "la destination a " + std::string(more ? "moins" : "plus") +
                   " d'enregistrements que la source (enregistrement " + std::to_string(number) + ")";
        for (size_t k = 0; k < fields.size(); ++k)
            if (!holds(a[k], b[k], fields[k], to))
                return "enregistrement " + std::to_string(number) + ", champ " + fields[k].name + " : source " +
                       quotedValue(a[k]) + ", destination " + quotedValue(b[k]);
        if (progress && number % 1000 == 0) progress(number, expected);
    }
}

}  // namespace dbconv
