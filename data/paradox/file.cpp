/*
 * Wraps a POSIX descriptor in an owner that reads and writes at explicit offsets, so no call
 * depends on a shared file position. The factory functions open or create the file and hand the
 * descriptor over by move; the destructor closes it. Failures of system calls become a DbError
 * whose detail comes from errno, which is why the error is built before any cleanup. A file meant
 * to replace another is created beside it, so that a rename can stay within one file system.
 */
#include "data/paradox/file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/error.h"

namespace dbconv::paradox {

File::~File() { close(); }

// The descriptor held before is closed first, and the source is left at -1 so that its destructor
// does not close the one just taken. Without the self check, assigning a file to itself would
// close it.
File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.m_fd;
        m_path = std::move(o.m_path);
        o.m_fd = -1;
    }
    return *this;
}

// Reads errno, so it must be called directly after the failing call, before anything that may
// overwrite it.
static DbError ioError(const std::string& what, const std::string& path) {
    return DbError(what, {.table = path, .detail = std::strerror(errno)});
}

const char* fileKind(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return nullptr;
    return kindOf(st.st_mode);
}

const char* kindOf(unsigned mode) {
    // The mask strips the permission bits: mode 0100644 leaves 0100000, a regular file.
    switch (mode & S_IFMT) {
        case S_IFREG: return "a regular file";
        case S_IFDIR: return "a directory";
        case S_IFIFO: return "a FIFO";
        case S_IFSOCK: return "a socket";
        case S_IFCHR: return "a character device";
        case S_IFBLK: return "a block device";
        default: return "not a regular file";
    }
}

DbError notRegular(const std::string& path, const char* kind) {
    return DbError(std::string("Not a table file: the name is that of ") + kind, {.table = path});
}

File File::open(const std::string& path, Mode mode) {
    // Non-blocking, so that a FIFO in place of a table cannot hang the open; anything but a
    // regular file is then refused by what it is.
    int flags = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    File f;
    f.m_fd = ::open(path.c_str(), flags, 0666);
    if (f.m_fd < 0) {
        // Opening a directory for writing fails with this code; a read-only open succeeds and is
        // refused by the type check further down.
        if (errno == EISDIR) throw notRegular(path, "a directory");
        throw ioError(mode == Mode::Create ? "Cannot create file" : "Cannot open file", path);
    }
    f.m_path = path;
    struct stat st;
    // Asks about the open descriptor rather than the path, so the answer concerns the very file
    // that was opened even if the name changes meanwhile. When this throws, `f` closes the
    // descriptor.
    if (::fstat(f.m_fd, &st) != 0) throw ioError("Cannot open file", path);
    if (!S_ISREG(st.st_mode)) throw notRegular(path, kindOf(st.st_mode));
    ::fcntl(f.m_fd, F_SETFL, ::fcntl(f.m_fd, F_GETFL) & ~O_NONBLOCK);
    return f;
}

File File::createTemporary(const std::string& target) {
    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode);
    for (int attempt = 0; attempt < 100; ++attempt) {
        uint64_t r = 0;
        // When the system gives no full random number, the process id and the attempt number take
        // its place, so each retry still tries another name.
        if (::getrandom(&r, sizeof r, 0) != sizeof r) r = uint64_t(::getpid()) * 0x9E3779B97F4A7C15ull + attempt;
        static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
        // A short name, so that a table named as long as the file system allows still has one.
        const size_t slash = target.rfind('/');
        std::string name = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".dbconv-";
        // Eight base-36 digits, least significant first: r = 37 gives 11000000.
        for (int k = 0; k < 8; ++k, r /= 36) name += digits[r % 36];
        name += ".tmp";
        File f;
        f.m_fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Messages name the file the user knows, not the temporary one.
        if (f.m_fd < 0) {
            // A name already taken costs one attempt of the 100; any other failure ends the loop
            // at once.
            if (errno == EEXIST) continue;
            throw ioError("Cannot create file", target);
        }
        f.m_path = name;
        // The mode passed to open is cut by the umask, so the old file's permissions are set
        // explicitly.
        if (replacing && ::fchmod(f.m_fd, old.st_mode & 07777) != 0) {
            // The error is captured before closing and unlinking, which could change errno.
            const DbError e = ioError("Cannot create file", target);
            f.close();
            ::unlink(name.c_str());
            throw e;
        }
        return f;
    }
    // Every attempt met an existing name, and ioError takes its reason from errno.
    errno = EEXIST;
    throw ioError("Cannot create file", target);
}

File File::createNew(const std::string& path, unsigned mode) {
    File f;
    f.m_fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (f.m_fd < 0) throw ioError("Cannot create file", path);
    f.m_path = path;
    if (mode && ::fchmod(f.m_fd, mode) != 0) {
        const DbError e = ioError("Cannot create file", path);
        f.close();
        ::unlink(path.c_str());
        throw e;
    }
    return f;
}

File File::createUnnamed(const std::string& directory) {
    const std::string dir = directory.empty() ? std::string(".") : directory;
    File f;
    f.m_fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (f.m_fd >= 0) {
        f.m_path = dir + "/(temporary)";
        return f;
    }
    // These codes can mean that the kernel or file system lacks O_TMPFILE; others, such as a
    // denied permission, are reported rather than retried by name.
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) throw ioError("Cannot create a temporary file", dir);
    // A file system without unnamed files: a unique name, removed at once.
    f = createTemporary(dir + "/.dbconv-keys");
    ::unlink(f.m_path.c_str());
    return f;
}

// Asked of the system on each call, so it follows writes and truncation.
uint64_t File::size() const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) throw ioError("Cannot read file", m_path);
    return static_cast<uint64_t>(st.st_size);
}

size_t File::readSome(uint64_t offset, void* data, size_t n) const {
    size_t done = 0;
    while (done < n) {
        // pread may return fewer bytes than asked, so the loop continues from `done`; an
        // interrupted call is simply repeated.
        const ssize_t r = ::pread(m_fd, static_cast<char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ioError("Read error", m_path);
        }
        // Zero means end of file, which is no error here: the caller gets the short count.
        if (r == 0) break;
        done += size_t(r);
    }
    return done;
}

void File::readAt(uint64_t offset, void* data, size_t n) const {
    if (readSome(offset, data, n) != n)
        throw DbError("Read beyond end of file", {.table = m_path});
}

// Loops over partial writes as readSome does over reads. Writing past the end extends the file,
// and a gap left before `offset` reads as zeros.
void File::writeAt(uint64_t offset, const void* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pwrite(m_fd, static_cast<const char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ioError("Write error", m_path);
        }
        done += size_t(r);
    }
}

// A size above the present one extends the file with zeros.
void File::truncate(uint64_t size) {
    if (::ftruncate(m_fd, off_t(size)) != 0) throw ioError("Write error", m_path);
}

void File::sync() {
    if (::fsync(m_fd) != 0) throw ioError("Write error", m_path);
}

// May be called repeatedly: -1 marks a file that owns nothing, as after a move.
void File::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

}  // namespace dbconv::paradox
