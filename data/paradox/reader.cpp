#include "data/paradox/reader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <optional>

#include "data/byte_order.h"
#include "data/codepage.h"
#include "data/codepage_detect.h"
#include "data/error.h"
#include "data/paradox/blob.h"
#include "data/paradox/companions.h"
#include "data/paradox/file.h"
#include "data/paradox/layout.h"
#include "data/paradox/values.h"

namespace dbconv::paradox {

namespace fs = std::filesystem;

namespace {

class ParadoxReader final : public RecordReader {
public:
    ParadoxReader(const std::string& path, const EngineOptions& options)
        : m_path(path), m_salvage(options.salvage), m_onRepair(options.onRepair) {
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
        if (blobs) openBlobFile();
        m_block.resize(m_h.blockSize());
        m_blockLimit = m_fileSize > m_h.headerSize
                           ? (m_fileSize - m_h.headerSize + m_h.blockSize() - 1) / m_h.blockSize()
                           : 0;
        walkChain();
        if (const std::string& asked = options.sourceEncoding; !asked.empty()) {
            const int n = codePageOfName(asked);
            if (!n) throw DbError("Unknown code page name: " + asked, {.table = m_path});
            useCodePage(n);
        } else if (!m_h.codePageDeclared) {
            detectCodePage();
        }
    }

    const std::vector<FieldDef>& fields() const override { return m_defs; }
    int64_t expectedCount() const override { return m_chainRecords; }
    int codePage() const override { return m_cp->number(); }
    bool codePageDetected() const override { return m_detected; }
    int64_t repairs() const override { return m_repairs; }
    int keyFields() const override { return m_h.keyed() ? m_h.keyFields : 0; }

    bool next(Record& record) override {
        while (m_index >= m_count) {
            if (m_chainAt == m_chain.size()) return false;
            loadBlock(m_chain[m_chainAt++]);
        }
        ++m_recordNo;
        const uint8_t* rec = m_blockData + kBlockHeader + size_t(m_index) * m_h.recordSize;
        ++m_index;
        record.resize(m_defs.size());
        for (size_t i = 0; i < m_defs.size(); ++i) {
            if (!m_salvage) {
                decode(i, rec + m_h.fields[i].offset, record[i]);
                continue;
            }
            try {
                decode(i, rec + m_h.fields[i].offset, record[i]);
            } catch (const DbError& e) {
                record[i].setNull();
                repair(e.withContext({.table = m_path, .field = m_h.fields[i].name, .record = m_recordNo}),
                       "Read as null");
            }
        }
        return true;
    }

private:
    struct ChainBlock {
        uint16_t block;
        uint16_t records;
    };

    DbError error(const std::string& message, const std::string& field = {}) const {
        return DbError(message, {.table = m_path, .field = field, .record = m_recordNo});
    }

    // "(stored bytes 80 0B 3D B7)", for messages about a value that cannot be read.
    static std::string storedBytes(const uint8_t* p, size_t n) {
        static const char hex[] = "0123456789ABCDEF";
        std::string s = "(stored bytes";
        for (size_t k = 0; k < n; ++k) {
            s += ' ';
            s += hex[p[k] >> 4];
            s += hex[p[k] & 15];
        }
        return s + ")";
    }

    // Salvage: tells what was read otherwise than the table states ("Read as null: " and the
    // error, whose lines name the table, field and record).
    void repair(const DbError& e, const std::string& how) {
        ++m_repairs;
        if (m_onRepair) m_onRepair(how + ": " + e.what());
    }

    // The .MB of a table with blob fields, opened and checked now, so that a table whose
    // blobs cannot be read fails before anything is copied.
    void openBlobFile() {
        const std::string mb = findCompanion(m_path, ".MB");
        try {
            if (mb.empty())
                throw DbError("Blob file not found: " + fs::path(companionName(m_path, ".MB")).filename().string() +
                                  " is missing beside the table",
                              {.table = m_path});
            File f = File::open(mb, File::Mode::Read);
            const uint64_t size = f.size();
            uint8_t head[3] = {0xFF, 0, 0};
            f.readSome(0, head, sizeof head);
            if (size < kMbBlock || head[0] != 0)
                throw DbError("Corrupt blob file: its first block is not a blob file header (" + std::to_string(size) +
                                  " bytes, type " + std::to_string(head[0]) + ")",
                              {.table = mb});
            m_mb.emplace(std::move(f));
        } catch (const DbError& e) {
            if (!m_salvage) throw;
            repair(e, "Its values read as null");
            m_mb.reset();
        }
    }

