// The .MB blob file: random reads of the blobs records point at, every pointer checked
// against the file, and appends of new blobs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/paradox/file.h"

namespace dbconv::paradox {

inline constexpr int kBlobPointer = 10;       // after the leader: offset+index, length, modification
inline constexpr size_t kMbBlock = 4096;
inline constexpr uint32_t kMaxBlob = 256u << 20;  // bound on what one value may claim

// Random access to the blobs of one .MB file, with every pointer checked against the file.
class BlobFile {
public:
    explicit BlobFile(File f) : m_file(std::move(f)), m_size(m_file.size()) {}

    // The `length` bytes a record's pointer names, or a DbError saying what is wrong.
    void read(uint32_t pointer, uint32_t length, std::string& out) const;

private:
    File m_file;
    uint64_t m_size;
};

// Appends blobs to a .MB file: up to 2048 bytes in shared (sub-allocated) blocks of 64 entries
// and 235 chunks of 16 bytes, longer ones in blocks of their own.
class BlobWriter {
public:
    explicit BlobWriter(File f);
    ~BlobWriter();  // flushes the open shared block, reporting nothing

    // The first block of a new, empty .MB file.
    static std::vector<uint8_t> headerBlock();

    // Stores `data` (longer than its leader) and returns the record's pointer word.
    uint32_t store(std::string_view data);

    // The name the file goes by once renamed (for messages).
    void setPath(std::string path) { m_file.setPath(std::move(path)); }

    // Writes the shared block being filled.
    void flush();
    // flush(), then makes the file durable.
    void finish();

private:
    uint64_t reserve(uint64_t bytes);
    uint32_t storeSmall(std::string_view data);

    File m_file;
    uint64_t m_end = 0;
    uint64_t m_subOff = 0;  // 0: no shared block open
    std::vector<uint8_t> m_sub;
    int m_nextEntry = -1;
    unsigned m_nextChunk = 256;
};

}  // namespace dbconv::paradox
