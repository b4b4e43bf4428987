/*
 * Reads the header of a .DB file into a checked Header, and builds the header bytes of a new
 * table. parseHeader takes the fixed fields first, then settles the code page, because the field
 * names that come last are decoded with it; in between it walks the descriptors, a skipped pointer
 * area and the table name with one running position held inside the stated header size.
 * buildHeader lays out the same regions in the same order for version 12 and leaves the counts
 * zero, and putHeaderCounts patches those counts in place. fieldDefOf translates a parsed field
 * for the store.
 */
#include "data/paradox/layout.h"

#include <cstring>
#include <ctime>

#include "data/byte_order.h"
#include "data/codepage.h"
#include "data/error.h"
#include "data/paradox/values.h"

namespace dbconv::paradox {

// kBytes is not among them: its value sits whole in the record, while these keep a leader followed
// by a pointer into the .MB file.
bool isBlob(uint8_t code) {
    return code == kMemo || code == kBinary || code == kFmtMemo || code == kOle || code == kGraphic;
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
        // For blob types the size byte covers the leader and the pointer together; the reader
        // subtracts the pointer to find how long the leader is.
        case kMemo: return size >= 11 && size <= 250 ? size : -1;
        case kBinary:
        case kFmtMemo:
        case kOle:
        case kGraphic: return size >= 10 && size <= 250 ? size : -1;
        // The size byte holds the number of decimals here, not a width, so 0 is valid and the
        // record bytes are the same whatever it says.
        case kBcd: return size <= kBcdDigits ? kBcdBytes : -1;
        default: return -1;
    }
}

// The code page a language driver (sort-order byte) names, for headers that state none; 0
// for 'ascii' (seen over 437 and 850 alike) and the drivers we do not know.
int codePageOfSortOrder(uint8_t sort) {
    switch (sort) {
        case 0x11: case 0x62: case 0x5D: case 0x40: case 0x4C: return 1252;
        case 0x82: case 0xE6: return 865;
        case 0xB7: case 0xF0: return 437;  // 'intl', 'swedfin'
        case 0x03: return 936;
        default: return 0;
    }
}

