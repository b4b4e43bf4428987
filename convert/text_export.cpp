// The text exports. Values 7 and 8 read the user's table through Table_dbf_entree; value 9
// first copies the MySQL table into the temporary dBASE table "temp.dbf" of the work
// directory (the placeholder sequence and the batch copy of the table copies) and exports that.
#include "convert/text_export.h"

#include <algorithm>
#include <condition_variable>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <exception>
#include <mutex>
#include <thread>

#include "data/codepage.h"

#include "convert/text_file.h"
#include "convert/text_writer.h"
#include "data/error.h"
#include "data/names.h"
#include "data/type_map.h"

namespace dbconv {

namespace {

// Often enough that the window can repaint every 100 ms even on slow rows.
constexpr int64_t kProgressEvery = 1000;

// The first character of UTF-8 `text` that `encoding` cannot hold, named for the message.
std::string firstUnwritable(std::string_view text, const TextEncoding& encoding) {
    std::string scratch;
    for (size_t pos = 0; pos < text.size();) {
        const size_t at = pos;
        const char32_t c = nextUtf8(text, pos);
        scratch.clear();
        if (c == 0xFFFFFFFF) return "an invalid byte sequence";
        if (!encoding.encode(text.substr(at, pos - at), scratch)) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "U+%04X", static_cast<unsigned>(c));
            return std::string("the character ") + buf + " (" + std::string(text.substr(at, pos - at)) + ")";
        }
    }
    return "a character of the value";
}

// How the lines are written: the encoding, the separator's bytes in it, the regional settings.
struct LineFormat {
    const TextEncoding& encoder;
    std::string sep;
    const TextLocale& locale;
};

// Appends the line of one record to a buffer.
class LineEncoder {
public:
    explicit LineEncoder(const LineFormat& format) : m_format(format) {
        // Windows-1252, the usual case, is encoded in place by its table.
        const std::string& name = format.encoder.name();
        if (name == "WINDOWS-1252" || name == "CP1252" || name == "WINDOWS1252" || name == "MS-ANSI")
            m_page = &textFileCodePage();
        // Regional settings whose separator and date and time formats (with the names they
        // use) are ASCII give numbers, dates and times of ASCII only: those need no look at
        // their bytes.
        const TextLocale& l = format.locale;
        auto ascii = [](const auto& names) {
            return std::all_of(names.begin(), names.end(), [](const std::string& n) { return isAsciiText(n); });
        };
        m_asciiLocale = isAsciiText(l.decimalSeparator);
        for (const auto* pieces : {&l.date, &l.time})
            for (const DateTimePiece& p : *pieces) {
                using P = DateTimePiece;
                if (p.kind == P::Literal) m_asciiLocale = m_asciiLocale && isAsciiText(p.text);
                if (p.kind == P::DayShort) m_asciiLocale = m_asciiLocale && ascii(l.dayShort);
                if (p.kind == P::DayLong) m_asciiLocale = m_asciiLocale && ascii(l.dayLong);
                if (p.kind == P::MonthShort) m_asciiLocale = m_asciiLocale && ascii(l.monthShort);
                if (p.kind == P::MonthLong) m_asciiLocale = m_asciiLocale && ascii(l.monthLong);
                if (p.kind == P::AmPm) m_asciiLocale = m_asciiLocale && isAsciiText(l.am) && isAsciiText(l.pm);
            }
    }

