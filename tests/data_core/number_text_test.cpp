/*
 * Checks the project's conversion of doubles to text against std::to_chars, which serves as the
 * reference throughout. Two pairs of helpers turn the same double into comparable strings, one
 * through the library and one through the code under test, so a failure shows both texts.
 * Hand-picked edge values come first, then sweeps over decades and pseudo-random values. The last
 * test covers the integer helpers, with std::to_string as its reference.
 */
#include "data/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dbconv {
namespace {

// Without a format or precision, to_chars gives the shortest text that reads back as the same
// double. It writes no NUL, so the returned end pointer bounds the string.
std::string library(double d) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

std::string ours(double d) {
    char buf[64];
    // The filler makes a write one byte beyond the reported size visible in the check below.
    std::memset(buf, '#', sizeof buf);
    const ShortestDouble text(d);
    text.write(buf);
    EXPECT_EQ(buf[text.size()], '#') << "wrote past its size for " << library(d);
    return std::string(buf, static_cast<size_t>(text.size()));
}

// The dBASE files written before keep their bytes: every text is the library's.
TEST(ShortestDouble, SameTextAsToChars) {
    // to_chars takes the shorter of plain and scientific form, and plain on a tie: 0.001 stays
    // "0.001" because "1e-03" is also five characters, while 0.0001 takes six against five for
    // "1e-04".
    const double edges[] = {0.0,
                            -0.0,
                            1.0,
                            -1.5,
                            0.1,
                            100.0,
                            1000.0,
                            123456.78,
                            0.001,
                            0.0001,  // "1e-04", shorter than plain
                            1e-5,
                            1e15,
                            1e16,
                            1e21,
                            1e22,
                            1e100,
                            1.5e-300,
                            9007199254740991.0,
                            9007199254740992.0,  // above 2^53, the exact integer is shown
                            123456789012345680000.0,
                            std::numeric_limits<double>::min(),
                            std::numeric_limits<double>::denorm_min(),
                            std::numeric_limits<double>::max(),
                            -std::numeric_limits<double>::max(),
                            std::numeric_limits<double>::infinity(),
                            -std::numeric_limits<double>::infinity(),
                            std::numeric_limits<double>::quiet_NaN()};
    // Comparing texts rather than doubles tells -0.0 from 0.0 and lets NaN match itself.
    for (double d : edges) EXPECT_EQ(ours(d), library(d)) << library(d);
    // Any bit pattern, amounts of money and the integers a float field holds.
    std::mt19937_64 random(20261224);
    for (int k = 0; k < 2000000; ++k) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // The modulo is taken unsigned and the offset subtracted after the cast, giving -10^12 to
        // 10^12 - 1. With units 12345678 and scale 2, the values below are 123456.78 and
        // 1234567800.
        const int64_t units = static_cast<int64_t>(random() % 2000000000000) - 1000000000000;
        const int scale = static_cast<int>(random() % 12);
        for (double v : {d, units / std::pow(10.0, scale), units * std::pow(10.0, scale)})
            ASSERT_EQ(ours(v), library(v)) << library(v);
    }
    // The range starts among the subnormals and stops at 306 because 99e306 is still finite,
    // whereas 99e307 would overflow to infinity.
    for (int e = -320; e <= 306; ++e)
        for (int m = 1; m < 100; ++m) {
            const double v = std::strtod((std::to_string(m) + "e" + std::to_string(e)).c_str(), nullptr);
            ASSERT_EQ(ours(v), library(v)) << library(v);
        }
}

// The library's rounding to 15 significant digits, "%.14e", as significand, digits, exponent.
std::string libraryFifteen(double d) {
    char buf[40];
    // Precision 14 counts the digits after the point, so with the one before it there are 15.
    const auto end = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific, 14).ptr;
    std::string digits;
    const char* p = buf;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits += *p;
    while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
    // p stands on the 'e', so the exponent keeps its sign: 0.5 gives "5 1 -01".
    return digits + " " + std::to_string(digits.size()) + " " + std::string(p + 1, static_cast<const char*>(end));
}

std::string oursFifteen(double d) {
    const FifteenDigits r = fifteenDigits(d);
    char exponent[8];
    // Sign and at least two digits, the way to_chars writes an exponent: -1 becomes "-01", 100
    // becomes "+100".
    std::snprintf(exponent, sizeof exponent, "%+03d", r.exponent);
    return std::to_string(r.significand) + " " + std::to_string(r.digits) + " " + exponent;
}

