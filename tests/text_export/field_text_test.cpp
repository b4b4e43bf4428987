// The text of each kind of value in an exported line, under the regional settings that change
// it: the decimal separator, the short date (always with the century) and the long time.
#include <gtest/gtest.h>

#include <QLocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <limits>

#include "convert/field_text.h"

namespace dbconv {
namespace {

const TextLocale& french() {
    static const TextLocale l = TextLocale::of(QLocale(QLocale::French, QLocale::France));
    return l;
}
const TextLocale& american() {
    static const TextLocale l = TextLocale::of(QLocale(QLocale::English, QLocale::UnitedStates));
    return l;
}

std::string text(const Value& v, const TextLocale& l) {
    std::string out;
    appendFieldText(v, l, out);
    return out;
}

Value floatValue(double d) {
    Value v;
    v.setFloat(d);
    return v;
}

TEST(FieldText, FloatsHaveFifteenDigitsAndSwitchToScientificOutsideTheThresholds) {
    struct Case {
        double v;
        const char* fr;
    };
    const Case cases[] = {
        {0.1 + 0.2, "0,3"},                     // rounded to 15 digits, trailing zeros gone
        {-2.5, "-2,5"},
        {1.0 / 3, "0,333333333333333"},
        {123456789012345.0, "123456789012345"},  // largest plain magnitude
        {1e15, "1E15"},                          // 1E15 and above: scientific
        {-1.5e20, "-1,5E20"},
        {1e-5, "0,00001"},                       // 1E-5 still plain
        {1.5e-6, "1,5E-6"},                      // below: scientific
        {999999999999999.9, "1E15"},             // rounding carries into the exponent
        {100.0, "100"},
        {0.0, "0"},
        {std::numeric_limits<double>::infinity(), "INF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(text(floatValue(c.v), french()), c.fr) << c.v;
        std::string us = c.fr;
        for (char& ch : us)
            if (ch == ',') ch = '.';
        EXPECT_EQ(text(floatValue(c.v), american()), us) << c.v;
    }
}

// The rules of the text of a float, from printf's rounding to 15 digits: plain from 1E-5 up
// to below 1E15, else a mantissa and "E" with the exponent; no trailing zeros.
std::string floatOracle(double d, const std::string& sep) {
    if (d == 0) return "0";
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.14e", d);
    std::string s = buf;
    const bool negative = s[0] == '-';
    if (negative) s.erase(0, 1);
    std::string digits = s.substr(0, 1) + s.substr(2, 14);
    const int x = std::stoi(s.substr(s.find('e') + 1));
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    std::string out = negative ? "-" : "";
    if (x >= 15 || x < -5) {
        out += digits.substr(0, 1);
        if (digits.size() > 1) out += sep + digits.substr(1);
        return out + "E" + std::to_string(x);
    }
    if (x < 0) return out + "0" + sep + std::string(size_t(-x - 1), '0') + digits;
    const size_t whole = size_t(x) + 1;
    if (digits.size() <= whole) return out + digits + std::string(whole - digits.size(), '0');
    return out + digits.substr(0, whole) + sep + digits.substr(whole);
}

TEST(FieldText, FloatsFollowTheirRulesForAnyValue) {
    // A separator of more than one byte too: the locale's, in UTF-8.
    TextLocale wide = french();
    wide.decimalSeparator = "\u066B";
    std::mt19937_64 random(29122026);
    for (int k = 0; k < 100000; ++k) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d)) continue;
        // Any bit pattern, and magnitudes around the thresholds of the plain form.
        const double near = std::ldexp(static_cast<double>(random() >> 11), -53) * std::pow(10.0, int(random() % 26) - 8);
        for (double v : {d, near, -near, static_cast<double>(k) / 7.0}) {
            for (const TextLocale* l : {&french(), &american(), static_cast<const TextLocale*>(&wide)}) {
                ASSERT_EQ(text(floatValue(v), *l), floatOracle(v, l->decimalSeparator)) << v;
            }
        }
    }
}

TEST(FieldText, ExactDecimalsKeepEveryStoredDecimal) {
    struct Case {
        const char* plain;
        const char* fr;
    };
    const Case cases[] = {
        {"123.45600000", "123,456"},        // DECIMAL(20,8): trailing zeros only are removed
        {"0.12345678", "0,12345678"},       // more than 4 decimals are kept
        {"-0.000001", "-0,000001"},
        {"12.000000", "12"},
        {"-7", "-7"},
        {"123456789012345678901234567890", "123456789012345678901234567890"},
    };
    for (const Case& c : cases) {
        Value v;
        v.setDecimal(c.plain);
        EXPECT_EQ(text(v, french()), c.fr) << c.plain;
    }
}

