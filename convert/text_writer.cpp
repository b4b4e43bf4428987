#include "convert/text_writer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "convert/text_file.h"

namespace dbconv {

TextFileWriter::~TextFileWriter() { release(); }

namespace {

DbError refusal(int number, const std::string& path, const char* why) {
    return DbError(textFileMessage(number), {.detail = "File: " + path + "\n" + why});
}

// A new file of a unique name beside `path`, in the directory of the path itself (that of a
// link, not of what it points to). -1 with errno set when the directory takes none.
int createBeside(const std::string& path, mode_t mode, std::string& name) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t r = 0;
        if (::getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull + attempt;
        // A short name, so that a file named as long as the file system allows still has one.
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".dbconv-%012llx", static_cast<unsigned long long>(r & 0xFFFFFFFFFFFFull));
        name = dir + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            if (mode && ::fchmod(fd, mode) != 0) {
                const int err = errno;
                ::close(fd);
                ::unlink(name.c_str());
                errno = err;
                return -1;
            }
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

void TextFileWriter::release() {
    if (m_fd >= 0) ::close(m_fd);
    if (m_oldFd >= 0) ::close(m_oldFd);
    m_fd = m_oldFd = -1;
    if (!m_staged.empty()) ::unlink(m_staged.c_str());
    m_staged.clear();
}

void TextFileWriter::open(const std::string& path, const std::vector<std::string>& spared) {
    if (m_fd >= 0) close();
    m_path = path;
    m_buffer.clear();
    m_buffer.reserve(kBlock + (1 << 16));
    m_written = 0;
    m_unsynced = 0;
    m_committed = false;
    m_inPlace = false;
    // What is there now, opened without creating or emptying it, and without waiting on a
    // named pipe that no one reads: a pipe without a reader fails here instead of hanging.
    const int old = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (old < 0 && errno != ENOENT) throw textFileError(errno, path);
    struct Guard {
        int fd;
        ~Guard() {
            if (fd >= 0) ::close(fd);
        }
    } guard{old};
    auto blocking = [&](int fd) {
        const int flags = ::fcntl(fd, F_GETFL);
        if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) throw textFileError(errno, path);
    };
    struct stat st {};
    if (old >= 0) {
        if (::fstat(old, &st) != 0) throw textFileError(errno, path);
        if (!S_ISREG(st.st_mode)) {
            // A pipe or a device is written as it is: it has no old content to keep.
            blocking(old);
            m_fd = old;
            guard.fd = -1;
            m_committed = true;
            return;
        }
        // Writing over a file of the table being read, reached through a link, would destroy it.
        for (const std::string& other : spared) {
            struct stat os {};
            if (::stat(other.c_str(), &os) == 0 && os.st_dev == st.st_dev && os.st_ino == st.st_ino)
                throw refusal(kFileAccessDenied, path, "The file is one of the table being exported");
        }
        // Two exports into one file: the second fails before it changes anything. A file system
        // without such locks (some network shares) is written all the same.
        if (::flock(old, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
            throw refusal(kFileAccessDenied, path, "The file is being written by another export");
    }
    std::string staged;
    const int fd = createBeside(path, old >= 0 ? (st.st_mode & 07777) : 0, staged);
    if (fd < 0) {
        const int err = errno;
        // A missing directory of the path.
        if (err == ENOENT || err == ENOTDIR) throw refusal(kInvalidFilename, path, "No such directory");
        // A directory that takes no new file, around a file that may be written: the file
        // itself, emptied only once the first line is ready.
        if (old >= 0 && (err == EACCES || err == EPERM)) {
            blocking(old);
            m_fd = old;
            guard.fd = -1;
            m_inPlace = true;
            return;
        }
        throw textFileError(err, path);
    }
    // The new file is locked from the start, and the old one stays locked until this writer
    // closes: a second export fails whichever of the two it finds at the path.
    ::flock(fd, LOCK_EX | LOCK_NB);
    m_fd = fd;
    m_staged = staged;
    m_oldFd = old;
    guard.fd = -1;
}

void TextFileWriter::commit() {
    if (m_committed || m_fd < 0) return;
    if (m_inPlace) {
        if (::ftruncate(m_fd, 0) != 0) throw textFileError(errno, m_path);
    } else if (std::rename(m_staged.c_str(), m_path.c_str()) != 0) {
        throw textFileError(errno, m_path);
    }
    m_staged.clear();
    m_committed = true;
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
        TextFileWriter& w;
        ~Release() { w.release(); }
    } release{*this};
    // An export of no record: the empty file replaces the old one now.
    commit();
    flush();
    // The file is on disk when the export reports its count.
    if (::fsync(m_fd) != 0 && errno != EINVAL && errno != EROFS) throw textFileError(errno, m_path);
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) throw textFileError(errno, m_path);
}

void TextFileWriter::closeAfterFailure() {
    if (m_fd < 0) return;
    if (!m_committed) {
        release();
        return;
    }
    try {
        close();
    } catch (...) {
    }
}

}  // namespace dbconv
