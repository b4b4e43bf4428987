// The Paradox store: our own reader and writer of .DB tables with their .PX primary index
// and .MB blob file.
//
// Reading describes the stored types as follows (every value the field can hold survives):
//   A n -> ftString(n)   S -> ftSmallint   I -> ftInteger   + -> ftAutoInc   N -> ftFloat
//   $ -> ftCurrency      # d -> ftBCD(32, d) D -> ftDate     T -> ftTime      @ -> ftDateTime
//   L -> ftBoolean       M -> ftMemo         B -> ftBlob     F -> ftFmtMemo   O -> ftParadoxOle
//   G -> ftGraphic       Y n -> ftBytes(n)
// G and O data in the .MB start with an 8-byte prefix (01 00 00 01/02 + payload length); the
// value delivered is the payload after it.
//
// Creating a table picks these forms (the type read back is in the last column):
//   ftString(1..255)         A n                       ftString(n)
//   ftSmallint, ftWord       I  (S cannot hold -32768)  ftInteger
//   ftInteger                I  (-2147483648 is the blank and is refused per value)  ftInteger
//   ftAutoInc                +  (a null gets the next number)                        ftAutoInc
//   ftFloat                  N                          ftFloat
//   ftCurrency               $                          ftCurrency
//   ftBCD(p <= 32, d)        # d                        ftBCD(32, d)
//   ftDate                   D  (0100-01-01 .. 9999-12-31)                           ftDate
//   ftTime                   T  (milliseconds; finer values are refused)             ftTime
//   ftDateTime               @  (milliseconds; finer values are refused)             ftDateTime
//   ftBoolean                L                          ftBoolean
//   ftMemo                   M, 10-byte leader          ftMemo
//   ftBlob, ftFmtMemo, ftGraphic, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftBytes, ftVarBytes
//                            B, no leader               ftBlob
// ftLargeint has no Paradox form that keeps every 64-bit value as an integer, so it is not
// creatable. Paradox cannot tell an empty text or blob from a null: both read back as null.
//
// New tables are written as version 7.x files in the code page asked for on the command line,
// else the source's where a header can state it, else 1252; with 16 KB blocks (32 KB when a
// record needs it), so that a table can hold tens of millions of records within the
// 65,535-block limit.
#include "data/paradox/store.h"

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "data/codepage.h"
#include "data/engine_options.h"
#include "data/error.h"
#include "data/local_stage.h"
#include "data/paradox/blob.h"
#include "data/paradox/companions.h"
#include "data/paradox/file.h"
#include "data/paradox/layout.h"
#include "data/paradox/primary_index.h"
#include "data/paradox/reader.h"
#include "data/paradox/values.h"
#include "data/paradox/writer.h"

namespace dbconv {

using namespace paradox;
namespace fs = std::filesystem;

namespace {

constexpr int kMemoLeader = 10;
constexpr int kMaxNameLength = 25;
constexpr int kMaxKeyFields = 16;


// The table's file, as TableRef::localPath() gives it; computed here so that the reader does
// not pull the other stores (and their libraries) into programs that need only this one.
std::string pathOf(const TableRef& t) { return t.database.empty() ? t.table : localTablePath(t.database, t.table); }

class ParadoxStore final : public TableStore {
public:
    ParadoxStore() {
        m_limits.maxFieldNameLength = kMaxNameLength;
        m_limits.maxFields = 255;
        m_limits.maxStringSize = 255;
        m_limits.namesCaseInsensitive = true;
        m_limits.creatableTypes = {ftString, ftSmallint, ftInteger, ftWord,    ftAutoInc,    ftFloat,
                                   ftCurrency, ftBCD,    ftDate,    ftTime,    ftDateTime,   ftBoolean,
                                   ftMemo,   ftFmtMemo,  ftBlob,    ftGraphic, ftParadoxOle, ftDBaseOle,
                                   ftTypedBinary, ftBytes, ftVarBytes};
    }

    StoreKind kind() const override { return StoreKind::Paradox; }
    const StoreLimits& limits() const override { return m_limits; }

    bool exists(const TableRef& table) override {
        std::error_code ec;
        return fs::is_regular_file(pathOf(table), ec);
    }

    using TableStore::create;
    using TableStore::openRead;

    std::unique_ptr<RecordReader> openRead(const TableRef& table, const EngineOptions& options) override {
        const std::string path = pathOf(table);
        checkTableFile(path);
        return openReader(path, options);
    }

