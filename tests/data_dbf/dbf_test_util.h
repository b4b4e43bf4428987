// Helpers shared by the dBASE store's tests: a private directory per test and raw file access.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "data/value.h"

namespace dbconv::testing {

// Gives a test its own directory for the lifetime of the object: the constructor makes it empty,
// the destructor deletes it with all it holds. The path depends only on the test and the process,
// so keep one per test and don't copy it; a second would empty or delete the first one's files.
class TempDir {
public:
    TempDir() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // Outside a running test there is no test info, and the name falls back to "dbf".
        std::string name = info ? std::string(info->test_suite_name()) + "_" + info->name() : "dbf";
        // Parameterized test names contain slashes, which would nest directories: "Suite/0_Reads"
        // becomes "Suite_0_Reads".
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        // The process id keeps test binaries running in parallel apart.
        m_path = std::filesystem::temp_directory_path() / ("dbconv_dbf_" + name + "_" + std::to_string(::getpid()));
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TempDir() {
        // The error_code overload reports a failed removal without throwing, which in a destructor
        // would end the program.
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    std::string path() const { return m_path.string(); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

// A file that can't be opened reads as an empty string.
inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline Value textValue(std::string s) {
    Value v;
    v.setText(s);
    return v;
}
inline Value intValue(int64_t i) {
    Value v;
    v.setInt(i);
    return v;
}
inline Value decimalValue(std::string s) {
    Value v;
    v.setDecimal(s);
    return v;
}
inline Value floatValue(double f) {
    Value v;
    v.setFloat(f);
    return v;
}
inline Value boolValue(bool b) {
    Value v;
    v.setBool(b);
    return v;
}
// The casts let ints pass the braces, which reject narrowing; they wrap without a check, so month
// 300 becomes 44.
inline Value dateValue(int y, int m, int d) {
    Value v;
    v.setDate({static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)});
    return v;
}
inline Value timeValue(int h, int m, int s, uint32_t us) {
    Value v;
    v.setTime({static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(s), us});
    return v;
}
inline Value dateTimeValue(int y, int mo, int d, int h, int mi, int s, uint32_t us) {
    Value v;
    v.setDateTime({static_cast<int16_t>(y), static_cast<uint8_t>(mo), static_cast<uint8_t>(d)},
                  {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), us});
    return v;
}
inline Value bytesValue(std::string s) {
    Value v;
    v.setBytes(s);
    return v;
}
inline Value nullValue() { return Value{}; }

}  // namespace dbconv::testing
