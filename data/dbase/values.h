// The value codecs of the dBASE store: stored text of numbers, dates and times, blank tests,
// calendar arithmetic of the binary date types.
#pragma once

#include <cstdint>
#include <string_view>

#include "data/field.h"
#include "data/value.h"

namespace dbconv::dbase {

bool isBlank(std::string_view s);
std::string_view trim(std::string_view s);
std::string_view trimRight(std::string_view s);
// Whether every byte is ASCII: such text is the same in every code page we read or write
// (UTF-8 and the DOS/Windows pages alike), so it is copied without conversion.
bool isAscii(std::string_view s);

bool validDate(int y, int m, int d);
bool digitsOf(std::string_view s, int& out);
// Julian day number to a calendar date (proleptic Gregorian).
bool dateFromJulian(int64_t jdn, Date& out);
bool timeFromMs(uint32_t ms, TimeOfDay& t);

// Null: blank (or all '*', a writer's overflow mark); Bad: not a number at all.
enum class NumStatus { Null, Ok, TooPrecise, TooLarge, Bad };

// Parses stored number text into an integer or exact-decimal value (ftFloat and ftCurrency: a
// double). A value in exponent form is read exactly when the field can hold it so, else as
// the double it states, as every other reader of these tables does.
NumStatus parseNumber(std::string_view raw, TFieldType type, int decimals, Value& v);

// Exact decimal from a scaled 64-bit integer (VFP currency: 4 decimals).
void setScaled(int64_t raw, int decimals, Value& v);

// "HH:MM:SS[.ffffff]" as we write it.
bool parseTimeText(std::string_view s, TimeOfDay& t);
// "YYYYMMDD" or "YYYY-MM-DD", a valid calendar date.
bool parseDateText(std::string_view s, Date& d);

// The field's form of exact decimal `s` in `out`: `decimals` digits after the point. Returns
// its length; -1 when the value has more significant decimals than that or is not a
// decimal number, -2 when it needs more than `cap` characters.
long decimalText(std::string_view s, int decimals, char* out, size_t cap);

}  // namespace dbconv::dbase
