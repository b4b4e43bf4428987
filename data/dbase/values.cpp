/*
 * Turns the text and binary forms stored in dBASE fields into numbers, dates and times, and writes
 * exact decimals back as field text. Number text goes through parseNumber, which trims it, hands
 * floating types to parseDouble and exponent forms to parseExponent; the latter rewrites them in
 * plain digits and calls parseNumber again. The date and time text parsers build on digitsOf, and
 * validDate guards the calendar. The functions share no state and can be called in any order;
 * failure is told by the return value, and the output then must not be relied on.
 */
#include "data/dbase/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

namespace dbconv::dbase {

bool isBlank(std::string_view s) {
    // NUL bytes count as blanks just as spaces do, and an empty view is blank.
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool isAscii(std::string_view s) {
    size_t k = 0;
    // Tests eight bytes at once by their high bits; memcpy makes the load legal at an unaligned
    // address. The loop below takes the last zero to seven bytes.
    for (; k + 8 <= s.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + k, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; k < s.size(); ++k)
        if (static_cast<unsigned char>(s[k]) >= 0x80) return false;
    return true;
}

std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool validDate(int y, int m, int d) {
    // The month is checked here before it indexes the table below.
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Century years are leap only when divisible by 400: 2000 has a 29 February, 1900 does not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool digitsOf(std::string_view s, int& out) {
    // There is no overflow check, so callers must pass at most nine digits; those here pass six or
    // fewer. Signs and spaces are refused, and so is empty text.
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return !s.empty();
}

// Julian day number to a calendar date (proleptic Gregorian).
bool dateFromJulian(int64_t jdn, Date& out) {
    if (jdn < 1721426 || jdn > 5373484) return false;  // 0001-01-01 .. 9999-12-31
    // Counts in years that begin in March, so that the leap day falls at the end: b is the
    // century, d the year in it, e the day of that year and m the month with March as 0. For
    // 2451545: a=2483589, b=67, c=36465, d=99, e=306, m=10, which gives 2000-01-01. The m / 10
    // terms move January and February into the next calendar year.
    const int64_t a = jdn + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    out.day = static_cast<uint8_t>(e - (153 * m + 2) / 5 + 1);
    out.month = static_cast<uint8_t>(m + 3 - 12 * (m / 10));
    out.year = static_cast<int16_t>(100 * b + d - 4800 + m / 10);
    return true;
}

bool timeFromMs(uint32_t ms, TimeOfDay& t) {
    // A full day or more is refused, so the hour stays within 23; 86399999 becomes
    // 23:59:59.999000.
    if (ms >= 86400000u) return false;
    t.hour = static_cast<uint8_t>(ms / 3600000);
    t.minute = static_cast<uint8_t>(ms / 60000 % 60);
    t.second = static_cast<uint8_t>(ms / 1000 % 60);
    t.microsecond = ms % 1000 * 1000;
    return true;
}
namespace {

bool parseDouble(std::string_view s, Value& v) {
    char buf[64];
    // Text of 64 characters or more is refused to stay within the buffer. Empty text must be kept
    // out by the caller, since the first character is read below.
    if (s.size() >= sizeof buf) return false;
    size_t n = 0;
    for (char c : s) buf[n++] = c == ',' ? '.' : c;
    const char* b = buf;
    // from_chars accepts a leading minus but not a plus.
    if (*b == '+') ++b;
    double d = 0;
    auto r = std::from_chars(b, buf + n, d);
    if (r.ec != std::errc() || r.ptr != buf + n || !std::isfinite(d)) return false;
    v.setFloat(d);
    return true;
}

// A number in exponent form ("1.5E+3", which FoxPro stores when a value outgrows its numeric
// field's width, "2.39894573897e-001" as ESRI tools store every value), rewritten exactly in
// plain digits and parsed as such; the double it states when the field cannot hold it exactly.
NumStatus parseExponent(std::string_view text, bool negative, std::string_view intPart, std::string_view frac,
                        std::string_view exponent, TFieldType type, int decimals, Value& v) {
    int e = 0;
    size_t k = 0;
    const bool minus = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) k = 1;
    // At most three exponent digits are taken, which bounds the zeros inserted or appended below
    // to under a thousand.
    if (k >= exponent.size() || exponent.size() - k > 3) return NumStatus::Bad;
    for (; k < exponent.size(); ++k) {
        if (exponent[k] < '0' || exponent[k] > '9') return NumStatus::Bad;
        e = e * 10 + (exponent[k] - '0');
    }
    if (minus) e = -e;
    std::string digits(intPart);
    digits += frac;
    // The exponent just moves the point within the joined digits. "1.5E+3" has digits "15" and
    // point 4, so zeros are appended to make "1500"; "1.5E-3" has point -2, so two zeros go in
    // front and the result is "0.0015".
    int point = static_cast<int>(intPart.size()) + e;  // digits before the point
    if (point < 0) {
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<int>(digits.size())) digits.append(static_cast<size_t>(point) - digits.size(), '0');
    std::string plain = negative ? "-" : "";
    plain.append(digits, 0, static_cast<size_t>(point));
    if (plain.empty() || plain == "-") plain += '0';
    if (static_cast<size_t>(point) < digits.size()) {
        plain += '.';
        plain.append(digits, static_cast<size_t>(point));
    }
    // The rewritten text has no exponent, so this call cannot come back here.
    const NumStatus exact = parseNumber(plain, type, decimals, v);
    // The fallback leaves a double in v even for an integer or BCD field: "1.5E+0" in an integer
    // field is TooPrecise and yields 1.5.
    if (exact == NumStatus::TooPrecise || exact == NumStatus::TooLarge)
        return parseDouble(text, v) ? NumStatus::Ok : NumStatus::Bad;
    return exact;
}

}  // namespace

NumStatus parseNumber(std::string_view raw, TFieldType type, int decimals, Value& v) {
    std::string_view s = trim(raw);
    if (s.empty()) return NumStatus::Null;
    if (std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; })) return NumStatus::Null;
    if (type == ftFloat || type == ftCurrency) {
        // Only the forms of numeric text: no "inf", "nan" or hexadecimal floats.
        for (char c : s)
            if (!((c >= '0' && c <= '9') || c == '.' || c == ',' || c == '-' || c == '+' || c == 'e' || c == 'E'))
                return NumStatus::Bad;
        return parseDouble(s, v) ? NumStatus::Ok : NumStatus::Bad;
    }
    bool negative = false;
    size_t k = 0;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        k = 1;
    }
    const size_t intStart = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    std::string_view intPart = s.substr(intStart, k - intStart);
    std::string_view frac;
    if (k < s.size() && (s[k] == '.' || s[k] == ',')) {
        const size_t f = ++k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        frac = s.substr(f, k - f);
    }
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E') && !(intPart.empty() && frac.empty()))
        return parseExponent(s, negative, intPart, frac, s.substr(k + 1), type, decimals, v);
    if (k != s.size() || (intPart.empty() && frac.empty())) return NumStatus::Bad;
    while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // Integer types keep no decimals. Trailing zeros are already gone, so "12.00" reads as 12
    // while "12.50" is TooPrecise.
    const int keep = type == ftBCD ? decimals : 0;
    if (static_cast<int>(frac.size()) > keep) return NumStatus::TooPrecise;
    if (type != ftBCD) {
        // Nineteen digits always fit in uint64_t, so the sum below cannot wrap. Leading zeros were
        // stripped and do not count.
        if (intPart.size() > 19) return NumStatus::TooLarge;
        uint64_t u = 0;
        for (char c : intPart) u = u * 10 + static_cast<uint64_t>(c - '0');
        if (intPart.size() == 19 && intPart > std::string_view("9223372036854775808")) return NumStatus::TooLarge;
        if (!negative && u > static_cast<uint64_t>(INT64_MAX)) return NumStatus::TooLarge;
        if (negative && u > static_cast<uint64_t>(INT64_MAX) + 1) return NumStatus::TooLarge;
        // Negated while unsigned, because the magnitude of INT64_MIN, 9223372036854775808, has no
        // positive int64_t.
        v.setInt(negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
        return NumStatus::Ok;
    }
    char buf[512];
    // The 3 leaves room for a sign, the point and the single 0 written when there is no integer
    // part.
    if (intPart.size() + keep + 3 > sizeof buf) return NumStatus::TooLarge;
    char* o = buf;
    // With both parts stripped to nothing the value is zero, and "-0.00" loses its sign.
    if (negative && (!intPart.empty() || !frac.empty())) *o++ = '-';
    if (intPart.empty()) {
        *o++ = '0';
    } else {
        std::memcpy(o, intPart.data(), intPart.size());
        o += intPart.size();
    }
    if (keep > 0) {
        *o++ = '.';
        if (!frac.empty()) std::memcpy(o, frac.data(), frac.size());  // frac may be a null view
        o += frac.size();
        // Pads to the field's full scale: "-1.5" with 4 decimals becomes "-1.5000".
        std::memset(o, '0', keep - frac.size());
        o += keep - frac.size();
    }
    v.kind = Value::Kind::Decimal;
    v.s.assign(buf, o);
    return NumStatus::Ok;
}

