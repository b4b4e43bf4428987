#include "data/dbase/files.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>

namespace dbconv::dbase {

namespace fs = std::filesystem;

std::string errnoText() { return std::strerror(errno); }

std::string findCompanion(const std::string& dbfPath, std::string_view ext) {
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    std::string found;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        if (name.stem().string() != stem) continue;
        std::string e = name.extension().string();
        if (e.size() != ext.size() + 1) continue;
        bool same = true;
        for (size_t k = 0; k < ext.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(e[k + 1])) != ext[k]) same = false;
        if (!same) continue;
        if (!entry.is_regular_file(ec)) continue;
        // Prefer the variant whose case follows the table's (.dbf -> .dbt, .DBF -> .DBT).
        const std::string tableExt = p.extension().string();
        const bool upperTable = tableExt.size() > 1 && std::isupper(static_cast<unsigned char>(tableExt[1]));
        const bool upperThis = std::isupper(static_cast<unsigned char>(e[1]));
        if (found.empty() || upperThis == upperTable) found = entry.path().string();
    }
    return found;
}

// Every companion of the table (any case of the extension), for the extensions given.
std::vector<std::string> allCompanions(const std::string& dbfPath, std::initializer_list<std::string_view> exts) {
    std::vector<std::string> out;
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        if (name.stem().string() != stem) continue;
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

}  // namespace dbconv::dbase
