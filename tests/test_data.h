// The tables and dumps of tests/data/ (their origin in tests/data/SOURCES.md). A test that
// needs one checks it first, so a missing file fails that test with its name instead of
// failing the whole test program.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace dbconv::testing {

inline ::testing::AssertionResult fixtureExists(const std::string& path) {
    if (std::filesystem::is_regular_file(path)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing test fixture " << path << " (see tests/data/SOURCES.md)";
}

}  // namespace dbconv::testing
