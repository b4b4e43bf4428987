// The three text imports. The first line of the file gives the default field widths and is
// also the first record; every later line is one more record, appended and posted as it is
// read, with one line in memory. TxtToMysql fills the temporary dBASE table "Temp.dbf" in the
// work directory first and then moves it into MySQL with the batch copy of the table copies.
#include "convert/text_import.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

#include "data/batch_move.h"
#include "data/codepage.h"
#include "data/error.h"
#include "data/names.h"
#include "data/type_map.h"

namespace dbconv {

namespace {

std::string lowerAscii(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The temporary table of TxtToMysql, in the work directory.
constexpr const char* kTempTable = "Temp.dbf";

}  // namespace

std::string textFilePath(const std::string& typedName) {
    const std::string path = expandHome(typedName);
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return resolveFileCase(".", path);
    const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
    return localTablePath(dir, resolveFileCase(dir, path.substr(slash + 1)));
}

int widthOfText(const std::string& text) {
    auto refuse = [&]() { return DbError("'" + text + "' is not a valid integer value"); };
    size_t k = 0;
    while (k < text.size() && (text[k] == ' ' || text[k] == '\t')) ++k;
    bool negative = false;
    if (k < text.size() && (text[k] == '+' || text[k] == '-')) negative = text[k++] == '-';
    if (k == text.size()) throw refuse();
    long long value = 0;
    for (; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') throw refuse();
        value = value * 10 + (text[k] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) throw refuse();
    }
    if (negative) value = -value;
    if (value > INT_MAX || value < INT_MIN) throw refuse();
    return static_cast<int>(value);
}

TextImport::TextImport(ConversionKind kind, TextImportRequest request, std::string encoding)
    : m_kind(kind), m_request(std::move(request)), m_encoding(encoding) {
    if (kind != TxtToMysql && kind != TxtToDbf && kind != TxtToDb)
        throw DbError("Not a text import conversion: " + std::to_string(static_cast<int>(kind)));
}

TextImport::~TextImport() = default;

void TextImport::close() { m_reader.close(); }

bool TextImport::nextLine() {
    if (!m_reader.readLine(m_bytes)) return false;
    const int64_t line = m_reader.lineNumber();
    // A UTF-8 file written with its signature (as Windows editors do): the signature is not
    // part of the first value.
    if (line == 1 && !m_encoding.byteOrderMark().empty() && m_bytes.starts_with(m_encoding.byteOrderMark()))
        m_bytes.erase(0, m_encoding.byteOrderMark().size());
    // A line of ASCII only is split as read, in every encoding that reads ASCII as it is.
    const bool ascii = m_encoding.readsAsciiAsIs() && isAsciiText(m_bytes);
    if (!ascii) {
        m_text.clear();
        if (!m_encoding.decode(m_bytes, m_text))
            throw DbError("The line is not valid " + m_encoding.name() + " text",
                          {.detail = "File: " + m_path + "\nLine: " + std::to_string(line)});
    }
    SplitLine(ascii ? m_bytes : m_text, m_request.separator, m_fields, m_count);
    // Nothing is stored past the last slot, and no value is left out without a word.
    if (m_count > kLineFieldSlots)
        throw DbError("Line " + std::to_string(line) + " holds " + std::to_string(m_count) +
                          " values; a line may hold at most " + std::to_string(kLineFieldSlots),
                      {.detail = "File: " + m_path});
    return true;
}

std::vector<int> TextImport::readFirstLine() {
    m_path = textFilePath(m_request.fileName);
    m_reader.open(m_path);
    m_haveFirst = nextLine();
    std::vector<int> widths;
    if (!m_haveFirst) m_count = 0;
    for (int i = 0; i < m_count; ++i) widths.push_back(static_cast<int>(utf8Length(m_fields[i])));
    return widths;
}

int64_t TextImport::run(const std::vector<TextFieldEntry>& entries, EngineObjects& objects,
                        const ProgressFn& progress) {
    if (!m_reader.isOpen()) throw DbError("The text file is not open", {.detail = "File: " + m_path});
    if (entries.empty()) throw DbError("A table needs at least one field");

    // The structure, checked before anything is created or replaced: each width a whole
    // number, each name given and not repeated.
    std::vector<FieldDef> defs;
    std::vector<int> widths;
    m_names.clear();
    for (size_t row = 0; row < entries.size(); ++row) {
        const int width = widthOfText(entries[row].width);
        const std::string& name = entries[row].name;
        if (name.empty())
            throw DbError("Field name missing", {.detail = "Row " + std::to_string(row + 1) + " of the field definitions"});
        for (const std::string& earlier : m_names)
            if (lowerAscii(earlier) == lowerAscii(name)) throw DbError("Duplicate field name", {.field = name});
        defs.push_back(FieldDef{.name = name, .type = ftString, .size = width, .required = false});
        widths.push_back(width);
        m_names.push_back(name);
    }
    m_cut.assign(defs.size(), 0);

    // The table that receives the lines, owned with the others until the program ends.
    objects.tables.push_back(std::make_unique<TTable>());
    TTable& table = *objects.tables.back();
    table.Close();
    if (m_kind == TxtToMysql) {
        table.setDatabaseName(fixedTempDirectory());
        table.setTableName(kTempTable);
    } else {
        const std::string base = expandHome(m_request.destBase);
        table.setDatabaseName(base);
        // An existing table whose name differs only in case is the one the dialog asked about.
        table.setTableName(
            resolveFileCase(base, localFileName(m_request.destTable, m_kind == TxtToDbf ? ".dbf" : ".db")));
    }
    table.setTableType(ttDefault);
    table.Options = m_request.options;
    const StoreKind want = m_kind == TxtToDb ? StoreKind::Paradox : StoreKind::Dbase;
    if (storeKindFor(table.DatabaseName(), table.TableName()) != want)
        throw DbError(std::string("The destination is not a ") + storeKindName(want) + " table",
                      {.table = table.ref().displayName()});

    // Temp.dbf carries every character of the file: in Windows-1252 when that holds them all
    // (the window's files), else in UTF-8, declared by its .cpg, with room for four bytes a
    // character (a memo beyond the longest character field). The values are cut to their
    // widths here, and MySQL gets the fields as defined.
    const bool wide = m_kind == TxtToMysql && !m_encoding.heldByWindows1252();
    std::vector<bool> inMemo(defs.size(), false);
    table.FieldDefs = defs;
    if (wide) {
        table.CodePage = kWideTempCodePage;
        widenForUtf8(table.FieldDefs, inMemo);
    }
    // The index on the first field: the primary key of the Paradox table, which refuses a
    // repeated first value.
    table.IndexDefs.clear();
    table.IndexDefs.push_back(IndexDef{.name = "PrimaryIndex",
                                       .fields = {entries[0].name},
                                       .options = static_cast<uint8_t>(m_kind == TxtToDb ? ixPrimary : 0)});

    // A line of more values than the table has fields stops the run at that line. The first
    // line is in hand already: refused so, it leaves the earlier table as it was.
    const int fieldCount = static_cast<int>(defs.size());
    const auto moreValuesThanFields = [&](int64_t line) {
        return DbError("Line " + std::to_string(line) + " holds " + std::to_string(m_count) + " values, more than the " +
                           std::to_string(fieldCount) + " fields of the table",
                       {.table = table.ref().displayName(), .record = line, .detail = "File: " + m_path});
    };
    if (m_haveFirst && m_count > fieldCount) throw moreValuesThanFields(1);

    // No other run writes this table until this one ends (TxtToMysql: until the batch copy has
    // moved it into MySQL): a second one fails here, before it replaces anything.
    struct Unlock {
        TTable& table;
        ~Unlock() { table.UnlockForWrite(); }
    } unlock{table};
    table.LockForWrite();

    // TxtToMysql: the MySQL table is held as well, and the server asked whether it takes the
    // table (its writes, a primary key it requires), before a line goes into the temporary
    // table.
    std::unique_ptr<TableLock> mysqlLock;
    if (m_kind == TxtToMysql) {
        const TableRef dest{m_request.destBase, m_request.destTable};
        TableStore& store = storeFor(dest);
        mysqlLock = store.lockForWrite(dest);
        primaryKeyFor(m_request.options.primaryKey, defs, defs, 0, store, dest);
    }

    // 11.
    table.CreateTable();

    // Every line, the first included.
    int64_t lines = 0;
    try {
        for (bool have = m_haveFirst; have; have = nextLine()) {
            ++lines;
            if (m_count > fieldCount) throw moreValuesThanFields(lines);
            table.Append();
            uint32_t cut = 0;  // the fields of this record whose value the engine cuts
            for (int i = 0; i < m_count; ++i) {
                const std::string& value = m_fields[i];
                if (value.size() > static_cast<size_t>(widths[i]) && utf8Length(value) > static_cast<size_t>(widths[i]))
                    cut |= 1u << i;
                if (!wide) {
                    table.setFieldText(i, value);
                    continue;
                }
                // What a character field of the width keeps: its characters, no trailing blank.
                std::string_view kept = utf8Prefix(value, static_cast<size_t>(std::max(widths[i], 0)));
                if (inMemo[i])
                    while (!kept.empty() && (kept.back() == ' ' || kept.back() == '\0')) kept.remove_suffix(1);
                table.setFieldText(i, kept);
            }
            table.Post();
            // Counted once the record is stored, so that the command line can say what the
            // cut did to the table.
            for (int i = 0; cut; ++i, cut >>= 1) m_cut[i] += cut & 1;
            if (progress && lines % 1000 == 0) progress(lines, -1);
        }
    } catch (...) {
        // The text file and the table are closed on every path. Finishing the table may
        // fail in its own right, and then its failure is the one that tells what it holds:
        // a keyed table whose keys went to disk finds a repeated key only now, and keeps
        // the records before that one, an earlier line than the failure of this loop.
        close();
        table.Close();
        throw;
    }

    // 14.
    close();
    table.Close();

    if (m_kind != TxtToMysql) return lines;

    // The temporary table, complete and closed, goes into MySQL as a table copy does it:
    // Query1 on the local engine (set on every run), the placeholder table replacing any of
    // that name, one batch copy.
    const TableCopyRequest copy{fixedTempDirectory(), kTempTable, m_request.destBase, m_request.destTable,
                                m_request.options};
    CopyHooks hooks;
    if (wide) {
        // The MySQL fields of the defined widths, as from a Windows-1252 Temp.dbf: the values
        // were cut to them.
        hooks.shapeDestination = [&defs](std::vector<FieldDef>& fields, int&) {
            const TableStore& mysql = storeOf(StoreKind::Mysql);
            for (size_t k = 0; k < fields.size() && k < defs.size(); ++k) {
                const std::optional<FieldDef> f = mapFieldType(defs[k], StoreKind::Dbase, StoreKind::Mysql, mysql.limits());
                if (!f) continue;
                fields[k].type = f->type;
                fields[k].size = f->size;
                fields[k].decimals = f->decimals;
            }
        };
    }
    return runTableCopy(DbfToMysql, copy, objects, progress, std::move(mysqlLock), hooks);
}

}  // namespace dbconv