    // Appends the line of `record` with its CR LF. Returns -1, or the index of the field whose
    // text the encoding cannot hold (the buffer then as it was); `bad` receives that text.
    int append(const Record& record, std::string& buffer, std::string& bad) {
        const std::string& sep = m_format.sep;
        const size_t lineStart = buffer.size();
        for (size_t i = 0; i < record.size(); ++i) {
            if (i > 0) {
                if (sep.size() == 1)
                    buffer.push_back(sep[0]);
                else
                    buffer += sep;
            }
            const Value& v = record[i];
            bool ok = true;
            std::string_view text;
            switch (v.kind) {
                case Value::Kind::Null: break;
                case Value::Kind::Bytes: buffer += v.s; break;
                case Value::Kind::Text:
                    text = v.s;
                    ok = encode(text, buffer);
                    break;
                default: {
                    // Numbers, dates and times are ASCII in every encoding accepted, unless the
                    // regional settings bring other characters (a separator, a month name).
                    const size_t at = buffer.size();
                    appendFieldText(v, m_format.locale, buffer);
                    const bool ascii = m_asciiLocale || isAsciiText(std::string_view(buffer).substr(at));
                    if (!ascii) {
                        m_scratch.assign(buffer, at, std::string::npos);
                        buffer.resize(at);
                        text = m_scratch;
                        ok = encode(text, buffer);
                    }
                    break;
                }
            }
            if (!ok) {
                bad.assign(text);
                buffer.resize(lineStart);
                return static_cast<int>(i);
            }
        }
        buffer += "\r\n";
        return -1;
    }

private:
    bool encode(std::string_view text, std::string& to) const {
        if (!m_page) return m_format.encoder.encode(text, to);
        // ASCII, the most of most tables, is the same bytes in Windows-1252.
        if (isAsciiText(text)) {
            to.append(text);
            return true;
        }
        const size_t at = to.size();
        to.resize(at + text.size());  // never longer than its UTF-8 form
        const long n = m_page->encodeInto(text, to.data() + at, text.size());
        to.resize(n < 0 ? at : at + static_cast<size_t>(n));
        return n >= 0;
    }

    const LineFormat& m_format;
    const CodePage* m_page = nullptr;
    bool m_asciiLocale = false;
    std::string m_scratch;
};

// The lines are made and written on a thread of their own while the calling thread reads the
// table, so that an export takes about the time of its slower side. The records travel in a
// few batches that go round between the two threads and are reused, strings included.
class LineWriterThread {
public:
    static constexpr size_t kBatchRecords = 1024;
    // A batch goes as soon as its values hold this much, so that long memos and pictures keep
    // the memory in flight small; a value that held more gives its room back once written.
    static constexpr size_t kBatchBytes = 4 << 20;
    static constexpr size_t kKeptCapacity = 256 << 10;
    // A cache line each: the two threads work on different batches side by side.
    struct alignas(64) Batch {
        std::vector<Record> records;
        size_t count = 0;
        int64_t first = 0;  // the number of records[0] in the table, from 1
    };

    LineWriterThread(TextFileWriter& out, const LineFormat& format, std::vector<std::string> fieldNames,
                     std::string tableName)
        : m_out(out), m_format(format), m_names(std::move(fieldNames)), m_table(std::move(tableName)) {
        for (Batch& b : m_batches) m_free.push_back(&b);
        m_thread = std::thread([this] { run(); });
    }
    ~LineWriterThread() { stop(); }

    // A batch to fill, or nullptr once the writer has failed.
    Batch* freeBatch() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return !m_free.empty() || m_failure; });
        if (m_failure) return nullptr;
        Batch* b = m_free.back();
        m_free.pop_back();
        return b;
    }

    void submit(Batch* b) {
        {
            std::lock_guard lock(m_lock);
            m_full.push_back(b);
        }
        m_changed.notify_all();
    }

    // Waits until every batch submitted is written; rethrows the writer's failure. Returns the
    // lines written.
    int64_t finish() {
        stop();
        if (m_failure) std::rethrow_exception(m_failure);
        return m_written;
    }

