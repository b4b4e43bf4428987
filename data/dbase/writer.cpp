#include "data/dbase/writer.h"

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/byte_order.h"
#include "data/dbase/code_pages.h"
#include "data/dbase/files.h"
#include "data/dbase/layout.h"
#include "data/dbase/memo_file.h"
#include "data/dbase/values.h"
#include "data/error.h"
#include "data/number_text.h"

namespace dbconv::dbase {

namespace {

namespace fs = std::filesystem;

constexpr int64_t kMaxFileSize = (int64_t(1) << 31) - 1;  // what dBASE software can address

struct WriteColumn {
    FieldDef def;
    Form form;
    int offset;
};

// The records a reader delivers from: the header's count, or beyond it the well-formed records
// a writer appended without updating the header. Appending goes after all of them.
int64_t visibleRecords(std::FILE* f, const Layout& L) {
    if (L.fileRecords <= L.headerCount) return L.fileRecords;
    int64_t n = L.headerCount;
    for (; n < L.fileRecords; ++n) {
        if (std::fseek(f, static_cast<long>(L.headerLength + n * int64_t(L.recordLength)), SEEK_SET) != 0) break;
        const int flag = std::fgetc(f);
        if (flag != ' ' && flag != '*') break;
    }
    return n;
}

// Records at most between two header counts, and whether a second also brings one.
size_t g_countEvery = 4096;
bool g_countTimed = true;

// A record's bytes from its values. The writer encodes with its own; a copy of it (for a
// table without memo fields, whose records need nothing but their values) encodes on
// another thread.
class DbfEncoder : public RecordEncoder {
public:
    size_t recordBytes() const override { return m_recordLength; }

    void encode(const Record& record, int64_t number, unsigned char* out) override {
        if (record.size() != m_columns.size())
            throw DbError("Record has " + std::to_string(record.size()) + " values for " +
                              std::to_string(m_columns.size()) + " fields",
                          {.table = m_path, .record = number});
        m_rec = out;
        m_rec[0] = ' ';
        for (size_t k = 0; k < m_columns.size(); ++k) encode(m_columns[k], record[k], k, number);
    }

protected:
    DbError valueError(const WriteColumn& c, int64_t number, const std::string& why) const {
        return DbError(why, {.table = m_path, .field = c.def.name, .record = number});
    }

    void putRight(const WriteColumn& c, std::string_view text, int64_t number) {
        if (static_cast<int>(text.size()) > c.form.length)
            throw valueError(c, number, "Value too wide for its field (" + std::to_string(c.form.length) + " characters): " + std::string(text));
        unsigned char* p = &m_rec[c.offset];
        const size_t pad = c.form.length - text.size();
        std::memset(p, ' ', pad);
        std::memcpy(p + pad, text.data(), text.size());
    }

    void putLeft(const WriteColumn& c, std::string_view bytes) {
        unsigned char* p = &m_rec[c.offset];
        std::memcpy(p, bytes.data(), bytes.size());
        std::memset(p + bytes.size(), ' ', c.form.length - bytes.size());
    }

    static bool kindIs(const Value& v, Value::Kind k) { return v.kind == k; }

