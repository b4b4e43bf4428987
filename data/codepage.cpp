/*
 * Converts text between UTF-8 and numbered code pages, and maps character-set names to those
 * numbers. CodePage::byNumber builds a page on first use and caches it for the whole process: a
 * single-byte page gets a decode table and a reverse table, a multi-byte one a pair of iconv
 * descriptors behind a mutex. decode and encode choose their path by that kind, with 65001 checked
 * by nextUtf8 instead of iconv, while decodeInto and encodeInto work from the tables alone.
 * codePageOfName returns a number only after byNumber has accepted it, so the page is then already
 * in the cache.
 */
#include "data/codepage.h"

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <iconv.h>
#include <map>
#include <mutex>

#include "data/error.h"

namespace dbconv {

struct CodePage::Iconv {
    // iconv_open reports failure with this same value, so the destructor closes exactly the
    // descriptors that were opened, also when just one of the two succeeded.
    iconv_t toUtf8 = reinterpret_cast<iconv_t>(-1);
    iconv_t fromUtf8 = reinterpret_cast<iconv_t>(-1);
    std::mutex lock;  // iconv descriptors keep state
    ~Iconv() {
        if (toUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(toUtf8);
        if (fromUtf8 != reinterpret_cast<iconv_t>(-1)) iconv_close(fromUtf8);
    }
};

// Appends c as one to four bytes, six bits to each byte after the first: U+0105 gives 0xC0 | 4 and
// 0x80 | 5, so C4 85. The value is not checked; a surrogate would come out as three bytes that
// nextUtf8 refuses.
void appendUtf8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Reads one character at pos, which must be below text.size(), and moves pos past it. Malformed
// input returns 0xFFFFFFFF, a value no character has. pos moves forward by at least one byte in
// every case, which is what lets the callers' loops end.
char32_t nextUtf8(std::string_view text, size_t& pos) {
    constexpr char32_t bad = 0xFFFFFFFF;
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char b0 = byte(pos);
    int extra;
    char32_t c;
    if (b0 < 0x80) {
        ++pos;
        return b0;
    } else if ((b0 & 0xE0) == 0xC0) {
        extra = 1;
        c = b0 & 0x1F;
    } else if ((b0 & 0xF0) == 0xE0) {
        extra = 2;
        c = b0 & 0x0F;
    } else if ((b0 & 0xF8) == 0xF0) {
        extra = 3;
        c = b0 & 0x07;
    } else {
        ++pos;
        return bad;
    }
    // A sequence that would run past the end gives a single bad result and takes the rest of the
    // text with it: a lead byte with two to follow at pos 4 of 6 bytes meets 4 + 2 >= 6, and pos
    // becomes 6.
    if (pos + extra >= text.size()) {
        pos = text.size();
        return bad;
    }
    for (int k = 1; k <= extra; ++k) {
        const unsigned char b = byte(pos + k);
        if ((b & 0xC0) != 0x80) {
            // pos stops at the byte that broke the sequence, since that byte can start a character
            // of its own: E2 41 42 yields one bad result and then 'A'.
            pos += k;
            return bad;
        }
        c = (c << 6) | (b & 0x3F);
    }
    pos += extra + 1;
    static constexpr char32_t minimum[] = {0, 0x80, 0x800, 0x10000};
    // Refuses characters spelled with more bytes than they need, surrogates and values above the
    // Unicode range. C1 81, for example, gives 0x41, below the minimum 0x80 for two bytes. The
    // whole sequence has been passed by then.
    if (c < minimum[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad;
    return c;
}

// Counts the bytes that are not continuation bytes, one for each character of well-formed text.
// Nothing is validated, so stray continuation bytes add nothing to the count.
size_t utf8Length(std::string_view text) {
    size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// Returns a view into the caller's text, so it lives no longer than that text. The cut falls where
// character number chars + 1 begins and so never splits one: two characters of 61 C4 85 62 are the
// first three bytes.
std::string_view utf8Prefix(std::string_view text, size_t chars) {
    // No more bytes than the characters wanted: no more characters either.
    if (text.size() <= chars) return text;
    size_t n = 0;
    for (size_t k = 0; k < text.size(); ++k) {
        if ((static_cast<unsigned char>(text[k]) & 0xC0) != 0x80) {
            if (n == chars) return text.substr(0, k);
            ++n;
        }
    }
    return text;
}

namespace {

// The length of the run of ASCII bytes at the start of `s`, tested a word at a time.
size_t asciiRun(std::string_view s) {
    size_t k = 0;
    for (; k + 8 <= s.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + k, 8);
        // The mask tests the top bit of all eight bytes at once, so the byte order of the machine
        // does not matter. Leaving here keeps k at the start of the word, and the byte loop below
        // finds the exact end of the run.
        if (w & 0x8080808080808080ull) break;
    }
    while (k < s.size() && static_cast<unsigned char>(s[k]) < 0x80) ++k;
    return k;
}

}  // namespace

// Sets only the identity and the kind. For a multi-byte page byNumber adds the iconv descriptors
// afterwards, and the page must not convert before it has them.
CodePage::CodePage(int number, std::string name, bool singleByte)
    : m_number(number), m_name(std::move(name)), m_singleByte(singleByte) {}

// Fills both directions from one table, so what a byte decodes to and what encodes to it cannot
// drift apart.
CodePage::CodePage(int number, std::string name, const std::array<char32_t, 256>& table)
    : CodePage(number, std::move(name), true) {
    for (int b = 0; b < 256; ++b) {
        // Zero marks a byte without a character. It decodes to the code point of the same number,
        // 0x81 to U+0081, so that every byte gives some text and can be written back.
        const char32_t c = table[b] ? table[b] : static_cast<char32_t>(b);
        std::string u;
        appendUtf8(c, u);
        m_decode[b].length = static_cast<uint8_t>(u.size());
        std::memcpy(m_decode[b].bytes, u.data(), u.size());
        // The first byte of a character that two bytes share is the one written back.
        if (c >= 0x80 && c < 0x10000) {
            // The reverse table is indexed by code point and holds -1 where the page has no byte.
            // It is allocated at the first character outside ASCII.
            if (m_encode.empty()) m_encode.assign(0x10000, -1);
            if (m_encode[c] < 0) m_encode[c] = static_cast<int16_t>(b);
        }
    }
}

// Defined here because destroying m_iconv needs the complete Iconv type, which exists only in this
// source file.
CodePage::~CodePage() = default;

namespace {

std::string iconvName(int number) {
    switch (number) {
        case 65001: return "UTF-8";
        case 936: return "GBK";
        case 932: return "CP932";
        case 949: return "CP949";
        case 950: return "BIG5";
        case 1361: return "JOHAB";
        case 10000: return "MACINTOSH";
        case 10007: return "MAC-CYRILLIC";
        case 10029: return "MAC-CENTRALEUROPE";
        case 20127: return "ASCII";
        case 20866: return "KOI8-R";
        case 21866: return "KOI8-U";
        case 20932: case 51932: return "EUC-JP";
        case 51949: return "EUC-KR";
        case 51936: return "GB2312";
        case 54936: return "GB18030";
        default:
            // The part number is the distance from 28590: 28605 becomes ISO-8859-15. A name made
            // here may be unknown to iconv, which asciiCompatible finds out before the page is
            // built.
            if (number >= 28591 && number <= 28606) return "ISO-8859-" + std::to_string(number - 28590);
            return "CP" + std::to_string(number);
    }
}

// Whether the code page iconv knows as `name` has characters of more than one byte: a byte
// that it calls the start of an incomplete sequence. Such a code page cannot go through the
// per-byte tables.
bool isMultiByte(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    bool multi = false;
    for (int b = 0x80; b < 256 && !multi; ++b) {
        char in = static_cast<char>(b);
        char* inPtr = &in;
        size_t inLeft = 1;
        char out[8];
        char* outPtr = out;
        size_t outLeft = sizeof out;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // EINVAL means that the byte is valid so far but needs more. A byte undefined in a
        // single-byte page fails with EILSEQ instead and must not count. errno is read straight
        // after the failing call, before anything can change it.
        multi = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<size_t>(-1) && errno == EINVAL;
    }
    iconv_close(cd);
    return multi;
}

// Learns the page by converting each of the 256 byte values on its own. Bytes that iconv refuses
// stay zero in the table, which the constructor then turns into the code point of the same number.
std::unique_ptr<CodePage> buildSingleByte(int number, const std::string& name) {
    // With the byte order named in the encoding, iconv writes no byte-order mark. Each character
    // therefore takes exactly four bytes, and outLeft == 4 out of 8 below means exactly one
    // character.
    iconv_t cd = iconv_open("UTF-32LE", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw DbError("Code page " + std::to_string(number) + " is not supported by this system");
    std::array<char32_t, 256> table{};
    for (int b = 0; b < 256; ++b) {
        char in = static_cast<char>(b);
        unsigned char outBytes[8] = {};
        char* inPtr = &in;
        size_t inLeft = 1;
        char* outPtr = reinterpret_cast<char*>(outBytes);
        size_t outLeft = sizeof outBytes;
        // Returns the converter to its initial state, so that nothing left by the previous byte
        // affects this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The flush gives the character a converter holds back in case a combining mark
        // follows (CP1258).
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1) && outLeft == 4) {
            table[b] = outBytes[0] | (outBytes[1] << 8) | (outBytes[2] << 16) |
                       (static_cast<char32_t>(outBytes[3]) << 24);
        }
    }
    iconv_close(cd);
    // Bytes 0 to 127 are ASCII in every code page a table of ours can name.
    for (int b = 0; b < 128; ++b) table[b] = static_cast<char32_t>(b);
    return std::make_unique<CodePage>(number, name, table);
}

// Whether iconv knows `name` and reads letters, digits and the blank as ASCII (some national
// variants change \\ or ~, which is tolerated; EBCDIC is not).
bool asciiCompatible(const std::string& name) {
    iconv_t cd = iconv_open("UTF-8", name.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return false;
    const std::string ascii = " 0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    char* in = const_cast<char*>(ascii.data());
    size_t inLeft = ascii.size();
    char out[128];
    char* outPtr = out;
    size_t outLeft = sizeof out;
    // The second call flushes a character that the converter may still hold back; without it the
    // last letter could be missing and the comparison would fail. An EBCDIC page converts without
    // error but to other characters, so only the comparison rules it out.
    const bool ok = iconv(cd, &in, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1) &&
                    std::string_view(out, outPtr - out) == ascii;
    iconv_close(cd);
    return ok;
}

// Mazovia (Polish DOS, no converter in glibc) is CP437 with Polish letters in 18 places.
std::unique_ptr<CodePage> buildMazovia() {
    std::array<char32_t, 256> table{};
    // byNumber is running with its lock held when it calls this, so this call enters it a second
    // time on the same thread and adds 437 to the same cache.
    const CodePage& cp437 = CodePage::byNumber(437);
    for (int b = 0; b < 256; ++b) {
        std::string utf8;
        const char byte = static_cast<char>(b);
        cp437.decode(std::string_view(&byte, 1), utf8);
        size_t pos = 0;
        table[b] = nextUtf8(utf8, pos);
    }
    const std::pair<int, char32_t> polish[] = {
        {0x86, U'ą'}, {0x8D, U'ć'}, {0x8F, U'Ą'}, {0x90, U'Ę'}, {0x91, U'ę'}, {0x92, U'ł'},
        {0x95, U'Ć'}, {0x98, U'Ś'}, {0x9C, U'Ł'}, {0x9E, U'ś'}, {0xA0, U'Ź'}, {0xA1, U'Ż'},
        {0xA2, U'ó'}, {0xA3, U'Ó'}, {0xA4, U'ń'}, {0xA5, U'Ń'}, {0xA6, U'ź'}, {0xA7, U'ż'},
    };
    // Overwriting the table before the page is built changes both directions: 0x86 now reads as ą,
    // and the å that CP437 had there no longer has a byte.
    for (auto [b, c] : polish) table[b] = c;
    return std::make_unique<CodePage>(620, "MAZOVIA", table);
}

}  // namespace

// Returns a page that stays valid until the program ends, because the cache never drops one.
// Throws DbError for a number that cannot be converted; such failures are not remembered, so the
// next call tries again. The lock is held during the build, so two threads cannot build the same
// page.
const CodePage& CodePage::byNumber(int number) {
    static std::recursive_mutex lock;  // Mazovia is built from CP437
    static std::map<int, std::unique_ptr<CodePage>> cache;
    std::lock_guard guard(lock);
    auto it = cache.find(number);
    if (it != cache.end()) return *it->second;
    // Handled before the iconv checks, since iconvName would only make "CP620" of it.
    if (number == 620) return *cache.emplace(number, buildMazovia()).first->second;
    const std::string name = iconvName(number);
    if (!asciiCompatible(name))
        throw DbError("Code page " + std::to_string(number) + " is not supported by this system");
    std::unique_ptr<CodePage> page;
    if (number == 65001 || isMultiByte(name)) {
        page.reset(new CodePage(number, name, false));
        page->m_iconv = std::make_unique<Iconv>();
        page->m_iconv->toUtf8 = iconv_open("UTF-8", name.c_str());
        page->m_iconv->fromUtf8 = iconv_open(name.c_str(), "UTF-8");
        // If one descriptor opened and the other did not, the throw destroys page, and its Iconv
        // closes the open one.
        if (page->m_iconv->toUtf8 == reinterpret_cast<iconv_t>(-1) ||
            page->m_iconv->fromUtf8 == reinterpret_cast<iconv_t>(-1))
            throw DbError("Code page " + std::to_string(number) + " is not supported by this system");
    } else {
        page = buildSingleByte(number, name);
    }
    return *cache.emplace(number, std::move(page)).first->second;
}

// Appends the UTF-8 text to out without clearing it. The result is false when something had to be
// replaced by U+FFFD; the conversion still runs to the end. A single-byte page always succeeds, as
// each byte has an entry.
bool CodePage::decode(std::string_view bytes, std::string& out) const {
    // ASCII is the same in every code page handled here and in UTF-8: runs of it are copied
    // whole, only the other bytes are converted one by one.
    if (m_singleByte) {
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t run = asciiRun(bytes.substr(pos));
            out.append(bytes.data() + pos, run);
            pos += run;
            for (; pos < bytes.size() && static_cast<unsigned char>(bytes[pos]) >= 0x80; ++pos) {
                const Utf8Char& c = m_decode[static_cast<unsigned char>(bytes[pos])];
                out.append(c.bytes, c.length);
            }
        }
        return true;
    }
    bool whole = true;
    if (m_number == 65001) {
        for (size_t pos = 0; pos < bytes.size();) {
            const size_t run = asciiRun(bytes.substr(pos));
            if (run) {
                out.append(bytes.data() + pos, run);
                pos += run;
                continue;
            }
            const size_t start = pos;
            const char32_t c = nextUtf8(bytes, pos);
            if (c == 0xFFFFFFFF) {
                appendUtf8(0xFFFD, out);
                whole = false;
            } else {
                // A valid sequence is copied as it stands, not encoded again.
                out.append(bytes.substr(start, pos - start));
            }
        }
        return whole;
    }
    // Pages are shared by all callers of byNumber, and a descriptor keeps state between calls, so
    // one conversion must finish before another thread starts its own.
    std::lock_guard guard(m_iconv->lock);
    iconv_t cd = m_iconv->toUtf8;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(bytes.data());
    size_t inLeft = bytes.size();
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        const size_t r = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
        // E2BIG only says that the buffer is full: its content has been appended, and the next
        // round goes on from where in now points.
        if (r != static_cast<size_t>(-1) || errno == E2BIG) continue;
        // An undefined or cut sequence: mark it. iconv normally stops at its first byte, which
        // is then skipped; but some glibc converters (CP949, EUC-KR) step over a two-byte code
        // they have no character for before they refuse it, possibly at the very end of the
        // input. Whether the stop is at or after the bad sequence shows in whether the bytes
        // from the stop convert: if they do, nothing is skipped.
        appendUtf8(0xFFFD, out);
        whole = false;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (inLeft == 0) break;
        // The probe works on copies of the pointers, and its output is thrown away; only whether
        // it moves matters. The reset after it keeps the trial from influencing the real
        // conversion.
        char* probeIn = in;
        size_t probeLeft = inLeft;
        char probe[16];
        char* probeOut = probe;
        size_t probeOutLeft = sizeof probe;
        iconv(cd, &probeIn, &probeLeft, &probeOut, &probeOutLeft);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // The probe took nothing, so the bad sequence still starts here. Skipping one byte
        // guarantees progress.
        if (probeIn == in) {
            ++in;
            --inLeft;
        }
    }
    return whole;
}

// For single-byte pages only, since it reads the decode table. Returns the bytes written, without
// a terminator. out needs room for three bytes per input byte.
size_t CodePage::decodeInto(std::string_view bytes, char* out) const {
    char* const start = out;
    for (unsigned char b : bytes) {
        if (b < 0x80) {
            *out++ = static_cast<char>(b);
            continue;
        }
        const Utf8Char& c = m_decode[b];
        // Copies a fixed three bytes, enough for any character below 0x10000, and advances by the
        // real length. The next character overwrites the surplus, but after the last one up to two
        // bytes beyond the returned length may have been touched.
        std::memcpy(out, c.bytes, 3);
        out += c.length;
    }
    return static_cast<size_t>(out - start);
}

// Returns the number of bytes written, -1 when a character has no byte in this page, or -2 when
// the result does not fit in room, whichever is met first. After a negative result out may hold
// the beginning of the text. With room 3, "abcd" gives -2 before anything is copied.
long CodePage::encodeInto(std::string_view text, char* out, size_t room) const {
    size_t pos = 0, n = 0;
    while (pos < text.size()) {
        const size_t run = asciiRun(text.substr(pos));
        if (run) {
            if (n + run > room) return -2;
            std::memcpy(out + n, text.data() + pos, run);
            n += run;
            pos += run;
            continue;
        }
        // Two-byte characters (every accented Latin letter) decoded here, the rest by nextUtf8.
        const unsigned char b0 = static_cast<unsigned char>(text[pos]);
        char32_t c;
        // Starting at C2 leaves out C0 and C1, which could only begin overlong forms, so no
        // minimum has to be checked here: C4 85 gives (4 << 6) | 5 = 0x105.
        if (b0 >= 0xC2 && b0 <= 0xDF && pos + 1 < text.size() && (static_cast<unsigned char>(text[pos + 1]) & 0xC0) == 0x80) {
            c = (char32_t(b0 & 0x1F) << 6) | (static_cast<unsigned char>(text[pos + 1]) & 0x3F);
            pos += 2;
        } else {
            c = nextUtf8(text, pos);
        }
        const int byte = byteOf(c);
        if (byte < 0) return -1;
        if (n + 1 > room) return -2;
        out[n++] = static_cast<char>(byte);
    }
    return static_cast<long>(n);
}

// Appends to out and returns false when the text cannot be stored exactly. After false, out may
// already hold part of the text on some paths, so the caller must not use what was appended.
bool CodePage::encode(std::string_view text, std::string& out) const {
    if (m_singleByte) {
        for (size_t pos = 0; pos < text.size();) {
            const size_t run = asciiRun(text.substr(pos));
            if (run) {
                out.append(text.data() + pos, run);
                pos += run;
                continue;
            }
            const char32_t c = nextUtf8(text, pos);
            const int byte = byteOf(c);
            if (byte < 0) return false;
            out += static_cast<char>(byte);
        }
        return true;
    }
    if (m_number == 65001) {
        for (size_t pos = 0; pos < text.size();) {
            const size_t run = asciiRun(text.substr(pos));
            if (run) {
                pos += run;
                continue;
            }
            // The whole text is checked before anything is appended, so malformed UTF-8 leaves out
            // unchanged.
            if (nextUtf8(text, pos) == 0xFFFFFFFF) return false;
        }
        out.append(text);
        return true;
    }
    // out may hold earlier data. This offset limits the check below to the new bytes and lets them
    // be removed again.
    const size_t start = out.size();
    {
        // The block ends the lock before decode is called below. decode takes the same mutex,
        // which is not recursive, so holding it that long would block this thread on itself.
        std::lock_guard guard(m_iconv->lock);
        iconv(m_iconv->fromUtf8, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(text.data());
        size_t inLeft = text.size();
        char buffer[1024];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t r = iconv(m_iconv->fromUtf8, &in, &inLeft, &outPtr, &outLeft);
            out.append(buffer, outPtr - buffer);
            if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
        }
        // Writes whatever the converter still holds back, or the sequence that returns a stateful
        // encoding to its initial state.
        char* outPtr = buffer;
        size_t outLeft = sizeof buffer;
        iconv(m_iconv->fromUtf8, nullptr, nullptr, &outPtr, &outLeft);
        out.append(buffer, outPtr - buffer);
    }
    // Some converters store a character they lack as a look-alike (CP932 writes ¬ as the
    // fullwidth ￢): a value that would not read back as given has no place in this code page.
    std::string back;
    decode(std::string_view(out).substr(start), back);
    if (back != text) {
        out.resize(start);
        return false;
    }
    return true;
}

namespace {

// The code page `number` when this system converts it, else 0.
int convertible(long number) {
    // The range check also catches the -1 of wholeNumber, so callers can pass its result on
    // directly.
    if (number <= 0 || number > 65535) return 0;
    try {
        return CodePage::byNumber(static_cast<int>(number)).number();
    } catch (const DbError&) {
        return 0;
    }
}

// A run of 1 to 5 digits that is all of `s`, or -1.
long wholeNumber(std::string_view s) {
    // At most five digits keep n at 99999 or less, so the sum cannot overflow.
    if (s.empty() || s.size() > 5) return -1;
    long n = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

void skipSeparators(std::string_view& s) {
    while (!s.empty() && (s.front() == '-' || s.front() == '_' || s.front() == ' ')) s.remove_prefix(1);
}

// The part of ISO 8859 that `s` names after "8859" ("-15", "_1", "1", "-1:1987"), or 0.
int iso8859Part(std::string_view s) {
    skipSeparators(s);
    if (const size_t colon = s.find(':'); colon != std::string_view::npos) s = s.substr(0, colon);
    const long part = wholeNumber(s);
    // There is no part 12.
    return part >= 1 && part <= 16 && part != 12 ? static_cast<int>(part) : 0;
}

}  // namespace

// Returns 0 when the name is unknown or this system lacks the page. Only the first line counts, up
// to a zero byte, without a UTF-8 byte-order mark, surrounding blanks or regard to case, so the
// raw content of a small text file can be passed.
int codePageOfName(std::string_view raw) {
    if (startsWith(raw, "\xEF\xBB\xBF")) raw.remove_prefix(3);
    raw = raw.substr(0, raw.find_first_of("\r\n", 0));
    raw = raw.substr(0, raw.find('\0'));
    std::string upper;
    for (char c : raw) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string_view s = upper;
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    if (s.empty()) return 0;

    // A separate view, so that the later tests still see the full name. "ISO-8859-2" becomes
    // "8859-2", part 2, and so 28592. A name starting with 8859 is decided here and is never taken
    // for a plain number.
    std::string_view iso = s;
    if (startsWith(iso, "ISO")) {
        iso.remove_prefix(3);
        skipSeparators(iso);
    }
    if (startsWith(iso, "8859")) {
        const int part = iso8859Part(iso.substr(4));
        return part ? convertible(28590 + part) : 0;
    }
    if (startsWith(s, "LATIN")) {
        // iconv's LATINn names: the ISO 8859 part of each.
        static constexpr int kParts[] = {0, 1, 2, 3, 4, 9, 10, 13, 14, 15, 16};
        std::string_view n = s.substr(5);
        skipSeparators(n);
        const long k = wholeNumber(n);
        // The Latin number is not the ISO part beyond 4: LATIN9 takes kParts[9] = 15 and gives
        // 28605. Entry 0 only fills the place, as k starts at 1.
        return k >= 1 && k <= 10 ? convertible(28590 + kParts[k]) : 0;
    }

    struct Named {
        std::string_view name;
        int codePage;
    };
    static constexpr Named kNames[] = {
        {"UTF-8", 65001},        {"UTF8", 65001},        {"KOI8-R", 20866},        {"KOI8R", 20866},
        {"KOI8-U", 21866},       {"KOI8U", 21866},       {"SHIFT_JIS", 932},       {"SHIFT-JIS", 932},
        {"SHIFTJIS", 932},       {"SJIS", 932},          {"MS_KANJI", 932},        {"CSSHIFTJIS", 932},
        {"WINDOWS-31J", 932},    {"GBK", 936},           {"GB2312", 936},          {"EUC-CN", 936},
        {"EUCCN", 936},          {"GB18030", 54936},     {"BIG5", 950},            {"BIG-5", 950},
        {"BIG-FIVE", 950},       {"CN-BIG5", 950},       {"EUC-KR", 949},          {"EUCKR", 949},
        {"UHC", 949},            {"JOHAB", 1361},        {"EUC-JP", 20932},        {"EUCJP", 20932},
        {"MACINTOSH", 10000},    {"MAC", 10000},         {"MACROMAN", 10000},      {"MAC-CYRILLIC", 10007},
        {"MACCYRILLIC", 10007},  {"MAC-CENTRALEUROPE", 10029}, {"US-ASCII", 20127}, {"ASCII", 20127},
        {"TIS-620", 874},        {"TIS620", 874},        {"MAZOVIA", 620},
    };
    // Exact names come before the prefixes, because "MS_KANJI" and "WINDOWS-31J" start with a
    // family prefix but have no whole number after it and would end as 0.
    for (const Named& n : kNames)
        if (s == n.name) return convertible(n.codePage);

    // A number, alone or after the prefix of its family.
    for (std::string_view prefix : {"WINDOWS", "ANSI", "OEM", "CP", "IBM", "MS", "DOS", "WIN"}) {
        // The first prefix that matches decides, so "WINDOWS" has to stand before "WIN": otherwise
        // "WINDOWS-1252" would leave "DOWS-1252", which is no number.
        if (startsWith(s, prefix)) {
            std::string_view n = s.substr(prefix.size());
            skipSeparators(n);
            const long number = wholeNumber(n);
            return number > 0 ? convertible(number) : 0;
        }
    }
    return convertible(wholeNumber(s));
}

// Blanks are dropped wherever they stand and case is ignored. A name of neither family below
// returns 0.
int codePageOfDriverName(std::string_view name) {
    name = name.substr(0, name.find('\0'));
    std::string s;
    for (char c : name)
        if (c != ' ') s += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (!startsWith(s, "DB")) return 0;
    // DOS drivers: "DB" + code page + country + version, as DB437US0 or DB863CF1.
    if (s.size() >= 5 && std::isdigit(static_cast<unsigned char>(s[2])) && std::isdigit(static_cast<unsigned char>(s[3])) &&
        std::isdigit(static_cast<unsigned char>(s[4])))
        return convertible(wholeNumber(std::string_view(s).substr(2, 3)));
    // Windows drivers: "DBWIN" + country + version; the country selects the ANSI code page.
    if (startsWith(s, "DBWIN") && s.size() >= 7) {
        struct Country {
            std::string_view code;
            int codePage;
        };
        static constexpr Country kCountries[] = {
            {"US", 1252}, {"WE", 1252}, {"ES", 1252}, {"UK", 1252}, {"DE", 1252}, {"FR", 1252},
            {"IT", 1252}, {"NL", 1252}, {"SV", 1252}, {"FI", 1252}, {"DA", 1252}, {"NO", 1252},
            {"PT", 1252}, {"CF", 1252}, {"CZ", 1250}, {"SK", 1250}, {"PL", 1250}, {"HU", 1250},
            {"SL", 1250}, {"HR", 1250}, {"RO", 1250}, {"RU", 1251}, {"UA", 1251},
            {"BG", 1251}, {"GR", 1253}, {"TR", 1254},
        };
        // The length test above ensures that both letters exist: "DBWINPL0" gives "PL" and so
        // 1250.
        const std::string_view country = std::string_view(s).substr(5, 2);
        // Unlike the DOS numbers, these are returned without asking convertible, so byNumber can
        // still throw for one. An unlisted country falls through to 0.
        for (const Country& c : kCountries)
            if (country == c.code) return c.codePage;
    }
    return 0;
}

}  // namespace dbconv
