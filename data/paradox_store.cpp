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
// New tables are written as version 7.x files, code page 1252, 16 KB blocks (32 KB when a
// record needs it), so that a table can hold tens of millions of records within the
// 65,535-block limit.
#include "data/paradox_store.h"

#include <fcntl.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

#include "data/codepage.h"
#include "data/error.h"
#include "data/paradox_format.h"

namespace dbconv {

using namespace paradox;
namespace fs = std::filesystem;

namespace {

constexpr int kWriteCodePage = 1252;
constexpr int kMemoLeader = 10;
constexpr int kMaxNameLength = 25;
constexpr int kMaxKeyFields = 16;
constexpr int64_t kMsPerDay = 86400000;
constexpr int64_t kFirstDay = 36160;  // 0100-01-01, the first date Paradox accepts

bool isAscii(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t k = 0; k < n; ++k) any |= p[k];
    return any < 0x80;
}

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

// The companion of `dbPath` with extension `ext` (".MB", ".PX"): the same base name with that
// extension in any letter case, preferring the exact base name. Empty when there is none.
std::string findCompanion(const std::string& dbPath, const std::string& ext) {
    const fs::path p(dbPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::string loose;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (lowerAscii(name.extension().string()) != lowerAscii(ext)) continue;
        if (name.stem().string() == stem) return it->path().string();
        if (loose.empty() && lowerAscii(name.stem().string()) == lowerAscii(stem)) loose = it->path().string();
    }
    return loose;
}

// The companion name we write: the table's base name, the extension in the case of the .DB's.
std::string companionName(const std::string& dbPath, const std::string& upperExt) {
    const fs::path p(dbPath);
    const std::string ext = p.extension().string();
    const bool lower = ext.size() > 1 && ext[1] >= 'a' && ext[1] <= 'z';
    fs::path out = p;
    out.replace_extension(lower ? lowerAscii(upperExt) : upperExt);
    return out.string();
}

// Whether `ext` (with its dot) belongs to the files that make up one table besides the .DB.
bool isCompanionExtension(const std::string& ext) {
    const std::string e = lowerAscii(ext);
    if (e == ".px" || e == ".mb" || e == ".val" || e == ".tv" || e == ".fam") return true;
    // Secondary indexes: .Xnn, .Ynn, .XGn, .YGn.
    if (e.size() == 4 && (e[1] == 'x' || e[1] == 'y')) {
        const bool g = e[2] == 'g';
        const bool d2 = e[2] >= '0' && e[2] <= '9';
        return (g || d2) && ((e[3] >= '0' && e[3] <= '9') || (e[3] >= 'a' && e[3] <= 'f'));
    }
    return false;
}

void removeCompanions(const std::string& dbPath, const std::vector<std::string>& keep) {
    const fs::path p(dbPath);
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string stem = p.stem().string();
    std::error_code ec;
    std::vector<fs::path> doomed;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path name = it->path().filename();
        if (lowerAscii(name.stem().string()) != lowerAscii(stem) || !isCompanionExtension(name.extension().string()))
            continue;
        if (std::find(keep.begin(), keep.end(), it->path().string()) != keep.end()) continue;
        doomed.push_back(it->path());
    }
    for (const fs::path& d : doomed) {
        fs::remove(d, ec);
        if (ec) throw DbError("Cannot remove the old companion file", {.table = d.string(), .detail = ec.message()});
    }
}

void renameFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) throw DbError("Cannot replace the table file", {.table = to, .detail = ec.message()});
}

// ---------------------------------------------------------------------------------------------
// Reading

// Random access to the blobs of one .MB file, with every pointer checked against the file.
class BlobFile {
public:
    explicit BlobFile(File f) : m_file(std::move(f)), m_size(m_file.size()) {}

    // The `length` bytes a record's pointer names, or a DbError saying what is wrong.
    void read(uint32_t pointer, uint32_t length, std::string& out) const {
        const uint64_t off = pointer & 0xFFFFFF00u;
        const unsigned idx = pointer & 0xFF;
        auto bad = [&](const std::string& what) {
            return DbError("Invalid blob reference: " + what, {.table = m_file.path()});
        };
        if (length > kMaxBlob) throw bad("length " + std::to_string(length) + " too large");
        if (off < kMbBlock || off % kMbBlock != 0 || off + 3 > m_size) throw bad("block outside the blob file");
        uint8_t head[kMbBlock];
        const size_t got = m_file.readSome(off, head, sizeof head);
        const uint8_t type = head[0];
        const uint16_t chunks = le16(head + 1);
        uint64_t dataOff = 0;
        if (type == 2) {
            if (idx != 0xFF || got < 9) throw bad("not a single-blob block");
            if (le32(head + 3) != length) throw bad("length differs from the blob block's");
            if (9 + uint64_t(length) > uint64_t(chunks) * kMbBlock) throw bad("blob larger than its block");
            dataOff = off + 9;
        } else if (type == 3) {
            if (idx > 63 || got < 12 + 64 * 5) throw bad("entry outside the sub-allocated block");
            const uint8_t* e = head + 12 + 5 * idx;
            const unsigned start = e[0], used = e[1], last = e[4];
            if (start < 21 || used == 0 || start + used > 256 || last < 1 || last > 16)
                throw bad("damaged sub-allocated entry");
            if ((used - 1) * 16u + last != length) throw bad("length differs from the blob entry's");
            dataOff = off + 16 * start;
        } else {
            throw bad("free or unknown block type " + std::to_string(type));
        }
        if (dataOff + length > m_size) throw bad("blob runs past the end of the blob file");
        out.resize(length);
        if (length) m_file.readAt(dataOff, out.data(), length);
    }

private:
    File m_file;
    uint64_t m_size;
};

class ParadoxReader final : public RecordReader {
public:
    ParadoxReader(const std::string& path) : m_path(path) {
        m_db = File::open(path, File::Mode::Read);
        m_fileSize = m_db.size();
        std::string head(std::min<uint64_t>(m_fileSize, 65535), '\0');
        m_db.readAt(0, head.data(), head.size());
        try {
            m_h = parseHeader(head, m_fileSize);
        } catch (const DbError& e) {
            throw e.withContext({.table = path});
        }
        m_cp = &CodePage::byNumber(m_h.codePage);
        for (const Field& f : m_h.fields) m_defs.push_back(fieldDefOf(f));
        bool blobs = false;
        for (const Field& f : m_h.fields) blobs = blobs || isBlob(f.code);
        if (blobs) {
            const std::string mb = findCompanion(path, ".MB");
            if (!mb.empty()) m_mb.emplace(File::open(mb, File::Mode::Read));
        }
        m_block.resize(m_h.blockSize());
        m_blockLimit = m_fileSize > m_h.headerSize
                           ? (m_fileSize - m_h.headerSize + m_h.blockSize() - 1) / m_h.blockSize()
                           : 0;
        m_visited.assign(std::min<uint64_t>(m_blockLimit, kMaxBlocks) + 1, false);
        m_nextBlock = m_h.firstBlock;
    }

