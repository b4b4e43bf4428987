// File helpers of the dBASE store: companion files found whatever the case of their
// extension, stdio handles that close themselves, sizes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace dbconv::dbase {

std::string errnoText();

// The companion of `dbfPath` with extension `ext` (lower case, no dot), whatever the case of
// its extension; the same case as the table's extension is preferred. Empty when none.
std::string findCompanion(const std::string& dbfPath, std::string_view ext);

// Every companion of the table (any case of the extension), for the extensions given.
std::vector<std::string> allCompanions(const std::string& dbfPath, std::initializer_list<std::string_view> exts);

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

int64_t fileSize(std::FILE* f);

// Opens an existing regular file ("rb" or "r+b"), never waiting on a FIFO or device: anything
// but a regular file is refused by name. Throws DbError naming `path`; `what` says what the
// file is to the user ("table", "memo file" ...).
// Creates the new file `path` for writing, with O_CREAT | O_EXCL | O_NOFOLLOW, and gives it
// `mode` (0: the default, 0666 less the umask). DbError naming `path`.
FilePtr createNew(const std::string& path, unsigned mode);

FilePtr openRegular(const std::string& path, bool write, const std::string& what);

}  // namespace dbconv::dbase