    void encode(const WriteColumn& c, const Value& v, size_t k, int64_t number) {
        const bool memoField = c.form.letter == 'M' || c.form.letter == 'B';
        if (memoField) {
            m_memoData[k].clear();
            m_memoNull[k] = true;
            std::memset(&m_rec[c.offset], ' ', 10);
        }
        if (v.isNull()) {
            std::memset(&m_rec[c.offset], ' ', c.form.length);
            return;
        }
        auto wrongKind = [&]() {
            return valueError(c, number, std::string("Value of the wrong kind for a field of type ") + fieldTypeName(c.def.type));
        };
        char buf[64];
        switch (c.form.letter) {
            case 'C': {
                if (c.def.type == ftTime) {
                    if (!kindIs(v, Value::Kind::Time)) throw wrongKind();
                    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%06u", v.time.hour % 100u, v.time.minute % 100u, v.time.second % 100u,
                                  v.time.microsecond % 1000000u);
                    if (v.time.hour > 23 || v.time.minute > 59 || v.time.second > 59 || v.time.microsecond > 999999)
                        throw valueError(c, number, "Invalid time of day");
                    putLeft(c, buf);
                    return;
                }
                if (c.def.type == ftDateTime) {
                    if (!kindIs(v, Value::Kind::DateTime)) throw wrongKind();
                    if (!validDate(v.date.year, v.date.month, v.date.day) || v.time.hour > 23 || v.time.minute > 59 ||
                        v.time.second > 59 || v.time.microsecond > 999999)
                        throw valueError(c, number, "Date and time out of range");
                    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", v.date.year, v.date.month % 100u,
                                  v.date.day % 100u, v.time.hour % 100u, v.time.minute % 100u, v.time.second % 100u,
                                  v.time.microsecond % 1000000u);
                    putLeft(c, buf);
                    return;
                }
                if (!kindIs(v, Value::Kind::Text)) throw wrongKind();
                if (m_codec.singleByte()) {
                    char* p = reinterpret_cast<char*>(&m_rec[c.offset]);
                    const long n = m_cp->encodeInto(v.s, p, static_cast<size_t>(c.form.length));
                    if (n == -1) throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                    if (n == -2) throw valueError(c, number, "Text longer than its field (" + std::to_string(c.form.length) + " characters)");
                    std::memset(p + n, ' ', static_cast<size_t>(c.form.length - n));
                    return;
                }
                if (m_asciiSafe && v.s.size() <= static_cast<size_t>(c.form.length) && isAscii(v.s)) {
                    putLeft(c, v.s);
                    return;
                }
                m_text.clear();
                if (!m_codec.encode(v.s, m_text))
                    throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                if (static_cast<int>(m_text.size()) > c.form.length)
                    throw valueError(c, number, "Text longer than its field (" + std::to_string(c.form.length) + " characters)");
                putLeft(c, m_text);
                return;
            }
            case 'N':
            case 'F': {
                if (c.def.type == ftFloat || c.def.type == ftCurrency) {
                    double d;
                    if (kindIs(v, Value::Kind::Float))
                        d = v.f;
                    else if (kindIs(v, Value::Kind::Int))
                        d = static_cast<double>(v.i);
                    else
                        throw wrongKind();
                    if (!std::isfinite(d)) throw valueError(c, number, "Infinite or undefined number");
                    // Written in place: the text of every number crossed a buffer before,
                    // which cost more than making it.
                    const ShortestDouble text(d);
                    if (text.size() > c.form.length) {
                        text.write(buf);
                        putRight(c, std::string_view(buf, static_cast<size_t>(text.size())), number);  // refused
                        return;
                    }
                    unsigned char* p = &m_rec[c.offset];
                    const size_t pad = static_cast<size_t>(c.form.length - text.size());
                    std::memset(p, ' ', pad);
                    text.write(reinterpret_cast<char*>(p + pad));
                    return;
                }
                if (kindIs(v, Value::Kind::Int)) {
                    if (c.def.type == ftSmallint && (v.i < -32768 || v.i > 32767)) throw valueError(c, number, "Value out of range for a 16-bit integer");
                    if (c.def.type == ftWord && (v.i < 0 || v.i > 65535)) throw valueError(c, number, "Value out of range for a 16-bit unsigned integer");
                    if ((c.def.type == ftInteger || c.def.type == ftAutoInc) && (v.i < INT32_MIN || v.i > INT32_MAX))
                        throw valueError(c, number, "Value out of range for a 32-bit integer");
                    // Built in place: the sign, at most 20 digits, the point and the decimals.
                    const uint64_t magnitude = v.i < 0 ? 0 - static_cast<uint64_t>(v.i) : static_cast<uint64_t>(v.i);
                    const int digits = decimalDigits(magnitude);
                    const int width = (v.i < 0 ? 1 : 0) + digits + (c.form.decimals > 0 ? 1 + c.form.decimals : 0);
                    if (width > c.form.length) {  // refused, with the text it would have had
                        char text[300];
                        char* end = std::to_chars(text, text + 21, v.i).ptr;
                        if (c.form.decimals > 0) {
                            *end++ = '.';
                            std::memset(end, '0', static_cast<size_t>(c.form.decimals));
                            end += c.form.decimals;
                        }
                        putRight(c, std::string_view(text, static_cast<size_t>(end - text)), number);
                        return;
                    }
                    char* p = reinterpret_cast<char*>(&m_rec[c.offset]);
                    char* const start = p + (c.form.length - width);
                    std::memset(p, ' ', static_cast<size_t>(start - p));
                    if (v.i < 0) *start = '-';
                    char* const end = start + width;
                    if (c.form.decimals > 0) {
                        std::memset(end - c.form.decimals, '0', static_cast<size_t>(c.form.decimals));
                        end[-c.form.decimals - 1] = '.';
                        writeDigits(end - c.form.decimals - 1, magnitude, digits);
                    } else {
                        writeDigits(end, magnitude, digits);
                    }
                    return;
                }
                if (!kindIs(v, Value::Kind::Decimal)) throw wrongKind();
                char digits[300];
                const long n = decimalText(v.s, c.form.decimals, digits, sizeof digits);
                if (n == -1)
                    throw valueError(c, number, "Value does not fit the field's " + std::to_string(c.form.decimals) + " decimals: " + v.s);
                if (n == -2) throw valueError(c, number, "Value too wide for its field (" + std::to_string(c.form.length) + " characters): " + v.s);
                const std::string_view text(digits, static_cast<size_t>(n));
                if (c.def.type != ftBCD) {
                    Value check;
                    if (parseNumber(text, c.def.type, 0, check) != NumStatus::Ok) throw valueError(c, number, "Value out of range: " + v.s);
                }
                putRight(c, text, number);
                return;
            }
            case 'D':
                if (!kindIs(v, Value::Kind::Date) && !kindIs(v, Value::Kind::DateTime)) throw wrongKind();
                if (kindIs(v, Value::Kind::DateTime) && !(v.time == TimeOfDay{}))
                    throw valueError(c, number, "A date field cannot hold a time of day");
                if (!validDate(v.date.year, v.date.month, v.date.day)) throw valueError(c, number, "Date out of range");
                {
                    unsigned char* d = &m_rec[c.offset];
                    const int y = v.date.year;
                    d[0] = static_cast<unsigned char>('0' + y / 1000);
                    d[1] = static_cast<unsigned char>('0' + y / 100 % 10);
                    d[2] = static_cast<unsigned char>('0' + y / 10 % 10);
                    d[3] = static_cast<unsigned char>('0' + y % 10);
                    d[4] = static_cast<unsigned char>('0' + v.date.month / 10);
                    d[5] = static_cast<unsigned char>('0' + v.date.month % 10);
                    d[6] = static_cast<unsigned char>('0' + v.date.day / 10);
                    d[7] = static_cast<unsigned char>('0' + v.date.day % 10);
                }
                return;
            case 'L':
                if (!kindIs(v, Value::Kind::Bool)) throw wrongKind();
                m_rec[c.offset] = v.b ? 'T' : 'F';
                std::memset(&m_rec[c.offset + 1], ' ', c.form.length - 1);
                return;
            case 'M':
                if (kindIs(v, Value::Kind::Bytes) && m_dbase4Memo) {
                    m_memoData[k] = v.s;
                } else {
                    if (!kindIs(v, Value::Kind::Text)) throw wrongKind();
                    if (!m_codec.encode(v.s, m_memoData[k]))
                        throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                    if (!m_dbase4Memo && m_memoData[k].find('\x1a') != std::string::npos)
                        throw valueError(c, number, "A dBASE III memo cannot hold the character 0x1A");
                }
                m_memoNull[k] = false;
                if (m_memoData[k].empty()) m_memoNull[k] = true;  // an empty memo is a blank pointer
                return;
            case 'B':
                if (!kindIs(v, Value::Kind::Bytes)) throw wrongKind();
                if ((c.def.type == ftBytes || c.def.type == ftVarBytes) && static_cast<int64_t>(v.s.size()) > c.def.size)
                    throw valueError(c, number, "Value longer than its field (" + std::to_string(c.def.size) + " bytes)");
                m_memoData[k] = v.s;
                m_memoNull[k] = m_memoData[k].empty();
                return;
            default: throw wrongKind();
        }
    }
    std::string m_path;
    const CodePage* m_cp = nullptr;
    std::vector<WriteColumn> m_columns;
    bool m_dbase4Memo = false;
    uint32_t m_recordLength = 0;
    unsigned char* m_rec = nullptr;  // the record being built
    std::vector<std::string> m_memoData;
    std::vector<char> m_memoNull;
    std::string m_text;
    bool m_asciiSafe = false;
    TextCodec m_codec;
};

