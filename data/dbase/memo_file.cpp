/*
 * Turns a memo's block number into a file offset and appends the bytes stored there to the
 * caller's string. The constructor settles the block size from the header; each read then
 * multiplies by it, checks the result against the known file size and picks one of three encodings
 * by file kind and leading bytes. Both encodings that store a length share one bounded copy, while
 * plain text is scanned for its end mark.
 */
#include "data/dbase/memo_file.h"

#include <algorithm>
#include <cstring>

#include "data/byte_order.h"
#include "data/error.h"

namespace dbconv::dbase {

MemoFile::MemoFile(FilePtr file, std::string path, bool fpt, bool dbase4, bool growing)
    : m_file(std::move(file)), m_path(std::move(path)), m_fpt(fpt), m_growing(growing) {
    // A buffer would keep bytes read past what the writer had written then.
    if (growing) std::setvbuf(m_file.get(), nullptr, _IONBF, 0);
    m_size = fileSize(m_file.get());
    unsigned char h[32] = {};
    const size_t n = m_size > 0 && std::fseek(m_file.get(), 0, SEEK_SET) == 0 ? std::fread(h, 1, sizeof h, m_file.get()) : 0;
    if (fpt) {
        m_blockSize = n >= 8 ? be16(&h[6]) : 64;
        // A stored size of 0 makes pointers plain byte offsets: block 600 is then byte 600.
        if (m_blockSize == 0) m_blockSize = 1;
    } else {
        m_blockSize = 512;
        if (dbase4 && n >= 22) {
            const int bs = le16(&h[20]);
            // Smaller values, 0 included, leave the 512-byte default in place.
            if (bs >= 64) m_blockSize = bs;
        }
    }
}

// The cached size answers first; only a growing file is measured again, and only when `end` lies
// past that size.
bool MemoFile::holds(uint64_t end) {
    if (end <= static_cast<uint64_t>(m_size)) return true;
    if (m_growing) m_size = fileSize(m_file.get());
    return end <= static_cast<uint64_t>(m_size);
}

void MemoFile::read(uint64_t block, std::string& out, int64_t limit) {
    const uint64_t offset = block * static_cast<uint64_t>(m_blockSize);
    const uint64_t headerEnd = m_fpt ? 8 : 512;
    if (block == 0 || offset < std::min<uint64_t>(headerEnd, m_blockSize) || !holds(offset + 1))
        throw DbError("Memo block " + std::to_string(block) + " lies outside the memo file");
    unsigned char h[8] = {};
    std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
    const size_t got = std::fread(h, 1, 8, m_file.get());
    if (m_fpt) {
        if (got < 8) throw DbError("Memo block " + std::to_string(block) + " is cut short");
        // This big-endian length leaves out the 8-byte block header: a stored 20 needs the file to
        // reach offset + 28.
        const uint64_t len = be32(&h[4]);
        if (!holds(offset + 8 + len))
            throw DbError("Memo at block " + std::to_string(block) + " runs past the end of the memo file");
        readBytes(offset + 8, std::min<uint64_t>(len, static_cast<uint64_t>(limit)), out);
        return;
    }
    // Fewer than 8 bytes may remain for a short text at the end of the file, so that is no error
    // here.
    if (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
        const uint64_t len = le32(&h[4]);
        // This length counts its own 8-byte header: a stored 20 means 12 bytes of data. Below 8,
        // the unsigned subtraction further down would wrap around.
        if (len < 8 || !holds(offset + len))
            throw DbError("Memo at block " + std::to_string(block) + " runs past the end of the memo file");
        readBytes(offset + 8, std::min<uint64_t>(len - 8, static_cast<uint64_t>(limit)), out);
        return;
    }
    // dBASE III: text up to a 0x1A (or the end of the file).
    std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
    char buf[4096];
    int64_t total = 0;
    for (;;) {
        const size_t n = std::fread(buf, 1, sizeof buf, m_file.get());
        if (n == 0) return;
        const void* end = std::memchr(buf, 0x1A, n);
        const size_t take = end ? static_cast<const char*>(end) - buf : n;
        out.append(buf, take);
        total += static_cast<int64_t>(take);
        if (end) return;
        // A caller's smaller limit ends the scan quietly; at the default one, scanning goes on
        // until the size check below throws.
        if (total >= limit && limit < kMaxMemo) return;
        if (total > kMaxMemo) throw DbError("Memo at block " + std::to_string(block) + " has no end marker");
    }
}

void MemoFile::readBytes(uint64_t offset, uint64_t len, std::string& out) {
    if (len > static_cast<uint64_t>(kMaxMemo)) throw DbError("Memo longer than 64 MiB");
    // Earlier content of `out` is kept, so a caller reusing a buffer clears it first.
    const size_t old = out.size();
    out.resize(old + len);
    std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
    if (std::fread(out.data() + old, 1, len, m_file.get()) != len) throw DbError("Cannot read the memo file");
}

}  // namespace dbconv::dbase