private:
    void stop() {
        if (!m_thread.joinable()) return;
        {
            std::lock_guard lock(m_lock);
            m_ended = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }

    void run() {
        LineEncoder encoder(m_format);
        std::string& buffer = m_out.buffer();
        std::string bad;
        try {
            for (;;) {
                Batch* b = nullptr;
                {
                    std::unique_lock lock(m_lock);
                    m_changed.wait(lock, [&] { return !m_full.empty() || m_ended; });
                    if (m_full.empty()) return;
                    b = m_full.front();
                    m_full.pop_front();
                }
                for (size_t k = 0; k < b->count; ++k) {
                    const int field = encoder.append(b->records[k], buffer, bad);
                    if (field >= 0) {
                        // The record stops the export whole: the file keeps the lines before it.
                        throw DbError("The text file's encoding " + m_format.encoder.name() + " cannot hold " +
                                          firstUnwritable(bad, m_format.encoder),
                                      {.table = m_table, .field = m_names[field], .record = b->first + int64_t(k)});
                    }
                    // The first line made: the new file takes the old one's place.
                    if (++m_written == 1) m_out.commit();
                    m_out.flushIfFull();
                }
                for (size_t k = 0; k < b->count; ++k)
                    for (Value& v : b->records[k])
                        if (v.s.capacity() > kKeptCapacity) std::string().swap(v.s);
                {
                    std::lock_guard lock(m_lock);
                    m_free.push_back(b);
                }
                m_changed.notify_all();
            }
        } catch (...) {
            {
                std::lock_guard lock(m_lock);
                m_failure = std::current_exception();
            }
            m_changed.notify_all();
        }
    }

    TextFileWriter& m_out;
    const LineFormat& m_format;
    std::vector<std::string> m_names;
    std::string m_table;
    Batch m_batches[4];
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<Batch*> m_free;
    std::deque<Batch*> m_full;
    bool m_ended = false;
    std::exception_ptr m_failure;
    int64_t m_written = 0;  // the writer thread's alone until it has ended
    std::thread m_thread;
};

// What the copy into temp.dbf tells the export that reads it meanwhile (TBatchMove::OnStored):
// whether the table was made, how many of its records are in its file, whether the copy is done.
class StoredRecords {
public:
    void stored(int64_t records) {
        {
            std::lock_guard lock(m_lock);
            m_made = true;
            m_count = std::max(m_count, records);
        }
        m_changed.notify_all();
    }
    void done() {
        {
            std::lock_guard lock(m_lock);
            m_done = true;
        }
        m_changed.notify_all();
    }
    // Waits until the table is made or the copy done; whether it was made.
    bool waitMade() {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_made || m_done; });
        return m_made;
    }
    // Waits until more than `read` records are stored or the copy is done; the records stored.
    int64_t waitBeyond(int64_t read) {
        std::unique_lock lock(m_lock);
        m_changed.wait(lock, [&] { return m_count > read || m_done; });
        return m_count;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_made = false;
    bool m_done = false;
    int64_t m_count = 0;
};

// How the export of temp.dbf follows the copy that fills it.
struct Following {
    StoredRecords& stored;
    // The text fields that a UTF-8 temp.dbf holds as memos (widenForUtf8): their text is
    // written as the character field of Windows-1252 gives it, without trailing blanks.
    std::vector<bool> inMemo;
};

// Writes every record of the open `table` to `out`, one line each. Returns the lines written.
// A record that cannot be read or written stops it; the lines of the records before it stay.
int64_t writeRecords(TTable& table, TextFileWriter& out, const LineFormat& format, const ProgressFn& progress,
                     int64_t expected, const std::vector<bool>* inMemo) {
    const int fieldCount = table.FieldCount();
    std::vector<std::string> names;
    for (int i = 0; i < fieldCount; ++i) names.push_back(table.fieldDef(i).name);
    LineWriterThread writer(out, format, std::move(names), table.ref().displayName());

    LineWriterThread::Batch* batch = nullptr;
    size_t count = 0;  // records in the batch being filled
    size_t bytes = 0;  // in their strings
    int64_t read = 0;
    auto submit = [&] {
        batch->count = count;
        writer.submit(batch);
        batch = nullptr;
    };
    try {
        for (table.First(); !table.Eof(); table.Next()) {
            if (!batch) {
                batch = writer.freeBatch();
                if (!batch) break;  // the writer failed: finish() tells why
                count = 0;
                bytes = 0;
                batch->first = read + 1;
                if (batch->records.size() < LineWriterThread::kBatchRecords)
                    batch->records.resize(LineWriterThread::kBatchRecords);
            }
            Record& r = batch->records[count++];
            // The record read goes into the batch whole, the slot's earlier record becoming
            // the storage the next one is read into.
            table.takeRecord(r);
            for (int i = 0; i < fieldCount; ++i) {
                if (inMemo && static_cast<size_t>(i) < inMemo->size() && (*inMemo)[i] && r[i].kind == Value::Kind::Text)
                    while (!r[i].s.empty() && (r[i].s.back() == ' ' || r[i].s.back() == '\0')) r[i].s.pop_back();
                // Only a value that holds text counts: a reused slot keeps an earlier string.
                if (r[i].kind == Value::Kind::Text || r[i].kind == Value::Kind::Decimal || r[i].kind == Value::Kind::Bytes)
                    bytes += r[i].s.size();
            }
            ++read;
            if (count == LineWriterThread::kBatchRecords || bytes >= LineWriterThread::kBatchBytes) submit();
            if (progress && read % kProgressEvery == 0) progress(read, expected);
        }
    } catch (...) {
        // The records read before the one that failed are written; an earlier failure of the
        // writer is the one reported.
        if (batch && count) submit();
        writer.finish();
        throw;
    }
    if (batch && count) submit();
    return writer.finish();
}