class DbfWriter final : public RecordWriter, private DbfEncoder {
public:
    explicit DbfWriter(const std::string& path) {
        m_path = path;
        FilePtr f = openRegular(path, true, "table");
        const CodePage* cp = nullptr;
        Layout L = parseLayout(f.get(), path, std::nullopt, cp);
        // Appending after a table cut short would make its header count records that are lost.
        if (L.headerCount > L.fileRecords)
            throw DbError("Damaged table: the header counts " + std::to_string(L.headerCount) + " records but the file holds " +
                              std::to_string(L.fileRecords) + " (the table was cut short)",
                          {.table = path});
        // Reopened so that the stream is unbuffered from its first use: records are gathered
        // in m_out and written from there in one call, without a copy through a stdio buffer.
        f = openRegular(path, true, "table");
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        m_cp = cp;
        m_asciiSafe = asciiSafe(*cp);
        m_codec = {cp};
        if (L.flavour != Flavour::Dbase || (L.version != 0x03 && L.version != 0x83 && L.version != 0x8B))
            throw DbError("Appending is supported only to dBASE III and IV tables", {.table = path});
        for (const Column& c : L.columns) {
            FieldDef def = c.def;
            Form form{c.letter, c.length, c.decimals, c.letter == 'B'};
            switch (c.letter) {
                case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': case 'B': break;
                default: throw DbError("Appending to a field of this type is not supported", {.table = path, .field = c.def.name});
            }
            if (c.letter == 'M' || c.letter == 'B') {
                if (c.length != 10) throw DbError("Unsupported memo pointer size", {.table = path, .field = c.def.name});
                m_hasMemo = true;
            }
            if (c.letter == 'B') m_dbase4Memo = true;
            m_columns.push_back({def, form, c.offset});
            m_fields.push_back(def);
        }
        if (L.version == 0x8B) m_dbase4Memo = true;
        m_version = L.version;
        m_recordLength = L.recordLength;
        m_headerLength = L.headerLength;
        m_mostRecords = (kMaxFileSize - 1 - m_headerLength) / m_recordLength;  // and the end-of-file byte
        m_count = visibleRecords(f.get(), L);
        m_file = std::move(f);
        if (m_hasMemo) openMemo();
        if (std::fseek(m_file.get(), static_cast<long>(m_headerLength + m_count * m_recordLength), SEEK_SET) != 0)
            throw DbError("Cannot position in the table: " + errnoText(), {.table = path});
        m_out.resize(static_cast<size_t>(m_recordLength) * std::max<size_t>(1, (1 << 20) / m_recordLength));
        if (m_memo) m_memoEnds.reserve(m_out.size() / m_recordLength);
        m_memoData.resize(m_columns.size());
        m_memoNull.assign(m_columns.size(), 1);
    }

