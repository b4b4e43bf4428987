/*
 * Finds the files that sit beside a table, and opens or creates files as stdio handles that close
 * themselves. The two searches walk the table's directory and compare names byte by byte without
 * regard to case; one keeps the best match, the other collects them all. Both openers go through a
 * raw descriptor first, because the flags and checks they need have no stdio equivalent, and hand
 * it to a FilePtr only once it has passed. Failures to open or create surface as DbError, while a
 * search that finds nothing returns an empty result.
 */
#include "data/dbase/files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/error.h"

namespace dbconv::dbase {

namespace fs = std::filesystem;

std::string errnoText() { return std::strerror(errno); }

namespace {

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (std::tolower(static_cast<unsigned char>(a[k])) != std::tolower(static_cast<unsigned char>(b[k]))) return false;
    return true;
}

}  // namespace

std::string findCompanion(const std::string& dbfPath, std::string_view ext) {
    // Tables copied from DOS media often mix cases (agencias.dbf beside AGENCIAS.DBT): the name
    // is matched without regard to case, the exact name and the table's case preferred.
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    const std::string tableExt = p.extension().string();
    const bool upperTable = tableExt.size() > 1 && std::isupper(static_cast<unsigned char>(tableExt[1]));
    std::error_code ec;
    std::string found;
    // Below the lowest real score, so a match that scores 0 is still taken.
    int foundScore = -1;
    // With `ec` given, a directory that cannot be opened yields an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        const std::string s = name.stem().string();
        const std::string e = name.extension().string();
        // The size test must come before substr(1), which throws on a name without an extension.
        if (!sameLetters(s, stem) || e.size() != ext.size() + 1 || !sameLetters(std::string_view(e).substr(1), ext)) continue;
        if (!entry.is_regular_file(ec)) continue;
        // An exact stem outweighs the extension's case. For agencias.dbf, AGENCIAS.DBT scores 0,
        // AGENCIAS.dbt 1, agencias.DBT 2 and agencias.dbt 3; on a tie the first one met stays.
        const int score = (s == stem ? 2 : 0) + ((std::isupper(static_cast<unsigned char>(e[1])) != 0) == upperTable ? 1 : 0);
        if (score > foundScore) {
            found = entry.path().string();
            foundScore = score;
        }
    }
    return found;
}

// The entry's extension is lowered but `exts` is not, so these must be given in lower case.
std::vector<std::string> allCompanions(const std::string& dbfPath, std::initializer_list<std::string_view> exts) {
    std::vector<std::string> out;
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        if (!sameLetters(name.stem().string(), stem)) continue;
        std::string e = name.extension().string();
        for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::string_view x : exts)
            if (e.size() == x.size() + 1 && e.substr(1) == x) out.push_back(entry.path().string());
    }
    return out;
}

int64_t fileSize(std::FILE* f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return -1;
    return st.st_size;
}

FilePtr createNew(const std::string& path, unsigned mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) throw DbError("Cannot create a file beside the table: " + errnoText(), {.table = path});
    // The umask cuts the mode given to open() but not fchmod: under umask 022 the file starts as
    // 0644, and a `mode` of 0664 is still met in full.
    if (mode && ::fchmod(fd, mode) != 0) {
        // Saved first, since close() may overwrite errno.
        const std::string why = errnoText();
        ::close(fd);
        throw DbError("Cannot create a file beside the table: " + why, {.table = path});
    }
    FilePtr f(::fdopen(fd, "wb"));
    if (!f) {
        const std::string why = errnoText();
        ::close(fd);
        throw DbError("Cannot create a file beside the table: " + why, {.table = path});
    }
    return f;
}

FilePtr openRegular(const std::string& path, bool write, const std::string& what) {
    // Without O_NONBLOCK, opening a FIFO for reading would wait for a writer; the flag is cleared
    // again once the file is known to be regular.
    const int fd = ::open(path.c_str(), (write ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT) throw DbError(what == "table" ? "Table does not exist" : "The " + what + " does not exist", {.table = path});
        if (err == EISDIR) throw DbError("The " + what + " is a directory, not a file", {.table = path});
        throw DbError("Cannot open the " + what + ": " + std::strerror(err), {.table = path, .detail = std::strerror(err)});
    }
    struct stat st {};
    // Tests the open descriptor, not the path, so the file checked is the file used. A directory
    // opens without error when read-only, so EISDIR above does not catch that case.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const bool dir = S_ISDIR(st.st_mode);
        ::close(fd);
        throw DbError(dir ? "The " + what + " is a directory, not a file"
                          : "The " + what + " is not a regular file (a pipe, device or socket)",
                      {.table = path});
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    FilePtr f(::fdopen(fd, write ? "r+b" : "rb"));
    if (!f) {
        ::close(fd);
        throw DbError("Cannot open the " + what + ": " + errnoText(), {.table = path});
    }
    return f;
}

}  // namespace dbconv::dbase
