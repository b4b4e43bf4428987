// Decodes and encodes arbitrary bytes in every multi-byte code page a table can name (and a
// few single-byte ones), and runs the code-page detector over them. The first byte of the input chooses the code page. Decoding must give
// valid UTF-8 for any input; encoding must accept or refuse any input, and what it accepts must
// decode back to the text it was given. Anything else (a crash, a sanitizer report, a hang) is
// a fault.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "data/codepage.h"
#include "data/codepage_detect.h"
#include "data/error.h"

namespace {

// The DBCS code pages of the dBASE language drivers, the ones a Paradox header or a .cpg can
// also name, UTF-8, and single-byte pages for comparison.
constexpr int kCodePages[] = {932, 936, 949, 950, 1361, 20932, 51949, 51936, 54936, 65001, 1252, 437, 866, 20866};

bool validUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();)
        if (dbconv::nextUtf8(text, pos) == 0xFFFFFFFF) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const int number = kCodePages[data[0] % std::size(kCodePages)];
    const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    const dbconv::CodePage* cp;
    try {
        cp = &dbconv::CodePage::byNumber(number);
    } catch (const dbconv::DbError&) {
        return 0;  // not converted by this system
    }

    // The detector takes any sample and names a code page that reads it.
    const int detected = dbconv::detectCodePage(bytes, data[0] & 1 ? 437 : 1252);
    std::string read;
    dbconv::CodePage::byNumber(detected).decode(bytes, read);
    if (!validUtf8(read)) std::abort();

    std::string text;
    cp->decode(bytes, text);
    if (!validUtf8(text)) std::abort();
    if (cp->singleByte()) {
        std::string direct(bytes.size() * 3, '\0');
        direct.resize(cp->decodeInto(bytes, direct.data()));
        if (direct != text) std::abort();
    }

    // The input read as UTF-8 text to store: refused, or stored so that it reads back as given.
    std::string stored;
    if (cp->encode(bytes, stored)) {
        std::string back;
        cp->decode(stored, back);
        if (back != bytes) std::abort();
    }
    stored.clear();
    // Decoded text stored again in the same code page.
    if (cp->encode(text, stored)) {
        std::string back;
        cp->decode(stored, back);
        if (back != text) std::abort();
    }
    return 0;
}
