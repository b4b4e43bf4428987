// Conversion between a store's 8-bit (or DOS/Windows multi-byte) code page and the program's
// UTF-8. Single-byte code pages go through two tables built once, so converting a field costs
// a table look-up per byte; multi-byte ones go through iconv.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <cstdint>
#include <vector>

namespace dbconv {

class CodePage {
public:
    // The code page by its Windows/DOS number (437, 850, 1252, 936, 65001 for UTF-8, 20866 for
    // KOI8-R, 28591-28606 for the ISO 8859 parts, 620 for Mazovia ...). Cached for the life of
    // the program. Throws DbError when the system cannot convert it, or when its bytes 0-127
    // are not ASCII (EBCDIC, 7-bit national sets): no table of ours is written in those.
    static const CodePage& byNumber(int number);

    // A single-byte code page from its 256 code points (0 marks a byte with no character,
    // which then decodes to U+00XX of the same value, so that every byte survives).
    CodePage(int number, std::string name, const std::array<char32_t, 256>& table);
    ~CodePage();
    CodePage(const CodePage&) = delete;
    CodePage& operator=(const CodePage&) = delete;

    int number() const { return m_number; }
    const std::string& name() const { return m_name; }
    bool singleByte() const { return m_singleByte; }

    // Appends the UTF-8 form of `bytes` to `out`. A byte sequence that a multi-byte code page
    // does not define becomes U+FFFD, and the result is then false, so that a reader can refuse
    // the value rather than store the mark as if it were the text.
    bool decode(std::string_view bytes, std::string& out) const;

    // Appends the code-page form of UTF-8 `text` to `out`. Returns false, with `out` holding
    // what came before, when a character has no place in this code page (or `text` is not UTF-8).
    bool encode(std::string_view text, std::string& out) const;

    // Single-byte code pages only: the character-level forms the stores' record loops use.
    struct Utf8Char {
        char bytes[4] = {};  // the UTF-8 form, zero-padded: copying all four is safe
        uint8_t length = 0;
    };
    // The UTF-8 form of `byte`.
    const Utf8Char& utf8Of(unsigned char byte) const { return m_decode[byte]; }
    // The byte of code point `c`, or -1 when the code page lacks it.
    int byteOf(char32_t c) const { return c < 0x80 ? static_cast<int>(c) : c < m_encode.size() ? m_encode[c] : -1; }
    // Writes the UTF-8 form of `bytes` to `out`, which has room for 3 bytes each (no character
    // of a single-byte code page needs more); returns its length.
    size_t decodeInto(std::string_view bytes, char* out) const;
    // `out` becomes the UTF-8 form of `bytes` (single-byte code pages), converted straight
    // into the string grown to three times the bytes and cut back: converting on the stack
    // and copying from there made the copy wait for the byte-wide stores just made, which
    // took longer than the conversion.
    void decodeInto(std::string_view bytes, std::string& out) const {
        out.resize(bytes.size() * 3);
        out.resize(decodeInto(bytes, out.data()));
    }
    // Writes the code-page form of UTF-8 `text` to `out` (room for `room` bytes) and returns its
    // length; -1 when a character has no place in the code page, -2 when it does not fit.
    long encodeInto(std::string_view text, char* out, size_t room) const;

private:
    struct Iconv;
    CodePage(int number, std::string name, bool singleByte);

    int m_number;
    std::string m_name;
    bool m_singleByte;
    std::array<Utf8Char, 256> m_decode;  // single-byte: byte -> UTF-8
    std::vector<int16_t> m_encode;       // single-byte: code point (below U+10000) -> byte, -1 for none
    std::unique_ptr<Iconv> m_iconv;               // multi-byte only
};

// The code page a code-page name stands for, read the way GIS tools read a .cpg file (only its
// first line counts; blanks around it, a byte-order mark and case are ignored):
//  - a number: "1252", "866", "65001";
//  - a number after CP, ANSI, OEM, WINDOWS, WIN, IBM, MS or DOS: "CP1252", "ANSI 1251",
//    "OEM 866", "windows-1250";
//  - an ISO 8859 part: "88591", "8859_1", "ISO-8859-15", "ISO88591", "LATIN1" (28590 + part;
//    part 1 is ISO-8859-1 itself, whose bytes 0x80-0x9F are C1 controls, not Windows-1252);
//  - an iconv name: "UTF-8", "KOI8-R", "SHIFT_JIS", "GBK", "BIG5", "EUC-KR", "GB18030" ...
// Returns the number CodePage::byNumber takes, or 0 for a name it does not know or a code page
// this system cannot convert (the caller names the file it came from).
int codePageOfName(std::string_view name);

// The code page a dBASE level-7 language-driver name (header bytes 32-63, NUL-padded) names:
// "DB" + the DOS code page ("DB437US0", "DB850DE0", "DB852CZ0", "DB866RU0" ...), or "DBWIN" +
// a country, a Windows code page ("DBWINUS0" and "DBWINWE0" 1252, "DBWINCZ0" 1250,
// "DBWINRU0" 1251 ...). 0 for a name that names no code page we know: the table's code page is
// then undeclared.
int codePageOfDriverName(std::string_view driverName);

// Appends the UTF-8 form of code point `c`.
void appendUtf8(char32_t c, std::string& out);

// Decodes the code point at `pos` of UTF-8 `text` and advances `pos`; returns U+FFFFFFFF on an
// invalid sequence.
char32_t nextUtf8(std::string_view text, size_t& pos);

// Number of characters (code points) in UTF-8 `text`.
size_t utf8Length(std::string_view text);

// The first `chars` characters of UTF-8 `text`, never cutting a character in two.
std::string_view utf8Prefix(std::string_view text, size_t chars);

}  // namespace dbconv