// The files of `table` in its directory: every one named like its file up to the extension,
// whatever the case (memo, primary and secondary indexes ...), but the output `path` itself
// when it stands among them (clients.txt beside clients.dbf).
std::vector<std::string> tableFiles(const TTable& table, const std::string& path) {
    namespace fs = std::filesystem;
    auto stem = [](std::string_view name) {
        std::string s(name.substr(0, name.rfind('.')));
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    std::error_code ec;
    auto entry = [&ec](const fs::path& p) { return fs::weakly_canonical(p.parent_path(), ec) / p.filename(); };
    const fs::path output = entry(fs::absolute(path, ec));
    const std::string want = stem(table.TableName());
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(table.DatabaseName(), ec))
        if (stem(e.path().filename().string()) == want && entry(fs::absolute(e.path(), ec)) != output)
            files.push_back(e.path().string());
    return files;
}

// Reads `table` (named, closed) into the file `path`: opens the table, then opens the file,
// writes, closes both. Closes what it opened on every path. A failure before the first line is
// made leaves an existing file exactly as it was; a later one keeps in the file the lines of
// the records before the one that failed.
int64_t exportTable(TTable& table, const std::string& path, const LineFormat& format, const ProgressFn& progress,
                    int64_t expected = -1, Following* following = nullptr) {
    TextFileWriter out;
    struct Closer {
        TTable& t;
        TextFileWriter& w;
        bool done = false;
        ~Closer() {
            if (done) return;
            try {
                t.Close();
            } catch (...) {
            }
            w.closeAfterFailure();
        }
    } closer{table, out};

    if (following)
        table.OpenFollowing([&stored = following->stored](int64_t read) { return stored.waitBeyond(read); });
    else
        table.Open();
    out.open(path, tableFiles(table, path));
    const int64_t written =
        writeRecords(table, out, format, progress, expected, following ? &following->inMemo : nullptr);
    closer.done = true;
    try {
        table.Close();
    } catch (...) {
        try {
            out.close();
        } catch (...) {
        }
        throw;
    }
    out.close();
    return written;
}

void checkStore(const TTable& table, StoreKind want) {
    if (storeKindFor(table.DatabaseName(), table.TableName()) != want)
        throw DbError(std::string("The source is not a ") + storeKindName(want) + " table",
                      {.table = table.ref().displayName()});
}

}  // namespace

