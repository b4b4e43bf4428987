// The layout of the Paradox table files (.DB data file, .PX primary index, .MB blob file):
// field type codes, sizes of the fixed parts, the header as parsed values, and the header of
// the tables we create.
//
// Control structures (file and block headers, blob pointers) are little-endian; field values
// inside records are big-endian with the sign bit flipped so that they sort as raw bytes
// (data/paradox/values.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/field.h"

namespace dbconv::paradox {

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
inline constexpr int kMaxBlocks = 65535;          // block numbers are 16-bit

bool isBlob(uint8_t code);

struct Field {
    std::string name;     // UTF-8
    std::string rawName;  // as stored, in the table's code page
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
    bool codePageDeclared = false;  // stated, or named by the sort order of a 4.x+ file
    std::vector<Field> fields;

    size_t blockSize() const { return size_t(blockCode) * 1024; }
    bool keyed() const { return fileType == kFileKeyed; }
};

// Parses and checks the header of a .DB file from its first bytes (`bytes` holds at least
// min(fileSize, headerSize) bytes). Throws DbError (no table context) on any inconsistency,
// on an encrypted table and on an unknown field type.
Header parseHeader(std::string_view bytes, uint64_t fileSize);

// The store's description of a field.
FieldDef fieldDefOf(const Field& f);

// The code page of the tables we create when nothing else is asked.
inline constexpr int kWriteCodePage = 1252;

// Whether a table we create may state code page `number`: the DOS and Windows code pages of
// Paradox's language drivers (not UTF-8, KOI8 or the ISO 8859 parts, which Paradox does not
// know).
bool declarableCodePage(int number);

// The header of a fresh 7.x table (counts zero) for field names `names` encoded in code page
// `codePage`.
std::vector<uint8_t> buildHeader(const std::vector<Field>& fields, const std::vector<std::string>& names,
                                 int keyFields, uint8_t blockCode, uint8_t sortOrder, const std::string& sortName,
                                 const std::string& tableName, int codePage);

// Sets the counts of a header built by buildHeader (or read from a 7.x file) in place.
void putHeaderCounts(uint8_t* h, uint32_t records, uint16_t blocks, uint16_t lastBlock, uint32_t autoInc);

}  // namespace dbconv::paradox
