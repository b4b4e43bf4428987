#include "data/number_text.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <fmt/format.h>

// The digits come from fmt's Dragonbox: libstdc++ 12 formats a double through Ryu in about
// 35 ns, which was a third of the time of writing a dBASE table of floats.
static_assert(FMT_VERSION >= 90000, "fmt 9 or later: dragonbox::to_decimal");

namespace dbconv {

namespace {

constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kPow10[] = {1ull,
                               10ull,
                               100ull,
                               1000ull,
                               10000ull,
                               100000ull,
                               1000000ull,
                               10000000ull,
                               100000000ull,
                               1000000000ull,
                               10000000000ull,
                               100000000000ull,
                               1000000000000ull,
                               10000000000000ull,
                               100000000000000ull,
                               1000000000000000ull,
                               10000000000000000ull,
                               100000000000000000ull,
                               1000000000000000000ull,
                               10000000000000000000ull};

}  // namespace

int decimalDigits(uint64_t v) {
    // From the bit length, then one comparison: a loop over the powers of ten mispredicted
    // its exit for numbers of varying length.
    // (v | 1: 0 has one digit; no power of ten above 1 is odd, so no other count changes.)
    const int guess = ((64 - __builtin_clzll(v | 1)) * 1233) >> 12;
    return guess + ((v | 1) >= kPow10[guess] ? 1 : 0);
}

void writeDigits(char* end, uint64_t v, int count) {
    // Eight digits at a time, each eight in two independent halves of four: a chain of
    // divisions by 100 took as long as finding the digits.
    for (; count > 8; count -= 8) {
        const uint32_t eight = static_cast<uint32_t>(v % 100000000);
        v /= 100000000;
        const uint32_t high = eight / 10000, low = eight % 10000;
        end -= 8;
        std::memcpy(end, kPairs + (high / 100) * 2, 2);
        std::memcpy(end + 2, kPairs + (high % 100) * 2, 2);
        std::memcpy(end + 4, kPairs + (low / 100) * 2, 2);
        std::memcpy(end + 6, kPairs + (low % 100) * 2, 2);
    }
    uint32_t rest = static_cast<uint32_t>(v % 100000000);
    for (; count >= 2; count -= 2) {
        end -= 2;
        std::memcpy(end, kPairs + (rest % 100) * 2, 2);
        rest /= 100;
    }
    if (count) *--end = static_cast<char>('0' + rest % 10);
}

FifteenDigits fifteenDigits(double magnitude) {
    FifteenDigits r;
    if (magnitude >= std::numeric_limits<double>::min()) {
        const auto dec = fmt::detail::dragonbox::to_decimal(magnitude);
        uint64_t m = dec.significand;
        int e = dec.exponent;
        while (m % 10 == 0) {
            m /= 10;
            ++e;
        }
        int n = decimalDigits(m);
        bool tie = false;
        if (n > 15) {
            const uint64_t unit = kPow10[n - 15], rest = m % unit;
            tie = rest == unit / 2;
            m = m / unit + (rest > unit / 2 ? 1 : 0);
            e += n - 15;
            // Trailing zeros of the rounding dropped (a carry of 999... gives 1 at the next power).
            while (m % 10 == 0) {
                m /= 10;
                ++e;
            }
            n = decimalDigits(m);
        }
        if (!tie) {
            r.significand = m;
            r.digits = n;
            r.exponent = e + n - 1;
            return r;
        }
    }
    // The library's rounding of the exact value: "d.dddddddddddddde±x".
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::scientific, 14).ptr;
    const char* p = buf;
    for (; p < end && *p != 'e'; ++p)
        if (*p >= '0' && *p <= '9') r.significand = r.significand * 10 + uint64_t(*p - '0');
    r.digits = 15;
    while (r.digits > 1 && r.significand % 10 == 0) {
        r.significand /= 10;
        --r.digits;
    }
    int x = 0;
    const bool negative = p + 1 < end && p[1] == '-';
    for (const char* q = p + 2; q < end; ++q) x = x * 10 + (*q - '0');
    r.exponent = negative ? -x : x;
    return r;
}