    ~DbfWriter() override {
        try {
            complete();
        } catch (...) {
            // Releasing only; finish() is where failures are reported.
        }
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }

    void append(const Record& record) override {
        checkWritable();
        const int64_t number = m_count + 1;
        if (m_count >= m_mostRecords) throw tooLarge();
        if (m_outPos + m_recordLength > m_out.size() || (g_countEvery && m_outPos / m_recordLength >= g_countEvery)) flushOut();
        encode(record, number, m_out.data() + m_outPos);
        // Only now, with every value checked, does anything reach the files.
        try {
            for (size_t k = 0; k < m_columns.size(); ++k) {
                const WriteColumn& c = m_columns[k];
                if (c.form.letter != 'M' && c.form.letter != 'B') continue;
                if (m_memoData[k].empty() && m_memoNull[k]) continue;
                const uint32_t block = writeMemo(m_memoData[k]);
                char buf[16];
                std::snprintf(buf, sizeof buf, "%10u", block);
                std::memcpy(&m_rec[c.offset], buf, 10);
            }
        } catch (const DbError& e) {
            // The records waiting in the buffer are stored as far as their memos reached the
            // memo file; the error names the first record the table does not hold.
            try {
                flushOut();
            } catch (const DbError&) {
            }
            throw DbError(e.message(), {.table = e.context().table, .record = m_count + 1, .detail = e.context().detail});
        }
        m_outPos += m_recordLength;
        if (m_memo) m_memoEnds.push_back(m_memoEnd);
        ++m_count;
        // The header's count is kept current as the copy goes, so that a copy killed midway
        // leaves a readable table holding the records before: at most g_countEvery records or
        // about a second behind.
        if (g_countTimed && (m_count & 63) == 0) {
            const auto now = std::chrono::steady_clock::now();
            if (now - m_lastFlush >= std::chrono::seconds(1)) flushOut();
        }
    }

