/*
 * Converts between the bytes of Paradox table files and plain values, and gives the reader and
 * writer their file access. A table's leading bytes go through parseHeader, which throws DbError
 * or yields a Header whose field offsets and record size agree, so record decoding can index by
 * them. The encoders produce bytes whose plain byte order is the order of the values, which is
 * what lets keyed records be sorted as raw strings. The converters keep no state, and each File
 * transfer names its own offset, so none depends on where an earlier one stopped.
 */
#include "data/paradox_format.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv::paradox {

// Fields of these types end in a pointer of kBlobPointer bytes, with any leader bytes before it.
// kBytes is absent because its data lies wholly in the record.
bool isBlob(uint8_t code) {
    return code == kMemo || code == kBinary || code == kFmtMemo || code == kOle || code == kGraphic;
}

// The value is returned unchecked; parseHeader is what compares it with the file.
size_t statedHeaderSize(std::string_view bytes) {
    if (bytes.size() < 4) return 0;
    return le16(reinterpret_cast<const uint8_t*>(bytes.data()) + 2);
}

namespace {

// Bytes in the record and whether the size byte is valid for the type.
int fieldBytes(uint8_t code, uint8_t size) {
    switch (code) {
        case kAlpha:
        case kBytes: return size >= 1 ? size : -1;
        case kDate:
        case kLong:
        case kTime:
        case kAutoInc: return size == 4 ? 4 : -1;
        case kShort: return size == 2 ? 2 : -1;
        case kMoney:
        case kNumber:
        case kTimestamp: return size == 8 ? 8 : -1;
        case kLogical: return size == 1 ? 1 : -1;
        // The size includes the 10-byte blob pointer, so a memo needs at least one leader byte
        // (11) while the binary types below may have none (10).
        case kMemo: return size >= 11 && size <= 250 ? size : -1;
        case kBinary:
        case kFmtMemo:
        case kOle:
        case kGraphic: return size >= 10 && size <= 250 ? size : -1;
        // Here the size byte is the number of decimals, not a width: each BCD value takes 17
        // bytes, whether it has 0 or 32 decimals.
        case kBcd: return size <= kBcdDigits ? kBcdBytes : -1;
        default: return -1;
    }
}

// The code page a language driver (sort-order byte) implies, for headers that state none.
int codePageOfSortOrder(uint8_t sort) {
    switch (sort) {
        case 0x11: case 0x62: case 0x5D: case 0x40: case 0x4C: return 1252;
        case 0x82: case 0xE6: return 865;
        case 0x03: return 936;
        default: return 437;  // 'ascii', 'intl', 'swedfin' and the DOS default of 3.x files
    }
}

// A failed lookup is turned into false, so that a header stating an unknown page falls back on its
// sort order instead of making the table unreadable.
bool codePageUsable(int number) {
    try {
        CodePage::byNumber(number);
        return true;
    } catch (const DbError&) {
        return false;
    }
}

}  // namespace

