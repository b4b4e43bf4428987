// A file handle with positioned I/O, as the Paradox store uses it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace dbconv {
class DbError;
}

namespace dbconv::paradox {

// What is at `path` ("a regular file", "a directory", "a FIFO" ...), following links; null
// when nothing is there.
const char* fileKind(const std::string& path);
const char* kindOf(unsigned mode);  // of a stat mode
// The error for a table name that names something else than a regular file.
DbError notRegular(const std::string& path, const char* kind);

// A file opened for positioned reads and writes; closes itself.
class File {
public:
    File() = default;
    ~File();
    File(File&& o) noexcept : m_fd(o.m_fd), m_path(std::move(o.m_path)) { o.m_fd = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    enum class Mode { Read, ReadWrite, Create };
    // Throws DbError naming the path and the system's reason.
    static File open(const std::string& path, Mode mode);
    // A new file of a unique name ".dbconv-<random>.tmp" beside `target`, created with
    // O_CREAT | O_EXCL | O_NOFOLLOW (never through a link planted in a shared directory) and
    // given the permissions of `target` when it exists (those of a new file otherwise).
    static File createTemporary(const std::string& target);
    // The new file `path`, created with O_CREAT | O_EXCL | O_NOFOLLOW and given `mode` (0: the
    // default, 0666 less the umask).
    static File createNew(const std::string& path, unsigned mode);
    // A file without a name in `directory` (gone when closed, whatever happens to the
    // process). DbError naming the directory.
    static File createUnnamed(const std::string& directory);

    bool isOpen() const { return m_fd >= 0; }
    const std::string& path() const { return m_path; }
    // The name the file goes by once renamed (for messages).
    void setPath(std::string path) { m_path = std::move(path); }
    uint64_t size() const;
    // Reads exactly n bytes at `offset`; DbError when the file is shorter.
    void readAt(uint64_t offset, void* data, size_t n) const;
    // Reads up to n bytes; returns how many were there.
    size_t readSome(uint64_t offset, void* data, size_t n) const;
    void writeAt(uint64_t offset, const void* data, size_t n);
    void truncate(uint64_t size);
    // Makes what was written durable (fsync); DbError on failure.
    void sync();
    void close();
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
    std::string m_path;
};

}  // namespace dbconv::paradox
