#include "data/names.h"

#include <cstdlib>

namespace dbconv {

namespace {
bool isSeparator(char c) { return c == '\\' || c == '/' || c == ':'; }
}  // namespace

std::string extensionOf(std::string_view name) {
    for (size_t i = name.size(); i-- > 0;) {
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
    if (extensionOf(tableName).empty()) file += defaultExtension;
    return file;
}

std::string localTablePath(std::string_view directory, std::string_view fileName) {
    std::string path(directory);
    if (!path.empty() && path.back() != '/') path += '/';
    path += fileName;
    return path;
}

StoreKind storeKindFor(std::string_view database, std::string_view tableName) {
    if (database == kMysqlAlias) return StoreKind::Mysql;
    const std::string ext = upperExtensionOf(tableName);
    if (ext == ".DBF") return StoreKind::Dbase;
    if (ext == ".DB") return StoreKind::Paradox;
    return StoreKind::Unknown;
}

std::string fixedTempDirectory() {
    const char* home = std::getenv("HOME");
    return localTablePath(home && *home ? home : ".", "sql_db");
}

}  // namespace dbconv