// Exact decimal from a scaled 64-bit integer (VFP currency: 4 decimals).
void setScaled(int64_t raw, int decimals, Value& v) {
    const bool negative = raw < 0;
    uint64_t u = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
    std::string digits = std::to_string(u);
    // Guarantees at least one digit before the point: -5 with 4 decimals is padded to "00005" and
    // comes out as "-0.0005".
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    v.kind = Value::Kind::Decimal;
    v.s.clear();
    if (negative) v.s += '-';
    v.s.append(digits, 0, digits.size() - decimals);
    v.s += '.';
    v.s.append(digits, digits.size() - decimals, decimals);
}

bool parseTimeText(std::string_view s, TimeOfDay& t) {
    int h, m, sec;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
    if (!digitsOf(s.substr(0, 2), h) || !digitsOf(s.substr(3, 2), m) || !digitsOf(s.substr(6, 2), sec)) return false;
    if (h > 23 || m > 59 || sec > 59) return false;
    int us = 0;
    if (s.size() > 8) {
        // The limit of 15 allows six fraction digits and keeps the subtraction below from
        // wrapping.
        if (s[8] != '.' || s.size() > 15) return false;
        std::string f(s.substr(9));
        // Padding on the right turns the fraction into microseconds: ".5" becomes 500000.
        f.append(6 - f.size(), '0');
        if (!digitsOf(f, us)) return false;
    }
    t = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(sec), static_cast<uint32_t>(us)};
    return true;
}