    void finish() override { complete(); }

    void onStored(std::function<void(int64_t)> stored) override { m_stored = std::move(stored); }

    std::unique_ptr<RecordEncoder> encoder() const override {
        if (m_hasMemo) return nullptr;  // memos are written as their records are appended
        return std::make_unique<DbfEncoder>(static_cast<const DbfEncoder&>(*this));
    }

    void appendEncoded(const unsigned char* records, size_t count) override {
        checkWritable();
        if (count == 0) return;
        // What append() left waiting goes first, then the records straight from the encoder's
        // buffer (a block of records is fewer than a header count's interval).
        flushOut();
        const size_t take = std::min(count, static_cast<size_t>(std::max<int64_t>(0, m_mostRecords - m_count)));
        if (take > 0) {
            m_count += static_cast<int64_t>(take);
            m_lastFlush = std::chrono::steady_clock::now();
            writeRecords(records, take * m_recordLength);
            startWriteback();
        }
        if (take < count) throw tooLarge();
    }

private:
    void checkWritable() const {
        if (m_failed) throw DbError("The table could not be written: earlier failure", {.table = m_path});
        if (!m_file) throw DbError("Table is closed", {.table = m_path});
    }
    DbError tooLarge() const {
        return DbError("The table would exceed 2 GB, the largest a dBASE table can be", {.table = m_path, .record = m_count + 1});
    }

    // Records are built in place in one large block, written whole.
    void flushOut() {
        if (m_outPos == 0) return;
        // The memos first: a record reaches the table only once the memos it points to are in
        // the memo file. When the memo file could not take them all (a full disk), the records
        // from the first one whose memos are missing on are dropped, not stored pointing at
        // blocks that do not exist.
        // (A failed write inside an earlier fwrite may have left nothing for fflush to report,
        // so what counts is the size the memo file reached.)
        std::string memoFailure;
        const bool memoFlushed = !m_memo || std::fflush(m_memo.get()) == 0;
        if (!memoFlushed) memoFailure = errnoText();
        const int64_t durable = m_memo ? fileSize(m_memo.get()) : 0;
        if (m_memo && (!memoFlushed || (!m_memoEnds.empty() && m_memoEnds.back() > durable))) {
            if (memoFailure.empty()) memoFailure = "the memo file is incomplete (disk full?)";
            const size_t records = m_outPos / m_recordLength;
            size_t keep = 0;
            while (keep < records && keep < m_memoEnds.size() && m_memoEnds[keep] <= durable) ++keep;
            m_count -= static_cast<int64_t>(records - keep);
            m_outPos = keep * m_recordLength;
            m_failed = true;
            const int64_t blocks = std::max<int64_t>(1, (durable + m_blockSize - 1) / m_blockSize);
            if (blocks < m_nextBlock) m_nextBlock = static_cast<uint32_t>(blocks);
        }
        m_memoEnds.clear();
        m_lastFlush = std::chrono::steady_clock::now();
        if (m_outPos == 0 && !memoFailure.empty())
            throw DbError("Cannot write the memo file: " + memoFailure, {.table = m_memoPath, .record = m_count + 1});
        writeRecords(m_out.data(), m_outPos);
        m_outPos = 0;
        if (!memoFailure.empty())
            throw DbError("Cannot write the memo file: " + memoFailure, {.table = m_memoPath, .record = m_count + 1});
        startWriteback();
    }