    const std::vector<FieldDef>& fields() const override { return m_defs; }
    int64_t expectedCount() const override { return m_h.numRecords; }

    bool next(Record& record) override {
        while (m_index >= m_count) {
            if (m_nextBlock == 0) return false;
            loadBlock(m_nextBlock);
        }
        ++m_recordNo;
        const uint8_t* rec = m_blockData + kBlockHeader + size_t(m_index) * m_h.recordSize;
        ++m_index;
        record.resize(m_defs.size());
        for (size_t i = 0; i < m_defs.size(); ++i) decode(i, rec + m_h.fields[i].offset, record[i]);
        return true;
    }

private:
    DbError error(const std::string& message, const std::string& field = {}) const {
        return DbError(message, {.table = m_path, .field = field, .record = m_recordNo});
    }

    void loadBlock(uint16_t b) {
        if (b > m_blockLimit || b >= m_visited.size())
            throw DbError("Corrupt Paradox table: block " + std::to_string(b) + " lies outside the file",
                          {.table = m_path});
        if (m_visited[b])
            throw DbError("Corrupt Paradox table: the block chain loops at block " + std::to_string(b),
                          {.table = m_path});
        m_visited[b] = true;
        const size_t got = fetchBlock(b);
        if (got < kBlockHeader)
            throw DbError("Corrupt Paradox table: block " + std::to_string(b) + " is truncated", {.table = m_path});
        const uint8_t* p = m_blockData;
        m_nextBlock = le16(p);
        const int16_t add = static_cast<int16_t>(le16(p + 4));
        const size_t capacity = (m_h.blockSize() - kBlockHeader) / m_h.recordSize;
        int n = 0;
        if (add >= 0) {
            if (add % m_h.recordSize != 0 || size_t(add / m_h.recordSize) + 1 > capacity)
                throw DbError("Corrupt Paradox table: invalid record count in block " + std::to_string(b),
                              {.table = m_path});
            n = add / m_h.recordSize + 1;
        }
        if (kBlockHeader + size_t(n) * m_h.recordSize > got)
            throw DbError("Corrupt Paradox table: block " + std::to_string(b) + " is truncated", {.table = m_path});
        m_count = n;
        m_index = 0;
    }

    // Points m_blockData at block `b` and returns how many of its bytes the file holds. A chain
    // usually runs through the file in order, so while it does, each read takes in more of the
    // blocks that follow (up to kReadAhead bytes); a jump starts again from one block, so a
    // scattered chain reads no more than it uses.
    size_t fetchBlock(uint16_t b) {
        const size_t bs = m_h.blockSize();
        if (m_bufBlocks && b >= m_bufFirst && b < m_bufFirst + m_bufBlocks) {
            const size_t at = size_t(b - m_bufFirst) * bs;
            m_blockData = m_block.data() + at;
            return std::min(bs, m_bufBytes - at);
        }
        const bool sequential = m_bufBlocks && b == m_bufFirst + m_bufBlocks;
        m_run = sequential ? std::min<size_t>(m_run * 2, std::max<size_t>(1, kReadAhead / bs)) : 1;
        const size_t blocks = std::min<size_t>(m_run, size_t(m_blockLimit - b + 1));
        m_block.resize(std::max(m_block.size(), blocks * bs));
        m_bufBytes = m_db.readSome(m_h.headerSize + uint64_t(b - 1) * bs, m_block.data(), blocks * bs);
        m_bufFirst = b;
        m_bufBlocks = m_bufBytes ? uint32_t((m_bufBytes + bs - 1) / bs) : 0;
        m_blockData = m_block.data();
        return std::min(bs, m_bufBytes);
    }

    void decode(size_t i, const uint8_t* p, Value& v) {
        const Field& f = m_h.fields[i];
        switch (f.code) {
            case kAlpha: {
                if (p[0] == 0) return v.setNull();
                const void* nul = std::memchr(p, 0, size_t(f.bytes));
                const size_t len = nul ? static_cast<const uint8_t*>(nul) - p : size_t(f.bytes);
                v.kind = Value::Kind::Text;
                if (isAscii(p, len)) {  // the common case needs no conversion
                    v.s.assign(reinterpret_cast<const char*>(p), len);
                    return;
                }
                decodeText(p, len, v.s);
                return;
            }
            case kShort:
            case kLong:
            case kAutoInc:
                if (allZero(p, size_t(f.bytes))) return v.setNull();
                return v.setInt(decodeInt(p, f.bytes));
            case kNumber:
            case kMoney:
                if (allZero(p, 8)) return v.setNull();
                return v.setFloat(decodeDouble(p));
            case kLogical:
                if (p[0] == 0) return v.setNull();
                if (p[0] == 0x80) return v.setBool(false);
                if (p[0] & 0x80) return v.setBool(true);
                throw error("Invalid logical value", f.name);
            case kDate: {
                if (allZero(p, 4)) return v.setNull();
                const int64_t day = decodeInt(p, 4);
                if (day < 1 || day > 3652059) throw error("Invalid date value", f.name);
                return v.setDate(dateOfDay(day));
            }
            case kTime: {
                if (allZero(p, 4)) return v.setNull();
                const int64_t ms = decodeInt(p, 4);
                if (ms < 0 || ms >= kMsPerDay) throw error("Invalid time value", f.name);
                return v.setTime(timeOfMs(ms * 1000));
            }
            case kTimestamp: {
                if (allZero(p, 8)) return v.setNull();
                const double ms = decodeDouble(p);
                if (!(ms >= double(kMsPerDay)) || ms >= 3652060.0 * kMsPerDay)
                    throw error("Invalid timestamp value", f.name);
                // Whole milliseconds first: at these magnitudes ms * 1000 is no longer exact.
                const double whole = std::floor(ms);
                const int64_t us = int64_t(whole) * 1000 + std::llround((ms - whole) * 1000.0);
                const int64_t day = us / (kMsPerDay * 1000);
                return v.setDateTime(dateOfDay(day), timeOfMs(us - day * kMsPerDay * 1000));
            }
            case kBcd:
                if (allZero(p, kBcdBytes)) return v.setNull();
                v.kind = Value::Kind::Decimal;
                decodeBcd(p, f.sizeByte, v.s);
                return;
            case kBytes:
                if (allZero(p, size_t(f.bytes))) return v.setNull();
                return v.setBytes(std::string_view(reinterpret_cast<const char*>(p), size_t(f.bytes)));
            default:
                return decodeBlob(f, p, v);
        }
    }

