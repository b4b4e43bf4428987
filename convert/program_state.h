// The program-wide state through which the main window, the dialogs and the conversions meet.
// One instance of each, alive from start to exit, all 0 (or empty) at start. There is one
// thread, so nothing here needs a lock.
#pragma once

#include <cstdint>

namespace dbconv {
class TTable;
}

// The twelve conversion codes. The dialogs test ranges of these numbers (a value below 2 is a
// MySQL destination), so the values are fixed.
enum ConversionKind : uint8_t {
    DbfToMysql = 0,
    DbToMysql = 1,
    MysqlToDbf = 2,
    MysqlToDb = 3,
    TxtToMysql = 4,
    TxtToDbf = 5,
    TxtToDb = 6,
    DbToTxt = 7,
    DbfToTxt = 8,
    MysqlToTxt = 9,
    DbfToDb = 10,
    DbToDbf = 11,
};

extern ConversionKind conversion_kind;
extern uint8_t form3_cancelled;
extern uint8_t form1_cancelled;
extern uint8_t form4_cancelled;
extern uint8_t form5_cancelled;

// Hand-off from a text import to the field-definition dialog: entries 1 to field_count are
// the lengths of the values on the file's first line.
extern int field_count;
extern int field_widths[21];

// The latest table objects the conversions created (owned by the main window).
extern dbconv::TTable* dest_table;
extern dbconv::TTable* local_table;
