// The text a field value takes in a delimited text file: numbers, dates and times by the
// system's regional settings, read once when the program starts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "data/value.h"

class QLocale;
class QString;

namespace dbconv {

// A date or time format compiled into pieces, so that a record costs no parsing.
struct DateTimePiece {
    enum Kind : uint8_t {
        Literal,
        Day,         // d
        Day2,        // dd
        DayShort,    // ddd
        DayLong,     // dddd
        Month,       // M
        Month2,      // MM
        MonthShort,  // MMM
        MonthLong,   // MMMM
        Year,        // every y form: four digits
        Hour24,      // H, or h without AM/PM
        Hour24_2,    // HH, or hh without AM/PM
        Hour12,      // h with AM/PM
        Hour12_2,    // hh with AM/PM
        Minute,
        Minute2,
        Second,      // s: followed by the fraction when the time has one
        Second2,
        AmPm,        // AP / ap
    };
    Kind kind;
    std::string text;  // Literal
};

// What the text of numbers, dates and times depends on.
struct TextLocale {
    std::string decimalSeparator = ".";  // UTF-8
    // Short date, with a four-digit year whatever the locale's own form.
    std::vector<DateTimePiece> date;
    // Long time: hours, minutes and seconds, no time-zone name.
    std::vector<DateTimePiece> time;
    std::array<std::string, 7> dayShort, dayLong;  // Monday first
    std::array<std::string, 12> monthShort, monthLong;
    std::string am = "AM", pm = "PM";

    // The formats of `locale` (Qt's pattern letters).
    static TextLocale of(const QLocale& locale);
    // The formats from the two pattern texts, names from `locale`.
    static TextLocale fromPatterns(const QLocale& locale, const QString& datePattern, const QString& timePattern);
};

// The system's regional settings, read through Qt's system locale at the first call (the
// programs make that call at start-up) and kept for the life of the process.
const TextLocale& systemTextLocale();

// Floating point: at most 15 significant digits, no trailing zeros, no grouping; plain
// decimal for magnitudes from 1E-5 up to below 1E15, scientific ("1,5E20", "1E-7") outside.
void appendFloatText(double v, const TextLocale& locale, std::string& out);
// An exact decimal in its plain form ("-123.4500"): every decimal it holds, trailing zeros
// (and a point left alone) removed, the locale's separator for the point.
void appendDecimalText(std::string_view plain, const TextLocale& locale, std::string& out);
void appendDateText(const Date& d, const TextLocale& locale, std::string& out);
void appendTimeText(const TimeOfDay& t, const TextLocale& locale, std::string& out);

// The UTF-8 text of value `v` (not bytes: those go out as they are): nothing for a null,
// decimal digits for integers, "True"/"False", the date, the time, the date and a blank and
// the time (no time at exactly midnight), text as stored.
void appendFieldText(const Value& v, const TextLocale& locale, std::string& out);

}  // namespace dbconv
