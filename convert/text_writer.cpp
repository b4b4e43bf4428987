#include "convert/text_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "convert/text_file.h"

namespace dbconv {

TextFileWriter::~TextFileWriter() {
    if (m_fd >= 0) ::close(m_fd);
}

void TextFileWriter::open(const std::string& path) {
    if (m_fd >= 0) close();
    m_path = path;
    m_buffer.clear();
    m_buffer.reserve(kBlock + (1 << 16));
    m_written = 0;
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) throw textFileError(errno, path);
}

void TextFileWriter::flush() {
    size_t done = 0;
    while (done < m_buffer.size()) {
        const ssize_t n = ::write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            // The buffer ends at a line end: what reached the file of it is cut off again, so
            // that the file ends with the last whole line written before.
            if (done > 0 && ::ftruncate(m_fd, static_cast<off_t>(m_written)) == 0) ::lseek(m_fd, 0, SEEK_END);
            m_buffer.clear();
            throw textFileError(err, m_path);
        }
        done += static_cast<size_t>(n);
    }
    m_written += done;
    m_buffer.clear();
}

void TextFileWriter::close() {
    if (m_fd < 0) return;
    struct Release {
        int& fd;
        ~Release() {
            if (fd >= 0) ::close(fd);
            fd = -1;
        }
    } release{m_fd};
    flush();
    // The file is on disk when the export reports its count.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) throw textFileError(errno, m_path);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) throw textFileError(errno, m_path);
}

}  // namespace dbconv