    // Code-page text to UTF-8 through a byte table built at open (single-byte code pages).
    void decodeText(const uint8_t* p, size_t len, std::string& out) {
        if (!m_cp->singleByte()) {
            out.clear();
            m_cp->decode(std::string_view(reinterpret_cast<const char*>(p), len), out);
            return;
        }
        const std::string_view bytes(reinterpret_cast<const char*>(p), len);
        if (len <= 255) {  // alpha fields: through a buffer on the stack
            char buffer[256 * 3];
            out.assign(buffer, m_cp->decodeInto(bytes, buffer));
            return;
        }
        out.resize(len * 3);
        out.resize(m_cp->decodeInto(bytes, out.data()));
    }

    static TimeOfDay timeOfMs(int64_t us) {
        TimeOfDay t;
        t.hour = uint8_t(us / 3600000000LL);
        t.minute = uint8_t(us / 60000000LL % 60);
        t.second = uint8_t(us / 1000000LL % 60);
        t.microsecond = uint32_t(us % 1000000LL);
        return t;
    }

    void decodeBlob(const Field& f, const uint8_t* p, Value& v) {
        const int leader = f.bytes - kBlobPointer;
        const uint8_t* ptr = p + leader;
        const uint32_t pointer = le32(ptr);
        const uint32_t length = le32(ptr + 4);
        if (length == 0) return v.setNull();
        std::string& bytes = m_blob;
        if (pointer == 0) {
            if (length > uint32_t(leader)) throw error("Invalid blob reference: no blob file position", f.name);
            bytes.assign(reinterpret_cast<const char*>(p), length);
        } else {
            if (!m_mb) {
                throw error("Blob file not found: " + fs::path(companionName(m_path, ".MB")).filename().string() +
                                " is missing beside the table",
                            f.name);
            }
            try {
                m_mb->read(pointer, length, bytes);
            } catch (const DbError& e) {
                throw e.withContext({.field = f.name, .record = m_recordNo});
            }
        }
        if ((f.code == kGraphic || f.code == kOle) && bytes.size() >= 8 && bytes[0] == 1 && bytes[1] == 0 &&
            bytes[2] == 0 && (bytes[3] == 1 || bytes[3] == 2) &&
            le32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4) == bytes.size() - 8)
            bytes.erase(0, 8);
        if (f.code == kMemo) {
            v.kind = Value::Kind::Text;
            decodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), v.s);
        } else {
            v.setBytes(bytes);
        }
    }

    std::string m_path;
    File m_db;
    uint64_t m_fileSize = 0;
    Header m_h;
    const CodePage* m_cp = nullptr;
    std::vector<FieldDef> m_defs;
    std::optional<BlobFile> m_mb;
    static constexpr size_t kReadAhead = 256 * 1024;
    std::vector<uint8_t> m_block;  // blocks m_bufFirst.. as read, m_bufBytes of them
    const uint8_t* m_blockData = nullptr;  // the current block
    uint32_t m_bufFirst = 0, m_bufBlocks = 0;
    size_t m_bufBytes = 0;
    size_t m_run = 1;
    std::vector<bool> m_visited;
    uint64_t m_blockLimit = 0;
    uint16_t m_nextBlock = 0;
    int m_count = 0;
    int m_index = 0;
    int64_t m_recordNo = 0;
    std::string m_blob;
};

// ---------------------------------------------------------------------------------------------
// Writing

// Appends blobs to a .MB file: up to 2048 bytes in shared (sub-allocated) blocks of 64 entries
// and 235 chunks of 16 bytes, longer ones in blocks of their own.
class BlobWriter {
public:
    explicit BlobWriter(File f) : m_file(std::move(f)) {
        m_end = (m_file.size() + kMbBlock - 1) / kMbBlock * kMbBlock;
        if (m_end < kMbBlock) m_end = kMbBlock;
    }
    ~BlobWriter() {
        try {
            flush();
        } catch (const DbError&) {
        }
    }

    static std::vector<uint8_t> headerBlock() {
        std::vector<uint8_t> h(kMbBlock, 0);
        h[0] = 0;
        put16(&h[1], 1);
        put16(&h[3], 1);
        const uint8_t constant[6] = {0x82, 0x73, 0x02, 0x00, 0x29, 0x00};
        std::memcpy(&h[5], constant, sizeof constant);
        put16(&h[0x0B], 0x1000);
        put16(&h[0x0D], 0x1000);
        h[0x10] = 0x10;
        put16(&h[0x11], 0x0040);
        put16(&h[0x13], 0x0800);
        return h;
    }

    // Stores `data` (longer than its leader) and returns the record's pointer word.
    uint32_t store(std::string_view data) {
        if (data.size() <= 2048) return storeSmall(data);
        const uint64_t chunks = (data.size() + 9 + kMbBlock - 1) / kMbBlock;
        if (chunks > 0xFFFF) throw DbError("Blob too large for a Paradox blob file");
        const uint64_t off = reserve(chunks * kMbBlock);
        uint8_t head[9] = {2};
        put16(head + 1, uint16_t(chunks));
        put32(head + 3, uint32_t(data.size()));
        put16(head + 7, 1);
        m_file.writeAt(off, head, sizeof head);
        m_file.writeAt(off + 9, data.data(), data.size());
        const uint64_t used = 9 + data.size();
        if (used < chunks * kMbBlock) {
            static const uint8_t zero[kMbBlock] = {};
            m_file.writeAt(off + used, zero, chunks * kMbBlock - used);
        }
        return uint32_t(off) | 0xFF;
    }

    void flush() {
        if (m_subOff) m_file.writeAt(m_subOff, m_sub.data(), m_sub.size());
    }

    void finish() {
        flush();
        m_file.sync();
    }

private:
    uint64_t reserve(uint64_t bytes) {
        if (m_end + bytes > 0xFFFFF000ull) throw DbError("The Paradox blob file is full (4 GB)", {.table = m_file.path()});
        const uint64_t off = m_end;
        m_end += bytes;
        return off;
    }

    uint32_t storeSmall(std::string_view data) {
        const unsigned chunks = unsigned((data.size() + 15) / 16);
        if (!m_subOff || m_nextEntry < 0 || m_nextChunk + chunks > 256) {
            flush();
            m_subOff = reserve(kMbBlock);
            m_sub.assign(kMbBlock, 0);
            m_sub[0] = 3;
            put16(&m_sub[1], 1);
            m_nextEntry = 63;
            m_nextChunk = 21;
        }
        const int idx = m_nextEntry--;
        uint8_t* e = &m_sub[12 + 5 * idx];
        e[0] = uint8_t(m_nextChunk);
        e[1] = uint8_t(chunks);
        put16(e + 2, 1);
        e[4] = uint8_t(data.size() - (chunks - 1) * 16);
        std::memcpy(&m_sub[16 * m_nextChunk], data.data(), data.size());
        m_nextChunk += chunks;
        return uint32_t(m_subOff) | uint32_t(idx);
    }

