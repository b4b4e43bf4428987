#include "data/paradox/values.h"

#include <cmath>
#include <cstring>

namespace dbconv::paradox {

void encodeInt(uint8_t* p, int64_t v, int bytes) {
    putBig(p, static_cast<uint64_t>(v) ^ (uint64_t(1) << (8 * bytes - 1)), bytes);
}


void encodeDouble(uint8_t* p, double d) {
    if (d == 0) d = 0.0;  // never -0.0: it would be stored as the smallest negative value
    uint64_t v;
    std::memcpy(&v, &d, 8);
    if (v >> 63)
        v = ~v;
    else
        v |= uint64_t(1) << 63;
    putBig(p, v, 8);
}


// Days from civil (H. Hinnant's algorithm), shifted so that 0001-01-01 is 1.
int64_t dayNumber(const Date& d) {
    int64_t y = d.year;
    const int m = d.month;
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d.day - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468 + 719163;  // days since 1970-01-01, then Paradox's origin
}


namespace {

// The two digit characters of each byte whose nibbles are both decimal digits.
struct DigitPairs {
    char pair[256][2] = {};
    constexpr DigitPairs() {
        for (int b = 0; b < 256; ++b) {
            pair[b][0] = char('0' + (b >> 4));
            pair[b][1] = char('0' + (b & 15));
        }
    }
};
constexpr DigitPairs kDigitPairs;

}  // namespace

void decodeBcd(const uint8_t* p, int decimals, std::string& out) {
    const bool negative = !(p[0] & 0x80);
    const uint8_t flip = negative ? 0xFF : 0x00;
    // Room for the sign, a leading zero and the point before the digits.
    char text[kBcdDigits + 3];
    char* const digits = text + 3;
    uint8_t any = 0;  // the digits seen OR-ed together: 0 when the value is zero
    // Leading zero bytes (most of a 32-digit value) are two '0' digits each.
    int k = 0;
    while (k < kBcdDigits / 2 && p[1 + k] == flip) ++k;
    std::memset(digits, '0', size_t(2 * k));
    for (; k < kBcdDigits / 2; ++k) {
        const uint8_t byte = uint8_t(p[1 + k] ^ flip);
        if ((byte >> 4) > 9 || (byte & 15) > 9) {
            // From the first nibble that is not a digit on, every digit reads as 0.
            int from = 2 * k;
            if ((byte >> 4) <= 9) {
                digits[from++] = char('0' + (byte >> 4));
                any |= byte >> 4;
            }
            std::memset(digits + from, '0', size_t(kBcdDigits - from));
            break;
        }
        std::memcpy(digits + 2 * k, kDigitPairs.pair[byte], 2);
        any |= byte;
    }
    const bool zero = any == 0;
    const int intDigits = kBcdDigits - decimals;
    int first = 0;
    while (first + 8 < intDigits && std::memcmp(digits + first, "00000000", 8) == 0) first += 8;
    while (first < intDigits - 1 && digits[first] == '0') ++first;
    // The text is built in place around the digits (decimals is at most kBcdDigits): the
    // integer digits moved one place left for the point, or "0." when there are none.
    char* start = digits + first;
    if (decimals > 0) {
        if (intDigits > 0) {
            std::memmove(start - 1, start, size_t(intDigits - first));
            --start;
            digits[intDigits - 1] = '.';
        } else {
            start = digits - 2;
            start[0] = '0';
            start[1] = '.';
        }
    }
    if (negative && !zero) *--start = '-';
    out.assign(start, digits + kBcdDigits);
}

std::string decodeBcd(const uint8_t* p, int decimals) {
    std::string out;
    decodeBcd(p, decimals, out);
    return out;
}

bool encodeBcd(std::string_view text, int decimals, uint8_t* p) {
    size_t pos = 0;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) negative = text[pos++] == '-';
    std::string_view intPart, fracPart;
    const size_t dot = text.find('.', pos);
    intPart = text.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos);
    if (dot != std::string_view::npos) fracPart = text.substr(dot + 1);
    if (intPart.empty() && fracPart.empty()) return false;
    for (char c : intPart)
        if (c < '0' || c > '9') return false;
    for (char c : fracPart)
        if (c < '0' || c > '9') return false;
    while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
    const int intDigits = kBcdDigits - decimals;
    if (int(intPart.size()) > intDigits) return false;
    for (size_t k = size_t(decimals); k < fracPart.size(); ++k)
        if (fracPart[k] != '0') return false;
    char digits[kBcdDigits];
    std::memset(digits, 0, sizeof digits);
    for (size_t k = 0; k < intPart.size(); ++k) digits[intDigits - intPart.size() + k] = char(intPart[k] - '0');
    bool zero = intPart.empty();
    for (int k = 0; k < decimals && size_t(k) < fracPart.size(); ++k) {
        digits[intDigits + k] = char(fracPart[k] - '0');
        if (digits[intDigits + k]) zero = false;
    }
    if (zero) negative = false;
    p[0] = uint8_t((negative ? 0x00 : 0x80) | 0x40 | decimals);
    for (int k = 0; k < kBcdDigits / 2; ++k) {
        uint8_t byte = uint8_t((digits[2 * k] << 4) | digits[2 * k + 1]);
        p[1 + k] = negative ? uint8_t(byte ^ 0xFF) : byte;
    }
    return true;
}

}  // namespace dbconv::paradox
