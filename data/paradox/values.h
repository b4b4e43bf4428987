// The value encodings of Paradox record bytes: integers big-endian with the top bit
// inverted (all zero is blank), doubles with their sign flipped so that they sort as bytes,
// day numbers from 0001-01-01, and 17-byte BCD.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "data/byte_order.h"
#include "data/value.h"

namespace dbconv::paradox {

inline constexpr int kBcdBytes = 17;
inline constexpr int kBcdDigits = 32;
inline constexpr int64_t kMsPerDay = 86400000;
inline constexpr int64_t kFirstDay = 36160;  // 0100-01-01, the first date Paradox accepts

void encodeInt(uint8_t* p, int64_t v, int bytes);
void encodeDouble(uint8_t* p, double v);

// Paradox day numbers: 0001-01-01 is day 1 (proleptic Gregorian).
int64_t dayNumber(const Date& d);

// Inline: they run for every value read.
// Integer rule, decoding (the caller tested for blank).
inline int64_t decodeInt(const uint8_t* p, int bytes) {
    uint64_t v = getBig(p, bytes) ^ (uint64_t(1) << (8 * bytes - 1));
    if (bytes < 8 && (v >> (8 * bytes - 1)) & 1) v |= ~uint64_t(0) << (8 * bytes);  // sign-extend
    return static_cast<int64_t>(v);
}

// Double rule, decoding (the caller tested for blank).
inline double decodeDouble(const uint8_t* p) {
    uint64_t v = getBig(p, 8);
    if (v >> 63)
        v &= ~(uint64_t(1) << 63);
    else
        v = ~v;
    double d;
    std::memcpy(&d, &v, 8);
    return d;
}

inline bool allZero(const uint8_t* p, size_t n) {
    for (size_t k = 0; k < n; ++k)
        if (p[k]) return false;
    return true;
}

inline Date dateOfDay(int64_t day) {
    int64_t z = day - 719163 + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = yoe + era * 400;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    const int64_t dd = doy - (153 * mp + 2) / 5 + 1;
    const int64_t mm = mp < 10 ? mp + 3 : mp - 9;
    Date d;
    d.year = static_cast<int16_t>(y + (mm <= 2));
    d.month = static_cast<uint8_t>(mm);
    d.day = static_cast<uint8_t>(dd);
    return d;
}

// BCD text of a 17-byte value with `decimals` digits after the point. Nibbles above 9 (seen
// in real files past the 19th digit) and everything after them read as 0.
std::string decodeBcd(const uint8_t* p, int decimals);
// The same into `out`, reusing its storage.
void decodeBcd(const uint8_t* p, int decimals, std::string& out);
// Encodes plain decimal text; false when it needs more than 32 - decimals integer digits or
// has non-zero digits beyond `decimals`, or is not a decimal number.
bool encodeBcd(std::string_view text, int decimals, uint8_t* p);

inline bool isAscii(const uint8_t* p, size_t n) {
    uint8_t any = 0;
    for (size_t k = 0; k < n; ++k) any |= p[k];
    return any < 0x80;
}

}  // namespace dbconv::paradox