    File m_file;
    uint64_t m_end = 0;
    uint64_t m_subOff = 0;  // 0: no shared block open
    std::vector<uint8_t> m_sub;
    int m_nextEntry = -1;
    unsigned m_nextChunk = 256;
};

void putHeaderCounts(uint8_t* h, uint32_t records, uint16_t blocks, uint16_t lastBlock, uint32_t autoInc) {
    put32(h + 0x06, records);
    put16(h + 0x0A, blocks);
    put16(h + 0x0C, blocks);
    put16(h + 0x0E, blocks ? 1 : 0);
    put16(h + 0x10, lastBlock);
    put16(h + 0x3A, blocks);
    put32(h + 0x49, autoInc);
}

// The header of a fresh 7.x table (counts zero) for encoded field names `names`.
std::vector<uint8_t> buildHeader(const std::vector<Field>& fields, const std::vector<std::string>& names,
                                 int keyFields, uint8_t blockCode, uint8_t sortOrder, const std::string& sortName,
                                 const std::string& tableName) {
    const size_t n = fields.size();
    size_t namesBytes = 0;
    for (const std::string& s : names) namesBytes += s.size() + 1;
    const size_t namesStart = kDataHeaderEnd + 2 * n + 4 + 4 * n + 261;
    const size_t numbersStart = namesStart + namesBytes;
    const size_t sortStart = numbersStart + 2 * n;
    const size_t used = sortStart + sortName.size() + 1;
    const size_t headerSize = (used + 0x7FF) / 0x800 * 0x800;
    if (headerSize > 0xFFFF) throw DbError("Too many fields or field names too long for a Paradox table");
    std::vector<uint8_t> h(headerSize, 0);
    uint16_t recordSize = 0;
    for (const Field& f : fields) recordSize = uint16_t(recordSize + f.bytes);
    put16(&h[0x00], recordSize);
    put16(&h[0x02], uint16_t(headerSize));
    h[0x04] = keyFields ? kFileKeyed : kFileNonKeyed;
    h[0x05] = blockCode;
    if (keyFields) put32(&h[0x16], 0xFFFFFF9Cu);  // non-nil in every keyed file; a run-time pointer
    put16(&h[0x21], uint16_t(n));
    put16(&h[0x23], uint16_t(keyFields));
    put32(&h[0x25], 0xFF00FF00u);
    h[0x29] = sortOrder;
    h[0x2D] = 2;
    h[0x2E] = 1;
    put32(&h[0x30], uint32_t(kDataHeaderEnd + 2 * n));
    put32(&h[0x34], uint32_t(kDataHeaderEnd));
    h[0x39] = 0x0C;
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    put16(&h[0x51], uint16_t(used));
    h[0x56] = 0x20;
    put16(&h[0x58], 0x010C);
    put16(&h[0x5A], 0x010C);
    put32(&h[0x60], uint32_t(std::time(nullptr)));
    put16(&h[0x64], uint16_t(n + 1));
    put16(&h[0x66], uint16_t(numbersStart - kFixedHeader));
    put16(&h[0x6A], kWriteCodePage);
    h[0x6C] = 1;
    h[0x6D] = 1;
    put16(&h[0x6E], uint16_t(sortStart - kFixedHeader));
    size_t pos = kDataHeaderEnd;
    for (const Field& f : fields) {
        h[pos++] = f.code;
        h[pos++] = f.sizeByte;
    }
    pos += 4 + 4 * n;  // run-time pointers
    std::memcpy(&h[pos], tableName.data(), std::min<size_t>(tableName.size(), 260));
    pos += 261;
    for (const std::string& s : names) {
        std::memcpy(&h[pos], s.data(), s.size());
        pos += s.size() + 1;
    }
    for (size_t i = 0; i < n; ++i, pos += 2) put16(&h[pos], uint16_t(i + 1));
    std::memcpy(&h[pos], sortName.data(), sortName.size());
    return h;
}

struct IndexEntry {
    std::string key;
    uint16_t block;
    uint32_t count;
};