    // Follows the block chain from the header's first block, reading each block's own header
    // only, up to the header's record count, and checks it against the file: a table whose
    // structure disagrees with its file fails here, before a record is delivered. Salvage
    // keeps what the file holds and says what it left out. The header's count ends the table
    // (as it ends a dBASE table): records a writer added after it last counted, such as a
    // copy that was killed, are not part of the table.
    void walkChain() {
        const size_t bs = m_h.blockSize();
        const size_t capacity = (bs - kBlockHeader) / m_h.recordSize;
        std::vector<bool> visited(size_t(std::min<uint64_t>(m_blockLimit, kMaxBlocks)) + 1, false);
        auto corrupt = [&](const std::string& what) { return DbError("Corrupt Paradox table: " + what, {.table = m_path}); };
        auto stop = [&](const DbError& e) {
            if (!m_salvage) throw e;
            repair(e, "The blocks after it are not read");
        };
        if (m_h.fileBlocks > m_blockLimit) {
            const DbError e = corrupt("the header counts " + std::to_string(m_h.fileBlocks) + " blocks, the file holds " +
                                      std::to_string(m_blockLimit));
            if (!m_salvage) throw e;
            repair(e, "The blocks the file holds are read");
        }
        bool uncounted = false;  // a block of the chain beyond the header's count was reported
        for (uint16_t b = m_h.firstBlock; b != 0;) {
            if (b > m_blockLimit || b >= visited.size()) {
                stop(corrupt("block " + std::to_string(b) + " lies outside the file (" + std::to_string(m_blockLimit) +
                             " blocks)"));
                break;
            }
            // Every block in use is counted in the header: a chain through blocks it does not
            // count (a header of 0 blocks over a table that has some) is a damaged header.
            if (b > m_h.fileBlocks && !uncounted) {
                const std::string what = "Table Paradox endommagée : l'en-tête compte " + std::to_string(m_h.fileBlocks) +
                                         " bloc" + (m_h.fileBlocks > 1 ? "s" : "") +
                                         ", sa chaîne de blocs passe par le bloc " + std::to_string(b);
                if (!m_salvage) throw DbError(what, {.table = m_path});
                ++m_repairs;
                if (m_onRepair)
                    m_onRepair(DbError(what + " ; en-tête réparé : les blocs de la chaîne que le fichier contient sont lus",
                                       {.table = m_path})
                                   .what());
                uncounted = true;
            }
            if (visited[b]) {
                stop(corrupt("the block chain loops at block " + std::to_string(b)));
                break;
            }
            visited[b] = true;
            const uint64_t start = m_h.headerSize + uint64_t(b - 1) * bs;
            const size_t present = size_t(std::min<uint64_t>(bs, m_fileSize - start));
            uint8_t head[kBlockHeader];
            if (present < kBlockHeader || m_db.readSome(start, head, kBlockHeader) < kBlockHeader) {
                stop(corrupt("block " + std::to_string(b) + " is truncated (" + std::to_string(present) +
                             " bytes in the file)"));
                break;
            }
            const uint16_t next = le16(head);
            const int16_t add = static_cast<int16_t>(le16(head + 4));
            size_t n = 0;
            if (add >= 0) {
                if (add % m_h.recordSize != 0 || size_t(add / m_h.recordSize) + 1 > capacity) {
                    const DbError e = corrupt("invalid record count in block " + std::to_string(b) + ": " +
                                              std::to_string(add) + " bytes of records stated for records of " +
                                              std::to_string(m_h.recordSize) + " bytes, " + std::to_string(capacity) +
                                              " to a block");
                    if (!m_salvage) throw e;
                    repair(e, "The block's records are not read");
                    b = next;
                    continue;
                }
                n = size_t(add / m_h.recordSize) + 1;
            }
            const int64_t want = int64_t(m_h.numRecords) - m_chainRecords;
            const bool last = int64_t(n) >= want;
            if (last) n = size_t(std::max<int64_t>(want, 0));
            if (kBlockHeader + n * m_h.recordSize > present) {
                const size_t whole = (present - kBlockHeader) / m_h.recordSize;
                const DbError e = corrupt("block " + std::to_string(b) + " is truncated: it holds " + std::to_string(n) +
                                          " records, the file has " + std::to_string(whole) + " of them");
                if (!m_salvage) throw e;
                repair(e, "The records the file has are read");
                n = whole;
            }
            m_chain.push_back({b, uint16_t(n)});
            m_chainRecords += int64_t(n);
            if (last) break;
            b = next;
        }
        if (m_chainRecords != int64_t(m_h.numRecords)) {
            const DbError e = corrupt("the header counts " + std::to_string(m_h.numRecords) +
                                      " records, its blocks hold " + std::to_string(m_chainRecords));
            if (!m_salvage) throw e;
            repair(e, "The records of the blocks are read");
        }
    }

