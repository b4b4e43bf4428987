/*
 * Holds the project's own number formatting to the standard library's output. Doubles go through
 * both library() and ours(), and the two texts must match byte for byte, over chosen edge values,
 * random values and a grid of short decimals. The integer helpers are checked against
 * std::to_string around each power of ten, where the digit count changes.
 */
#include "data/number_text.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dbconv {
namespace {

// Without a format or precision, to_chars gives the shortest text that reads back as the same
// double; it writes no NUL, so the returned end pointer sets the length.
std::string library(double d) {
    char buf[64];
    return std::string(buf, std::to_chars(buf, buf + sizeof buf, d).ptr);
}

std::string ours(double d) {
    char buf[64];
    // The filler makes an overrun visible: the byte just after the reported size must still be
    // '#'.
    std::memset(buf, '#', sizeof buf);
    const ShortestDouble text(d);
    text.write(buf);
    EXPECT_EQ(buf[text.size()], '#') << "wrote past its size for " << library(d);
    return std::string(buf, static_cast<size_t>(text.size()));
}

// The dBASE files written before keep their bytes: every text is the library's.
TEST(ShortestDouble, SameTextAsToChars) {
    // Comparing texts rather than numbers tells -0.0 from 0.0 and lets NaN match itself.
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
    for (double d : edges) EXPECT_EQ(ours(d), library(d)) << library(d);
    // Any bit pattern, amounts of money and the integers a float field holds.
    std::mt19937_64 random(20261224);
    for (int k = 0; k < 2000000; ++k) {
        uint64_t bits = random();
        double d;
        std::memcpy(&d, &bits, sizeof d);
        // Gives units from -10^12 to 10^12 - 1; 12345678 with scale 2, for instance, is tested as
        // 123456.78 and as 1234567800.
        const int64_t units = static_cast<int64_t>(random() % 2000000000000) - 1000000000000;
        const int scale = static_cast<int>(random() % 12);
        for (double v : {d, units / std::pow(10.0, scale), units * std::pow(10.0, scale)})
            ASSERT_EQ(ours(v), library(v)) << library(v);
    }
    for (int e = -320; e <= 306; ++e)
        for (int m = 1; m < 100; ++m) {
            // Parsing the text gives the double nearest to the decimal, with no rounding from a
            // power of ten. The largest, 99e306, is still finite, and the smallest exponents reach
            // subnormal values.
            const double v = std::strtod((std::to_string(m) + "e" + std::to_string(e)).c_str(), nullptr);
            ASSERT_EQ(ours(v), library(v)) << library(v);
        }
}

TEST(ShortestDouble, DigitsOfIntegers) {
    std::vector<uint64_t> values = {0, 7, 12345678, 123456789, 4294967295ull, 18446744073709551615ull};
    for (uint64_t power = 10; power <= 10000000000000000000ull / 10 * 10; power *= 10) {
        values.insert(values.end(), {power - 1, power, power + 1});
        // Stops at 10^19, the last power that fits: the next multiplication would wrap to a
        // smaller number that passes the loop's condition.
        if (power > 18446744073709551615ull / 10) break;
    }
    for (uint64_t v : values) {
        const std::string text = std::to_string(v);
        EXPECT_EQ(decimalDigits(v), static_cast<int>(text.size())) << text;
        char buf[24];
        // The pointer passed is the end of the text, and the digits fill the places before it.
        writeDigits(buf + text.size(), v, static_cast<int>(text.size()));
        EXPECT_EQ(std::string(buf, text.size()), text);
    }
    // Fewer digits than the value has: the last ones, as a fraction's digits are written.
    char buf[4];
    writeDigits(buf + 3, 5, 3);
    EXPECT_EQ(std::string(buf, 3), "005");
}

}  // namespace
}  // namespace dbconv
