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

TEST(CodePage, MultiByteCodePagesGoThroughIconv) {
    const CodePage& gbk = CodePage::byNumber(936);
    std::string utf8;
    gbk.decode("\xc9\xe8\xbc\xc6", utf8);  // 设计
    EXPECT_EQ(utf8, "\u8bbe\u8ba1");
    std::string back;
    ASSERT_TRUE(gbk.encode(utf8, back));
    EXPECT_EQ(back, "\xc9\xe8\xbc\xc6");
}

TEST(CodePage, Utf8Helpers) {
    EXPECT_EQ(utf8Length("\u00e9t\u00e9"), 3u);
    EXPECT_EQ(utf8Prefix("\u00e9t\u00e9", 2), "\u00e9t");
    EXPECT_EQ(utf8Prefix("abc", 5), "abc");
}

}  // namespace
}  // namespace dbconv