    std::unique_ptr<RecordWriter> openAppend(const TableRef& table) override {
        const std::string path = pathOf(table);
        checkTableFile(path);
        return openWriter(path);
    }

    void create(const TableRef& table, const TableSchema& schema, const EngineOptions& options) override {
        stage(table, schema, options)->commit();
    }

    std::unique_ptr<StagedTable> stage(const TableRef& table, const TableSchema& schema,
                                       const EngineOptions& options) override {
        const std::string path = pathOf(table);
        if (const char* kind = fileKind(path); kind && std::strcmp(kind, "a regular file") != 0)
            throw notRegular(path, kind);
        const int codePage = codePageFor(schema, path, options);
        const CodePage& cp = CodePage::byNumber(codePage);
        if (schema.fields.empty()) throw DbError("A table needs at least one field", {.table = path});
        if (schema.fields.size() > 255) throw DbError("Too many fields for a Paradox table (255 at most)", {.table = path});

        std::vector<Field> fields;
        std::vector<std::string> names;
        for (const FieldDef& d : schema.fields) {
            auto fail = [&](const std::string& m) { return DbError(m, {.table = path, .field = d.name}); };
            std::string enc;
            if (d.name.empty()) throw fail("Field name missing");
            if (!cp.encode(d.name, enc) || enc.find('\0') != std::string::npos)
                throw fail("Invalid field name: a character has no place in code page " + std::to_string(codePage));
            if (enc.size() > size_t(kMaxNameLength)) throw fail("Field name longer than 25 characters");
            if (enc[0] == ' ') throw fail("Field name begins with a blank");
            for (const std::string& other : names)
                if (lowerAscii(other) == lowerAscii(enc)) throw fail("Duplicate field name");
            names.push_back(enc);
            Field f;
            f.name = d.name;
            formOf(d, f, fail);
            fields.push_back(f);
        }
        int recordSize = 0;
        for (Field& f : fields) {
            f.offset = recordSize;
            recordSize += f.bytes;
        }

        // The primary index: its fields must be the first fields of the record.
        int keyFields = 0;
        bool alphaKey = false;
        for (const IndexDef& ix : schema.indexes) {
            if (!(ix.options & ixPrimary)) continue;  // secondary indexes are not kept
            if (ix.fields.empty() || ix.fields.size() > size_t(kMaxKeyFields))
                throw DbError("Invalid primary index " + ix.name, {.table = path});
            for (size_t k = 0; k < ix.fields.size(); ++k) {
                if (k >= fields.size() || findField(schema.fields, ix.fields[k]) != int(k))
                    throw DbError("The fields of a Paradox primary index must be the first fields of the table",
                                  {.table = path, .field = ix.fields[k]});
                if (isBlob(fields[k].code)) throw DbError("A blob field cannot be a key", {.table = path, .field = ix.fields[k]});
                alphaKey = alphaKey || fields[k].code == kAlpha;
            }
            keyFields = int(ix.fields.size());
        }

        // 16 KB blocks, or 32 KB when fewer than 3 records fit.
        uint8_t blockCode = 16;
        if ((16384 - kBlockHeader) / size_t(recordSize) < 3) blockCode = 32;
        if (size_t(recordSize) > 32768 - kBlockHeader)
            throw DbError("Record too large for a Paradox table", {.table = path});
        // Keyed tables with a text key keep their records in byte order of the stored text,
        // which is what the 'ascii' sort order means; we hold no collation tables of the
        // dictionary orders (unverified against Paradox itself). Other tables name the ANSI
        // international driver of code page 1252.
        // Tables in another code page name the 'ascii' order (byte order), as the DOS tables
        // of the corpus do.
        const bool ascii = (keyFields && alphaKey) || codePage != 1252;
        const uint8_t sortOrder = ascii ? 0x00 : 0x62;
        const std::string sortName = ascii ? "ascii" : "ANSIINTL";
        const std::string fileName = fs::path(path).filename().string();
        std::vector<uint8_t> header =
            buildHeader(fields, names, keyFields, blockCode, sortOrder, sortName, fileName, codePage);

        bool blobs = false;
        for (const Field& f : fields) blobs = blobs || isBlob(f.code);

        // Every file is written in a staging directory beside the table and put in place of
        // the old table's only by commit(), so that a failure before then (a full disk, a
        // first record refused) leaves the old table and its companions exactly as they were.
        // Every file takes the mode of the table replaced.
        const std::string tableName = fs::path(path).filename().string();
        const std::string mbName = fs::path(companionName(path, ".MB")).filename().string();
        const std::string pxName = fs::path(companionName(path, ".PX")).filename().string();
        auto stage = std::make_unique<LocalStage>(path);
        auto create = [&](const std::string& name) {
            try {
                return File::createNew(stage->staged(name), stage->mode());
            } catch (const DbError& e) {
                throw stage->translate(e);
            }
        };
        std::vector<std::string> files{tableName};
        try {
            {
                File f = create(tableName);
                f.writeAt(0, header.data(), header.size());
                f.sync();
            }
            if (blobs) {
                File f = create(mbName);
                const auto block = BlobWriter::headerBlock();
                f.writeAt(0, block.data(), block.size());
                f.sync();
                files.push_back(mbName);
            }
            if (keyFields) {
                Header h = parseHeader(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
                                       header.size());
                File f = create(pxName);
                writePrimaryIndex(f, pxName, h, header.data(), {});
                f.sync();
                files.push_back(pxName);
            }
        } catch (const DbError& e) {
            throw stage->translate(e);
        }
        return std::make_unique<LocalStagedTable>(std::move(stage), std::move(files), &paradox::openWriter,
                                                  &removeOldCompanions);
    }

private:
    static void removeOldCompanions(const std::string& path, const std::vector<std::string>& kept) {
        removeCompanions(path, kept);
    }