Header parseHeader(std::string_view data, uint64_t fileSize) {
    const auto* b = reinterpret_cast<const uint8_t*>(data.data());
    auto bad = [](const std::string& what) { return DbError("Corrupt Paradox table header: " + what); };
    // This one length check covers the reads at fixed offsets below kFixedHeader. Those further
    // on, at 0x5C and 0x6A, wait until the header size has been checked against kDataHeaderEnd.
    if (data.size() < kFixedHeader) throw bad("the file is too short");
    Header h;
    h.recordSize = le16(b + 0x00);
    h.headerSize = le16(b + 0x02);
    h.fileType = b[0x04];
    h.blockCode = b[0x05];
    h.numRecords = le32(b + 0x06);
    h.fileBlocks = le16(b + 0x0C);
    h.firstBlock = le16(b + 0x0E);
    h.lastBlock = le16(b + 0x10);
    h.keyFields = le16(b + 0x23);
    h.sortOrder = b[0x29];
    h.version = b[0x39];
    h.autoInc = le32(b + 0x49);
    const uint16_t numFields = le16(b + 0x21);

    if (h.version < 3 || h.version > 12)
        throw DbError("Unsupported Paradox file version (" + std::to_string(h.version) + ")");
    if (h.fileType != kFileKeyed && h.fileType != kFileNonKeyed)
        throw DbError("Not a Paradox data file (file type " + std::to_string(h.fileType) + ")");
    if (h.blockCode < 1 || h.blockCode > 32) throw bad("block size of " + std::to_string(h.blockCode) + " KB");
    if (numFields < 1 || numFields > 255) throw bad("field count " + std::to_string(numFields));
    // Parsing below is bounded by headerSize alone, so it must fit the bytes passed in as well as
    // the file.
    if (h.headerSize > fileSize || h.headerSize > data.size()) throw bad("header size beyond the end of the file");
    const bool dataHeader = h.version >= 5;
    const size_t start = dataHeader ? kDataHeaderEnd : kFixedHeader;
    if (h.headerSize < start) throw bad("header size too small");

    uint32_t crypt = le32(b + 0x25);
    // In headers of version 5 and up this marker means that the actual encryption word is at 0x5C.
    // buildHeader in the store writes the marker and leaves that word zero, which passes as
    // unencrypted.
    if (crypt == 0xFF00FF00u && dataHeader) crypt = le32(b + 0x5C);
    if (crypt != 0)
        throw DbError("This Paradox table is password protected (encrypted); remove the password in Paradox and try again");

    if (dataHeader) h.storedCodePage = le16(b + 0x6A);
    h.codePage = h.storedCodePage != 0 && codePageUsable(h.storedCodePage) ? h.storedCodePage
                                                                          : codePageOfSortOrder(h.sortOrder);
    const CodePage& cp = CodePage::byNumber(h.codePage);

    const size_t end = h.headerSize;
    size_t pos = start;
    // Call this before reading or skipping n bytes at pos; it keeps the walk through the variable
    // part inside the header.
    auto need = [&](size_t n) {
        if (pos + n > end) throw bad("field descriptions run past the header");
    };
    need(2 * size_t(numFields));
    h.fields.resize(numFields);
    int offset = 0;
    for (uint16_t i = 0; i < numFields; ++i) {
        Field& f = h.fields[i];
        f.code = b[pos + 2 * i];
        f.sizeByte = b[pos + 2 * i + 1];
        f.bytes = fieldBytes(f.code, f.sizeByte);
        if (f.bytes < 0)
            throw DbError("Unknown or invalid Paradox field type (code " + std::to_string(f.code) + ", size " +
                          std::to_string(f.sizeByte) + ") for field " + std::to_string(i + 1));
        // Fields lie back to back in descriptor order: an alpha of 20 followed by a long gets
        // offsets 0 and 20, and a total of 24.
        f.offset = offset;
        offset += f.bytes;
    }
    pos += 2 * size_t(numFields);
    // The table name has a fixed room that depends on the version, and the field names start right
    // after it. With 3 fields in version 12 they start at 120 + 6 + 16 + 261 = 403.
    const size_t tableName = h.version == 12 ? 261 : 79;
    need(4 + 4 * size_t(numFields) + tableName);
    pos += 4 + 4 * size_t(numFields) + tableName;
    for (uint16_t i = 0; i < numFields; ++i) {
        const void* nul = pos < end ? std::memchr(b + pos, 0, end - pos) : nullptr;
        if (!nul) throw bad("field name " + std::to_string(i + 1) + " is not terminated");
        const size_t len = static_cast<const uint8_t*>(nul) - (b + pos);
        cp.decode(std::string_view(data.data() + pos, len), h.fields[i].name);
        pos += len + 1;
    }
    // The decoders trust the offsets summed above, so a stated record size that disagrees would
    // make them read the wrong bytes.
    if (offset != h.recordSize)
        throw bad("record size " + std::to_string(h.recordSize) + " differs from the fields' " + std::to_string(offset));
    // At least one record must fit in a block after its 6-byte header; readers and writers divide
    // by the record size and count on a capacity of one or more.
    if (h.recordSize == 0 || h.recordSize > h.blockSize() - kBlockHeader) throw bad("record size larger than a block");
    // The writer adds up the widths of the first keyFields fields, which would run past the vector
    // otherwise.
    if (h.keyFields > numFields) throw bad("more key fields than fields");
    return h;
}

