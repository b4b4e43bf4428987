/*
 * Gives each shared variable its one definition, zero or null before any code runs.
 */
#include "convert/program_state.h"

ConversionKind conversion_kind = DbfToMysql;
uint8_t form3_cancelled = 0;
uint8_t form1_cancelled = 0;
uint8_t form4_cancelled = 0;
uint8_t form5_cancelled = 0;
int field_count = 0;
int field_widths[21] = {};
dbconv::TTable* dest_table = nullptr;
dbconv::TTable* local_table = nullptr;
