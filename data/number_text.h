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

// Writes the `count` last decimal digits of `v` right to left, ending just before `end`.
void writeDigits(char* end, uint64_t v, int count);

// The number of decimal digits of `v` (1 for 0).
int decimalDigits(uint64_t v);

}  // namespace dbconv
