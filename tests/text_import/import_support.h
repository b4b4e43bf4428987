// What the import tests share: a fresh directory, a text file written byte for byte, one
// import run as the window runs it (the grid's defaults unless fields are given), and the
// tables read back by readers that share no code with ours: python3-dbfread for dBASE, pxlib
// for Paradox, the mariadb client for MySQL.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>
#include <unistd.h>

#include "convert/text_import.h"
#include "data/engine.h"
#include "tests/tools/cli_runner.h"

namespace textin {

using namespace dbconv;
namespace fs = std::filesystem;

using dbconv::testing::commandOutput;

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline std::string readBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class TempDir {
public:
    TempDir() {
        static int counter = 0;
        m_path = fs::temp_directory_path() /
                 ("dbconv-textin-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        fs::remove_all(m_path);
        fs::create_directories(m_path);
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(m_path, ec);
    }
    std::string str() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

// A table as an independent reader gives it: the fields as "NAME:width" and one row of texts
// per record (an empty text for a blank or null value).
struct ReadBack {
    std::vector<std::string> fields;
    std::vector<std::vector<std::string>> rows;
    std::string error;  // what the reader said when it failed
};

// The grid's defaults for `widths`: Champ1, Champ2 ... with the first line's widths (row 1
// even without any value, width 1), as the field-definition dialog shows them.
inline std::vector<TextFieldEntry> defaultFields(const std::vector<int>& widths) {
    std::vector<TextFieldEntry> out;
    for (size_t k = 0; k < std::max<size_t>(widths.size(), 1); ++k)
        out.push_back({"Champ" + std::to_string(k + 1), std::to_string(k < widths.size() ? widths[k] : 1)});
    return out;
}

// The window's objects.
struct Objects {
    TQuery Query1;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects engine{Query1, tables};
};

}  // namespace textin
