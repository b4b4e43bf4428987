#include "convert/text_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "convert/text_file.h"

namespace dbconv {

TextFileWriter::~TextFileWriter() {
    if (m_fd >= 0) ::close(m_fd);
}

namespace {

DbError refusal(int number, const std::string& path, const char* why) {
    return DbError(textFileMessage(number), {.detail = "File: " + path + "\n" + why});
}

}  // namespace

void TextFileWriter::open(const std::string& path, const std::vector<std::string>& spared) {
    if (m_fd >= 0) close();
    m_path = path;
    m_buffer.clear();
    m_buffer.reserve(kBlock + (1 << 16));
    m_written = 0;
    m_unsynced = 0;
    // Not emptied yet, and without waiting on a named pipe that no one reads: a pipe without a
    // reader fails here instead of hanging the run.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        // With O_CREAT a missing file is created: what is missing is a directory of the path.
        if (errno == ENOENT) throw refusal(kInvalidFilename, path, "No such directory");
        throw textFileError(errno, path);
    }
    struct Guard {
        int fd;
        ~Guard() {
            if (fd >= 0) ::close(fd);
        }
    } guard{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw textFileError(errno, path);
    if (S_ISREG(st.st_mode)) {
        // Emptying a file of the table being read, reached through a link, would destroy it.
        for (const std::string& other : spared) {
            struct stat os {};
            if (::stat(other.c_str(), &os) == 0 && os.st_dev == st.st_dev && os.st_ino == st.st_ino)
                throw refusal(kFileAccessDenied, path, "The file is one of the table being exported");
        }
        // Two exports into one file would mix their lines: the second fails before emptying it.
        // A file system without such locks (some network shares) is written all the same.
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            throw refusal(kFileAccessDenied, path, "The file is being written by another export");
        if (::ftruncate(fd, 0) != 0) throw textFileError(errno, path);
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw textFileError(errno, path);
    m_fd = fd;
    guard.fd = -1;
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
#ifdef __linux__
    // Every few megabytes the disk is asked to start writing them, without waiting: the
    // writing goes on while the next lines are made, and the sync of close() has less left to
    // do. (Not a regular file: nothing to ask, and nothing lost.)
    m_unsynced += done;
    if (m_unsynced >= kWritebackStep) {
        ::sync_file_range(m_fd, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_unsynced = 0;
    }
#endif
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