    // Writes whole records, already counted in m_count, to the end of the table. Only the
    // whole records that reach the file stay counted, and only once they are in the file does
    // the header's count cover them.
    void writeRecords(const unsigned char* data, size_t bytes) {
        const size_t written = std::fwrite(data, 1, bytes, m_file.get());
        if (written != bytes) {
            const std::string why = errnoText();
            m_count -= static_cast<int64_t>((bytes - written + m_recordLength - 1) / m_recordLength);
            m_failed = true;
            m_outPos = 0;
            writeCount();
            throw DbError("Cannot write the table: " + why, {.table = m_path, .record = m_count + 1});
        }
        if (g_countEvery || g_countTimed) writeCount();
        if (m_stored) m_stored(m_count);
    }

    // The header's record count, written in place (no space needed on a full disk).
    void writeCount() {
        if (m_count == m_countWritten) return;
        unsigned char n[4];
        put32(n, static_cast<uint32_t>(m_count));
        if (::pwrite(fileno(m_file.get()), n, 4, 4) == 4) m_countWritten = m_count;
    }

    // Every few megabytes, the disk is asked to start writing what the table has received so
    // far, without waiting for it: the writing then goes on while the next records are built,
    // and the fsync of finish(), which durability still rests on, has little left to do.
    void startWriteback() {
#ifdef __linux__
        const int64_t end = m_headerLength + m_count * static_cast<int64_t>(m_recordLength);
        if (end - m_writebackFrom < kWritebackStep) return;
        ::sync_file_range(fileno(m_file.get()), m_writebackFrom, end - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = end;
#endif
    }

private:
    void openMemo() {
        m_memoPath = findCompanion(m_path, "dbt");
        if (m_memoPath.empty()) throw DbError("Memo file not found (.dbt beside the table)", {.table = m_path});
        m_memo = openRegular(m_memoPath, true, "memo file");
        m_memoBuffer.resize(256 * 1024);
        std::setvbuf(m_memo.get(), m_memoBuffer.data(), _IOFBF, m_memoBuffer.size());
        unsigned char h[22] = {};
        const size_t got = std::fread(h, 1, sizeof h, m_memo.get());
        if (got < 4) throw DbError("Damaged memo file header", {.table = m_memoPath});
        // dBASE IV lets a table choose its memo block size (SET BLOCKSIZE); pointers and the
        // next-free-block count are in those units, so appending must use the same, as the
        // reader does.
        if (m_version == 0x8B && got >= 22 && le16(&h[20]) >= 64) m_blockSize = le16(&h[20]);
        m_nextBlock = std::max<uint32_t>(1, le32(h));
        const int64_t size = fileSize(m_memo.get());
        const int64_t blocks = (size + m_blockSize - 1) / m_blockSize;
        if (m_nextBlock < blocks) m_nextBlock = static_cast<uint32_t>(blocks);
        std::fseek(m_memo.get(), static_cast<long>(int64_t(m_nextBlock) * m_blockSize), SEEK_SET);
    }

    uint32_t writeMemo(const std::string& data) {
        const uint32_t block = m_nextBlock;
        int64_t total = static_cast<int64_t>(data.size()) + (m_dbase4Memo ? 8 : 2);
        if ((int64_t(block) * m_blockSize + total) > kMaxFileSize) {
            m_failed = true;
            throw DbError("The memo file would exceed 2 GB", {.table = m_memoPath});
        }
        bool ok = true;
        if (m_dbase4Memo) {
            unsigned char h[8] = {0xFF, 0xFF, 0x08, 0x00};
            put32(h + 4, static_cast<uint32_t>(data.size() + 8));
            ok = std::fwrite(h, 1, 8, m_memo.get()) == 8;
        }
        ok = ok && std::fwrite(data.data(), 1, data.size(), m_memo.get()) == data.size();
        if (!m_dbase4Memo) ok = ok && std::fwrite("\x1a\x1a", 1, 2, m_memo.get()) == 2;
        // dBASE IV fills the rest of a block with 0x1F, where readers that overshoot the
        // stated length (dbfread reads 8 bytes too many) stop a text memo.
        int64_t pad = (m_blockSize - total % m_blockSize) % m_blockSize;
        // At least one filler byte, even for a memo that fills its last block exactly: the
        // readers that overshoot would otherwise run into the next memo's header.
        if (m_dbase4Memo && pad == 0) pad = m_blockSize;
        static const std::string zeros(512, '\0'), filler(512, '\x1f');
        const std::string& fill = m_dbase4Memo ? filler : zeros;
        for (int64_t left = pad; ok && left > 0; left -= 512) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, 512));
            ok = std::fwrite(fill.data(), 1, n, m_memo.get()) == n;
        }
        if (!ok) {
            m_failed = true;
            throw DbError("Cannot write the memo file: " + errnoText(), {.table = m_memoPath});
        }
        m_nextBlock += static_cast<uint32_t>((total + pad) / m_blockSize);
        m_memoEnd = int64_t(m_nextBlock) * m_blockSize;
        return block;
    }

    void complete() {
        if (!m_file) return;
        bool flushed = true;
        std::optional<DbError> flushError;  // names the first record the table does not hold
        try {
            flushOut();
        } catch (const DbError& e) {
            flushed = false;
            flushError = e;
        }
        FilePtr file = std::move(m_file);
        FilePtr memo = std::move(m_memo);
        bool ok = !m_failed && flushed;
        const int64_t end = m_headerLength + m_count * static_cast<int64_t>(m_recordLength);
        ok = std::fseek(file.get(), static_cast<long>(end), SEEK_SET) == 0 && ok;
        ok = std::fputc(0x1A, file.get()) != EOF && ok;
        unsigned char head[8];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        head[0] = static_cast<unsigned char>(std::clamp(tm.tm_year, 0, 255));
        head[1] = static_cast<unsigned char>(tm.tm_mon + 1);
        head[2] = static_cast<unsigned char>(tm.tm_mday);
        put32(head + 3, static_cast<uint32_t>(m_count));
        ok = std::fseek(file.get(), 1, SEEK_SET) == 0 && ok;
        ok = std::fwrite(head, 1, 7, file.get()) == 7 && ok;
        ok = std::fflush(file.get()) == 0 && ok;
        ok = ftruncate(fileno(file.get()), end + 1) == 0 && ok;
        // On disk before the copy reports success: the user may delete the source next.
        ok = fsync(fileno(file.get())) == 0 && ok;
        if (memo) {
            unsigned char h[4];
            put32(h, m_nextBlock);
            ok = std::fflush(memo.get()) == 0 && ok;
            ok = std::fseek(memo.get(), 0, SEEK_SET) == 0 && ok;
            ok = std::fwrite(h, 1, 4, memo.get()) == 4 && ok;
            ok = std::fflush(memo.get()) == 0 && ok;
            ok = fsync(fileno(memo.get())) == 0 && ok;
            ok = std::fclose(memo.release()) == 0 && ok;
        }
        ok = std::fclose(file.release()) == 0 && ok;
        // The records counted are in the table whatever went wrong after them.
        if (flushError) throw *flushError;
        if (!ok)
            throw DbError("Cannot complete the table (disk full or write error)",
                          {.table = m_path, .record = m_failed ? m_count + 1 : 0, .detail = errnoText()});
    }

    std::vector<FieldDef> m_fields;
    bool m_hasMemo = false;
    bool m_failed = false;
    uint32_t m_headerLength = 0;
    int64_t m_count = 0;
    int64_t m_mostRecords = 0;  // that the table can hold within kMaxFileSize
    std::vector<char> m_memoBuffer;
    FilePtr m_file;
    FilePtr m_memo;
    std::string m_memoPath;
    uint32_t m_nextBlock = 1;
    int m_blockSize = 512;  // of the memo file
    int64_t m_memoEnd = 0;  // end of the last memo this writer wrote (0: none yet)
    std::vector<int64_t> m_memoEnds;  // m_memoEnd after each record waiting in m_out
    uint8_t m_version = 0;
    std::vector<unsigned char> m_out;
    size_t m_outPos = 0;
    static constexpr int64_t kWritebackStep = 8 << 20;
    std::chrono::steady_clock::time_point m_lastFlush = std::chrono::steady_clock::now();
    int64_t m_countWritten = -1;
    int64_t m_writebackFrom = 0;  // the table's bytes before this were handed to the disk
    std::function<void(int64_t)> m_stored;  // told the records in the file (onStored)
};

}  // namespace

std::unique_ptr<RecordWriter> openWriter(const std::string& path) { return std::make_unique<DbfWriter>(path); }

void setHeaderCountInterval(size_t records, bool timed) {
    g_countEvery = records;
    g_countTimed = timed;
}

}  // namespace dbconv::dbase