int64_t runTextExport(ConversionKind kind, const TextExportRequest& request, TextExportObjects& objects,
                      const ProgressFn& progress, const TextExportOptions& options) {
    const std::string path = expandHome(request.outputFile);
    // An encoding or a separator the file cannot take fails the run before anything is read,
    // copied or emptied.
    const TextEncoding encoder(options.encoding);
    LineFormat format{encoder, {}, options.locale ? *options.locale : systemTextLocale()};
    if (!encoder.encode(request.separator, format.sep))
        throw DbError("The separator " + request.separator + " cannot be written in the encoding " + encoder.name());
    TTable& reader = objects.Table_dbf_entree;
    reader.Close();
    reader.Options = options.engine;

    if (kind == DbToTxt || kind == DbfToTxt) {
        const bool dbase = kind == DbfToTxt;
        const std::string base = expandHome(request.sourceBase);
        reader.setDatabaseName(base);
        // The file the dialog found: the typed name, or the one differing from it only in case.
        reader.setTableName(resolveFileCase(base, localFileName(request.sourceTable, dbase ? ".dbf" : ".db")));
        reader.setTableType(ttDefault);
        checkStore(reader, dbase ? StoreKind::Dbase : StoreKind::Paradox);
        return exportTable(reader, path, format, progress);
    }
    if (kind != MysqlToTxt) throw DbError("Not a text export conversion: " + std::to_string(static_cast<int>(kind)));

    // The alias and the quoted identifier: no part of the name is read as SQL.
    TQuery& query = objects.Query1;
    query.Close();
    query.Options = options.engine;
    query.DatabaseName = request.sourceBase;
    query.SQL = mysqlSelectAll(request.sourceTable);

    // A new table object for "temp.dbf" in the work directory, owned with the others.
    objects.tables.push_back(std::make_unique<TTable>());
    TTable* temp = objects.tables.back().get();
    local_table = temp;
    temp->Close();
    temp->setDatabaseName(fixedTempDirectory());
    temp->setTableName("temp.dbf");
    temp->setTableType(ttDefault);

    // No other run replaces temp.dbf from here until this one has exported it; a second one fails
    // at once, before it reads or replaces anything.
    struct Unlock {
        TTable& t;
        ~Unlock() { t.UnlockForWrite(); }
    } unlock{*temp};
    temp->LockForWrite();

    // The temporary table is exported as the copy fills it, on a thread of its own: the
    // output file is touched only once the copy has made the table, and takes the lines of the
    // records the copy stored, those before a record that failed.
    reader.setDatabaseName(temp->DatabaseName());
    reader.setTableName(temp->TableName());
    reader.setTableType(ttDefault);
    StoredRecords stored;
    Following following{stored, {}};
    CopyHooks hooks;
    hooks.onStored = [&stored](int64_t records) { stored.stored(records); };
    // A text encoding that Windows-1252 does not hold whole: temp.dbf is UTF-8.
    if (!encoder.heldByWindows1252()) {
        hooks.shapeDestination = [&following](std::vector<FieldDef>& fields, int& codePage) {
            codePage = kWideTempCodePage;
            widenForUtf8(fields, following.inMemo);
        };
    }
    int64_t written = -1;
    std::exception_ptr exportFailure;
    std::thread exporter([&] {
        try {
            if (stored.waitMade()) written = exportTable(reader, path, format, {}, -1, &following);
        } catch (...) {
            exportFailure = std::current_exception();
        }
    });
    struct Joiner {
        StoredRecords& stored;
        std::thread& thread;
        ~Joiner() {
            stored.done();
            if (thread.joinable()) thread.join();
        }
    } joiner{stored, exporter};

    int64_t moved = 0;
    std::exception_ptr copyFailure;
    try {
        struct Closer {
            TQuery& q;
            TTable& t;
            ~Closer() {
                q.Close();
                try {
                    t.Close();
                } catch (...) {
                }
            }
        } closer{query, *temp};

        const TableRef sourceRef = query.resolve();
        if (storeKindFor(sourceRef.database, sourceRef.table) != StoreKind::Mysql)
            throw DbError("The source is not a MySQL table", {.table = sourceRef.displayName()});
        // The placeholder sequence and the batch copy of the table copies: the source is
        // opened, and its fields checked against dBASE, before the placeholder replaces the
        // temporary table; the count is the records moved.
        moved = copyThroughPlaceholder(query, StoreKind::Mysql, sourceRef.displayName(), *temp, progress, nullptr, hooks);
    } catch (...) {
        copyFailure = std::current_exception();
    }
    stored.done();
    exporter.join();
    // The file's failure tells what the file holds; else the copy's tells it.
    if (exportFailure) std::rethrow_exception(exportFailure);
    if (copyFailure) std::rethrow_exception(copyFailure);
    if (written != moved)
        throw DbError("Le fichier texte a reçu " + std::to_string(written) + " lignes pour " + std::to_string(moved) +
                          " enregistrements copiés",
                      {.table = temp->ref().displayName(), .detail = "Fichier : " + path});
    return moved;
}

}  // namespace dbconv
