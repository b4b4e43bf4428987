// Delimited text files, as the text imports read them and the text exports write them: the
// errors of text-file input and output, and the encoding of the file's bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "data/error.h"
#include "data/field.h"

namespace dbconv {

// The numbers of text-file failures; each has its fixed message (textFileMessage).
inline constexpr int kFileNotFound = 2;        // "File not found"
inline constexpr int kInvalidFilename = 3;     // "Invalid filename"
inline constexpr int kTooManyOpenFiles = 4;    // "Too many open files"
inline constexpr int kFileAccessDenied = 5;    // "File access denied"
inline constexpr int kReadBeyondEnd = 100;     // "Read beyond end of file"
inline constexpr int kDiskFull = 101;          // "Disk full"
inline constexpr int kInvalidNumericInput = 106;  // "Invalid numeric input"

// The message of failure `number`: one of the texts above, any other number "I/O error N".
std::string textFileMessage(int number);

// The failure number of a system call that failed with `posixErrno` (ENOENT: 2, EACCES: 5,
// ENOSPC: 101 ...), or 0 for an errno without a number of its own.
int textFileErrorNumber(int posixErrno);

// The error to raise when a text-file operation on `path` failed with `posixErrno`: the
// message of its number, or "I/O error E" with the errno itself when it has none; the file
// (and the line, when not 0) named in the detail.
DbError textFileError(int posixErrno, std::string_view path, int64_t line = 0);

// The encoding of a text file's bytes unless the command line names another: Windows-1252,
// whose five unassigned bytes (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand for the C1 controls of the
// same value, so that every byte reads and writes back unchanged.
inline constexpr std::string_view kDefaultTextEncoding = "WINDOWS-1252";

// Whether `text` holds only ASCII bytes (below 0x80).
bool isAsciiText(std::string_view text);

class CodePage;
// That code page's table.
const CodePage& textFileCodePage();

// The code page of the program's temporary dBASE tables (Temp.dbf, temp.dbf) for a text file
// whose encoding Windows-1252 does not hold whole (TextEncoding::heldByWindows1252): UTF-8,
// declared by a .cpg.
inline constexpr int kWideTempCodePage = 65001;

// Makes the character fields of such a table hold their widths in UTF-8: four bytes a
// character, a memo beyond the longest character field; `inMemo` tells which became memos
// (whose text then keeps trailing blanks a character field drops). Widths a character field
// cannot have are left for the table's creation to refuse.
void widenForUtf8(std::vector<FieldDef>& fields, std::vector<bool>& inMemo);

// Converts between a text file's bytes and the program's UTF-8. The default goes through the
// program's Windows-1252 table; any other iconv name whose ASCII bytes are ASCII (UTF-8,
// ISO-8859-15, CP850 ...) through iconv. LF, CR and Ctrl-Z keep their bytes in every encoding
// accepted, so that lines are found in the bytes before they are converted.
class TextEncoding {
public:
    // Throws DbError for a name the system cannot convert, or one whose ASCII is not ASCII
    // (UTF-16, UTF-32, EBCDIC ...).
    explicit TextEncoding(std::string_view name = kDefaultTextEncoding);
    ~TextEncoding();
    TextEncoding(const TextEncoding&) = delete;
    TextEncoding& operator=(const TextEncoding&) = delete;

    // The name as given (upper-cased).
    const std::string& name() const { return m_name; }

    // Whether every line of ASCII bytes reads as those very characters, so that it needs no
    // decoding. Not so for an encoding that shifts its state by ASCII bytes (ISO-2022-JP and
    // its kind, where "ESC $ B" starts double-byte text written in ASCII bytes).
    bool readsAsciiAsIs() const;

    // The signature a file in this encoding may start with, which is no text of the file: the
    // byte order mark EF BB BF of UTF-8; empty for the others.
    std::string_view byteOrderMark() const;

    // Whether every character this encoding holds is one the program's Windows-1252 holds too
    // (Windows-1252 itself, ASCII): a dBASE table in Windows-1252 then carries any text of the
    // file. Not so for UTF-8, the other single-byte pages or the multi-byte ones.
    bool heldByWindows1252() const;

    // Appends the UTF-8 form of `bytes` to `out`. False when `bytes` is not valid in this
    // encoding (never for Windows-1252), `out` then holding what came before.
    bool decode(std::string_view bytes, std::string& out) const;

    // Appends the file form of UTF-8 `text` to `out`. False when a character has no place in
    // this encoding, `out` then holding what came before.
    bool encode(std::string_view text, std::string& out) const;

private:
    struct Impl;
    std::string m_name;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace dbconv
