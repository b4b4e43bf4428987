#include "data/paradox/file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "data/error.h"

namespace dbconv::paradox {

File::~File() { close(); }

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        close();
        m_fd = o.m_fd;
        m_path = std::move(o.m_path);
        o.m_fd = -1;
    }
    return *this;
}

static DbError ioError(const std::string& what, const std::string& path) {
    return DbError(what, {.table = path, .detail = std::strerror(errno)});
}

File File::open(const std::string& path, Mode mode) {
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::Create: flags |= O_RDWR | O_CREAT | O_TRUNC; break;
    }
    File f;
    f.m_fd = ::open(path.c_str(), flags, 0666);
    if (f.m_fd < 0) throw ioError(mode == Mode::Create ? "Cannot create file" : "Cannot open file", path);
    struct stat st;
    if (::fstat(f.m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        throw ioError("Cannot open file", path);
    }
    f.m_path = path;
    return f;
}

uint64_t File::size() const {
    struct stat st;
    if (::fstat(m_fd, &st) != 0) throw ioError("Cannot read file", m_path);
    return static_cast<uint64_t>(st.st_size);
}

size_t File::readSome(uint64_t offset, void* data, size_t n) const {
    size_t done = 0;
    while (done < n) {
        const ssize_t r = ::pread(m_fd, static_cast<char*>(data) + done, n - done, off_t(offset + done));
        if (r < 0) {
            if (errno == EINTR) continue;
            throw ioError("Read error", m_path);
        }
        if (r == 0) break;
        done += size_t(r);
    }
    return done;
}

void File::readAt(uint64_t offset, void* data, size_t n) const {
    if (readSome(offset, data, n) != n)
        throw DbError("Read beyond end of file", {.table = m_path});
}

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

void File::truncate(uint64_t size) {
    if (::ftruncate(m_fd, off_t(size)) != 0) throw ioError("Write error", m_path);
}

void File::sync() {
    if (::fsync(m_fd) != 0) throw ioError("Write error", m_path);
}

void File::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

MappedFile::MappedFile(const File& file) : m_size(size_t(file.size())) {
    if (m_size == 0) return;
    void* p = ::mmap(nullptr, m_size, PROT_READ, MAP_SHARED, file.fd(), 0);
    if (p == MAP_FAILED) throw ioError("Cannot read file", file.path());
    m_data = static_cast<const uint8_t*>(p);
}

MappedFile::~MappedFile() {
    if (m_data) ::munmap(const_cast<uint8_t*>(m_data), m_size);
}

}  // namespace dbconv::paradox