    // Reads text in code page `number` from now on, field names included.
    void useCodePage(int number) {
        m_cp = &CodePage::byNumber(number);
        for (size_t i = 0; i < m_h.fields.size(); ++i) {
            m_h.fields[i].name.clear();
            m_cp->decode(m_h.fields[i].rawName, m_h.fields[i].name);
            m_defs[i].name = m_h.fields[i].name;
        }
    }

    // A table that states no code page (3.x, or a later one whose sort order names none): its
    // code page is found from a sample of its text, the alpha values and memos of its first
    // records (a bounded number of bytes, read once now); the code page it would be read in
    // otherwise wins ties, so plain ASCII reads as before.
    void detectCodePage() {
        constexpr int kSampleMemos = 64;
        constexpr uint32_t kSampleMemoBytes = 8192;
        CodePageSample sample;
        size_t read = 0;
        int memos = 0;
        std::string memo;
        for (const ChainBlock& c : m_chain) {
            if (sample.full() || read >= kCodePageSampleReadBytes) break;
            loadBlock(c);
            for (int r = 0; r < m_count && !sample.full() && read < kCodePageSampleReadBytes; ++r) {
                const uint8_t* rec = m_blockData + kBlockHeader + size_t(r) * m_h.recordSize;
                read += m_h.recordSize;
                for (const Field& f : m_h.fields) {
                    const uint8_t* p = rec + f.offset;
                    if (f.code == kAlpha) {
                        const void* nul = std::memchr(p, 0, size_t(f.bytes));
                        const size_t len = nul ? size_t(static_cast<const uint8_t*>(nul) - p) : size_t(f.bytes);
                        sample.add(std::string_view(reinterpret_cast<const char*>(p), len));
                    } else if (f.code == kMemo) {
                        const int leader = f.bytes - kBlobPointer;
                        const uint32_t pointer = le32(p + leader), length = le32(p + leader + 4);
                        if (length == 0) continue;
                        if (pointer == 0 || !m_mb || memos >= kSampleMemos || length > kSampleMemoBytes) {
                            // The leader holds the memo's first bytes.
                            sample.add(std::string_view(reinterpret_cast<const char*>(p),
                                                        std::min<size_t>(length, size_t(leader))));
                            continue;
                        }
                        ++memos;
                        try {
                            m_mb->read(pointer, length, memo);
                        } catch (const DbError&) {
                            continue;  // reported when the record is read
                        }
                        read += memo.size();
                        sample.add(memo);
                    }
                }
            }
        }
        m_count = m_index = 0;
        const int detected = sample.detect(m_h.codePage);
        if (detected && detected != m_cp->number()) useCodePage(detected);
        m_detected = true;
    }

