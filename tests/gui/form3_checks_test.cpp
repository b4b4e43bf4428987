// The checks of Form3's Ok, without a window: each refusal in its order, the replacement
// question, and what the file system must hold for each conversion.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "dialogs/form3_checks.h"
#include "form3_cases.h"

using namespace dbconv;
using guitest::Form3ChecksTest;
using guitest::kCases;
using guitest::Case;

namespace {

TEST_F(Form3ChecksTest, EachCheckInItsOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const Form3Verdict v =
            checkForm3(c.kind, {expand(c.sourceBase), c.sourceTable, expand(c.destBase), c.destTable});
        EXPECT_EQ(v.outcome, c.outcome);
        EXPECT_EQ(v.message, c.outcome == Form3Verdict::Accept ? std::string() : std::string(c.message));
    }
}

TEST_F(Form3ChecksTest, ChecksTouchNothingOnDisk) {
    const auto before = std::distance(std::filesystem::recursive_directory_iterator(dst.path()), {});
    checkForm3(DbfToDb, {src.str(), "clients", dst.str(), "out"});
    checkForm3(MysqlToDbf, {"odbc_mysql", "t", dst.str(), "new"});
    EXPECT_EQ(std::distance(std::filesystem::recursive_directory_iterator(dst.path()), {}), before);
    EXPECT_FALSE(std::filesystem::exists(dst.file("new.dbf")));
}

// "~" typed for a directory is the home directory, in the checks as in the copy itself.
TEST_F(Form3ChecksTest, TildeIsTheHomeDirectory) {
    const char* saved = std::getenv("HOME");
    const std::string home = saved ? saved : "";
    ::setenv("HOME", src.str().c_str(), 1);
    const Form3Verdict source = checkForm3(DbfToDb, {"~", "clients", dst.str(), "new"});
    const Form3Verdict dest = checkForm3(DbToDbf, {"~/", "clients", "~/old.data", "clients"});
    const Form3Verdict missing = checkForm3(DbfToDb, {"~/nothere", "clients", dst.str(), "new"});
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(source.outcome, Form3Verdict::Accept) << source.message;
    EXPECT_EQ(dest.outcome, Form3Verdict::Ask) << dest.message;  // old.data/clients.dbf exists
    EXPECT_EQ(missing.message, kMsgNoSourceBase);
}

}  // namespace
