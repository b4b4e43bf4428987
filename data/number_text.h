// Numbers as text, on the hot paths of the copies.
#pragma once

#include <cstdint>

namespace dbconv {

// The shortest text that reads back as a double, character for character what
// std::to_chars(out, out + 32, d) writes (plain or scientific, whichever is shorter, plain on
// a tie), about four times faster. Its length is known before it is written, so that a
// right-aligned field can take it in place.
class ShortestDouble {
public:
    explicit ShortestDouble(double d);
    int size() const { return m_size; }
    // Writes exactly size() characters.
    void write(char* out) const;

private:
    enum class Form : uint8_t { Library, Zero, Whole, Point, Fraction, Scientific };
    Form m_form = Form::Zero;
    bool m_negative = false;
    int m_size = 0;
    int m_digits = 0;    // of m_significand
    int m_exponent = 0;  // the value is m_significand x 10^m_exponent
    uint64_t m_significand = 0;
    char m_library[32];  // Form::Library: the text std::to_chars gave
};

// A finite double above 0 rounded to 15 significant digits as printf's "%.14e" rounds it (its
// exact binary value, ties to even), trailing zeros dropped: `significand`, of `digits` digits,
// the first of them worth 10^`exponent`. Taken from the shortest digits that read back as the
// double (Dragonbox): they are the answer when they are 15 or fewer, and one rounding of the
// 16 or 17 otherwise, since no decimal of 16 digits lies between them and the double; the
// library is asked only for a tie in that rounding and for subnormal numbers.
struct FifteenDigits {
    uint64_t significand = 0;
    int digits = 0;
    int exponent = 0;
};
FifteenDigits fifteenDigits(double magnitude);

// Writes the `count` last decimal digits of `v` right to left, ending just before `end`.
void writeDigits(char* end, uint64_t v, int count);

// The number of decimal digits of `v` (1 for 0).
int decimalDigits(uint64_t v);

}  // namespace dbconv