ShortestDouble::ShortestDouble(double d) {
    auto library = [&] {
        m_form = Form::Library;
        m_size = static_cast<int>(std::to_chars(m_library, m_library + sizeof m_library, d).ptr - m_library);
    };
    if (!std::isfinite(d)) {
        library();
        return;
    }
    m_negative = std::signbit(d);
    if (d == 0) {
        m_form = Form::Zero;
        m_size = m_negative ? 2 : 1;
        return;
    }
    const auto dec = fmt::detail::dragonbox::to_decimal(std::fabs(d));
    m_significand = dec.significand;
    m_exponent = dec.exponent;
    while (m_significand % 10 == 0) {
        m_significand /= 10;
        ++m_exponent;
    }
    m_digits = decimalDigits(m_significand);
    const int point = m_digits + m_exponent;  // digits before the decimal point
    const int sciExponent = point - 1;
    const int sciAbs = sciExponent < 0 ? -sciExponent : sciExponent;
    const int sciLength = m_digits + (m_digits > 1 ? 1 : 0) + 2 + (sciAbs >= 100 ? 3 : 2);
    const int plainLength = m_exponent >= 0 ? m_digits + m_exponent : point > 0 ? m_digits + 1 : 2 - m_exponent;
    if (plainLength <= sciLength) {
        // Plain text of an integer above 2^53 shows its exact value, not the shortest digits
        // followed by zeros: left to the library (rare).
        if (m_exponent > 0 && std::fabs(d) >= 9007199254740992.0) {
            library();
            return;
        }
        m_form = m_exponent >= 0 ? Form::Whole : point > 0 ? Form::Point : Form::Fraction;
        m_size = plainLength + (m_negative ? 1 : 0);
    } else {
        m_form = Form::Scientific;
        m_size = sciLength + (m_negative ? 1 : 0);
    }
}

void ShortestDouble::write(char* out) const {
    if (m_form == Form::Library) {
        std::memcpy(out, m_library, static_cast<size_t>(m_size));
        return;
    }
    if (m_negative) *out++ = '-';
    switch (m_form) {
        case Form::Library: break;
        case Form::Zero: *out = '0'; break;
        case Form::Whole:
            writeDigits(out + m_digits, m_significand, m_digits);
            std::memset(out + m_digits, '0', static_cast<size_t>(m_exponent));
            break;
        case Form::Point: {
            const int decimals = -m_exponent;
            const int whole = m_digits - decimals;
            writeDigits(out + whole, m_significand / kPow10[decimals], whole);
            out[whole] = '.';
            writeDigits(out + m_digits + 1, m_significand % kPow10[decimals], decimals);
            break;
        }
        case Form::Fraction: {
            const int zeros = -m_exponent - m_digits;
            out[0] = '0';
            out[1] = '.';
            std::memset(out + 2, '0', static_cast<size_t>(zeros));
            writeDigits(out + 2 + zeros + m_digits, m_significand, m_digits);
            break;
        }
        case Form::Scientific: {
            int e = m_exponent + m_digits - 1;
            if (m_digits > 1) {
                writeDigits(out + m_digits + 1, m_significand, m_digits - 1);
                out[1] = '.';
                out[0] = static_cast<char>('0' + m_significand / kPow10[m_digits - 1]);
                out += m_digits + 1;
            } else {
                *out++ = static_cast<char>('0' + m_significand);
            }
            *out++ = 'e';
            *out++ = e < 0 ? '-' : '+';
            if (e < 0) e = -e;
            if (e >= 100) *out++ = static_cast<char>('0' + e / 100);
            *out++ = static_cast<char>('0' + e / 10 % 10);
            *out = static_cast<char>('0' + e % 10);
            break;
        }
    }
}

}  // namespace dbconv