// Writes the .PX of a keyed table whose data blocks begin with the keys in `leaves` (one entry
// per data block, in block order). The root is block 1, the levels below follow it in order,
// each block chained to the next, as the readers we know expect.
void writePrimaryIndex(const std::string& path, const Header& table, const uint8_t* tableHeader,
                       const std::vector<IndexEntry>& leaves) {
    size_t keyBytes = 0;
    for (int i = 0; i < table.keyFields; ++i) keyBytes += size_t(table.fields[i].bytes);
    const size_t entryBytes = keyBytes + 6;
    const size_t blockSize = table.blockSize();
    const size_t per = (blockSize - kBlockHeader) / entryBytes;
    if (per < 2) throw DbError("Key too large for a Paradox primary index", {.table = path});

    // levels[0] = groups of leaf entries; the last level holds one group (the root).
    std::vector<std::vector<std::vector<IndexEntry>>> levels;
    std::vector<IndexEntry> current = leaves;
    while (!current.empty()) {
        std::vector<std::vector<IndexEntry>> groups;
        if (current.size() <= per) {
            groups.push_back(std::move(current));  // the root: its total is stored nowhere
            levels.push_back(std::move(groups));
            break;
        }
        uint32_t sum = 0;
        for (const IndexEntry& e : current) {
            // A block below the root is counted in its parent entry, a signed 16-bit number:
            // its total stays at or below 32,767.
            if (groups.empty() || groups.back().size() >= per || sum + e.count > 32767) {
                groups.emplace_back();
                sum = 0;
            }
            groups.back().push_back(e);
            sum += e.count;
        }
        if (groups.size() == current.size() && current.size() > 1)
            throw DbError("Too many records for a Paradox primary index", {.table = path});
        levels.push_back(std::move(groups));
        std::vector<IndexEntry> up;
        for (const auto& g : levels.back()) {
            uint32_t s = 0;
            for (const IndexEntry& e : g) s += e.count;
            up.push_back({g.front().key, 0, s});
        }
        current = std::move(up);
    }
    // Block numbers: the root first, then each lower level.
    std::vector<uint16_t> firstOfLevel(levels.size());
    size_t total = 0, entries = 0;
    for (size_t l = levels.size(); l-- > 0;) {
        if (total + levels[l].size() > size_t(kMaxBlocks)) throw DbError("Primary index too large", {.table = path});
        firstOfLevel[l] = uint16_t(total + 1);
        total += levels[l].size();
        for (const auto& g : levels[l]) entries += g.size();
    }
    for (size_t l = 1; l < levels.size(); ++l) {
        size_t child = 0;
        for (auto& g : levels[l])
            for (IndexEntry& e : g) e.block = uint16_t(firstOfLevel[l - 1] + child++);
    }

    std::vector<uint8_t> h(2048, 0);
    put16(&h[0x00], uint16_t(entryBytes));
    put16(&h[0x02], 2048);
    h[0x04] = kFileIndex;
    h[0x05] = table.blockCode;
    put32(&h[0x06], uint32_t(entries));
    put16(&h[0x0A], uint16_t(total));
    put16(&h[0x0C], uint16_t(total));
    put16(&h[0x0E], total ? 1 : 0);
    put16(&h[0x10], uint16_t(total));
    put16(&h[0x1E], 1);
    h[0x20] = uint8_t(levels.size());
    put16(&h[0x21], table.keyFields);
    h[0x29] = table.sortOrder;
    h[0x2C] = tableHeader[0x2D];
    h[0x2D] = 2;
    h[0x2E] = 1;
    h[0x39] = table.version;
    put16(&h[0x3A], uint16_t(total));
    put32(&h[0x49], 1);
    size_t pos = kFixedHeader;
    for (int i = 0; i < table.keyFields; ++i) {
        h[pos++] = table.fields[i].code;
        h[pos++] = table.fields[i].sizeByte;
    }
    pos += 4;
    const std::string name = fs::path(path).filename().string();
    std::memcpy(&h[pos], name.data(), std::min<size_t>(name.size(), 260));
    pos += table.version == 12 ? 261 : 79;
    put16(&h[0x51], uint16_t(pos));

    const std::string tmp = path + ".tmp";
    {
        File f = File::open(tmp, File::Mode::Create);
        f.writeAt(0, h.data(), h.size());
        std::vector<uint8_t> block(blockSize);
        uint16_t number = 0;
        for (size_t l = levels.size(); l-- > 0;) {
            for (const auto& g : levels[l]) {
                ++number;
                std::fill(block.begin(), block.end(), 0);
                put16(&block[0], number == total ? 0 : uint16_t(number + 1));
                put16(&block[2], uint16_t(number - 1));
                put16(&block[4], uint16_t(int16_t((g.size() - 1) * entryBytes)));
                uint8_t* p = &block[kBlockHeader];
                for (const IndexEntry& e : g) {
                    std::memcpy(p, e.key.data(), keyBytes);
                    putBig(p + keyBytes, uint16_t(e.block ^ 0x8000), 2);
                    putBig(p + keyBytes + 2, uint16_t(e.count ^ 0x8000), 2);
                    putBig(p + keyBytes + 4, 0x8000, 2);
                    p += entryBytes;
                }
                f.writeAt(2048 + uint64_t(number - 1) * blockSize, block.data(), blockSize);
            }
        }
        f.sync();
    }
    renameFile(tmp, path);
}

class ParadoxWriter final : public RecordWriter {
public:
    explicit ParadoxWriter(const std::string& path) : m_path(path) {
        m_db = File::open(path, File::Mode::ReadWrite);
        const uint64_t fileSize = m_db.size();
        std::string head(std::min<uint64_t>(fileSize, 65535), '\0');
        m_db.readAt(0, head.data(), head.size());
        try {
            m_h = parseHeader(head, fileSize);
        } catch (const DbError& e) {
            throw e.withContext({.table = path});
        }
        m_header.assign(head.begin(), head.begin() + m_h.headerSize);
        // We keep keyed records in byte order, which is the order of the 'ascii' sort only: a
        // text key under a dictionary sort order would come out in an order Paradox does not
        // expect.
        for (int i = 0; i < m_h.keyFields; ++i)
            if (m_h.fields[i].code == kAlpha && m_h.sortOrder != 0x00)
                throw DbError("Cannot append to this keyed Paradox table: its text key follows a sort order "
                              "this program does not reproduce",
                              {.table = path, .field = m_h.fields[i].name});
        m_cp = &CodePage::byNumber(m_h.codePage);
        m_singleByte = m_cp->singleByte();
        for (const Field& f : m_h.fields) m_defs.push_back(fieldDefOf(f));
        for (int i = 0; i < m_h.keyFields; ++i) m_keyBytes += size_t(m_h.fields[i].bytes);
        m_autoInc = m_h.autoInc;
        m_perBlock = int((m_h.blockSize() - kBlockHeader) / m_h.recordSize);
        m_block.assign(m_h.blockSize(), 0);
        m_record.assign(m_h.recordSize, 0);
        bool blobs = false;
        for (const Field& f : m_h.fields) blobs = blobs || isBlob(f.code);
        if (blobs) {
            std::string mb = findCompanion(path, ".MB");
            if (mb.empty()) {
                mb = companionName(path, ".MB");
                File f = File::open(mb, File::Mode::Create);
                const auto head0 = BlobWriter::headerBlock();
                f.writeAt(0, head0.data(), head0.size());
            }
            m_mb.emplace(File::open(mb, File::Mode::ReadWrite));
        }
        scanExisting(fileSize);
    }

    ~ParadoxWriter() override {
        // Not finished: complete the table as finish() would, so that what was appended stays
        // readable and a keyed table consistent with its index; a destructor reports nothing.
        if (m_finished) return;
        try {
            finish();
        } catch (const DbError&) {
        } catch (const std::exception&) {
        }
    }

    const std::vector<FieldDef>& fields() const override { return m_defs; }

    void append(const Record& record) override {
        if (m_finished) throw DbError("Table is not open", {.table = m_path});
        const int64_t recNo = m_records + 1;
        if (record.size() != m_defs.size())
            throw DbError("Record has " + std::to_string(record.size()) + " values for " +
                              std::to_string(m_defs.size()) + " fields",
                          {.table = m_path, .record = recNo});
        std::fill(m_record.begin(), m_record.end(), 0);
        m_pending.clear();
        uint32_t autoInc = m_autoInc;
        for (size_t i = 0; i < m_defs.size(); ++i) {
            try {
                encode(i, record[i], autoInc);
            } catch (const DbError& e) {
                throw e.withContext({.table = m_path, .field = m_h.fields[i].name, .record = recNo});
            }
        }
        std::string key;
        if (m_h.keyed()) {
            key.assign(reinterpret_cast<const char*>(m_record.data()), m_keyBytes);
            if (m_keys.count(key))
                throw DbError("Key violation", {.table = m_path, .field = m_h.fields[0].name, .record = recNo,
                                                .detail = "A record with this key is already in the table"});
        }
        if (m_current == 0 || m_inBlock == m_perBlock) {
            if (m_blocks >= kMaxBlocks)
                throw DbError("Table is full: a Paradox table holds at most 65,535 blocks", {.table = m_path, .record = recNo});
            startBlock();
        }
        for (const auto& [i, data] : m_pending) {
            const Field& f = m_h.fields[i];
            put32(&m_record[f.offset + f.bytes - kBlobPointer], m_mb->store(data));
            put16(&m_record[f.offset + f.bytes - 2], 1);
        }
        const uint64_t at = blockOffset(m_current) + kBlockHeader + uint64_t(m_inBlock) * m_h.recordSize;
        std::memcpy(&m_block[kBlockHeader + size_t(m_inBlock) * m_h.recordSize], m_record.data(), m_record.size());
        ++m_inBlock;
        put16(&m_block[4], uint16_t(int16_t((m_inBlock - 1) * m_h.recordSize)));
        if (m_h.keyed()) m_keys.emplace(std::move(key), at);
        m_autoInc = autoInc;
        ++m_records;
    }

