// The delimited line format as it is read: `SplitLine` cuts one line into its values at a
// one-character separator, and TextLineReader gives a text file's lines one at a time.
//
// The format: one record per line, values between separators, no header, no quoting, nothing
// trimmed. A run of separators counts as one and separators at either end of a line are
// ignored, so a value is never empty. A line ends at LF, with or without a CR before it; a CR
// anywhere else is dropped; Ctrl-Z (26) ends the file; a line end after the last line makes no
// extra line, and an empty line is a record with no values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dbconv {

// A line gives at most this many values.
inline constexpr int kLineFieldSlots = 20;

// The slots one split line fills: value k of the line (from 1) is line_fields[k - 1].
using LineFields = std::array<std::string, kLineFieldSlots>;

// Cuts `line` at `separator` (one character, UTF-8, compared exactly) and stores its values in
// order in the slots, from the first. `count` receives the number of values the line holds;
// slots above it keep what an earlier line left in them. Never fails and never stores past the
// last slot: for a line of more than kLineFieldSlots values, `count` is their true number and
// only the first kLineFieldSlots are stored, so the caller can refuse the line by its count.
void SplitLine(std::string_view line, std::string_view separator, LineFields& line_fields, int& count);

// Reads a text file line by line, with one line in memory at a time (lines may be of any
// length). Every failure throws the text-file error of its errno, naming the file.
class TextLineReader {
public:
    TextLineReader() = default;
    ~TextLineReader();
    TextLineReader(const TextLineReader&) = delete;
    TextLineReader& operator=(const TextLineReader&) = delete;

    // Opens an existing file for reading.
    void open(const std::string& path);
    bool isOpen() const { return m_fd >= 0; }
    // True when no line remains: the end of the file, or a Ctrl-Z.
    bool atEnd();
    // The next line, without its line end and without CRs, in the file's own bytes. False,
    // with `line` empty, when no line remains.
    bool readLine(std::string& line);
    // The number of lines read so far.
    int64_t lineNumber() const { return m_line; }
    const std::string& path() const { return m_path; }
    void close();

private:
    // Reads more of the file into the buffer; false at the end of the file.
    bool fill();

    std::string m_path;
    int m_fd = -1;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_len = 0;
    bool m_end = false;  // end of file or Ctrl-Z reached in the bytes read
    int64_t m_line = 0;
};

}  // namespace dbconv
