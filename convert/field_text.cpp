/*
 * Turns stored field values into text in two stages. Building a TextLocale runs compile once over
 * the date pattern and once over the time pattern, which leaves lists of pieces beside the
 * separator and the day and month names. After that appendFieldText picks the writer for a value's
 * kind, and dates and times go through appendPieces, which walks the ready list without looking at
 * a pattern again. The writers add to the end of the caller's string and never clear it, so a line
 * can be built up value by value. The one state kept between calls is the TextLocale in
 * systemTextLocale, built at its first call.
 */
#include "convert/field_text.h"

#include <QLocale>
#include <algorithm>
#include <QString>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "data/number_text.h"

namespace dbconv {

namespace {

// Reads the pattern from left to right, one run of equal letters or one quoted text at a time, and
// turns each into at most one piece. forTime changes only the end: a time loses its trailing
// blanks, a date keeps them.
std::vector<DateTimePiece> compile(const QString& pattern, bool forTime) {
    using P = DateTimePiece;
    std::vector<P> pieces;
    // 'B', the day period of some locales (zh_TW), stands where AM/PM would.
    const bool twelveHour =
        pattern.contains(QLatin1Char('a'), Qt::CaseInsensitive) || pattern.contains(QLatin1Char('B'));
    // Joins neighbouring literal texts into one piece, so dropTrailing finds all the text since
    // the last date or time piece in a single string.
    auto literal = [&](const QString& text) {
        if (text.isEmpty()) return;
        if (!pieces.empty() && pieces.back().kind == P::Literal)
            pieces.back().text += text.toStdString();
        else
            pieces.push_back({P::Literal, text.toStdString()});
    };
    // Drops the trailing characters of the literal text before the next piece that are among
    // `chars`.
    auto dropTrailing = [&](std::string_view chars) {
        while (!pieces.empty() && pieces.back().kind == P::Literal) {
            std::string& t = pieces.back().text;
            while (!t.empty() && chars.find(t.back()) != std::string_view::npos) t.pop_back();
            if (!t.empty()) break;
            // A literal emptied completely is removed as a piece; the loop then stops at the first
            // piece that is not a literal or still holds text.
            pieces.pop_back();
        }
    };
    auto dropTrailingBlanks = [&] { dropTrailing(" "); };
    for (qsizetype k = 0; k < pattern.size();) {
        const QChar c = pattern[k];
        if (c == QLatin1Char('\'')) {
            // Quoted text; '' is a quote.
            qsizetype end = k + 1;
            QString text;
            // Inside quotes a doubled quote stands for one and the text goes on: 'o''clock' gives
            // o'clock. With no closing quote the rest of the pattern is literal, and k ends past
            // the size, which also ends the outer loop.
            while (end < pattern.size()) {
                if (pattern[end] == QLatin1Char('\'')) {
                    if (end + 1 < pattern.size() && pattern[end + 1] == QLatin1Char('\'')) {
                        text += QLatin1Char('\'');
                        end += 2;
                        continue;
                    }
                    break;
                }
                text += pattern[end++];
            }
            // Nothing between the two quotes means the pair stood alone outside quoted text, where
            // it is a single quote character.
            if (end == k + 1 && end < pattern.size()) text = QStringLiteral("'");
            literal(text);
            k = end + 1;
            continue;
        }
        qsizetype run = 1;
        while (k + run < pattern.size() && pattern[k + run] == c) ++run;
        // A character outside Latin-1 becomes 0 here and falls to the default case, which copies
        // it from the pattern itself, so nothing of it is lost.
        const char l = c.toLatin1();
        switch (l) {
            // A run is taken whole, and four or more letters all give the long name.
            case 'd': pieces.push_back({run == 1 ? P::Day : run == 2 ? P::Day2 : run == 3 ? P::DayShort : P::DayLong, {}}); break;
            case 'M': pieces.push_back({run == 1 ? P::Month : run == 2 ? P::Month2 : run == 3 ? P::MonthShort : P::MonthLong, {}}); break;
            case 'y': pieces.push_back({P::Year, {}}); break;
            case 'h':
                // The meaning of h depends on the whole pattern, and the AM/PM letters often
                // follow the hour, so twelveHour is settled before the loop begins.
                pieces.push_back({twelveHour ? (run == 1 ? P::Hour12 : P::Hour12_2) : (run == 1 ? P::Hour24 : P::Hour24_2), {}});
                break;
            case 'H': pieces.push_back({run == 1 ? P::Hour24 : P::Hour24_2, {}}); break;
            case 'm': pieces.push_back({run == 1 ? P::Minute : P::Minute2, {}}); break;
            case 's': pieces.push_back({run == 1 ? P::Second : P::Second2, {}}); break;
            case 'a':
            case 'A': {
                // "AP", "ap", "A" or "a": the case of the first letter chooses the form.
                qsizetype len = run;
                if (k + run < pattern.size() && (pattern[k + run] == QLatin1Char('p') || pattern[k + run] == QLatin1Char('P')))
                    ++len;
                pieces.push_back({P::AmPm, l == 'A' ? "upper" : "lower"});
                // k moves past the P as well, so the common step after the switch, which knows
                // only the run, must be skipped.
                k += len;
                continue;
            }
            case 'z':
                // Fractions of a second come after the seconds when the time has one.
                break;
            case 't':
                // No time-zone name: a time of day has none. What only frames the name goes
                // with it: "HH:mm:ss (t)", "HH:mm:ss, t", "[t]", "t HH:mm:ss".
                dropTrailing(" ,([");
                k += run;
                while (k < pattern.size() &&
                       (pattern[k] == QLatin1Char(' ') || pattern[k] == QLatin1Char(')') || pattern[k] == QLatin1Char(']')))
                    ++k;
                continue;
            case 'B':
                pieces.push_back({P::AmPm, "upper"});
                break;
            default: literal(pattern.mid(k, run)); break;
        }
        k += run;
    }
    // A letter that gives no piece can leave the blank before it at the end: "HH:mm:ss z" would
    // otherwise close with a blank.
    if (forTime) dropTrailingBlanks();
    return pieces;
}

// Writes v with zeros in front up to width, which is a minimum and never cuts digits: 7 at width 2
// gives "07", 2024 at width 1 gives "2024".
void appendNumber(int v, int width, std::string& out) {
    if (v >= 0 && v < 10000 && width <= 4) {
        // The parts of a date or a time: at most four digits, padded with zeros to the width.
        const int n = std::max(width, v >= 1000 ? 4 : v >= 100 ? 3 : v >= 10 ? 2 : 1);
        char digits[4];
        // writeDigits is given the end of the field, one past the last digit, here and in
        // appendFloatText.
        writeDigits(digits + n, static_cast<uint64_t>(v), n);
        out.append(digits, static_cast<size_t>(n));
        return;
    }
    // An int takes at most 11 characters with its sign, so the conversion always fits and its
    // error code needs no check.
    char buf[16];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    const int n = static_cast<int>(r.ptr - buf);
    if (n < width) out.append(static_cast<size_t>(width - n), '0');
    out.append(buf, static_cast<size_t>(n));
}

// Either d or t may be null. A piece that needs the absent half writes nothing, while literals are
// written in any case.
void appendPieces(const std::vector<DateTimePiece>& pieces, const Date* d, const TimeOfDay* t,
                  const TextLocale& loc, std::string& out) {
    using P = DateTimePiece;
    for (const P& p : pieces) {
        switch (p.kind) {
            case P::Literal: out += p.text; break;
            case P::Day: if (d) appendNumber(d->day, 1, out); break;
            case P::Day2: if (d) appendNumber(d->day, 2, out); break;
            case P::DayShort:
            case P::DayLong:
                if (d) {
                    // Day of the week, Monday 0 (Sakamoto's method gives Sunday 0).
                    static const int offsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
                    // January and February count as months of the year before, which puts the leap
                    // day last. For 2024-02-29, y is 2023 and the sum is 2023 + 505 - 20 + 5 + 3 +
                    // 29 = 2545; modulo 7 that is 4, a Thursday, and monday0 becomes 3.
                    int y = d->year - (d->month < 3);
                    const int sunday0 = (y + y / 4 - y / 100 + y / 400 + offsets[d->month - 1] + d->day) % 7;
                    const int monday0 = (sunday0 + 6) % 7;
                    out += p.kind == P::DayShort ? loc.dayShort[monday0] : loc.dayLong[monday0];
                }
                break;
            case P::Month: if (d) appendNumber(d->month, 1, out); break;
            case P::Month2: if (d) appendNumber(d->month, 2, out); break;
            case P::MonthShort: if (d && d->month >= 1 && d->month <= 12) out += loc.monthShort[d->month - 1]; break;
            case P::MonthLong: if (d && d->month >= 1 && d->month <= 12) out += loc.monthLong[d->month - 1]; break;
            case P::Year: if (d) appendNumber(d->year, 4, out); break;
            case P::Hour24: if (t) appendNumber(t->hour, 1, out); break;
            case P::Hour24_2: if (t) appendNumber(t->hour, 2, out); break;
            case P::Hour12:
            case P::Hour12_2:
                // Hours 0 and 12 both show as 12, and 13 shows as 1.
                if (t) appendNumber(t->hour % 12 == 0 ? 12 : t->hour % 12, p.kind == P::Hour12 ? 1 : 2, out);
                break;
            case P::Minute: if (t) appendNumber(t->minute, 1, out); break;
            case P::Minute2: if (t) appendNumber(t->minute, 2, out); break;
            case P::Second:
            case P::Second2:
                if (t) {
                    appendNumber(t->second, p.kind == P::Second ? 1 : 2, out);
                    if (t->microsecond) {
                        // The fraction the value holds, so that no stored digit is lost.
                        char buf[8];
                        // The modulo holds the number to six digits, which with the final zero
                        // byte fit in buf. The leading zeros matter: 5000 microseconds is
                        // "005000", cut to "005", so 7 seconds at width 2 read "07.005" with a
                        // point as separator.
                        std::snprintf(buf, sizeof buf, "%06u", static_cast<unsigned>(t->microsecond % 1000000));
                        size_t len = 6;
                        while (len > 1 && buf[len - 1] == '0') --len;
                        out += loc.decimalSeparator;
                        out.append(buf, len);
                    }
                }
                break;
            case P::AmPm:
                if (t) {
                    // The change of case goes through QString because the locale's names are UTF-8
                    // and can hold letters beyond ASCII.
                    QString s = QString::fromStdString(t->hour < 12 ? loc.am : loc.pm);
                    out += (p.text == "upper" ? s.toUpper() : s.toLower()).toStdString();
                }
                break;
        }
    }
}

}  // namespace

TextLocale TextLocale::fromPatterns(const QLocale& locale, const QString& datePattern, const QString& timePattern) {
    TextLocale t;
    t.decimalSeparator = locale.decimalPoint().toStdString();
    t.date = compile(datePattern, false);
    t.time = compile(timePattern, true);
    // Qt numbers the days 1 to 7 from Monday, so slot 0 is Monday, matching the monday0 index in
    // appendPieces.
    for (int k = 0; k < 7; ++k) {
        t.dayShort[k] = locale.dayName(k + 1, QLocale::ShortFormat).toStdString();
        t.dayLong[k] = locale.dayName(k + 1, QLocale::LongFormat).toStdString();
    }
    for (int k = 0; k < 12; ++k) {
        t.monthShort[k] = locale.monthName(k + 1, QLocale::ShortFormat).toStdString();
        t.monthLong[k] = locale.monthName(k + 1, QLocale::LongFormat).toStdString();
    }
    t.am = locale.amText().toStdString();
    t.pm = locale.pmText().toStdString();
    return t;
}

TextLocale TextLocale::of(const QLocale& locale) {
    // The C (POSIX) locale of a system with no regional settings: Qt's forms for it are
    // "d MMM yyyy" with English month names, which other programs do not read back as a date;
    // ISO 8601 is what such a system's own tools write.
    if (locale.language() == QLocale::C)
        return fromPatterns(locale, QStringLiteral("yyyy-MM-dd"), QStringLiteral("HH:mm:ss"));
    // The long time format is taken for its seconds; a zone name that comes with it is removed by
    // compile.
    return fromPatterns(locale, locale.dateFormat(QLocale::ShortFormat), locale.timeFormat(QLocale::LongFormat));
}

const TextLocale& systemTextLocale() {
    static const TextLocale locale = TextLocale::of(QLocale::system());
    return locale;
}

void appendFloatText(double v, const TextLocale& locale, std::string& out) {
    if (std::isnan(v)) {
        out += "NAN";
        return;
    }
    if (std::isinf(v)) {
        out += v < 0 ? "-INF" : "INF";
        return;
    }
    // Negative zero compares equal to zero as well, so it is written as "0" without a sign.
    if (v == 0) {
        out += '0';
        return;
    }
    // 15 significant digits, rounded once; the exponent is that of the rounded value. The
    // text's length is known first, and it is written in place.
    const FifteenDigits r = fifteenDigits(std::fabs(v));
    const std::string& sep = locale.decimalSeparator;
    const int n = r.digits, x = r.exponent;
    // The test uses the exponent after rounding: 999999999999999.9 rounds to 15 digits as 1E15, so
    // x is 15 and the text is scientific.
    const bool scientific = x >= 15 || x < -5;
    const int absX = x < 0 ? -x : x;
    const int intDigits = scientific ? 1 : x + 1;  // digits before the separator (0: "0" alone)
    // This must come to exactly the bytes written below, since the string is resized once and then
    // filled through p. With a one-byte separator, 1234.5 has n 5 and intDigits 4, so 5 + 1 = 6;
    // 0.00012 has n 2 and x -4, so 1 + 1 + 3 + 2 = 7.
    size_t size = v < 0 ? 1 : 0;
    if (scientific)
        size += size_t(n) + (n > 1 ? sep.size() : 0) + 1 + (x < 0 ? 1 : 0) + size_t(absX >= 100 ? 3 : absX >= 10 ? 2 : 1);
    else if (x < 0)
        size += 1 + sep.size() + size_t(-x - 1) + size_t(n);
    else
        size += size_t(std::max(n, intDigits)) + (n > intDigits ? sep.size() : 0);
    const size_t at = out.size();
    out.resize(at + size);
    char* p = out.data() + at;
    if (v < 0) *p++ = '-';
    char digits[16];
    writeDigits(digits + n, r.significand, n);
    auto separator = [&] {
        // The separator is UTF-8 and may be longer than one byte, so it is copied by its size.
        std::memcpy(p, sep.data(), sep.size());
        p += sep.size();
    };
    if (scientific) {
        *p++ = digits[0];
        if (n > 1) {
            separator();
            std::memcpy(p, digits + 1, size_t(n - 1));
            p += n - 1;
        }
        *p++ = 'E';
        if (x < 0) *p++ = '-';
        const int len = absX >= 100 ? 3 : absX >= 10 ? 2 : 1;
        writeDigits(p + len, uint64_t(absX), len);
    } else if (x < 0) {
        *p++ = '0';
        separator();
        std::memset(p, '0', size_t(-x - 1));
        p += -x - 1;
        std::memcpy(p, digits, size_t(n));
    } else {
        // When the number has fewer significant digits than places before the separator, zeros
        // fill the rest: 1200 has n 2 and intDigits 4, giving "12" and then "00".
        const int whole = std::min(n, intDigits);
        std::memcpy(p, digits, size_t(whole));
        p += whole;
        if (intDigits > n) {
            std::memset(p, '0', size_t(intDigits - n));
        } else if (n > intDigits) {
            separator();
            std::memcpy(p, digits + intDigits, size_t(n - intDigits));
        }
    }
}

// Works on the characters alone and never goes through a double, so a decimal of any length keeps
// its digits.
void appendDecimalText(std::string_view plain, const TextLocale& locale, std::string& out) {
    const size_t point = plain.find('.');
    std::string_view whole = plain.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view{} : plain.substr(point + 1);
    while (!fraction.empty() && fraction.back() == '0') fraction.remove_suffix(1);
    // A zero loses its minus sign once its fraction is gone: "-0.00" becomes "0", while "-0.5"
    // keeps the sign.
    if (fraction.empty() && (whole == "-0" || whole == "-")) whole = "0";
    // A missing whole part gets a zero: ".5" becomes "0.5", "-.5" becomes "-0.5", and an empty
    // text becomes "0".
    if (whole.empty() || whole == "-") {
        out += whole;
        out += '0';
    } else {
        out += whole;
    }
    if (!fraction.empty()) {
        out += locale.decimalSeparator;
        out += fraction;
    }
}

void appendDateText(const Date& d, const TextLocale& locale, std::string& out) {
    appendPieces(locale.date, &d, nullptr, locale, out);
}

void appendTimeText(const TimeOfDay& t, const TextLocale& locale, std::string& out) {
    appendPieces(locale.time, nullptr, &t, locale, out);
}

void appendFieldText(const Value& v, const TextLocale& locale, std::string& out) {
    switch (v.kind) {
        case Value::Kind::Null: return;
        case Value::Kind::Text:
        case Value::Kind::Bytes: out += v.s; return;
        case Value::Kind::Int: {
            char buf[24];
            const auto r = std::to_chars(buf, buf + sizeof buf, v.i);
            out.append(buf, static_cast<size_t>(r.ptr - buf));
            return;
        }
        case Value::Kind::Float: appendFloatText(v.f, locale, out); return;
        case Value::Kind::Decimal: appendDecimalText(v.s, locale, out); return;
        case Value::Kind::Bool: out += v.b ? "True" : "False"; return;
        case Value::Kind::Date: appendDateText(v.date, locale, out); return;
        case Value::Kind::Time: appendTimeText(v.time, locale, out); return;
        case Value::Kind::DateTime:
            appendDateText(v.date, locale, out);
            // Returning before the blank is added keeps a date at midnight from ending in one.
            if (v.time == TimeOfDay{}) return;
            out += ' ';
            appendTimeText(v.time, locale, out);
            return;
    }
}

}  // namespace dbconv