    void finish() override {
        if (m_finished) return;
        flushBlock();
        writePending();
        if (m_mb) m_mb->finish();
        if (m_h.keyed()) rewriteInKeyOrder();
        writeHeaderCounts();
        // The copy reports success only for records that are on the disk.
        m_db.sync();
        m_finished = true;
        m_db.close();
    }

private:
    uint64_t blockOffset(uint16_t b) const { return m_h.headerSize + uint64_t(b - 1) * m_h.blockSize(); }

    // Finds the end of the chain (where appending goes on) and, for a keyed table, the keys
    // already stored.
    void scanExisting(uint64_t fileSize) {
        m_blocks = m_h.fileBlocks;
        const uint64_t limit =
            fileSize > m_h.headerSize ? (fileSize - m_h.headerSize + m_h.blockSize() - 1) / m_h.blockSize() : 0;
        if (m_blocks > limit)
            throw DbError("Corrupt Paradox table: more blocks stated than the file holds", {.table = m_path});
        std::vector<bool> visited(size_t(m_blocks) + 1, false);
        std::vector<uint8_t> block(m_h.blockSize());
        for (uint16_t b = m_h.firstBlock; b != 0;) {
            if (b > m_blocks || visited[b])
                throw DbError("Corrupt Paradox table: damaged block chain", {.table = m_path});
            visited[b] = true;
            // The last block of a file may stop after its records.
            std::fill(block.begin(), block.end(), 0);
            const size_t got = m_db.readSome(blockOffset(b), block.data(), block.size());
            const int16_t add = static_cast<int16_t>(le16(&block[4]));
            const int n = add >= 0 ? add / m_h.recordSize + 1 : 0;
            if (got < kBlockHeader || n > m_perBlock || kBlockHeader + size_t(n) * m_h.recordSize > got)
                throw DbError("Corrupt Paradox table: invalid record count", {.table = m_path});
            for (int r = 0; r < n && m_h.keyed(); ++r) {
                const size_t at = kBlockHeader + size_t(r) * m_h.recordSize;
                m_keys.emplace(std::string(reinterpret_cast<const char*>(&block[at]), m_keyBytes), blockOffset(b) + at);
            }
            m_records += n;
            m_current = b;
            m_inBlock = n;
            b = le16(&block[0]);
            if (b == 0) m_block = block;
        }
    }

    void startBlock() {
        const uint16_t prev = m_current;
        const uint16_t b = uint16_t(m_blocks + 1);
        if (prev) {
            put16(&m_block[0], b);
            flushBlock();
        }
        std::fill(m_block.begin(), m_block.end(), 0);
        put16(&m_block[2], prev);
        m_current = b;
        m_blocks = b;
        m_inBlock = 0;
        m_dirty = true;
    }

    void flushBlock() {
        if (m_current && (m_dirty || m_inBlock)) queueWrite(blockOffset(m_current), m_block);
        m_dirty = false;
    }

    // Finished blocks are gathered while they follow each other in the file and written in one
    // call of up to kWriteBehind bytes. A failed write keeps them, so that finish() tries again
    // rather than count records that are not in the file.
    void queueWrite(uint64_t offset, const std::vector<uint8_t>& block) {
        if (!m_pendingBlocks.empty() && offset != m_pendingAt + m_pendingBlocks.size()) writePending();
        if (m_pendingBlocks.empty()) m_pendingAt = offset;
        m_pendingBlocks.insert(m_pendingBlocks.end(), block.begin(), block.end());
        if (m_pendingBlocks.size() >= kWriteBehind) writePending();
    }

