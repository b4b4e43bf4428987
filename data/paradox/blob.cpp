/*
 * Resolves the pointer words in records to bytes of a .MB file and appends new blobs in 4096-byte
 * blocks. A pointer word holds the block's offset in its upper 24 bits and an entry index in its
 * low byte, 0xFF standing for a block with one blob. Data up to 2048 bytes gathers in a shared
 * block kept in memory, longer data goes straight to the file, and both take space from one end
 * offset. Small blobs reach the file on a flush or when a new shared block replaces theirs, so
 * finish() belongs after the last store.
 */
#include "data/paradox/blob.h"

#include <cstring>

#include "data/byte_order.h"
#include "data/error.h"

namespace dbconv::paradox {

void BlobFile::read(uint32_t pointer, uint32_t length, std::string& out) const {
const uint64_t off = pointer & 0xFFFFFF00u;
const unsigned idx = pointer & 0xFF;
auto bad = [&](const std::string& what) {
    return DbError("Invalid blob reference: " + what, {.table = m_file.path()});
};
if (length > kMaxBlob) throw bad("length " + std::to_string(length) + " too large");
// Block 0 is the header, so a data offset starts at 4096; the three bytes asked for cover the type
// and chunk count read below.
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
    // Sizes count 16-byte chunks, the last one possibly part-filled: used 3 and last 8 give 2 * 16
    // + 8 = 40 bytes.
    if ((used - 1) * 16u + last != length) throw bad("length differs from the blob entry's");
    dataOff = off + 16 * start;
} else {
    throw bad("free or unknown block type " + std::to_string(type));
}
if (dataOff + length > m_size) throw bad("blob runs past the end of the blob file");
out.resize(length);
if (length) m_file.readAt(dataOff, out.data(), length);
}

BlobWriter::BlobWriter(File f) : m_file(std::move(f)) {
    // Rounded up to a whole block, so 5000 becomes 8192; an empty file starts at 4096, which keeps
    // offset 0 free to mean no shared block.
    m_end = (m_file.size() + kMbBlock - 1) / kMbBlock * kMbBlock;
    if (m_end < kMbBlock) m_end = kMbBlock;
}
BlobWriter::~BlobWriter() {
    try {
        flush();
    } catch (const DbError&) {
    }
}

std::vector<uint8_t> BlobWriter::headerBlock() {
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

uint32_t BlobWriter::store(std::string_view data) {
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
    // Zeroes fill the block's tail: 5000 bytes plus the 9-byte head take two chunks, leaving 3183
    // bytes.
    if (used < chunks * kMbBlock) {
        static const uint8_t zero[kMbBlock] = {};
        m_file.writeAt(off + used, zero, chunks * kMbBlock - used);
    }
    return uint32_t(off) | 0xFF;
}

void BlobWriter::flush() {
    if (m_subOff) m_file.writeAt(m_subOff, m_sub.data(), m_sub.size());
}

void BlobWriter::finish() {
    flush();
    m_file.sync();
}

uint64_t BlobWriter::reserve(uint64_t bytes) {
    if (m_end + bytes > 0xFFFFF000ull) throw DbError("The Paradox blob file is full (4 GB)", {.table = m_file.path()});
    const uint64_t off = m_end;
    m_end += bytes;
    return off;
}

uint32_t BlobWriter::storeSmall(std::string_view data) {
    const unsigned chunks = unsigned((data.size() + 15) / 16);
    // Entries count down from 63 while data grows up from chunk 21. A 2048-byte blob takes 128
    // chunks, so a second one would reach 277 and opens a new block.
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

}  // namespace dbconv::paradox
