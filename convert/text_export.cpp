// The text exports. Values 7 and 8 read the user's table through Table_dbf_entree; value 9
// first copies the MySQL table into the temporary dBASE table "temp.dbf" of the work
// directory (the placeholder sequence and the batch copy of the table copies) and exports that.
#include "convert/text_export.h"

#include <cstdio>

#include "data/codepage.h"

#include "convert/text_file.h"
#include "convert/text_writer.h"
#include "data/batch_move.h"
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

// Writes every record of the open `table` to `out`, one line each. Returns the lines written.
// How the lines are written: the encoding, the separator's bytes in it, the regional settings.
struct LineFormat {
    const TextEncoding& encoder;
    std::string sep;
    const TextLocale& locale;
};

int64_t writeRecords(TTable& table, TextFileWriter& out, const LineFormat& format, const ProgressFn& progress,
                     int64_t expected) {
    const TextEncoding& encoder = format.encoder;
    const std::string& sep = format.sep;
    const TextLocale& locale = format.locale;

    // Windows-1252, the usual case, is encoded in place by its table.
    const std::string& name = encoder.name();
    const CodePage* page = name == "WINDOWS-1252" || name == "CP1252" || name == "WINDOWS1252" || name == "MS-ANSI"
                               ? &textFileCodePage()
                               : nullptr;
    auto encode = [&](std::string_view text, std::string& to) {
        if (!page) return encoder.encode(text, to);
        const size_t at = to.size();
        to.resize(at + text.size());  // never longer than its UTF-8 form
        const long n = page->encodeInto(text, to.data() + at, text.size());
        to.resize(n < 0 ? at : at + static_cast<size_t>(n));
        return n >= 0;
    };

    const int fieldCount = table.FieldCount();
    std::string& buffer = out.buffer();
    std::string scratch;
    int64_t written = 0;
    for (table.First(); !table.Eof(); table.Next()) {
        const size_t lineStart = buffer.size();
        for (int i = 0; i < fieldCount; ++i) {
            if (i > 0) {
                if (sep.size() == 1)
                    buffer.push_back(sep[0]);
                else
                    buffer += sep;
            }
            const Value& v = table.fieldValue(i);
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
                    appendFieldText(v, locale, buffer);
                    bool ascii = true;
                    for (size_t k = at; k < buffer.size() && ascii; ++k)
                        ascii = static_cast<unsigned char>(buffer[k]) < 0x80;
                    if (!ascii) {
                        scratch.assign(buffer, at, std::string::npos);
                        buffer.resize(at);
                        text = scratch;
                        ok = encode(text, buffer);
                    }
                    break;
                }
            }
            if (!ok) {
                // The record stops the export whole: the file keeps the lines before it.
                buffer.resize(lineStart);
                throw DbError("The text file's encoding " + encoder.name() + " cannot hold " + firstUnwritable(text, encoder),
                              {.table = table.ref().displayName(), .field = table.fieldDef(i).name,
                               .record = written + 1});
            }
        }
        buffer += "\r\n";
        ++written;
        out.flushIfFull();
        if (progress && written % kProgressEvery == 0) progress(written, expected);
    }
    return written;
}

// Reads `table` (named, closed) into the file `path`: opens the table, then creates or empties
// the file, writes, closes both. Closes what it opened on every path; a failure keeps in the
// file the lines of the records before the one that failed.
int64_t exportTable(TTable& table, const std::string& path, const LineFormat& format, const ProgressFn& progress,
                    int64_t expected = -1) {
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
            try {
                w.close();
            } catch (...) {
            }
        }
    } closer{table, out};

    table.Open();
    out.open(path);
    const int64_t written = writeRecords(table, out, format, progress, expected);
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

    // 2. The alias and the quoted identifier: no part of the name is read as SQL.
    TQuery& query = objects.Query1;
    query.Close();
    query.DatabaseName = request.sourceBase;
    query.SQL = mysqlSelectAll(request.sourceTable);

    // 3. A new table object for "temp.dbf" in the work directory, owned with the others.
    objects.tables.push_back(std::make_unique<TTable>());
    TTable* temp = objects.tables.back().get();
    local_table = temp;
    temp->Close();
    temp->setDatabaseName(fixedTempDirectory());
    temp->setTableName("temp.dbf");
    temp->setTableType(ttDefault);

    int64_t moved = 0;
    {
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
        // The source is opened, and its fields checked against dBASE, before the placeholder
        // replaces the temporary table.
        query.Open();
        {
            TableStore& destStore = storeFor(temp->ref());
            mapFields(query.reader().fields(), StoreKind::Mysql, destStore.kind(), destStore.limits(),
                      sourceRef.displayName());
        }

        // 4. The placeholder structure, replacing any "temp.dbf".
        temp->FieldDefs.clear();
        temp->FieldDefs.push_back(FieldDef{.name = "BIDON", .type = ftString, .size = 10});
        temp->IndexDefs.clear();
        temp->IndexDefs.push_back(
            IndexDef{.name = "PrimaryIndex", .fields = {"BIDON"}, .options = ixPrimary | ixUnique});
        temp->CreateTable();

        // 5. The batch copy rebuilds it with the query's fields and moves every row.
        TBatchMove move;
        move.Source = &query;
        move.Destination = temp;
        move.Mode = batCopy;
        move.AbortOnProblem = true;
        move.AbortOnKeyViol = true;
        move.Transliterate = true;
        if (progress) {
            const int64_t expected = query.reader().expectedCount();
            move.ProgressEvery = kProgressEvery;
            move.OnProgress = [&progress, expected](int64_t n) { progress(n, expected); };
        }
        moved = move.Execute();
        temp->Close();
    }

    // 6-9. The temporary table is exported; the output file is touched only now.
    reader.setDatabaseName(temp->DatabaseName());
    reader.setTableName(temp->TableName());
    reader.setTableType(ttDefault);
    exportTable(reader, path, format, progress, moved);
    return moved;
}

}  // namespace dbconv