// Exported floats keep their text: the digits are the library's rounding of the exact value,
// also where the shortest digits end in a 5 just past the 15th (a tie to them, not to the
// double), where rounding carries into the exponent, and for subnormal numbers.
TEST(FifteenDigits, SameRoundingAsPrintf) {
    // An exact tie goes to the even digit: 1000000000000005 drops to 1 with exponent 15, while
    // 1234567890123455 rises to 123456789012346.
    std::vector<double> values = {1.0,
                                  0.1 + 0.2,
                                  1.0 / 3,
                                  2.0 / 3,
                                  999999999999999.9,
                                  9.9999999999999995,
                                  0.30000000000000004,
                                  1.0000000000000002,
                                  123456789012345.6,
                                  1234567890123456789.0,
                                  0.5,
                                  0.125,
                                  8.5,
                                  1000000000000005.0,  // exact ties at the 16th digit
                                  1234567890123455.0,
                                  9999999999999995.0,
                                  2251799813685248.5,
                                  4503599627370495.5,
                                  1125899906842624.25,
                                  std::numeric_limits<double>::min(),
                                  std::numeric_limits<double>::denorm_min(),
                                  4.9406564584124654e-324 * 12345,
                                  std::numeric_limits<double>::max()};
    // 16 digits ending in 5 and their neighbours, in every decade.
    for (int e = -300; e <= 300; e += 7)
        for (const char* m : {"1.234567890123455", "9.999999999999995", "1.000000000000005", "5.555555555555555",
                              "1.2345678901234549", "1.2345678901234551"})
            values.push_back(std::strtod((std::string(m) + "e" + std::to_string(e)).c_str(), nullptr));
    // Powers of two from 2^-496 to 2^512; the next double below each is half as far away as the
    // next one above.
    for (int k = 1; k <= 64; ++k) values.push_back(std::ldexp(1.0, k * 16 - 512));
    for (double d : values) EXPECT_EQ(oursFifteen(d), libraryFifteen(d)) << libraryFifteen(d);
    std::mt19937_64 random(20261229);
    for (int k = 0; k < 1000000; ++k) {
        // Clearing the top bit drops the sign, so this test compares positive values only.
        uint64_t bits = random() & ~(uint64_t(1) << 63);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        if (!std::isfinite(d) || d == 0) continue;
        const int64_t cents = static_cast<int64_t>(random() % 100000000000);
        // cents can be 0, which makes the last two values zero; the check below skips them.
        for (double v : {d, static_cast<double>(k + 1) / 7.0, cents / 100.0, cents * 1e-9})
            if (v > 0) {
                // ASSERT stops at the first mismatch instead of reporting up to millions of them.
                ASSERT_EQ(oursFifteen(v), libraryFifteen(v)) << libraryFifteen(v);
            }
    }
}

TEST(ShortestDouble, DigitsOfIntegers) {
    std::vector<uint64_t> values = {0, 7, 12345678, 123456789, 4294967295ull, 18446744073709551615ull};
    for (uint64_t power = 10; power <= 10000000000000000000ull / 10 * 10; power *= 10) {
        // The digit count changes at each power: 999 has three digits, 1000 and 1001 four.
        values.insert(values.end(), {power - 1, power, power + 1});
        // Leaves after 10^19, the largest power of ten in 64 bits. The next product would wrap to
        // a value below the loop's limit, so the loop condition alone would not end it.
        if (power > 18446744073709551615ull / 10) break;
    }
    for (uint64_t v : values) {
        const std::string text = std::to_string(v);
        EXPECT_EQ(decimalDigits(v), static_cast<int>(text.size())) << text;
        char buf[24];
        // The pointer passed is the end of the digits, not their start.
        writeDigits(buf + text.size(), v, static_cast<int>(text.size()));
        EXPECT_EQ(std::string(buf, text.size()), text);
    }
    // Fewer digits than the value has: the last ones, as a fraction's digits are written.
    char buf[4];
    // A count of 3 for the one-digit value 5 fills the two places before it with zeros.
    writeDigits(buf + 3, 5, 3);
    EXPECT_EQ(std::string(buf, 3), "005");
}

}  // namespace
}  // namespace dbconv
