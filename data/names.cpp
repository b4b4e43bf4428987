/*
 * Turns typed table names into extensions, file names, paths and store kinds by plain text rules.
 * The extension scan is the base: localFileName uses it to decide whether to append a default, and
 * storeKindFor to choose a store. Only resolveFileCase looks at the disk, and only expandHome and
 * fixedTempDirectory read HOME. No state is kept between calls.
 */
#include "data/names.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace dbconv {

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }
}  // namespace

std::string extensionOf(std::string_view name) {
    for (size_t i = name.size(); i-- > 0;) {
        // Scanning from the right, whichever comes first decides: "a.b/c" meets "/" before the dot
        // and has no extension.
        if (isSeparator(name[i])) return {};
        if (name[i] == '.') return std::string(name.substr(i));
    }
    return {};
}

std::string upperExtensionOf(std::string_view name) {
    std::string ext = extensionOf(name);
    for (char& c : ext)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return ext;
}

std::string localFileName(std::string_view tableName, std::string_view defaultExtension) {
    std::string file(tableName);
    // A trailing dot counts as an extension, so "a." stays "a.".
    if (extensionOf(tableName).empty()) file += defaultExtension;
    return file;
}

std::string localTablePath(std::string_view directory, std::string_view fileName) {
    std::string path(directory);
    // An empty directory adds no "/", which would turn a relative name into a path from the root.
    if (!path.empty() && path.back() != '/') path += '/';
    path += fileName;
    return path;
}

std::string resolveFileCase(std::string_view directory, std::string_view fileName) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string exact = localTablePath(directory, fileName);
    // The error_code overloads keep file system errors from throwing; a failed check or scan ends
    // with the typed name.
    if (fs::exists(exact, ec)) return std::string(fileName);
    const size_t slash = fileName.rfind('/');
    const std::string_view prefix = slash == std::string_view::npos ? std::string_view() : fileName.substr(0, slash + 1);
    const std::string_view last = fileName.substr(prefix.size());
    // For "/data" and "sub/customer", the scan reads "/data/sub/" and compares only "customer".
    const std::string dir = prefix.empty() ? std::string(directory) : localTablePath(directory, prefix);
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::string found;
    for (fs::directory_iterator it(dir.empty() ? "." : dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != last.size()) continue;
        bool same = true;
        for (size_t k = 0; k < name.size() && same; ++k) same = lower(name[k]) == lower(last[k]);
        if (!same) continue;
        // Two entries that differ only in case: neither is "the" table; keep the typed name.
        if (!found.empty()) return std::string(fileName);
        found = name;
    }
    if (found.empty()) return std::string(fileName);
    return std::string(prefix) + found;
}

StoreKind storeKindFor(std::string_view database, std::string_view tableName) {
    // Tested before the extension, so "clients.dbf" under the alias is still a MySQL table.
    if (database == kMysqlAlias) return StoreKind::Mysql;
    const std::string ext = upperExtensionOf(tableName);
    if (ext == ".DBF") return StoreKind::Dbase;
    if (ext == ".DB") return StoreKind::Paradox;
    return StoreKind::Unknown;
}

std::string expandHome(std::string_view typed) {
    if (typed.empty() || typed[0] != '~' || (typed.size() > 1 && typed[1] != '/')) return std::string(typed);
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::string(typed);
    std::string out(home);
    if (typed.size() > 1) {
        // With HOME "/home/u/", "~/x" becomes "/home/u/x", without a doubled slash.
        if (!out.empty() && out.back() == '/') out.pop_back();
        out.append(typed.substr(1));
    }
    return out;
}

std::string fixedTempDirectory() {
    const char* home = std::getenv("HOME");
    return localTablePath(home && *home ? home : ".", "sql_db");
}

}  // namespace dbconv
