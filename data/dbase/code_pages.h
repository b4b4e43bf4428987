// The code pages of dBASE tables: language-driver bytes, .cpg files, and the text codec the
// reader and writer convert fields with.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "data/codepage.h"

namespace dbconv::dbase {

// The code page a language-driver byte names, or 0.
int codePageOfLdid(uint8_t byte);
// The byte we write for a code page, or 0 when a dBASE table cannot name it.
uint8_t ldidOfCodePage(int codePage);

// A code page by number (CodePage::byNumber, Mazovia 620 included).
const CodePage& codePageByNumber(int number);

// What a .cpg file says for a code page that has no language-driver byte ("UTF-8", "88592",
// "KOI8-R"); empty for one no other program would read (Mazovia).
std::string cpgNameOf(int codePage);

// Whether a new dBASE table can declare `codePage` (a language-driver byte or a .cpg file) and
// this system convert it.
bool declarable(int codePage);


// Whether bytes 0-127 stand for ASCII in this code page (true of all but a few Asian
// multi-byte ones, where a byte below 0x80 may end a double-byte character).
bool asciiSafe(const CodePage& cp);

// Text of a field through the table's code page.
struct TextCodec {
    const CodePage* cp = nullptr;

    bool singleByte() const { return cp->singleByte(); }

    // False when a multi-byte code page does not define some of the bytes.
    bool decode(std::string_view bytes, std::string& out) const {
        if (cp->singleByte()) {
            cp->decodeInto(bytes, out);
            return true;
        }
        out.clear();
        return cp->decode(bytes, out);
    }
    bool encode(std::string_view text, std::string& out) const { return cp->encode(text, out); }
};

}  // namespace dbconv::dbase
