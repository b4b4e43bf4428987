// The dBASE store: .dbf tables with their .dbt/.fpt memo files. The parts live beside this
// file: layout (header, descriptors, stored forms), values (number/date codecs), memo_file,
// reader, writer, create, code_pages.
#include "data/dbf_store.h"

#include <filesystem>

#include "data/error.h"

#include "data/dbase/code_pages.h"
#include "data/dbase/create.h"
#include "data/dbase/reader.h"
#include "data/dbase/writer.h"

namespace dbconv {
namespace {

namespace fs = std::filesystem;

// Turns the table operations of TableStore into calls on the dbase functions, giving each the path
// that table.localPath() yields. The object keeps nothing about open tables: its one member holds
// the limits set in the constructor, so calls need no order among themselves. Creating and staging
// first settle the new table's code page in codePageFor, while reading leaves that choice to the
// reader. The functions after the class hand out its one instance, or reach the same reader and
// creator with a code page the caller has chosen.
class DbfStore final : public TableStore {
public:
    DbfStore() {
        m_limits.maxFieldNameLength = 10;
        m_limits.maxFields = 255;
        m_limits.maxStringSize = 254;
        m_limits.namesCaseInsensitive = true;
        m_limits.nameCharacters = "_";
        // ftTime and ftDateTime are here because the writer can store them as text in C fields;
        // ftBytes and ftVarBytes values go to B memos, checked against the declared size.
        m_limits.creatableTypes = {ftString, ftSmallint, ftInteger,  ftWord,        ftLargeint, ftAutoInc,
                                   ftFloat,  ftCurrency, ftBCD,      ftDate,        ftTime,     ftDateTime,
                                   ftBoolean, ftMemo,    ftFmtMemo,  ftBlob,        ftGraphic,  ftParadoxOle,
                                   ftDBaseOle, ftTypedBinary, ftBytes, ftVarBytes};
    }
    StoreKind kind() const override { return StoreKind::Dbase; }
    const StoreLimits& limits() const override { return m_limits; }
    bool exists(const TableRef& table) override {
        // With the error code overload a failed lookup yields false instead of an exception, as
        // does a directory of that name.
        std::error_code ec;
        return fs::is_regular_file(table.localPath(), ec);
    }
    using TableStore::create;
    using TableStore::openRead;

    std::unique_ptr<RecordReader> openRead(const TableRef& table, const EngineOptions& options) override {
        return dbase::openReader(table.localPath(), std::nullopt, options);
    }
    void create(const TableRef& table, const TableSchema& schema, const EngineOptions& options) override {
        // The code page is worked out before createTable is entered, so a refused name throws
        // before it runs.
        dbase::createTable(table.localPath(), schema, codePageFor(table, schema, options));
    }
    std::unique_ptr<StagedTable> stage(const TableRef& table, const TableSchema& schema,
                                       const EngineOptions& options) override {
        return dbase::stageTable(table.localPath(), schema, codePageFor(table, schema, options));
    }
    std::unique_ptr<RecordWriter> openAppend(const TableRef& table) override {
        return dbase::openWriter(table.localPath());
    }

private:
    // The code page of a new table: the one asked for on the command line (refused by name
    // when a dBASE table cannot declare it), else the source's where a dBASE table can
    // declare it, else Windows-1252.
    static int codePageFor(const TableRef& table, const TableSchema& schema, const EngineOptions& options) {
        int codePage = 1252;
        if (const std::string& asked = options.destEncoding; !asked.empty()) {
            // Zero means the name is unknown.
            codePage = codePageOfName(asked);
            if (!codePage) throw DbError("Unknown code page name: " + asked, {.table = table.localPath()});
            if (!dbase::declarable(codePage))
                throw DbError("Code page " + asked + " cannot be declared in a dBASE table", {.table = table.localPath()});
        } else if (schema.codePage && dbase::declarable(schema.codePage)) {
            codePage = schema.codePage;
        }
        return codePage;
    }
    std::unique_ptr<RecordReader> openFollowing(const TableRef& table,
                                                std::function<int64_t(int64_t)> stored) override {
        return dbase::openFollowingReader(table.localPath(), std::move(stored));
    }

    StoreLimits m_limits;
};

}  // namespace

TableStore& dbfStore() {
    // Built on the first call and shared by all callers, who do not own it.
    static DbfStore store;
    return store;
}

// The page always counts as given, even 0, so options.sourceEncoding is not consulted.
std::unique_ptr<RecordReader> openDbfRead(const TableRef& table, int codePage, const EngineOptions& options) {
    return dbase::openReader(table.localPath(), codePage, options);
}

// Bypasses codePageFor: neither options.destEncoding nor the 1252 fallback applies.
void createDbfTable(const TableRef& table, const TableSchema& schema, int codePage) {
    dbase::createTable(table.localPath(), schema, codePage);
}

}  // namespace dbconv
