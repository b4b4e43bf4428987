#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "data/error.h"

namespace dbconv {
namespace {

// what() is read as a C string (the command line's report, the window's message box): a value
// quoted in the message that holds a NUL once hid what followed it, the table, field and
// record among them.
TEST(DbErrorText, AQuotedNulHidesNothingThatFollows) {
    const DbError e(std::string("Character not in the table's code page: ab\0cd", 45), {.table = "t.db", .field = "F", .record = 7});
    const std::string shown = e.what();  // up to the first NUL, as every reader of it sees it
    EXPECT_EQ(shown, "Character not in the table's code page: ab\\x00cd\nTable: t.db\nField: F\nRecord: 7");
    EXPECT_EQ(e.message().size(), 45u) << "the message itself keeps its bytes";
}

}  // namespace
}  // namespace dbconv
