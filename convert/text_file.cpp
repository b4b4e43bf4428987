/*
 * Turns the errno of a failed text-file operation into a DbError, and converts text between a
 * file's encoding and UTF-8. The TextEncoding constructor settles on one of three modes (a
 * built-in Windows-1252 table, UTF-8 that is checked and copied, or a pair of iconv descriptors),
 * and decode and encode switch on it. For iconv the constructor also runs trial conversions, since
 * a name alone does not tell how ASCII bytes behave. decode and encode are const yet change the
 * state inside the shared descriptors, so two threads must not use one object at the same time.
 */
#include "convert/text_file.h"

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstring>
#include <iconv.h>

#include "data/codepage.h"
#include "data/table_store.h"

namespace dbconv {

std::string textFileMessage(int number) {
    switch (number) {
        case kFileNotFound: return "File not found";
        case kInvalidFilename: return "Invalid filename";
        case kTooManyOpenFiles: return "Too many open files";
        case kFileAccessDenied: return "File access denied";
        case kReadBeyondEnd: return "Read beyond end of file";
        case kDiskFull: return "Disk full";
        case kInvalidNumericInput: return "Invalid numeric input";
        default: return "I/O error " + std::to_string(number);
    }
}

int textFileErrorNumber(int posixErrno) {
    switch (posixErrno) {
        case ENOENT: return kFileNotFound;
        case ENAMETOOLONG:
        case ENOTDIR:
        case EILSEQ: return kInvalidFilename;
        case EMFILE:
        case ENFILE: return kTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case ETXTBSY: return kFileAccessDenied;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return kDiskFull;
        // 0 is a marker, not a failure number: textFileError tests for it and then prints the
        // errno itself.
        default: return 0;
    }
}

DbError textFileError(int posixErrno, std::string_view path, int64_t line) {
    std::string detail = "File: " + std::string(path);
    // A line of 0 or less means that no line applies, and the detail then leaves it out.
    if (line > 0) detail += "\nLine: " + std::to_string(line);
    if (posixErrno != 0) {
        detail += "\n";
        detail += std::strerror(posixErrno);
    }
    const int number = textFileErrorNumber(posixErrno);
    // An errno without a number of its own is named as it is ("I/O error 5" for EIO).
    return DbError(number ? textFileMessage(number) : "I/O error " + std::to_string(posixErrno), {.detail = detail});
}

bool isAsciiText(std::string_view text) {
    size_t k = 0;
    // Tests eight bytes at a time: the mask keeps the top bit of each, so byte order does not
    // matter, and memcpy allows any alignment. With 19 bytes this loop covers 0 to 15 and the next
    // one the last three.
    for (; k + 8 <= text.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, text.data() + k, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; k < text.size(); ++k)
        if (static_cast<unsigned char>(text[k]) >= 0x80) return false;
    return true;
}

const CodePage& textFileCodePage() { return CodePage::byNumber(1252); }

namespace {

std::string upper(std::string_view s) {
    std::string out(s);
    // toupper is undefined for negative values, which a plain char of 0x80 or above can be, hence
    // the cast.
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool isWindows1252(const std::string& name) {
    return name == "WINDOWS-1252" || name == "CP1252" || name == "WINDOWS1252" || name == "MS-ANSI";
}

bool isUtf8(const std::string& name) { return name == "UTF-8" || name == "UTF8"; }

// iconv_open reports failure as -1, not null, so the same value also marks a descriptor that was
// never opened.
const iconv_t kNoIconv = reinterpret_cast<iconv_t>(-1);

// Runs `cd` over all of `in`; false on an invalid or cut sequence.
bool convert(iconv_t cd, std::string_view in, std::string& out) {
    // The descriptor is reused from call to call, and an earlier text may have stopped in a
    // shifted state; this puts it back to the initial one.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.data());
    size_t left = in.size();
    char buffer[4096];
    while (left > 0) {
        char* dst = buffer;
        size_t room = sizeof buffer;
        const size_t r = iconv(cd, &src, &left, &dst, &room);
        out.append(buffer, static_cast<size_t>(dst - buffer));
        // E2BIG only means that the 4096-byte buffer is full: src and left have advanced, so the
        // next turn goes on from there. Other errors end the conversion, with the text before the
        // bad sequence already in out.
        if (r == static_cast<size_t>(-1) && errno != E2BIG) return false;
    }
    // Flush a stateful encoding's shift back to its initial state.
    char* dst = buffer;
    size_t room = sizeof buffer;
    if (iconv(cd, nullptr, nullptr, &dst, &room) == static_cast<size_t>(-1)) return false;
    out.append(buffer, static_cast<size_t>(dst - buffer));
    return true;
}

}  // namespace

// page is set only in Cp1252 mode and the descriptors only in Iconv mode; asciiAsIs can turn false
// only in Iconv mode.
struct TextEncoding::Impl {
    enum Mode { Cp1252, Utf8, Iconv } mode = Cp1252;
    const CodePage* page = nullptr;
    iconv_t toUtf8 = kNoIconv;
    iconv_t fromUtf8 = kNoIconv;
    bool asciiAsIs = true;
    // Also runs when the TextEncoding constructor throws, as m_impl is complete by then, so a
    // descriptor that did open is closed when its partner failed.
    ~Impl() {
        if (toUtf8 != kNoIconv) iconv_close(toUtf8);
        if (fromUtf8 != kNoIconv) iconv_close(fromUtf8);
    }
};

TextEncoding::TextEncoding(std::string_view name) : m_name(upper(name)), m_impl(std::make_unique<Impl>()) {
    if (m_name.empty()) m_name = std::string(kDefaultTextEncoding);
    if (isWindows1252(m_name)) {
        m_impl->mode = Impl::Cp1252;
        m_impl->page = &textFileCodePage();
        return;
    }
    if (isUtf8(m_name)) {
        m_impl->mode = Impl::Utf8;
        return;
    }
    m_impl->mode = Impl::Iconv;
    // iconv_open takes the target encoding first and the source second.
    m_impl->toUtf8 = iconv_open("UTF-8", m_name.c_str());
    m_impl->fromUtf8 = iconv_open(m_name.c_str(), "UTF-8");
    if (m_impl->toUtf8 == kNoIconv || m_impl->fromUtf8 == kNoIconv)
        throw DbError("Encoding " + m_name + " is not supported by this system");
    // Lines are cut at LF in the file's bytes and values at the separator once converted; an
    // encoding whose line ends and ASCII are other bytes (UTF-16, EBCDIC ...) cannot be read so.
    std::string ascii;
    for (int c = 1; c < 128; ++c) ascii += static_cast<char>(c);
    std::string there, back;
    if (!convert(m_impl->fromUtf8, ascii, there) || there != ascii || !convert(m_impl->toUtf8, ascii, back) ||
        back != ascii)
        throw DbError("Encoding " + m_name + " cannot be used for a text file: its ASCII characters are other bytes");
    // A shift of state is made of two or three ASCII bytes ("ESC $ B", "~{"): every pair, and
    // every pair followed by a letter, must read as itself.
    std::string pair(3, 'A'), read;
    // pair[2] stays 'A', so length 2 tries the pair alone and length 3 the pair with a letter
    // after it. The first mismatch ends both loops; it does not refuse the encoding but makes
    // readsAsciiAsIs and heldByWindows1252 answer false.
    for (int a = 1; a < 128 && m_impl->asciiAsIs; ++a) {
        for (int b = 1; b < 128; ++b) {
            pair[0] = static_cast<char>(a);
            pair[1] = static_cast<char>(b);
            for (size_t len : {size_t(2), size_t(3)}) {
                read.clear();
                const std::string_view in(pair.data(), len);
                if (!convert(m_impl->toUtf8, in, read) || read != in) m_impl->asciiAsIs = false;
            }
            if (!m_impl->asciiAsIs) break;
        }
    }
}

bool TextEncoding::readsAsciiAsIs() const { return m_impl->asciiAsIs; }

std::string_view TextEncoding::byteOrderMark() const {
    return m_impl->mode == Impl::Utf8 ? std::string_view("\xEF\xBB\xBF") : std::string_view();
}

void widenForUtf8(std::vector<FieldDef>& fields, std::vector<bool>& inMemo) {
    const int longest = storeOf(StoreKind::Dbase).limits().maxStringSize;
    inMemo.assign(fields.size(), false);
    for (size_t k = 0; k < fields.size(); ++k) {
        FieldDef& f = fields[k];
        if (f.type != ftString || f.size < 1 || f.size > longest) continue;
        // A UTF-8 character takes at most four bytes. With a limit of 254, a width of 63 grows to
        // 252 and stays a character field, while 64 would need 256 and becomes a memo.
        if (f.size * 4 <= longest) {
            f.size *= 4;
        } else {
            f.type = ftMemo;
            f.size = 0;
            inMemo[k] = true;
        }
    }
}

bool TextEncoding::heldByWindows1252() const {
    if (m_impl->mode == Impl::Cp1252) return true;
    if (m_impl->mode == Impl::Utf8 || !m_impl->asciiAsIs) return false;
    // ASCII is ASCII in every encoding accepted; each other byte must be invalid alone or stand
    // for a character of Windows-1252.
    const CodePage& page = textFileCodePage();
    std::string text, bytes;
    bool someInvalid = false;
    for (int b = 0x80; b < 0x100; ++b) {
        // decode appends, so the text of the previous byte must go first.
        text.clear();
        if (!decode(std::string(1, static_cast<char>(b)), text)) {
            someInvalid = true;
            continue;
        }
        // One character without a place settles the answer: CP850 passes up to 0xAF and fails at
        // 0xB0, a shading block.
        if (!page.encode(text, bytes)) return false;
    }
    if (!someInvalid) return true;
    // A byte that is invalid alone may begin a character of several bytes (GBK, EUC-JP ...).
    std::string pair(2, '\0');
    for (int a = 0x80; a < 0x100; ++a) {
        // The second byte starts at 0 because the trail byte of a multi-byte character may lie in
        // the ASCII range, as in GBK. In plain ASCII no such pair decodes, so the loops run out
        // and the answer is true.
        for (int b = 0; b < 0x100; ++b) {
            pair[0] = static_cast<char>(a);
            pair[1] = static_cast<char>(b);
            text.clear();
            if (decode(pair, text)) return false;
        }
    }
    return true;
}

TextEncoding::~TextEncoding() = default;

bool TextEncoding::decode(std::string_view bytes, std::string& out) const {
    switch (m_impl->mode) {
        case Impl::Cp1252:
            m_impl->page->decode(bytes, out);
            return true;
        case Impl::Utf8: {
            for (size_t pos = 0; pos < bytes.size();) {
                const size_t start = pos;
                // nextUtf8 moves pos past one character; the bytes between start and pos are then
                // copied unchanged, so this mode validates without converting.
                if (nextUtf8(bytes, pos) == 0xFFFFFFFF) return false;
                out.append(bytes.substr(start, pos - start));
            }
            return true;
        }
        case Impl::Iconv: return convert(m_impl->toUtf8, bytes, out);
    }
    return false;
}

bool TextEncoding::encode(std::string_view text, std::string& out) const {
    switch (m_impl->mode) {
        case Impl::Cp1252: return m_impl->page->encode(text, out);
        case Impl::Utf8: {
            for (size_t pos = 0; pos < text.size();) {
                const size_t start = pos;
                if (nextUtf8(text, pos) == 0xFFFFFFFF) return false;
                out.append(text.substr(start, pos - start));
            }
            return true;
        }
        case Impl::Iconv: {
            // Some converters store a character as a look-alike (CP932 writes "¬" as the bytes
            // of "￢"): what is written must read back as the text given, or it is refused.
            const size_t start = out.size();
            std::string back;
            // out may already hold the caller's earlier text, so only the part from start is read
            // back and compared. The order of the tests matters: the reading back needs the bytes
            // just written.
            if (!convert(m_impl->fromUtf8, text, out) ||
                !convert(m_impl->toUtf8, std::string_view(out).substr(start), back) || back != text) {
                // Drops everything this call added, including characters that did convert, and
                // keeps what the caller had; the UTF-8 branch instead leaves the characters before
                // the invalid one in out.
                out.resize(start);
                return false;
            }
            return true;
        }
    }
    return false;
}

}  // namespace dbconv