FieldDef fieldDefOf(const Field& f) {
    FieldDef d;
    d.name = f.name;
    switch (f.code) {
        case kAlpha: d.type = ftString; d.size = f.sizeByte; break;
        case kDate: d.type = ftDate; break;
        case kShort: d.type = ftSmallint; break;
        case kLong: d.type = ftInteger; break;
        case kAutoInc: d.type = ftAutoInc; break;
        case kMoney: d.type = ftCurrency; break;
        case kNumber: d.type = ftFloat; break;
        case kLogical: d.type = ftBoolean; break;
        case kMemo: d.type = ftMemo; break;
        case kBinary: d.type = ftBlob; break;
        case kFmtMemo: d.type = ftFmtMemo; break;
        case kOle: d.type = ftParadoxOle; break;
        case kGraphic: d.type = ftGraphic; break;
        case kTime: d.type = ftTime; break;
        case kTimestamp: d.type = ftDateTime; break;
        // The descriptor holds no precision, so a BCD column is described with all 32 digits, even
        // when it was created for fewer.
        case kBcd: d.type = ftBCD; d.size = kBcdDigits; d.decimals = f.sizeByte; break;
        case kBytes: d.type = ftBytes; d.size = f.sizeByte; break;
        default: d.type = ftUnknown; break;
    }
    return d;
}


// Flipping the sign bit makes negatives sort below positives: in 2 bytes, -1 becomes 7F FF and 5
// becomes 80 05. The lowest value, -32768, becomes 00 00, which is the blank, so callers must
// refuse it.
void encodeInt(uint8_t* p, int64_t v, int bytes) {
    putBig(p, static_cast<uint64_t>(v) ^ (uint64_t(1) << (8 * bytes - 1)), bytes);
}


void encodeDouble(uint8_t* p, double d) {
    if (d == 0) d = 0.0;  // never -0.0: it would be stored as the smallest negative value
    uint64_t v;
    std::memcpy(&v, &d, 8);
    // Positives get the top bit set and negatives have all bits inverted, so larger magnitudes
    // below zero sort lower. 1.0 (3FF0...) is stored as BFF0..., -1.0 as 400FFF... and -2.0 as
    // 3FFFFF....
    if (v >> 63)
        v = ~v;
    else
        v |= uint64_t(1) << 63;
    putBig(p, v, 8);
}


// Days from civil (H. Hinnant's algorithm), shifted so that 0001-01-01 is 1.
int64_t dayNumber(const Date& d) {
    int64_t y = d.year;
    const int m = d.month;
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the year's end. The date is not validated here; the caller must do that.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 0001-01-01, y is 0 and doy is 306, so the result is 306 - 719468 + 719163 = 1.
    return era * 146097 + doe - 719468 + 719163;  // days since 1970-01-01, then Paradox's origin
}


namespace {

// The two digit characters of each byte whose nibbles are both decimal digits.
struct DigitPairs {
    char pair[256][2] = {};
    constexpr DigitPairs() {
        // Bytes with a nibble above 9 get characters that are not digits; decodeBcd tests for them
        // before it looks here.
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = char('0' + (b >> 4));
            pair[b][1] = char('0' + (b & 15));
        }
    }
};
constexpr DigitPairs kDigitPairs;

}  // namespace

