// Helpers of the Paradox store's tests: a temporary directory per test, whole-table reads,
// and the rendering of values in the form of the oracle dumps.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "data/codepage.h"
#include "data/error.h"
#include "data/paradox/store.h"
#include "data/value.h"

namespace dbconv::testing {

namespace fs = std::filesystem;

// Fixture and helpers for checking a store against files on disk. Each test gets its own empty
// directory before its body runs; `path` and `ref` name the same file in it, once for raw byte
// access and once for the store. `readAll` drains a reader into a `Table`, whose records can then
// be compared with those built by the one-line `Value` makers.
class TempDirTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "_" + info->name();
        // Parameterized tests have slashes in their names, so "Px/Suite_Reads/0" becomes
        // "Px_Suite_Reads_0"; left in, they would nest directories.
        for (char& c : name)
            if (c == '/') c = '_';
        // The process id keeps apart test processes that run the same test at once.
        dir = fs::temp_directory_path() / ("dbconv_px_" + name + "_" + std::to_string(::getpid()));
        // A killed run skips TearDown, and a later process may get the same id.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& file) const { return (dir / file).string(); }
    TableRef ref(const std::string& file) const { return TableRef{dir.string(), file}; }

    fs::path dir;
};

struct Table {
    std::vector<FieldDef> fields;
    std::vector<Record> records;
};

// One `Record` is refilled by each `next` and copied into the table; an exception from the reader
// passes to the caller, and the records read so far are lost.
inline Table readAll(const TableRef& ref, const EngineOptions& options = {}) {
    auto reader = paradoxStore().openRead(ref, options);
    Table t;
    t.fields = reader->fields();
    Record r;
    while (reader->next(r)) t.records.push_back(r);
    return t;
}

// Gives an empty string for a file that cannot be opened, just as for an empty one.
inline std::string fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

inline uint32_t crc32(const std::string& data) {
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char c : data) {
        crc ^= c;
        // `0u - (crc & 1)` is all ones when the low bit is set and zero otherwise, so the
        // polynomial is applied without a branch.
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

inline Value text(std::string s) { Value v; v.setText(s); return v; }
inline Value integer(int64_t i) { Value v; v.setInt(i); return v; }
inline Value real(double f) { Value v; v.setFloat(f); return v; }
inline Value decimal(std::string s) { Value v; v.setDecimal(s); return v; }
inline Value boolean(bool b) { Value v; v.setBool(b); return v; }
inline Value bytes(std::string s) { Value v; v.setBytes(s); return v; }
// The casts narrow without a check: a month of 257 would become 1.
inline Value date(int y, int m, int d) { Value v; v.setDate(Date{int16_t(y), uint8_t(m), uint8_t(d)}); return v; }
inline Value timeOfDay(int h, int m, int s, uint32_t us = 0) {
    Value v; v.setTime(TimeOfDay{uint8_t(h), uint8_t(m), uint8_t(s), us}); return v;
}
inline Value dateTime(int y, int mo, int d, int h, int mi, int s, uint32_t us = 0) {
    Value v;
    v.setDateTime(Date{int16_t(y), uint8_t(mo), uint8_t(d)}, TimeOfDay{uint8_t(h), uint8_t(mi), uint8_t(s), us});
    return v;
}
inline Value null() { return Value{}; }

}  // namespace dbconv::testing
