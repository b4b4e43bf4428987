// What the dialogs' checks ask of the file system: whether a directory exists, and whether a
// file does (any entry that is not a directory).
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

namespace dbconv {

inline bool isDirectory(const std::string& path) {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
}

inline bool isFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status);
}

}  // namespace dbconv