    void writePending() {
        if (m_pendingBlocks.empty()) return;
        m_db.writeAt(m_pendingAt, m_pendingBlocks.data(), m_pendingBlocks.size());
#ifdef __linux__
        // Every few megabytes the disk is asked to start writing them, without waiting: the
        // writing goes on while the next records are built, and the sync of finish(), which
        // durability still rests on, has less left to do.
        m_unsynced += m_pendingBlocks.size();
        if (m_unsynced >= kWritebackStep) {
            ::sync_file_range(m_db.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
            m_unsynced = 0;
        }
#endif
        m_pendingBlocks.clear();
    }

    void writeHeaderCounts() {
        putHeaderCounts(m_header.data(), uint32_t(m_records), m_blocks, m_current, m_autoInc);
        m_db.writeAt(0, m_header.data(), kFixedHeader);
    }

    // Keyed tables: the records went to the data file as they came; now the file is written
    // again with the records in key order, full blocks chained in file order, and its .PX.
    void rewriteInKeyOrder() {
        const std::string tmp = m_path + ".tmp";
        std::vector<IndexEntry> leaves;
        uint16_t blocks = 0;
        {
            const MappedFile source(m_db);
            File out = File::open(tmp, File::Mode::Create);
            std::vector<uint8_t> block(m_h.blockSize(), 0);
            int in = 0;
            auto flush = [&](bool last) {
                put16(&block[0], last ? 0 : uint16_t(blocks + 1));
                put16(&block[2], uint16_t(blocks - 1));
                put16(&block[4], uint16_t(int16_t((in - 1) * m_h.recordSize)));
                out.writeAt(blockOffset(blocks), block.data(), block.size());
                leaves.back().count = uint32_t(in);
            };
            for (const auto& [key, at] : m_keys) {
                if (in == m_perBlock) {
                    flush(false);
                    in = 0;
                }
                if (in == 0) {
                    std::fill(block.begin(), block.end(), 0);
                    ++blocks;
                    leaves.push_back({key, blocks, 0});
                }
                if (at + m_h.recordSize > source.size()) throw DbError("Read beyond end of file", {.table = m_path});
                std::memcpy(&block[kBlockHeader + size_t(in) * m_h.recordSize], source.data() + at, m_h.recordSize);
                ++in;
            }
            if (blocks) flush(true);
            m_blocks = blocks;
            m_current = blocks;
            putHeaderCounts(m_header.data(), uint32_t(m_records), m_blocks, m_current, m_autoInc);
            out.writeAt(0, m_header.data(), m_header.size());
            out.sync();  // on the disk before it replaces the table
        }
        m_db.close();
        renameFile(tmp, m_path);
        m_db = File::open(m_path, File::Mode::ReadWrite);
        std::string px = findCompanion(m_path, ".PX");
        if (px.empty()) px = companionName(m_path, ".PX");
        writePrimaryIndex(px, m_h, m_header.data(), leaves);
    }

    void encode(size_t i, const Value& v, uint32_t& autoInc) {
        const Field& f = m_h.fields[i];
        uint8_t* p = &m_record[f.offset];
        if (v.isNull()) {
            if (f.code == kAutoInc) {
                if (autoInc >= 0x7FFFFFFFu) throw DbError("Autoincrement value out of range");
                encodeInt(p, ++autoInc, 4);
            }
            return;  // blank: all bytes zero
        }
        auto want = [&](Value::Kind k) {
            if (v.kind != k)
                throw DbError(std::string("Value of the wrong kind for a field of type ") +
                              fieldTypeName(m_defs[i].type));
        };
        switch (f.code) {
            case kAlpha: {
                want(Value::Kind::Text);
                encodeText(v.s, p, size_t(f.bytes));
                return;
            }
            case kShort:
            case kLong:
            case kAutoInc: {
                want(Value::Kind::Int);
                const int64_t lim = f.bytes == 2 ? 32767 : 2147483647;
                if (v.i < -lim || v.i > lim) throw DbError("Value out of range: " + std::to_string(v.i));
                encodeInt(p, v.i, f.bytes);
                if (f.code == kAutoInc && v.i > 0 && uint32_t(v.i) > autoInc) autoInc = uint32_t(v.i);
                return;
            }
            case kNumber:
            case kMoney:
                want(Value::Kind::Float);
                return encodeDouble(p, v.f);
            case kLogical:
                want(Value::Kind::Bool);
                p[0] = v.b ? 0x81 : 0x80;
                return;
            case kDate:
                want(Value::Kind::Date);
                return encodeInt(p, checkedDay(v.date), 4);
            case kTime:
                want(Value::Kind::Time);
                return encodeInt(p, checkedMs(v.time), 4);
            case kTimestamp:
                want(Value::Kind::DateTime);
                return encodeDouble(p, double(checkedDay(v.date) * kMsPerDay + checkedMs(v.time)));
            case kBcd:
                want(Value::Kind::Decimal);
                if (!encodeBcd(v.s, f.sizeByte, p)) throw DbError("Value does not fit the BCD field: " + v.s);
                return;
            case kBytes:
                want(Value::Kind::Bytes);
                if (v.s.size() > size_t(f.bytes)) throw DbError("Value too long for the field");
                // All zero is how a blank is stored: such a value would read back as null.
                if (!v.s.empty() && allZero(reinterpret_cast<const uint8_t*>(v.s.data()), v.s.size()))
                    throw DbError("A value of zero bytes only cannot be stored in a Paradox bytes field (it reads as blank)");
                std::memcpy(p, v.s.data(), v.s.size());
                return;
            default:
                return encodeBlob(i, f, v, p);
        }
    }

    // Alpha text into the record: the code-page bytes, at most `room` of them, no NUL.
    void encodeText(const std::string& text, uint8_t* out, size_t room) {
        std::string_view stored;
        if (m_singleByte) {
            // Straight into the record: this is the hot path of every copy into Paradox.
            size_t n = 0;
            for (size_t pos = 0; pos < text.size();) {
                // Runs of ASCII without NUL go in whole, up to the room left; a byte beyond
                // the room then comes to the checks below and stops the value.
                const size_t run = std::min(plainAsciiRun(text.data() + pos, text.size() - pos), room - n);
                if (run) {
                    std::memcpy(out + n, text.data() + pos, run);
                    n += run;
                    pos += run;
                    if (pos == text.size()) break;
                }
                const unsigned char b = static_cast<unsigned char>(text[pos]);
                uint8_t byte = b;
                if (b < 0x80) {
                    ++pos;
                    if (b == 0) throw DbError("Text with a NUL character");
                } else {
                    const char32_t c = nextUtf8(text, pos);
                    const int found = m_cp->byteOf(c);
                    if (found < 0) throw DbError("Character not in the table's code page: " + text);
                    byte = uint8_t(found);
                }
                if (n == room) throw DbError("Value too long for the field: " + text);
                out[n++] = byte;
            }
            return;
        }
        m_text.clear();
        if (!m_cp->encode(text, m_text)) throw DbError("Character not in the table's code page: " + text);
        stored = m_text;
        if (stored.size() > room) throw DbError("Value too long for the field: " + text);
        if (std::memchr(stored.data(), 0, stored.size())) throw DbError("Text with a NUL character");
        std::memcpy(out, stored.data(), stored.size());
    }

    // The length of the run of ASCII bytes other than NUL at `p`, tested a word at a time.
    static size_t plainAsciiRun(const char* p, size_t n) {
        size_t k = 0;
        for (; k + 8 <= n; k += 8) {
            uint64_t w;
            std::memcpy(&w, p + k, 8);
            const uint64_t ones = 0x0101010101010101ull, highs = 0x8080808080808080ull;
            if ((w & highs) || ((w - ones) & ~w & highs)) break;
        }
        while (k < n && static_cast<unsigned char>(p[k]) - 1u < 0x7Fu) ++k;
        return k;
    }

    // UTF-8 to the table's code page; single-byte pages through a table built at open.
    bool encodeCodePage(std::string_view text, std::string& out) const {
        if (!m_singleByte) return m_cp->encode(text, out);
        for (size_t pos = 0; pos < text.size();) {
            const unsigned char b = static_cast<unsigned char>(text[pos]);
            if (b < 0x80) {
                out += char(b);
                ++pos;
                continue;
            }
            const char32_t c = nextUtf8(text, pos);
            const int byte = m_cp->byteOf(c);
            if (byte < 0) return false;
            out += char(byte);
        }
        return true;
    }

    static int64_t checkedDay(const Date& d) {
        static const uint8_t mdays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
        if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > mdays[d.month - 1] ||
            (d.month == 2 && d.day == 29 && !leap) || d.year > 9999)
            throw DbError("Invalid date");
        const int64_t day = dayNumber(d);
        if (day < kFirstDay) throw DbError("Date out of the range Paradox accepts (0100-01-01 to 9999-12-31)");
        return day;
    }

