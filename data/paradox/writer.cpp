#include "data/paradox/writer.h"

#include <fcntl.h>
#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>

#include "data/byte_order.h"
#include "data/codepage.h"
#include "data/error.h"
#include "data/paradox/blob.h"
#include "data/paradox/companions.h"
#include "data/paradox/file.h"
#include "data/paradox/key_sort.h"
#include "data/paradox/layout.h"
#include "data/paradox/primary_index.h"
#include "data/paradox/values.h"

namespace dbconv::paradox {

namespace fs = std::filesystem;

namespace {

// Records at most between two header counts while appending (0: counted by finish() only).
int g_commitEvery = 4096;

// A prefix of the table: its records and the block the last of them is in.
struct Extent {
    int64_t records = 0;
    uint16_t lastBlock = 0;
};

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
        if (m_h.keyed())
            m_keys.emplace(fs::path(path).parent_path().string(), m_keyBytes, m_h.recordSize,
                           KeySorter::kDefaultBudget,
                           [this](uint64_t first, size_t count, uint8_t* out) { readAppended(first, count, out); });
        scanExisting(fileSize);
        m_appendFrom = {uint64_t(m_records) + 1, m_current, m_inBlock, m_current ? m_perBlock - m_inBlock : 0,
                        uint16_t(m_blocks + 1)};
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

    void moved(const std::string& path) override {
        m_path = path;
        m_db.setPath(path);
        if (m_mb) m_mb->setPath(companionName(path, ".MB"));
        if (m_keys) m_keys->setDirectory(fs::path(path).parent_path().string());
    }

    void append(const Record& record) override {
        if (m_failed) throw *m_failed;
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
        if (m_keys && m_keys->holds(m_record.data())) throw keyViolation(recNo);
        if ((m_current == 0 || m_inBlock == m_perBlock) && m_blocks >= kMaxBlocks)
            throw DbError("Table is full: a Paradox table holds at most 65,535 blocks", {.table = m_path, .record = recNo});
        try {
            store(recNo);
        } catch (const DbError& e) {
            throw failed(e);
        }
        m_autoInc = autoInc;
    }

    void finish() override {
        if (m_finished) return;
        m_finished = true;
        if (m_failed) {
            m_db.close();
            throw *m_failed;
        }
        uint64_t repeated = 0;
        try {
            commit();
            if (m_mb) m_mb->finish();
            if (m_keys) {
                repeated = rewriteInKeyOrder();
                writeHeaderCounts({m_records, m_current});
            }
            // The copy reports success only for records that are on the disk.
            m_db.sync();
        } catch (const DbError& e) {
            m_db.close();
            throw failed(e);
        }
        m_db.close();
        m_keys.reset();
        if (repeated) throw keyViolation(int64_t(repeated));
    }

private:
    // Writes the encoded record (m_record, with its blobs in m_pending) as record `recNo`.
    void store(int64_t recNo) {
        if (m_current == 0 || m_inBlock == m_perBlock) startBlock();
        for (const auto& [i, data] : m_pending) {
            const Field& f = m_h.fields[i];
            put32(&m_record[f.offset + f.bytes - kBlobPointer], m_mb->store(data));
            put16(&m_record[f.offset + f.bytes - 2], 1);
        }
        if (m_keys) m_keys->add(m_record.data(), uint64_t(recNo));
        std::memcpy(&m_block[kBlockHeader + size_t(m_inBlock) * m_h.recordSize], m_record.data(), m_record.size());
        ++m_inBlock;
        put16(&m_block[4], uint16_t(int16_t((m_inBlock - 1) * m_h.recordSize)));
        ++m_records;
        if (g_commitEvery && (++m_sinceCommit >= g_commitEvery ||
                              (m_sinceCommit % 256 == 0 && std::chrono::steady_clock::now() - m_lastCommit >=
                                                               std::chrono::seconds(1))))
            commit();
    }

    // Makes the header count every record appended so far, their data written first (the
    // blobs, the full blocks, the block being filled), so that a process killed at any
    // moment leaves a table whose header counts records that are all in the file. Readers
    // take the header's count as the end of the table: records written after the last commit
    // are not part of it.
    void commit() {
        if (m_mb) m_mb->flush();
        flushBlock();
        writePending();
        writeHeaderCounts(m_inFile);
        m_sinceCommit = 0;
        m_lastCommit = std::chrono::steady_clock::now();
    }

