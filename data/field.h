// Table structure as plain values: what a store describes when it opens a table and
// what it is given to create one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dbconv {

// The field types a copy can meet. The store that reads a table describes each field in
// these terms; the copy maps them to what the destination can create.
enum TFieldType : uint8_t {
    ftUnknown,
    ftString,     // text of at most `size` characters
    ftSmallint,   // 16-bit signed integer
    ftInteger,    // 32-bit signed integer
    ftWord,       // 16-bit unsigned integer
    ftLargeint,   // 64-bit signed integer
    ftAutoInc,    // 32-bit integer the store numbers itself
    ftFloat,      // IEEE double
    ftCurrency,   // money, held as a double (Paradox $, dBASE/VFP Y reads as this)
    ftBCD,        // exact decimal: `size` digits in all, `decimals` after the point
    ftDate,
    ftTime,
    ftDateTime,   // date and time of day, to the microsecond
    ftBoolean,
    ftMemo,       // text of any length
    ftFmtMemo,    // formatted (rich) text memo, kept as bytes
    ftBlob,       // binary data of any length
    ftGraphic,    // picture, binary
    ftParadoxOle,
    ftDBaseOle,
    ftTypedBinary,
    ftBytes,      // binary of exactly `size` bytes
    ftVarBytes,   // binary of at most `size` bytes
};

const char* fieldTypeName(TFieldType type);

struct FieldDef {
    std::string name;       // UTF-8, as the store gives it
    TFieldType type = ftUnknown;
    int size = 0;           // characters for ftString, digits for ftBCD, bytes for ftBytes/ftVarBytes
    int decimals = 0;       // digits after the point (ftBCD, and the width of stores that keep it)
    bool required = false;  // NOT NULL

    bool operator==(const FieldDef&) const = default;
};

enum TIndexOption : uint8_t {
    ixPrimary = 1,
    ixUnique = 2,
};

struct IndexDef {
    std::string name;
    std::vector<std::string> fields;  // in key order
    uint8_t options = 0;              // TIndexOption bits

    bool operator==(const IndexDef&) const = default;
};

struct TableSchema {
    std::vector<FieldDef> fields;
    std::vector<IndexDef> indexes;
    // The code page a new local table is written in (its Windows/DOS number); 0: the store's
    // default. A copy passes on the source's code page where the source is a local table.
    int codePage = 0;

    bool operator==(const TableSchema&) const = default;
};

// Position of the field called `name`, compared without regard to ASCII case, or -1.
int findField(const std::vector<FieldDef>& fields, const std::string& name);

}  // namespace dbconv