bool parseDateText(std::string_view s, Date& d) {
    int y, m, day;
    if (s.size() == 8) {
        if (!digitsOf(s.substr(0, 4), y) || !digitsOf(s.substr(4, 2), m) || !digitsOf(s.substr(6, 2), day)) return false;
    } else if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
        if (!digitsOf(s.substr(0, 4), y) || !digitsOf(s.substr(5, 2), m) || !digitsOf(s.substr(8, 2), day)) return false;
    } else {
        return false;
    }
    // The digits alone prove nothing about the calendar; "20230229" is refused here.
    if (!validDate(y, m, day)) return false;
    d = {static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(day)};
    return true;
}

// Unlike parseNumber, it neither trims nor accepts a decimal comma. The result is not
// NUL-terminated, so the caller must use the returned length: "-7.50" with 3 decimals gives
// "-7.500" and 6.
long decimalText(std::string_view s, int decimals, char* out, size_t cap) {
    size_t k = 0;
    bool negative = false;
    if (k < s.size() && (s[k] == '-' || s[k] == '+')) negative = s[k++] == '-';
    const size_t i0 = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    std::string_view ip = s.substr(i0, k - i0);
    std::string_view fp;
    if (k < s.size() && s[k] == '.') {
        const size_t f0 = ++k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        fp = s.substr(f0, k - f0);
    }
    if (k != s.size() || (ip.empty() && fp.empty())) return -1;
    while (ip.size() > 1 && ip.front() == '0') ip.remove_prefix(1);
    while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
    // Only zeros may be dropped, never rounded away digits: "1.250" fits 2 decimals, "1.255" does
    // not.
    if (static_cast<int>(fp.size()) > decimals) return -1;
    // Checked before anything is written, so out is untouched on either failure.
    if (ip.size() + static_cast<size_t>(decimals) + 3 > cap) return -2;
    // Keeps a negative zero from being stored with a sign.
    const bool zero = std::all_of(ip.begin(), ip.end(), [](char c) { return c == '0'; }) && fp.empty();
    char* o = out;
    if (negative && !zero) *o++ = '-';
    if (ip.empty()) {
        *o++ = '0';
    } else {
        std::memcpy(o, ip.data(), ip.size());
        o += ip.size();
    }
    if (decimals > 0) {
        *o++ = '.';
        if (!fp.empty()) std::memcpy(o, fp.data(), fp.size());  // fp may be a null view
        o += fp.size();
        std::memset(o, '0', decimals - fp.size());
        o += decimals - fp.size();
    }
    return o - out;
}

}  // namespace dbconv::dbase