TEST(FieldText, DatesAndTimesFollowTheRegionalSettings) {
    Value date, time, fraction, stamp, midnight;
    date.setDate({2024, 3, 5});
    time.setTime({13, 5, 9, 0});
    fraction.setTime({0, 0, 1, 500000});
    stamp.setDateTime({987, 12, 31}, {23, 59, 59, 0});
    midnight.setDateTime({2024, 3, 5}, {0, 0, 0, 0});

    EXPECT_EQ(text(date, french()), "05/03/2024");
    EXPECT_EQ(text(time, french()), "13:05:09");  // no time-zone name
    EXPECT_EQ(text(fraction, french()), "00:00:01,5");  // a fraction the value holds is kept
    EXPECT_EQ(text(stamp, french()), "31/12/0987 23:59:59");
    EXPECT_EQ(text(midnight, french()), "05/03/2024");  // the time left out at exactly midnight

    // The American short date cuts the year to two digits: the century is kept all the same.
    EXPECT_EQ(text(date, american()), "3/5/2024");
    EXPECT_EQ(text(time, american()), "1:05:09 PM");
    EXPECT_EQ(text(stamp, american()), "12/31/0987 11:59:59 PM");

    // A system with no regional settings (the C locale): ISO dates and 24-hour times, not
    // Qt's "5 Mar 2024".
    const TextLocale posix = TextLocale::of(QLocale::c());
    EXPECT_EQ(text(date, posix), "2024-03-05");
    EXPECT_EQ(text(stamp, posix), "0987-12-31 23:59:59");
    EXPECT_EQ(text(fraction, posix), "00:00:01.5");
}

// The long time of these locales frames its time-zone name with brackets or a comma, puts it
// first, or gives the day period as "B": the time keeps none of what framed the name.
TEST(FieldText, LongTimesWithoutTheirTimeZoneFrame) {
    const struct {
        const char* locale;
        const char* text;
    } cases[] = {
        {"ca_ES", "13:05:09"},               // H:mm:ss (t)
        {"eu_ES", "13:05:09"},               // HH:mm:ss (t)
        {"be_BY", "13:05:09"},               // HH:mm:ss, t
        {"sq_AL", "1:05:09 E PASDITES"},     // h:mm:ss AP, t
        {"my_MM", "13:05:09"},               // t HH:mm:ss
        {"zh_HK", "下午1:05:09"},            // t APh:mm:ss
        {"yue_HK", "下午1:05:09"},           // APh:mm:ss [t]
        {"zh_TW", "下午1:05:09"},            // Bh:mm:ss [t]
    };
    Value time;
    time.setTime({13, 5, 9, 0});
    for (const auto& c : cases) {
        const TextLocale l = TextLocale::of(QLocale(QString::fromLatin1(c.locale)));
        EXPECT_EQ(text(time, l), c.text) << c.locale;
    }
}

TEST(FieldText, PatternsWithNamesQuotesAndTimeZones) {
    const QLocale fr(QLocale::French, QLocale::France);
    const TextLocale l =
        TextLocale::fromPatterns(fr, QStringLiteral("dddd d MMMM yy 'le' ''"), QStringLiteral("H'h'mm t"));
    Value date, time;
    date.setDate({2024, 3, 5});
    time.setTime({7, 5, 0, 0});
    EXPECT_EQ(text(date, l), "mardi 5 mars 2024 le '");
    EXPECT_EQ(text(time, l), "7h05");
}

TEST(FieldText, OtherKinds) {
    Value null, yes, no, negative, big, memo;
    yes.setBool(true);
    no.setBool(false);
    negative.setInt(-42);
    big.setInt(std::numeric_limits<int64_t>::min());
    memo.setText("l'été\r\n;");
    EXPECT_EQ(text(null, french()), "");
    EXPECT_EQ(text(yes, french()), "True");
    EXPECT_EQ(text(no, french()), "False");
    EXPECT_EQ(text(negative, french()), "-42");  // no grouping, "-" in front
    EXPECT_EQ(text(big, french()), "-9223372036854775808");
    EXPECT_EQ(text(memo, french()), "l'été\r\n;");
}

}  // namespace
}  // namespace dbconv
