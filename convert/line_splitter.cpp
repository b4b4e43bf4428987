#include "convert/line_splitter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/text_file.h"

namespace dbconv {

void SplitLine(std::string_view line, std::string_view separator, LineFields& line_fields, int& count) {
    count = 0;
    const size_t n = line.size();
    if (separator.empty()) {
        // No separator: the whole line is one value (the dialogs never give an empty one).
        if (n > 0) line_fields[count++].assign(line);
        return;
    }
    size_t pos = 0;
    if (separator.size() == 1) {
        // The usual case, a one-byte separator: each value found with memchr.
        const char sep = separator[0];
        const char* data = line.data();
        // Each round skips a run of separators, then takes one value. With ';' the line ";;a;;b;"
        // gives "a" and "b", count 2; the last run reaches n and stores nothing.
        while (pos < n) {
            while (pos < n && data[pos] == sep) ++pos;
            if (pos >= n) break;
            const void* hit = std::memchr(data + pos, sep, n - pos);
            const size_t end = hit ? static_cast<size_t>(static_cast<const char*>(hit) - data) : n;
            // Past the last slot a value is only counted: a line of 23 values stores 20 and
            // reports 23.
            if (count < kLineFieldSlots) line_fields[count].assign(data + pos, end - pos);
            ++count;
            pos = end;
        }
        return;
    }
    while (pos < n) {
        while (pos < n && line.compare(pos, separator.size(), separator) == 0) pos += separator.size();
        if (pos >= n) break;
        size_t end = line.find(separator, pos);
        if (end == std::string_view::npos) end = n;
        if (count < kLineFieldSlots) line_fields[count].assign(line.substr(pos, end - pos));
        ++count;
        pos = end;
    }
}

namespace {
constexpr size_t kReadBlock = 1 << 16;
constexpr char kCtrlZ = 26;
}  // namespace

TextLineReader::~TextLineReader() {
    if (m_fd >= 0) ::close(m_fd);
}

void TextLineReader::open(const std::string& path) {
    close();
    m_path = path;
    // Without waiting on a named pipe that no one writes: anything but a regular file (a pipe,
    // a device, a socket) is refused at once, before a line is read.
    m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (m_fd < 0) throw textFileError(errno, path);
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        const int err = errno;
        close();
        throw textFileError(err, path);
    }
    if (!S_ISREG(st.st_mode)) {
        close();
        throw DbError(textFileMessage(kFileAccessDenied),
                      {.detail = "File: " + path + "\nNot a regular file (a pipe, a device or a socket)"});
    }
    ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_buffer.resize(kReadBlock);
    m_pos = m_len = 0;
    m_end = false;
    m_line = 0;
}

void TextLineReader::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    m_pos = m_len = 0;
    // A closed reader counts as finished, so atEnd() answers true without a descriptor to read
    // from.
    m_end = true;
}

bool TextLineReader::fill() {
    if (m_end || m_fd < 0) return false;
    for (;;) {
        const ssize_t got = ::read(m_fd, m_buffer.data(), m_buffer.size());
        if (got < 0) {
            // A signal interrupted the read before any byte arrived, so it is repeated.
            if (errno == EINTR) continue;
            throw textFileError(errno, m_path, m_line + 1);
        }
        m_pos = 0;
        m_len = static_cast<size_t>(got);
        if (got == 0) m_end = true;
        return got > 0;
    }
}

bool TextLineReader::atEnd() {
    if (m_pos == m_len && !fill()) return true;
    return m_buffer[m_pos] == kCtrlZ;
}

bool TextLineReader::readLine(std::string& line) {
    line.clear();
    if (atEnd()) return false;
    ++m_line;
    for (;;) {
        // The file may end without a line end; what was gathered so far still counts as a line.
        if (m_pos == m_len && !fill()) break;
        const char* begin = m_buffer.data() + m_pos;
        const size_t avail = m_len - m_pos;
        const void* lf = std::memchr(begin, '\n', avail);
        const size_t upTo = lf ? static_cast<size_t>(static_cast<const char*>(lf) - begin) : avail;
        // Searched only up to the LF, so a Ctrl-Z on a later line does not cut this one short.
        const void* eof = std::memchr(begin, kCtrlZ, upTo);
        if (eof) {
            // Nothing after a Ctrl-Z is read: the line ends there, and so does the file.
            line.append(begin, static_cast<size_t>(static_cast<const char*>(eof) - begin));
            m_pos += static_cast<size_t>(static_cast<const char*>(eof) - begin);
            // From here fill() refuses to read, even if the file holds more bytes.
            m_end = true;
            m_len = m_pos + 1;  // keeps atEnd() on the Ctrl-Z
            break;
        }
        line.append(begin, upTo);
        if (lf) {
            m_pos += upTo + 1;
            break;
        }
        m_pos = m_len;
    }
    // A CR before the LF belongs to the line end; any other CR is dropped as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (std::memchr(line.data(), '\r', line.size()))
        line.erase(std::remove(line.begin(), line.end(), '\r'), line.end());
    return true;
}

}  // namespace dbconv