void decodeBcd(const uint8_t* p, int decimals, std::string& out) {
    // The top bit of the first byte is set for values of zero and above. Negative values have
    // their digit bytes inverted, which flip undoes. The decimals come from the caller, not from
    // this byte.
    const bool negative = !(p[0] & 0x80);
    const uint8_t flip = negative ? 0xFF : 0x00;
    // Room for the sign, a leading zero and the point before the digits.
    char text[kBcdDigits + 3];
    // The three spare bytes are just enough for "-0." when all 32 digits are decimals.
    char* const digits = text + 3;
    uint8_t any = 0;  // the digits seen OR-ed together: 0 when the value is zero
    // Leading zero bytes (most of a 32-digit value) are two '0' digits each.
    int k = 0;
    while (k < kBcdDigits / 2 && p[1 + k] == flip) ++k;
    std::memset(digits, '0', size_t(2 * k));
    for (; k < kBcdDigits / 2; ++k) {
        const uint8_t byte = uint8_t(p[1 + k] ^ flip);
        // A byte of 3A gives the digit 3 and then zeros to the end.
        if ((byte >> 4) > 9 || (byte & 15) > 9) {
            // From the first nibble that is not a digit on, every digit reads as 0.
            int from = 2 * k;
            if ((byte >> 4) <= 9) {
                digits[from++] = char('0' + (byte >> 4));
                any |= byte >> 4;
            }
            std::memset(digits + from, '0', size_t(kBcdDigits - from));
            break;
        }
        std::memcpy(digits + 2 * k, kDigitPairs.pair[byte], 2);
        any |= byte;
    }
    const bool zero = any == 0;
    // Leading zeros are dropped eight at a time, then singly, but the last integer digit stays, so
    // that a half reads "0.5" and not ".5".
    const int intDigits = kBcdDigits - decimals;
    int first = 0;
    while (first + 8 < intDigits && std::memcmp(digits + first, "00000000", 8) == 0) first += 8;
    while (first < intDigits - 1 && digits[first] == '0') ++first;
    // The text is built in place around the digits (decimals is at most kBcdDigits): the
    // integer digits moved one place left for the point, or "0." when there are none.
    char* start = digits + first;
    if (decimals > 0) {
        if (intDigits > 0) {
            // For 12.34 with 2 decimals, intDigits is 30 and "1234" sits at 28 to 31. "12" moves
            // to 27, the point goes to 29, and the text runs from 27 to the end. Trailing zeros of
            // the fraction are kept.
            std::memmove(start - 1, start, size_t(intDigits - first));
            --start;
            digits[intDigits - 1] = '.';
        } else {
            start = digits - 2;
            start[0] = '0';
            start[1] = '.';
        }
    }
    if (negative && !zero) *--start = '-';
    out.assign(start, digits + kBcdDigits);
}

std::string decodeBcd(const uint8_t* p, int decimals) {
    std::string out;
    decodeBcd(p, decimals, out);
    return out;
}

// Nothing is written to p until all checks have passed, so a false return leaves the record bytes
// as they were.
bool encodeBcd(std::string_view text, int decimals, uint8_t* p) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    std::string_view intPart, fracPart;
    const size_t dot = text.find('.', pos);
    intPart = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot != std::string_view::npos) fracPart = text.substr(dot + 1);
    // A lone sign or point is refused, while ".5" and "5." are accepted.
    if (intPart.empty() && fracPart.empty()) return false;
    for (char c : intPart)
        if (c < '0' || c > '9') return false;
    for (char c : fracPart)
        if (c < '0' || c > '9') return false;
    while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
    const int intDigits = kBcdDigits - decimals;
    if (int(intPart.size()) > intDigits) return false;
    // Surplus decimals pass only as zeros: with 2 decimals "1.500" is accepted and "1.505"
    // refused, so no value is rounded silently.
    for (size_t k = size_t(decimals); k < fracPart.size(); ++k)
        if (fracPart[k] != '0') return false;
    char digits[kBcdDigits];
    std::memset(digits, 0, sizeof digits);
    // Integer digits are aligned to the right against the point, fraction digits to the left after
    // it; the gaps remain zero.
    for (size_t k = 0; k < intPart.size(); ++k) digits[intDigits - intPart.size() + k] = char(intPart[k] - '0');
    bool zero = intPart.empty();
    for (int k = 0; k < decimals && size_t(k) < fracPart.size(); ++k) {
        digits[intDigits + k] = char(fracPart[k] - '0');
        if (digits[intDigits + k]) zero = false;
    }
    // A zero has one stored form whatever its sign, so "-0" and "0" give equal key bytes.
    if (zero) negative = false;
    // With 2 decimals, 12.34 starts with C2 and ends in 12 34; -12.34 starts with 42 and ends in
    // ED CB. The 0x40 bit keeps a stored zero from being all zero bytes, which would read as
    // blank.
    p[0] = uint8_t((negative ? 0x00 : 0x80) | 0x40 | decimals);
    for (int k = 0; k < kBcdDigits / 2; ++k) {
        uint8_t byte = uint8_t((digits[2 * k] << 4) | digits[2 * k + 1]);
        p[1 + k] = negative ? uint8_t(byte ^ 0xFF) : byte;
    }
    return true;
}

