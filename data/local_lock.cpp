#include "data/local_lock.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include "data/error.h"

namespace dbconv {

// The lock is a unix socket bound to a name in the abstract namespace, not a lock on a file:
// - it leaves nothing behind: the name vanishes when the socket is closed, also when the
//   process is killed, so a crashed copy never blocks the next one and no stale lock file
//   needs cleaning;
// - it does not depend on the table's file, which a copy replaces (a new file renamed over the
//   old one, or created where there was none): an flock or OFD lock on the old file would be
//   left on the unlinked inode, and a lock file beside the table would itself be a stray file;
// - binding is atomic and fails with EADDRINUSE while another socket holds the name.
// It excludes copies on this machine (one network namespace), which is where two copies into
// one local file meet; a table on a shared network directory written from two machines is
// not covered (nor was it by any local lock).

namespace {

uint64_t fnv1a(const std::string& s, uint64_t h) {
    for (unsigned char c : s) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

class SocketLock : public TableLock {
public:
    ~SocketLock() override {
        for (int fd : fds) ::close(fd);
    }
    std::vector<int> fds;
};

// Binds one more socket of `lock` to the abstract name of `name`.
void bindName(SocketLock& lock, const std::string& name, const std::string& path) {
    // sun_path holds 107 bytes after the leading NUL of an abstract name: a longer path goes by
    // two 64-bit hashes of itself.
    std::string key = "dbconv-table:" + name;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (key.size() > sizeof addr.sun_path - 1) {
        char hex[40];
        std::snprintf(hex, sizeof hex, "%016llx%016llx",
                      static_cast<unsigned long long>(fnv1a(name, 14695981039346656037ull)),
                      static_cast<unsigned long long>(fnv1a(name, 0x84222325cbf29ce4ull)));
        key = std::string("dbconv-table#") + hex;
    }
    std::memcpy(addr.sun_path + 1, key.data(), key.size());
    const auto length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + key.size());

    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw DbError(std::string("Cannot lock the table: ") + std::strerror(errno), {.table = path});
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), length) != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EADDRINUSE) throw DbError("Table is being written by another copy", {.table = path});
        throw DbError(std::string("Cannot lock the table: ") + std::strerror(err), {.table = path});
    }
    lock.fds.push_back(fd);
}

}  // namespace

std::string localLockName(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path p = fs::absolute(path, ec);
    if (ec) p = path;
    // The directory's real path and the file's name: the table may not exist yet.
    const fs::path dir = fs::weakly_canonical(p.parent_path(), ec);
    return (ec ? p.lexically_normal() : dir / p.filename()).string();
}

std::unique_ptr<TableLock> lockLocalTable(const std::string& path) {
    auto lock = std::make_unique<SocketLock>();
    const std::string name = localLockName(path);
    bindName(*lock, name, path);
    // A table reached through a symbolic link is locked under the file it points to as well,
    // so that a copy that names the file itself is excluded too; the link's own name stays
    // locked, since the copy may replace the link by a table of its own.
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::canonical(name, ec);
    if (!ec && target.string() != name) bindName(*lock, target.string(), path);
    return lock;
}

}  // namespace dbconv
