// Low-level pieces of the Paradox table files (.DB data file, .PX primary index, .MB blob
// file) shared by the Paradox store's reader and writer: the header as parsed values, the
// value encodings of the record bytes, and a small file handle with positioned I/O.
//
// Control structures (file and block headers, blob pointers) are little-endian; field values
// inside records are big-endian with the sign bit flipped so that they sort as raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"
#include "data/value.h"

namespace dbconv {

class CodePage;

namespace paradox {

// Field type codes of the field descriptors.
enum TypeCode : uint8_t {
    kAlpha = 0x01,
    kDate = 0x02,
    kShort = 0x03,
    kLong = 0x04,
    kMoney = 0x05,
    kNumber = 0x06,
    kLogical = 0x09,
    kMemo = 0x0C,
    kBinary = 0x0D,
    kFmtMemo = 0x0E,
    kOle = 0x0F,
    kGraphic = 0x10,
    kTime = 0x14,
    kTimestamp = 0x15,
    kAutoInc = 0x16,
    kBcd = 0x17,
    kBytes = 0x18,
};

inline constexpr uint8_t kFileKeyed = 0;
inline constexpr uint8_t kFileIndex = 1;
inline constexpr uint8_t kFileNonKeyed = 2;
inline constexpr size_t kBlockHeader = 6;     // next, prev, addDataSize
inline constexpr size_t kFixedHeader = 0x58;  // common to .DB and .PX
inline constexpr size_t kDataHeaderEnd = 0x78;
inline constexpr int kBlobPointer = 10;       // after the leader: offset+index, length, modification
inline constexpr int kBcdBytes = 17;
inline constexpr int kBcdDigits = 32;
inline constexpr size_t kMbBlock = 4096;
inline constexpr uint32_t kMaxBlob = 256u << 20;  // bound on what one value may claim
inline constexpr int kMaxBlocks = 65535;          // block numbers are 16-bit

bool isBlob(uint8_t code);

struct Field {
    std::string name;  // UTF-8
    uint8_t code = 0;
    uint8_t sizeByte = 0;  // the descriptor's size byte (decimals for BCD)
    int bytes = 0;         // bytes in the record
    int offset = 0;        // offset in the record
};

struct Header {
    uint16_t recordSize = 0;
    uint16_t headerSize = 0;
    uint8_t fileType = 0;
    uint8_t blockCode = 0;  // block size in KB
    uint32_t numRecords = 0;
    uint16_t fileBlocks = 0;
    uint16_t firstBlock = 0;
    uint16_t lastBlock = 0;
    uint16_t keyFields = 0;
    uint8_t version = 0;    // fileVersionID (3 = 3.0 ... 12 = 7.x)
    uint8_t sortOrder = 0;
    uint32_t autoInc = 0;
    int storedCodePage = 0;  // 0 when not stated
    int codePage = 0;        // the one used: stored, implied by the sort order, or CP437
    std::vector<Field> fields;

    size_t blockSize() const { return size_t(blockCode) * 1024; }
    bool keyed() const { return fileType == kFileKeyed; }
};

// Parses and checks the header of a .DB file from its first bytes (`bytes` holds at least
// min(fileSize, headerSize) bytes). Throws DbError (no table context) on any inconsistency,
// on an encrypted table and on an unknown field type.
Header parseHeader(std::string_view bytes, uint64_t fileSize);

// The header size a .DB file states, from its first 4 bytes (0 when too short).
size_t statedHeaderSize(std::string_view bytes);

// The store's description of a field.
FieldDef fieldDefOf(const Field& f);

// Integer rule: big-endian two's complement with the top bit inverted; all zero is blank.
inline void putBig(uint8_t* p, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) {
        p[k] = uint8_t(v);
        v >>= 8;
    }
}
inline uint64_t getBig(const uint8_t* p, int bytes) {
    uint64_t v = 0;
    for (int k = 0; k < bytes; ++k) v = (v << 8) | p[k];
    return v;
}
inline uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24); }
inline void put16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

void encodeInt(uint8_t* p, int64_t v, int bytes);
void encodeDouble(uint8_t* p, double v);

// Paradox day numbers: 0001-01-01 is day 1 (proleptic Gregorian).
int64_t dayNumber(const Date& d);

// Inline: they run for every value read.
// Integer rule, decoding (the caller tested for blank).
inline int64_t decodeInt(const uint8_t* p, int bytes) {
    uint64_t v = getBig(p, bytes) ^ (uint64_t(1) << (8 * bytes - 1));
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t(0) << (8 * bytes);  // sign-extend
    return static_cast<int64_t>(v);
}

// Double rule, decoding (the caller tested for blank).
inline double decodeDouble(const uint8_t* p) {
    uint64_t v = getBig(p, 8);
    if (v >> 63)
        v &= ~(uint64_t(1) << 63);
    else
        v = ~v;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

inline bool allZero(const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (p[k]) return false;
    return true;
}

inline Date dateOfDay(int64_t day) {
    int64_t z = day - 719163 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    Date d;
    d.year = static_cast<int16_t>(y + (mm <= 2));
    d.month = static_cast<uint8_t>(mm);
    d.day = static_cast<uint8_t>(dd);
    return d;
}

// BCD text of a 17-byte value with `decimals` digits after the point. Nibbles above 9 (seen
// in real files past the 19th digit) and everything after them read as 0.
std::string decodeBcd(const uint8_t* p, int decimals);
// The same into `out`, reusing its storage.
void decodeBcd(const uint8_t* p, int decimals, std::string& out);
// Encodes plain decimal text; false when it needs more than 32 - decimals integer digits or
// has non-zero digits beyond `decimals`, or is not a decimal number.
bool encodeBcd(std::string_view text, int decimals, uint8_t* p);

// A file opened for positioned reads and writes; closes itself.
class File {
public:
    File() = default;
    ~File();
    File(File&& o) noexcept : m_fd(o.m_fd), m_path(std::move(o.m_path)) { o.m_fd = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    enum class Mode { Read, ReadWrite, Create };
    // Throws DbError naming the path and the system's reason.
    static File open(const std::string& path, Mode mode);

    bool isOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    uint64_t size() const;
    // Reads exactly n bytes at `offset`; DbError when the file is shorter.
    void readAt(uint64_t offset, void* data, size_t n) const;
    // Reads up to n bytes; returns how many were there.
    size_t readSome(uint64_t offset, void* data, size_t n) const;
    void writeAt(uint64_t offset, const void* data, size_t n);
    void truncate(uint64_t size);
    // Makes what was written durable (fsync); DbError on failure.
    void sync();
    void close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
};

// A read-only memory map of a whole file; empty for an empty file. Throws DbError.
class MappedFile {
public:
    explicit MappedFile(const File& file);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
    const uint8_t* data() const { return m_data; }
    size_t size() const { return m_size; }

private:
    const uint8_t* m_data = nullptr;
    size_t m_size = 0;
};

}  // namespace paradox
}  // namespace dbconv