    // The code page of a new table: the one asked for on the command line (refused by name
    // when a Paradox header cannot state it), else the source's where it can, else 1252.
    static int codePageFor(const TableSchema& schema, const std::string& path, const EngineOptions& options) {
        if (const std::string& asked = options.destEncoding; !asked.empty()) {
            const int n = codePageOfName(asked);
            if (!n) throw DbError("Unknown code page name: " + asked, {.table = path});
            if (!declarableCodePage(n))
                throw DbError("Code page " + asked + " cannot be declared in a Paradox table", {.table = path});
            return n;
        }
        return schema.codePage && declarableCodePage(schema.codePage) ? schema.codePage : kWriteCodePage;
    }

    // A table to read or append to: a regular file, else an error saying what is there.
    static void checkTableFile(const std::string& path) {
        const char* kind = fileKind(path);
        if (!kind) throw DbError("Table does not exist", {.table = path});
        if (std::strcmp(kind, "a regular file") != 0) throw notRegular(path, kind);
    }

    template <class Fail>
    static void formOf(const FieldDef& d, Field& f, Fail fail) {
        auto set = [&](uint8_t code, int sizeByte, int bytes) {
            f.code = code;
            f.sizeByte = uint8_t(sizeByte);
            f.bytes = bytes;
        };
        switch (d.type) {
            case ftString:
                if (d.size < 1 || d.size > 255) throw fail("Invalid field size " + std::to_string(d.size) + " (1 to 255)");
                return set(kAlpha, d.size, d.size);
            case ftSmallint:
            case ftWord:
            case ftInteger: return set(kLong, 4, 4);
            case ftAutoInc: return set(kAutoInc, 4, 4);
            case ftFloat: return set(kNumber, 8, 8);
            case ftCurrency: return set(kMoney, 8, 8);
            case ftBCD:
                if (d.size > kBcdDigits || d.decimals < 0 || d.decimals > kBcdDigits || d.decimals > std::max(d.size, 0))
                    throw fail("BCD field of " + std::to_string(d.size) + " digits does not fit Paradox's 32");
                return set(kBcd, d.decimals, kBcdBytes);
            case ftDate: return set(kDate, 4, 4);
            case ftTime: return set(kTime, 4, 4);
            case ftDateTime: return set(kTimestamp, 8, 8);
            case ftBoolean: return set(kLogical, 1, 1);
            case ftMemo: return set(kMemo, kMemoLeader + kBlobPointer, kMemoLeader + kBlobPointer);
            case ftFmtMemo:
            case ftBlob:
            case ftGraphic:
            case ftParadoxOle:
            case ftDBaseOle:
            case ftTypedBinary:
            case ftBytes:
            case ftVarBytes: return set(kBinary, kBlobPointer, kBlobPointer);
            default: throw fail(std::string("Field type not available in a Paradox table: ") + fieldTypeName(d.type));
        }
    }

    StoreLimits m_limits;
};

}  // namespace

TableStore& paradoxStore() {
    static ParadoxStore store;
    return store;
}

}  // namespace dbconv