    // After a failed write the table is what the last commit counted (the header on the disk
    // says so); the error names the first record it does not hold. The writer takes nothing
    // more.
    DbError failed(const DbError& e) {
        if (m_inFile.records > m_committed) {
            try {
                writeHeaderCounts(m_inFile);
            } catch (const DbError&) {
            }
        }
        DbError::Context c = e.context();
        if (c.table.empty()) c.table = m_path;
        c.record = m_committed + 1;
        m_failed = DbError(e.message(), c);
        return *m_failed;
    }

    uint64_t blockOffset(uint16_t b) const { return m_h.headerSize + uint64_t(b - 1) * m_h.blockSize(); }

    // Reads back `count` records appended from record number `first` on, once they are all in
    // the file (for the key sorter, which then need not keep a copy of records that came in
    // key order): they went to the block being filled when the table was opened, then to new
    // blocks one after the other.
    void readAppended(uint64_t first, size_t count, uint8_t* out) const {
        const size_t rs = m_h.recordSize;
        uint64_t j = first - m_appendFrom.firstRecord;
        while (count) {
            uint16_t block;
            size_t slot, room;
            if (j < uint64_t(m_appendFrom.room)) {
                block = m_appendFrom.block;
                slot = size_t(m_appendFrom.slot) + size_t(j);
                room = size_t(m_appendFrom.room) - size_t(j);
            } else {
                const uint64_t k = j - uint64_t(m_appendFrom.room);
                block = uint16_t(m_appendFrom.nextBlock + k / uint64_t(m_perBlock));
                slot = size_t(k % uint64_t(m_perBlock));
                room = size_t(m_perBlock) - slot;
            }
            const size_t n = std::min(count, room);
            m_db.readAt(blockOffset(block) + kBlockHeader + slot * rs, out, n * rs);
            out += n * rs;
            count -= n;
            j += n;
        }
    }

    // Finds the end of the table (where appending goes on): the chain up to the record count
    // of the header, as the reader takes it; for a keyed table, the keys already stored.
    void scanExisting(uint64_t fileSize) {
        m_blocks = m_h.fileBlocks;
        const uint64_t limit =
            fileSize > m_h.headerSize ? (fileSize - m_h.headerSize + m_h.blockSize() - 1) / m_h.blockSize() : 0;
        if (m_blocks > limit)
            throw DbError("Corrupt Paradox table: the header counts " + std::to_string(m_blocks) +
                              " blocks, the file holds " + std::to_string(limit),
                          {.table = m_path});
        std::vector<bool> visited(size_t(m_blocks) + 1, false);
        std::vector<uint8_t> block(m_h.blockSize());
        const int64_t want = m_h.numRecords;
        for (uint16_t b = m_h.firstBlock; b != 0;) {
            if (b > m_blocks || visited[b])
                throw DbError("Corrupt Paradox table: damaged block chain at block " + std::to_string(b),
                              {.table = m_path});
            visited[b] = true;
            // The last block of a file may stop after its records.
            std::fill(block.begin(), block.end(), 0);
            const size_t got = m_db.readSome(blockOffset(b), block.data(), block.size());
            const int16_t add = static_cast<int16_t>(le16(&block[4]));
            int n = add >= 0 ? add / m_h.recordSize + 1 : 0;
            if (got < kBlockHeader || n > m_perBlock || kBlockHeader + size_t(n) * m_h.recordSize > got)
                throw DbError("Corrupt Paradox table: invalid record count in block " + std::to_string(b),
                              {.table = m_path});
            n = int(std::min<int64_t>(n, want - m_records));
            for (int r = 0; r < n && m_keys; ++r) {
                const size_t at = kBlockHeader + size_t(r) * m_h.recordSize;
                m_keys->add(&block[at], 0);
            }
            m_records += n;
            m_current = b;
            m_inBlock = n;
            const uint16_t next = le16(&block[0]);
            if (next == 0 || m_records == want) {
                // Appending goes on in this block: whatever follows its counted records (left
                // by a copy that did not finish) is written over.
                put16(&block[0], 0);
                put16(&block[4], uint16_t(int16_t((n - 1) * m_h.recordSize)));
                std::fill(block.begin() + long(kBlockHeader + size_t(n) * m_h.recordSize), block.end(), 0);
                m_block = block;
                break;
            }
            b = next;
        }
        if (m_records != want)
            throw DbError("Corrupt Paradox table: the header counts " + std::to_string(want) +
                              " records, its blocks hold " + std::to_string(m_records),
                          {.table = m_path});
        m_committed = m_records;
        m_inFile = {m_records, m_current};
        m_openBlocks = m_h.fileBlocks;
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
        // The records of the table up to the end of this block: those before the record being
        // stored when a new block is started, all of them otherwise.
        if (m_current && (m_dirty || m_inBlock)) queueWrite(blockOffset(m_current), m_block, {m_records, m_current});
        m_dirty = false;
    }