// Turns the DbError of an unknown number into false, so that a header stating such a page falls
// back to another one instead of failing.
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
    // Covers the fixed offsets read just below; those past kFixedHeader wait until the header size
    // has been checked too.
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
    // A zero would also make blockSize() - kBlockHeader wrap round to a huge number, and the
    // record size check further down would then pass anything.
    if (h.blockCode < 1 || h.blockCode > 32) throw bad("block size of " + std::to_string(h.blockCode) + " KB");
    if (numFields < 1 || numFields > 255) throw bad("field count " + std::to_string(numFields));
    // Bounding by data.size() as well lets the rest of the parse use headerSize as its only limit
    // without reading past the buffer.
    if (h.headerSize > fileSize || h.headerSize > data.size()) throw bad("header size beyond the end of the file");
    const bool dataHeader = h.version >= 5;
    const size_t start = dataHeader ? kDataHeaderEnd : kFixedHeader;
    if (h.headerSize < start) throw bad("header size too small");

    uint32_t crypt = le32(b + 0x25);
    // This value is a marker, not a key: from version 5 on the real one is at 0x5C, and zero there
    // means the table is not encrypted.
    if (crypt == 0xFF00FF00u && dataHeader) crypt = le32(b + 0x5C);
    if (crypt != 0)
        throw DbError("This Paradox table is password protected (encrypted); remove the password in Paradox and try again");

    // 3.x files state no code page: theirs is undeclared (read in the one their sort byte
    // implies, else CP437, unless the reader finds another from their text), as is that of a
    // later file that states none and whose sort order names none ('ascii').
    if (dataHeader) h.storedCodePage = le16(b + 0x6A);
    const int implied = codePageOfSortOrder(h.sortOrder);
    // A stated page that cannot be converted is treated like none, though storedCodePage keeps the
    // number.
    if (h.storedCodePage != 0 && codePageUsable(h.storedCodePage)) {
        h.codePage = h.storedCodePage;
        h.codePageDeclared = true;
    } else {
        h.codePage = implied ? implied : 437;
        // With sort byte 0x4C and no stated page, a version 12 file gets 1252 as declared; a
        // version 4 file gets 1252 too but undeclared, so the reader still samples its text.
        h.codePageDeclared = dataHeader && implied;
        // 'BLROM800' names HP Roman-8, which is none of the code pages text can be detected
        // in (nor one we convert): such a table reads in CP437 as before.
        if (h.sortOrder == 0x14) h.codePageDeclared = true;
    }
    const CodePage& cp = CodePage::byNumber(h.codePage);

    const size_t end = h.headerSize;
    size_t pos = start;
    auto need = [&](size_t n) {
        if (pos + n > end) throw bad("field descriptions run past the header");
    };
    need(2 * size_t(numFields));
    h.fields.resize(numFields);
    // Offsets are running sums of the field widths: an alpha of 10 followed by a long gives 0 and
    // 10, and a record of 14 bytes, which must match the stated record size below.
    int offset = 0;
    for (uint16_t i = 0; i < numFields; ++i) {
        Field& f = h.fields[i];
        f.code = b[pos + 2 * i];
        f.sizeByte = b[pos + 2 * i + 1];
        f.bytes = fieldBytes(f.code, f.sizeByte);
        if (f.bytes < 0)
            throw DbError("Unknown or invalid Paradox field type (code " + std::to_string(f.code) + ", size " +
                          std::to_string(f.sizeByte) + ") for field " + std::to_string(i + 1));
        f.offset = offset;
        offset += f.bytes;
    }
    pos += 2 * size_t(numFields);
    // The table name area has a fixed width that depends on the version. With 3 fields in version
    // 12, 4 + 12 + 261 = 277 bytes are skipped before the first field name.
    const size_t tableName = h.version == 12 ? 261 : 79;
    need(4 + 4 * size_t(numFields) + tableName);
    pos += 4 + 4 * size_t(numFields) + tableName;
    for (uint16_t i = 0; i < numFields; ++i) {
        // After a name that ends exactly at the header's end, pos equals end; the test then skips
        // the search and the next name is reported as unterminated.
        const void* nul = pos < end ? std::memchr(b + pos, 0, end - pos) : nullptr;
        if (!nul) throw bad("field name " + std::to_string(i + 1) + " is not terminated");
        const size_t len = static_cast<const uint8_t*>(nul) - (b + pos);
        // The stored bytes are kept because the reader decodes the names again when it settles on
        // another code page.
        h.fields[i].rawName.assign(data.data() + pos, len);
        cp.decode(h.fields[i].rawName, h.fields[i].name);
        pos += len + 1;
    }
    if (offset != h.recordSize)
        throw bad("record size " + std::to_string(h.recordSize) + " differs from the fields' " + std::to_string(offset));
    // One record must fit behind the 6-byte block header: at most 2042 bytes in a 2 KB block.
    if (h.recordSize == 0 || h.recordSize > h.blockSize() - kBlockHeader) throw bad("record size larger than a block");
    // The primary index code takes the first keyFields entries of the field list, so this bound
    // keeps it inside the list.
    if (h.keyFields > numFields) throw bad("more key fields than fields");
    // From 3.5 on the header fills whole 2 KB units; any other size puts the data blocks, and
    // every value read from them, off by that many bytes.
    if (h.version >= 4 && h.headerSize % 0x800 != 0)
        throw bad("header size of " + std::to_string(h.headerSize) + " bytes, not a multiple of 2048");
    return h;
}

// Being listed is not enough: the number must also be one that CodePage can convert.
bool declarableCodePage(int number) {
    static const int known[] = {437, 737, 850, 852, 855, 857, 860, 861, 862, 863, 864, 865, 866, 869, 874,
                                932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257};
    for (int k : known)
        if (k == number) return codePageUsable(number);
    return false;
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
        // The size byte becomes the decimals, while the size is the full digit count for every BCD
        // field.
        case kBcd: d.type = ftBCD; d.size = kBcdDigits; d.decimals = f.sizeByte; break;
        case kBytes: d.type = ftBytes; d.size = f.sizeByte; break;
        // Fields from parseHeader do not come here, since it refuses codes that fieldBytes does
        // not know.
        default: d.type = ftUnknown; break;
    }
    return d;
}

void putHeaderCounts(uint8_t* h, uint32_t records, uint16_t blocks, uint16_t lastBlock, uint32_t autoInc) {
    put32(h + 0x06, records);
    put16(h + 0x0A, blocks);
    put16(h + 0x0C, blocks);
    // The block chain must start at block 1; 0 marks an empty table, and the reader's walk then
    // ends at once.
    put16(h + 0x0E, blocks ? 1 : 0);
    put16(h + 0x10, lastBlock);
    put16(h + 0x3A, blocks);
    put32(h + 0x49, autoInc);
}

