// The layout of a dBASE table: the header and field descriptors of every flavour we read, and
// the stored forms of the fields we create.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "data/codepage.h"
#include "data/field.h"

namespace dbconv::dbase {

enum class Flavour { Dbase, Level7, FoxPro, Vfp };

struct Column {
    FieldDef def;
    char letter = 'C';
    int offset = 0;
    int length = 0;
    int decimals = 0;
    uint8_t flags = 0;  // VFP field flags
    int nullBit = -1;   // VFP: bit in _NullFlags set when the value is null
    int varBit = -1;    // VFP: bit set when a V/Q value is shorter than the field
    bool hidden = false;
    std::string rawName;  // the name's stored bytes, decoded once the code page is known
};

struct Layout {
    uint8_t version = 0;
    Flavour flavour = Flavour::Dbase;
    uint32_t headerCount = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint8_t ldid = 0;
    std::string driverName;
    std::vector<Column> columns;  // hidden ones included
    int nullFlagsOffset = -1;
    int nullFlagsLength = 0;
    int64_t fileRecords = 0;  // whole records the file holds after the header
    bool hasMemo = false;
    // The code page the table declares (.cpg file, language-driver byte, level-7 driver
    // name), 0 when it declares none; and where the declaration came from, for messages.
    int declaredCodePage = 0;
    std::string codePageOrigin;
    // The sum of the field lengths plus the deletion flag; the record length when whole.
    int64_t fieldsLength = 0;
    // Where the descriptors, their terminator and (Visual FoxPro) the backlink end: no record
    // starts before it.
    uint32_t descriptorsEnd = 0;
    // Whether the records start right there, or after zeros only (padding, the free backlink
    // some writers add to FoxPro 2 tables): then a deletion flag of 0x00, which some writers
    // put on every record, is taken for a live record's mark.
    bool standardHeader = false;
    // Salvage: what parseLayout read otherwise than the header states, for the reader to
    // report.
    std::vector<std::string> repairs;
};

// Our mark in the descriptor's reserved bytes 24-25 (see formOf).
constexpr unsigned char kMark0 = 0xDB, kMark1 = 0xC0;

struct Form {
    char letter;
    int length;
    int decimals;
    bool binaryMemo;
};

// The stored form of a field we create. Throws for a definition the store cannot hold.
//
// Writing: dBASE III (0x03, or 0x83 with a dBASE III .dbt when a memo holds text), dBASE IV
// (0x8B with a dBASE IV .dbt) only when a field holds binary data, since only a memo with a
// length can carry 0x1A and arbitrary bytes. The forms, chosen so that dbfread, GDAL and
// dBASE programs read every value as text or number:
//
//   TFieldType                 stored as        text written
//   ftString(n), n 1..254      C(n)             code-page text, space-padded
//   ftMemo                     M(10)            memo text (0x83: must not hold 0x1A)
//   ftSmallint                 N(6,0)           -32768 .. 32767
//   ftWord                     N(5,0)           0 .. 65535
//   ftInteger, ftAutoInc       N(11,0)          32-bit range (ftAutoInc numbers are kept as given)
//   ftLargeint                 N(20,0)          64-bit range
//   ftBCD(s,d)                 N(s+1+(d>0)+(d==s),d) room for s digits, the point, a sign, a leading 0
//   ftFloat, ftCurrency        F(24,0)          shortest text that reads back to the same double
//   ftDate                     D(8)             YYYYMMDD
//   ftTime                     C(15)            HH:MM:SS.ffffff
//   ftDateTime                 C(26)            YYYY-MM-DD HH:MM:SS.ffffff
//   ftBoolean                  L(1)             T / F
//   ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle,
//   ftDBaseOle, ftTypedBinary,
//   ftBytes(n), ftVarBytes(n)  B(10), table 0x8B  bytes in a dBASE IV memo
//
// A null is written as blanks (a blank memo pointer), which every reader takes for "no value".
// So that our own reader gives back the exact type (a C(26) is a timestamp, an N(20,0) a 64-bit
// integer), the descriptor's reserved bytes 24-28 carry a mark: 0xDB 0xC0, the TFieldType and
// the size (uint16 LE). Other readers ignore those bytes; the mark is honoured only in the
// dBASE III/IV tables we write, and only when the stored letter, length and decimals are the
// ones this form table gives for it.
Form formOf(const FieldDef& def, const std::string& table);

// The type a numeric field of this width describes without loss.
FieldDef numericDef(int length, int decimals);

// Reads and checks the header; the code page (the caller's, else the table's own, else
// Windows-1252 until the reader has detected one) decides how the field names are decoded and
// is returned in `cpOut`. `salvage` accepts a record longer than its fields, and takes the
// record length and the header length the descriptors and the file size agree on when the
// header's own do not fit them (each such repair listed in `repairs`).
Layout parseLayout(std::FILE* f, const std::string& path, std::optional<int> forcedCodePage, const CodePage*& cpOut,
                   bool salvage = false);

// Decodes the field names again in `cp` (once the code page of an undeclared table is known).
void decodeNames(Layout& layout, const CodePage& cp);

}  // namespace dbconv::dbase