File::~File() { close(); }

// The descriptor held so far is closed first, and the source is emptied so that its destructor
// does not close the one taken over. Without the self test, assigning a File to itself would lose
// its descriptor.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.m_fd;
        m_path = std::move(o.m_path);
        o.m_fd = -1;
    }
    return *this;
}

// Reads errno, so it must be called before another system call can change it.
static DbError ioError(const std::string& what, const std::string& path) {
    return DbError(what, {.table = path, .detail = std::strerror(errno)});
}

File File::open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        // Create empties a file that already exists; the store's writers therefore use it on
        // temporary names when they replace a table.
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    File f;
    f.m_fd = ::open(path.c_str(), flags, 0666);
    if (f.m_fd < 0) throw ioError(mode == Mode::Create ? "Cannot create file" : "Cannot open file", path);
    struct stat st;
    // The system lets a directory be opened for reading, and only later reads would fail. errno is
    // set by hand because fstat succeeded; f closes the descriptor when the throw unwinds.
    if (::fstat(f.m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw ioError("Cannot open file", path);
    }
    f.m_path = path;
    return f;
}

uint64_t File::size() const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) throw ioError("Cannot read file", m_path);
    return static_cast<uint64_t>(st.st_size);
}

// pread may deliver less than asked or be interrupted by a signal, so the loop goes on until n
// bytes are in or it returns 0 at the end of the file.
size_t File::readSome(uint64_t offset, void* data, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(m_fd, static_cast<char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ioError("Read error", m_path);
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return done;
}

void File::readAt(uint64_t offset, void* data, size_t n) const {
    // No system reason is attached, since a short file leaves errno without meaning.
    if (readSome(offset, data, n) != n)
        throw DbError("Read beyond end of file", {.table = m_path});
}

// Writing beyond the end extends the file. After an error part of the range may already be
// written; repeating the call with the same offset and data is harmless.
void File::writeAt(uint64_t offset, const void* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(m_fd, static_cast<const char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ioError("Write error", m_path);
        }
        done += size_t(r);
    }
}

void File::truncate(uint64_t size) {
    if (::ftruncate(m_fd, off_t(size)) != 0) throw ioError("Write error", m_path);
}

void File::sync() {
    if (::fsync(m_fd) != 0) throw ioError("Write error", m_path);
}

// May be called repeatedly, as the destructor does after an explicit close. The result of ::close
// is not reported, so a writer that must know its data arrived calls sync() first.
void File::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

MappedFile::MappedFile(const File& file) : m_size(size_t(file.size())) {
    // mmap refuses a length of zero, so an empty file keeps a null pointer and the destructor has
    // nothing to unmap.
    if (m_size == 0) return;
    // The size is fixed here: later growth is not visible through size(), and the file must not
    // shrink while mapped, because touching pages past its end raises SIGBUS. The mapping outlives
    // the closing of the descriptor.
    void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (p == MAP_FAILED) throw ioError("Cannot read file", file.path());
    m_data = static_cast<const uint8_t*>(p);
}

MappedFile::~MappedFile() {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

}  // namespace dbconv::paradox