    static int64_t checkedMs(const TimeOfDay& t) {
        if (t.hour > 23 || t.minute > 59 || t.second > 59 || t.microsecond > 999999) throw DbError("Invalid time");
        if (t.microsecond % 1000) throw DbError("Time more precise than the millisecond a Paradox field holds");
        return ((t.hour * 60 + t.minute) * 60 + t.second) * 1000LL + t.microsecond / 1000;
    }

    void encodeBlob(size_t i, const Field& f, const Value& v, uint8_t* p) {
        std::string data;
        if (f.code == kMemo) {
            if (v.kind != Value::Kind::Text) throw DbError("Value of the wrong kind for a memo field");
            if (!encodeCodePage(v.s, data)) throw DbError("Character not in the table's code page");
        } else {
            if (v.kind != Value::Kind::Bytes) throw DbError("Value of the wrong kind for a binary field");
            data = v.s;
            if (f.code == kGraphic || f.code == kOle) {
                // The payload is stored after its 8-byte prefix, as Paradox does.
                std::string prefixed(8, '\0');
                prefixed[0] = 1;
                prefixed[3] = f.code == kGraphic ? 1 : 2;
                put32(reinterpret_cast<uint8_t*>(prefixed.data()) + 4, uint32_t(data.size()));
                data = prefixed + data;
            }
        }
        if (data.empty()) return;
        if (data.size() > kMaxBlob) throw DbError("Blob too large (more than 256 MB)");
        const size_t leader = size_t(f.bytes - kBlobPointer);
        std::memcpy(p, data.data(), std::min(leader, data.size()));
        put32(p + leader + 4, uint32_t(data.size()));
        if (data.size() > leader) {
            if (!m_mb) throw DbError("Blob file not open");
            m_pending.emplace_back(i, std::move(data));
        }
    }

    std::string m_path;
    File m_db;
    Header m_h;
    std::vector<uint8_t> m_header;
    const CodePage* m_cp = nullptr;
    std::vector<FieldDef> m_defs;
    std::optional<BlobWriter> m_mb;
    std::vector<uint8_t> m_block;
    static constexpr size_t kWriteBehind = 1 << 20;
    std::vector<uint8_t> m_pendingBlocks;  // whole blocks not yet written, from m_pendingAt on
    uint64_t m_pendingAt = 0;
    static constexpr size_t kWritebackStep = 8 << 20;
    size_t m_unsynced = 0;  // bytes written since the disk was last asked to write
    std::vector<uint8_t> m_record;
    std::vector<std::pair<size_t, std::string>> m_pending;  // blob data of the record being encoded
    std::string m_text;
    bool m_singleByte = false;
    size_t m_keyBytes = 0;
    // Keyed tables keep every key with the file position of its record until finish() writes
    // them in order: about 100 bytes per record plus the key bytes beyond 15.
    std::multimap<std::string, uint64_t> m_keys;  // multi: a damaged table may already repeat a key
    uint32_t m_autoInc = 0;
    int m_perBlock = 0;
    uint16_t m_blocks = 0;   // data blocks in the file
    uint16_t m_current = 0;  // the last block of the chain, being filled
    int m_inBlock = 0;
    bool m_dirty = false;
    int64_t m_records = 0;
    bool m_finished = false;
};

// ---------------------------------------------------------------------------------------------
// The store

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

    std::unique_ptr<RecordReader> openRead(const TableRef& table) override {
        const std::string path = pathOf(table);
        if (!exists(table)) throw DbError("Table does not exist", {.table = path});
        return std::make_unique<ParadoxReader>(path);
    }

    std::unique_ptr<RecordWriter> openAppend(const TableRef& table) override {
        const std::string path = pathOf(table);
        if (!exists(table)) throw DbError("Table does not exist", {.table = path});
        return std::make_unique<ParadoxWriter>(path);
    }

    void create(const TableRef& table, const TableSchema& schema) override {
        const std::string path = pathOf(table);
        const CodePage& cp = CodePage::byNumber(kWriteCodePage);
        if (schema.fields.empty()) throw DbError("A table needs at least one field", {.table = path});
        if (schema.fields.size() > 255) throw DbError("Too many fields for a Paradox table (255 at most)", {.table = path});

        std::vector<Field> fields;
        std::vector<std::string> names;
        for (const FieldDef& d : schema.fields) {
            auto fail = [&](const std::string& m) { return DbError(m, {.table = path, .field = d.name}); };
            std::string enc;
            if (d.name.empty()) throw fail("Field name missing");
            if (!cp.encode(d.name, enc) || enc.find('\0') != std::string::npos)
                throw fail("Invalid field name: a character has no place in code page 1252");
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
        const uint8_t sortOrder = keyFields && alphaKey ? 0x00 : 0x62;
        const std::string sortName = keyFields && alphaKey ? "ascii" : "ANSIINTL";
        const std::string fileName = fs::path(path).filename().string();
        std::vector<uint8_t> header =
            buildHeader(fields, names, keyFields, blockCode, sortOrder, sortName, fileName);

        bool blobs = false;
        for (const Field& f : fields) blobs = blobs || isBlob(f.code);

        // Every file is written under a temporary name first and only then renamed over the
        // old table's, so that a failure while writing (a full disk) leaves the old table and
        // its companions as they were.
        const std::string tmp = path + ".tmp";
        const std::string mbPath = blobs ? companionName(path, ".MB") : std::string();
        const std::string pxPath = keyFields ? companionName(path, ".PX") : std::string();
        const std::string mbTmp = mbPath + ".tmp", pxTmp = pxPath + ".tmp";
        try {
            {
                File f = File::open(tmp, File::Mode::Create);
                f.writeAt(0, header.data(), header.size());
            }
            if (blobs) {
                File f = File::open(mbTmp, File::Mode::Create);
                const auto block = BlobWriter::headerBlock();
                f.writeAt(0, block.data(), block.size());
            }
            if (keyFields) {
                Header h = parseHeader(std::string_view(reinterpret_cast<const char*>(header.data()), header.size()),
                                       header.size());
                writePrimaryIndex(pxTmp, h, header.data(), {});  // stages through pxTmp + ".tmp"
            }
        } catch (...) {
            std::error_code ec;
            for (const std::string& t : {tmp, mbTmp, pxTmp, pxTmp + ".tmp"})
                if (t != ".tmp") fs::remove(t, ec);
            throw;
        }
        std::vector<std::string> keep;
        if (blobs) {
            renameFile(mbTmp, mbPath);
            keep.push_back(mbPath);
        }
        renameFile(tmp, path);
        if (keyFields) {
            renameFile(pxTmp, pxPath);
            keep.push_back(pxPath);
        }
        removeCompanions(path, keep);
    }

private:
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