// The header of a fresh 7.x table (counts zero) for encoded field names `names`.
std::vector<uint8_t> buildHeader(const std::vector<Field>& fields, const std::vector<std::string>& names,
                                 int keyFields, uint8_t blockCode, uint8_t sortOrder, const std::string& sortName,
                                 const std::string& tableName, int codePage) {
    // `names` runs parallel to `fields`. Every region's start is worked out first, so the buffer
    // is allocated once at its final size.
    const size_t n = fields.size();
    size_t namesBytes = 0;
    for (const std::string& s : names) namesBytes += s.size() + 1;
    const size_t namesStart = kDataHeaderEnd + 2 * n + 4 + 4 * n + 261;
    const size_t numbersStart = namesStart + namesBytes;
    const size_t sortStart = numbersStart + 2 * n;
    const size_t used = sortStart + sortName.size() + 1;
    // Rounds up to whole 2 KB units, which parseHeader insists on: 2048 used bytes stay 2048, 2100
    // become 4096.
    const size_t headerSize = (used + 0x7FF) / 0x800 * 0x800;
    // The size is stored in 16 bits, so the largest header that passes is 31 units, 63,488 bytes.
    if (headerSize > 0xFFFF) throw DbError("Too many fields or field names too long for a Paradox table");
    // The zero fill supplies the terminators after the names, the counts and the unused tail.
    std::vector<uint8_t> h(headerSize, 0);
    uint16_t recordSize = 0;
    // Uses Field::bytes, which the caller must have set; it is not derived from the size byte
    // here.
    for (const Field& f : fields) recordSize = uint16_t(recordSize + f.bytes);
    put16(&h[0x00], recordSize);
    put16(&h[0x02], uint16_t(headerSize));
    h[0x04] = keyFields ? kFileKeyed : kFileNonKeyed;
    h[0x05] = blockCode;
    if (keyFields) put32(&h[0x16], 0xFFFFFF9Cu);  // non-nil in every keyed file; a run-time pointer
    put16(&h[0x21], uint16_t(n));
    put16(&h[0x23], uint16_t(keyFields));
    // Sends parseHeader to 0x5C, which stays zero, so the table reads as unencrypted.
    put32(&h[0x25], 0xFF00FF00u);
    h[0x29] = sortOrder;
    h[0x2D] = 2;
    h[0x2E] = 1;
    put32(&h[0x30], uint32_t(kDataHeaderEnd + 2 * n));
    put32(&h[0x34], uint32_t(kDataHeaderEnd));
    // Version 12, which is also why the table name area below takes 261 bytes rather than 79.
    h[0x39] = 0x0C;
    h[0x3E] = 0x1F;
    h[0x3F] = 0x0F;
    put16(&h[0x51], uint16_t(used));
    h[0x56] = 0x20;
    put16(&h[0x58], 0x010C);
    put16(&h[0x5A], 0x010C);
    // The current time goes in, so two headers built from the same arguments can differ.
    put32(&h[0x60], uint32_t(std::time(nullptr)));
    put16(&h[0x64], uint16_t(n + 1));
    // This position and the one at 0x6E count from the end of the fixed header, not from the start
    // of the file.
    put16(&h[0x66], uint16_t(numbersStart - kFixedHeader));
    put16(&h[0x6A], uint16_t(codePage));
    h[0x6C] = 1;
    h[0x6D] = 1;
    put16(&h[0x6E], uint16_t(sortStart - kFixedHeader));
    size_t pos = kDataHeaderEnd;
    for (const Field& f : fields) {
        h[pos++] = f.code;
        h[pos++] = f.sizeByte;
    }
    pos += 4 + 4 * n;  // run-time pointers
    // Copies at most 260 of the 261 bytes, so a longer name is cut and a zero still ends it.
    std::memcpy(&h[pos], tableName.data(), std::min<size_t>(tableName.size(), 260));
    pos += 261;
    for (const std::string& s : names) {
        std::memcpy(&h[pos], s.data(), s.size());
        pos += s.size() + 1;
    }
    // Numbers the fields from 1, two bytes each; pos ends at sortStart, where the sort name goes.
    for (size_t i = 0; i < n; ++i, pos += 2) put16(&h[pos], uint16_t(i + 1));
    std::memcpy(&h[pos], sortName.data(), sortName.size());
    return h;
}

}  // namespace dbconv::paradox