    void loadBlock(const ChainBlock& c) {
        const size_t got = fetchBlock(c.block);
        if (got < kBlockHeader + size_t(c.records) * m_h.recordSize)
            throw DbError("Corrupt Paradox table: block " + std::to_string(c.block) + " is truncated (changed while read)",
                          {.table = m_path});
        m_count = c.records;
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
                decodeText(p, len, v.s, f);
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
                if (p[0] == 0x81) return v.setBool(true);
                throw error("Invalid logical value " + storedBytes(p, 1), f.name);
            case kDate: {
                if (allZero(p, 4)) return v.setNull();
                const int64_t day = decodeInt(p, 4);
                if (day < 1 || day > 3652059) throw error("Invalid date value " + storedBytes(p, 4), f.name);
                return v.setDate(dateOfDay(day));
            }
            case kTime: {
                if (allZero(p, 4)) return v.setNull();
                const int64_t ms = decodeInt(p, 4);
                if (ms < 0 || ms >= kMsPerDay) throw error("Invalid time value " + storedBytes(p, 4), f.name);
                return v.setTime(timeOfMs(ms * 1000));
            }
            case kTimestamp: {
                if (allZero(p, 8)) return v.setNull();
                const double ms = decodeDouble(p);
                if (!(ms >= double(kMsPerDay)) || ms >= 3652060.0 * kMsPerDay)
                    throw error("Invalid timestamp value " + storedBytes(p, 8), f.name);
                // Whole milliseconds first: at these magnitudes ms * 1000 is no longer exact.
                const double whole = std::floor(ms);
                const int64_t us = int64_t(whole) * 1000 + std::llround((ms - whole) * 1000.0);
                const int64_t day = us / (kMsPerDay * 1000);
                return v.setDateTime(dateOfDay(day), timeOfMs(us - day * kMsPerDay * 1000));
            }
            case kBcd:
                if (allZero(p, kBcdBytes)) return v.setNull();
                // The first byte: the sign bit, 0x40 and the field's number of decimals.
                if ((p[0] & 0x7F) != (0x40 | f.sizeByte))
                    throw error("Invalid BCD value " + storedBytes(p, kBcdBytes), f.name);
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
    // A multi-byte code page may not define some of the bytes: the text is then refused, not
    // read with U+FFFD in their place.
    void decodeText(const uint8_t* p, size_t len, std::string& out, const Field& f) {
        if (!m_cp->singleByte()) {
            out.clear();
            if (!m_cp->decode(std::string_view(reinterpret_cast<const char*>(p), len), out))
                throw error("Text not valid in the table's code page " + std::to_string(m_cp->number()) + " " +
                                storedBytes(p, std::min<size_t>(len, 64)),
                            f.name);
            return;
        }
        m_cp->decodeInto(std::string_view(reinterpret_cast<const char*>(p), len), out);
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
            if (length > uint32_t(leader))
                throw error("Invalid blob reference: no blob file position " + storedBytes(ptr, kBlobPointer), f.name);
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
                throw DbError(e.message() + " " + storedBytes(ptr, kBlobPointer), e.context())
                    .withContext({.field = f.name, .record = m_recordNo});
            }
        }
        if ((f.code == kGraphic || f.code == kOle) && bytes.size() >= 8 && bytes[0] == 1 && bytes[1] == 0 &&
            bytes[2] == 0 && (bytes[3] == 1 || bytes[3] == 2) &&
            le32(reinterpret_cast<const uint8_t*>(bytes.data()) + 4) == bytes.size() - 8)
            bytes.erase(0, 8);
        if (f.code == kMemo) {
            v.kind = Value::Kind::Text;
            decodeText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), v.s, f);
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
    uint64_t m_blockLimit = 0;
    std::vector<ChainBlock> m_chain;  // the blocks to read, in chain order
    size_t m_chainAt = 0;
    int64_t m_chainRecords = 0;
    bool m_salvage = false;
    std::function<void(const std::string&)> m_onRepair;
    int64_t m_repairs = 0;
    int m_count = 0;
    int m_index = 0;
    int64_t m_recordNo = 0;
    std::string m_blob;
    bool m_detected = false;
};

}  // namespace

std::unique_ptr<RecordReader> openReader(const std::string& path, const EngineOptions& options) {
    return std::make_unique<ParadoxReader>(path, options);
}

}  // namespace dbconv::paradox