    // Finished blocks are gathered while they follow each other in the file and written in one
    // call of up to kWriteBehind bytes, each with the table's state once it is in the file.
    void queueWrite(uint64_t offset, const std::vector<uint8_t>& block, const Extent& through) {
        if (!m_pendingBlocks.empty() && offset != m_pendingAt + m_pendingBlocks.size()) writePending();
        if (m_pendingBlocks.empty()) m_pendingAt = offset;
        m_pendingBlocks.insert(m_pendingBlocks.end(), block.begin(), block.end());
        m_queued.push_back(through);
        if (m_pendingBlocks.size() >= kWriteBehind) writePending();
    }

    // Writes the gathered blocks, the blobs of their records first, then has the header count
    // them. When the disk refuses them, finds which whole blocks did reach the file (writing
    // over them again needs no space) so that the table keeps their records.
    void writePending() {
        if (m_pendingBlocks.empty()) return;
        if (m_mb) m_mb->flush();
        const size_t bs = m_h.blockSize();
        try {
            m_db.writeAt(m_pendingAt, m_pendingBlocks.data(), m_pendingBlocks.size());
        } catch (const DbError&) {
            for (size_t k = 0; k < m_queued.size(); ++k) {
                try {
                    m_db.writeAt(m_pendingAt + k * bs, m_pendingBlocks.data() + k * bs, bs);
                } catch (const DbError&) {
                    break;
                }
                m_inFile = m_queued[k];
            }
            throw;
        }
        m_inFile = m_queued.back();
        m_queued.clear();
        if (g_commitEvery) writeHeaderCounts(m_inFile);
#ifdef __linux__
        // Every few megabytes the disk is asked to start writing them, without waiting: the
        // writing goes on while the next records are built, and the sync of finish(), which
        // durability still rests on, has less left to do. Not for a keyed table: finish()
        // writes it again in key order and syncs that file, which replaces this one.
        m_unsynced += m_pendingBlocks.size();
        if (m_unsynced >= kWritebackStep && !m_keys) {
            ::sync_file_range(m_db.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
            m_unsynced = 0;
        }
#endif
        m_pendingBlocks.clear();
    }

    // The header counting the records of `e`, all in the file: the blocks of the file that
    // were there before count too.
    void writeHeaderCounts(const Extent& e) {
        putHeaderCounts(m_header.data(), uint32_t(e.records), std::max(m_openBlocks, e.lastBlock), e.lastBlock,
                        m_autoInc);
        if (m_h.firstBlock) put16(&m_header[0x0E], m_h.firstBlock);  // a chain that starts elsewhere
        m_db.writeAt(0, m_header.data(), kFixedHeader);
        m_committed = e.records;
    }

    DbError keyViolation(int64_t recNo) const {
        return DbError("Key violation", {.table = m_path, .field = m_h.fields[0].name, .record = recNo,
                                         .detail = "A record with this key is already in the table"});
    }

    // Keyed tables: the records went to the data file as they came; now the file is written
    // again with the records in key order, full blocks chained in file order, and its .PX.
    // A repeated key that append() could not see (its first record's key had gone to a run
    // on disk) is found here: the table then keeps the records before the repeat, and the
    // repeat's record number is returned (0 when there is none).
    uint64_t rewriteInKeyOrder() {
        File out = File::createTemporary(m_path);
        const std::string tmp = out.path();
        IndexEntries leaves;
        uint16_t blocks = 0;
        uint64_t repeated = 0;
        try {
            // Finished blocks are gathered and written together, in the quarter of the key
            // budget that the merge leaves; the last of them is the one being filled.
            const size_t bs = m_h.blockSize();
            const size_t gather = std::max(bs, KeySorter::kDefaultBudget / 4);
            std::vector<uint8_t> pending;
            pending.reserve(gather + bs);
            uint16_t pendingFrom = 1;  // the block number of pending's first block
            int in = 0;
            uint64_t written = 0;
            size_t unsynced = 0;
            auto writeOut = [&] {
                if (pending.empty()) return;
                out.writeAt(blockOffset(pendingFrom), pending.data(), pending.size());
                pendingFrom = uint16_t(pendingFrom + pending.size() / bs);
#ifdef __linux__
                // As when appending: the disk starts on them while the merge goes on, and the
                // sync below has less left to do.
                unsynced += pending.size();
                if (unsynced >= kWritebackStep) {
                    ::sync_file_range(out.fd(), 0, 0, SYNC_FILE_RANGE_WRITE);
                    unsynced = 0;
                }
#endif
                pending.clear();
            };
            auto flush = [&](bool last) {
                uint8_t* block = pending.data() + pending.size() - bs;
                put16(&block[0], last ? 0 : uint16_t(blocks + 1));
                put16(&block[2], uint16_t(blocks - 1));
                put16(&block[4], uint16_t(int16_t((in - 1) * m_h.recordSize)));
                leaves.counts.back() = uint32_t(in);
            };
            auto emit = [&](const uint8_t* record) {
                if (in == m_perBlock) {
                    flush(false);
                    in = 0;
                }
                if (in == 0) {
                    ++blocks;
                    if (blocks == 0) throw DbError("Too many blocks for a Paradox table", {.table = m_path});
                    if (pending.size() >= gather) writeOut();
                    pending.resize(pending.size() + bs, 0);
                    leaves.keys.append(reinterpret_cast<const char*>(record), m_keyBytes);
                    leaves.counts.push_back(0);
                }
                std::memcpy(pending.data() + pending.size() - bs + kBlockHeader + size_t(in) * m_h.recordSize, record,
                            m_h.recordSize);
                ++in;
                ++written;
            };
            repeated = m_keys->visit(0, emit);
            if (repeated) {
                // Once more without the records from the repeat on.
                blocks = 0;
                in = 0;
                written = 0;
                leaves = {};
                pending.clear();
                pendingFrom = 1;
                out.truncate(0);
                m_keys->visit(repeated, emit);
            }
            if (blocks) flush(true);
            writeOut();
            m_blocks = blocks;
            m_current = blocks;
            m_openBlocks = blocks;  // the new file holds these only: the old one's count is gone
            m_h.firstBlock = blocks ? 1 : 0;
            m_records = int64_t(written);
            putHeaderCounts(m_header.data(), uint32_t(m_records), m_blocks, m_current, m_autoInc);
            out.writeAt(0, m_header.data(), m_header.size());
            out.sync();  // on the disk before it replaces the table
            renameFile(tmp, m_path);
        } catch (...) {
            out.close();
            std::error_code ec;
            fs::remove(tmp, ec);
            throw;
        }
        // The file renamed is the one written: kept open, not looked up again by its name.
        out.setPath(m_path);
        m_db = std::move(out);
        std::string px = findCompanion(m_path, ".PX");
        if (px.empty()) px = companionName(m_path, ".PX");
        writePrimaryIndex(px, m_h, m_header.data(), leaves);
        return repeated;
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
    // Keyed tables: a copy of every record, sorted by key in bounded memory for finish() to
    // write the table again in key order (the file holds them in the order they came, so that
    // a copy that stops early leaves them readable).
    std::optional<KeySorter> m_keys;
    uint32_t m_autoInc = 0;
    int m_perBlock = 0;
    uint16_t m_blocks = 0;   // data blocks in the file
    uint16_t m_current = 0;  // the last block of the chain, being filled
    int m_inBlock = 0;
    bool m_dirty = false;
    int64_t m_records = 0;
    int64_t m_committed = 0;  // the records the header on the disk counts
    Extent m_inFile;          // the records whose data are all in the file
    std::vector<Extent> m_queued;  // for each block of m_pendingBlocks
    uint16_t m_openBlocks = 0;     // blocks of the file when it was opened
    // Where the records appended go: from record number firstRecord on, `room` of them in the
    // block being filled when the table was opened (from its `slot` on), then new blocks from
    // nextBlock on.
    struct AppendStart {
        uint64_t firstRecord = 1;
        uint16_t block = 0;
        int slot = 0;
        int room = 0;
        uint16_t nextBlock = 1;
    } m_appendFrom;
    int m_sinceCommit = 0;
    std::chrono::steady_clock::time_point m_lastCommit = std::chrono::steady_clock::now();
    std::optional<DbError> m_failed;
    bool m_finished = false;
};

}  // namespace

void setCommitInterval(int records) { g_commitEvery = records; }

std::unique_ptr<RecordWriter> openWriter(const std::string& path) { return std::make_unique<ParadoxWriter>(path); }

}  // namespace dbconv::paradox
