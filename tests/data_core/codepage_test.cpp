#include "data/codepage.h"

#include <gtest/gtest.h>

namespace dbconv {
namespace {

TEST(CodePage, Cp1252KeepsEveryByteThroughUtf8) {
    const CodePage& cp = CodePage::byNumber(1252);
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    std::string utf8;
    cp.decode(all, utf8);
    std::string back;
    ASSERT_TRUE(cp.encode(utf8, back));
    EXPECT_EQ(back, all);
    // The five bytes the code page leaves unassigned come out as the C1 controls of that value.
    std::string c1;
    cp.decode("\x81\x8d\x8f\x90\x9d", c1);
    EXPECT_EQ(c1, "\u0081\u008d\u008f\u0090\u009d");
    std::string euro;
    cp.decode("\x80\xe9", euro);
    EXPECT_EQ(euro, "\u20ac\u00e9");
}

TEST(CodePage, EncodeRefusesCharactersWithoutAPlace) {
    std::string out;
    EXPECT_FALSE(CodePage::byNumber(1252).encode("\u0416", out));  // Cyrillic Zhe
    out.clear();
    EXPECT_TRUE(CodePage::byNumber(850).encode("\u00e9", out));
    EXPECT_EQ(out, "\x82");
    out.clear();
    EXPECT_FALSE(CodePage::byNumber(1252).encode("\xff\xfe", out));  // not UTF-8
}

// A character a multi-byte converter would store as a look-alike is refused: it would not
// read back as written.
TEST(CodePage, EncodeRefusesLookAlikes) {
    std::string out;
    EXPECT_FALSE(CodePage::byNumber(932).encode("\u00ac", out));  // ¬ would come back as ￢
    out.clear();
    EXPECT_TRUE(CodePage::byNumber(932).encode("\uffe2", out));
    EXPECT_EQ(out, "\x81\xca");
}

TEST(CodePage, MultiByteCodePagesGoThroughIconv) {
    const CodePage& gbk = CodePage::byNumber(936);
    std::string utf8;
    gbk.decode("\xc9\xe8\xbc\xc6", utf8);  // 设计
    EXPECT_EQ(utf8, "\u8bbe\u8ba1");
    std::string back;
    ASSERT_TRUE(gbk.encode(utf8, back));
    EXPECT_EQ(back, "\xc9\xe8\xbc\xc6");
}

// Bytes a multi-byte code page does not define become U+FFFD, and what follows them is kept.
// CP949's glibc converter steps over an unknown two-byte code before refusing it, at the end of
// the input too (A2 E8 once sent the loop past the end of its buffer).
TEST(CodePage, UndefinedMultiByteSequencesBecomeReplacementCharacters) {
    struct Case {
        int codePage;
        std::string_view bytes;
        std::string_view utf8;
    };
    const Case cases[] = {
        {949, "\xa2\xe8", "\ufffd"},
        {949, "ab\xa2\xe8", "ab\ufffd"},
        {949, "\xa2\xe8x", "\ufffdx"},
        {949, "\xa2\xe8\xa2\xe8", "\ufffd\ufffd"},
        {949, "\xa2\xe8\xb0\xa1", "\ufffd\uac00"},  // then 가
        {949, "\xb0", "\ufffd"},                      // a lead byte cut off
        {932, "a\x82", "a\ufffd"},
        {936, "\x81", "\ufffd"},
        {950, "\xa4\x40\xa1", "\u4e00\ufffd"},
        {65001, "\xc3", "\ufffd"},
    };
    for (const Case& c : cases) {
        std::string out = ">";
        CodePage::byNumber(c.codePage).decode(c.bytes, out);
        EXPECT_EQ(out, ">" + std::string(c.utf8)) << c.codePage << " " << ::testing::PrintToString(std::string(c.bytes));
    }
}

TEST(CodePage, Utf8Helpers) {
    EXPECT_EQ(utf8Length("\u00e9t\u00e9"), 3u);
    EXPECT_EQ(utf8Prefix("\u00e9t\u00e9", 2), "\u00e9t");
    EXPECT_EQ(utf8Prefix("abc", 5), "abc");
}

}  // namespace
}  // namespace dbconv
