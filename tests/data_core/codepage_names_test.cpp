// Code pages named by text: .cpg files, command-line options, dBASE level-7 driver names.
#include <gtest/gtest.h>

#include <string>

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {
namespace {

TEST(CodePageNames, EveryFormAGisToolWritesNamesItsCodePage) {
    struct Case {
        std::string_view name;
        int codePage;
    };
    const Case cases[] = {
        {"1252", 1252},          {"866", 866},                {"65001", 65001},         {"  1251 \r\n", 1251},
        {"CP1252", 1252},        {"cp850", 850},              {"ANSI 1251", 1251},      {"OEM 866", 866},
        {"windows-1250", 1250},  {"Windows 1252", 1252},      {"IBM437", 437},          {"CP20866", 20866},
        {"88591", 28591},        {"8859_1", 28591},           {"8859-5", 28595},        {"885915", 28605},
        {"ISO-8859-15", 28605},  {"ISO88591", 28591},         {"iso_8859-2", 28592},    {"ISO 8859-7", 28597},
        {"ISO-8859-1:1987", 28591}, {"LATIN1", 28591},        {"latin9", 28605},        {"KOI8-R", 20866},
        {"koi8-u", 21866},       {"UTF-8", 65001},            {"utf8\n", 65001},        {"\xef\xbb\xbfUTF-8", 65001},
        {"SHIFT_JIS", 932},      {"Shift-JIS", 932},          {"GBK", 936},             {"GB2312", 936},
        {"GB18030", 54936},      {"BIG5", 950},               {"EUC-KR", 949},          {"EUC-JP", 20932},
        {"MACINTOSH", 10000},    {"MAZOVIA", 620},            {"UTF-8\nsecond line", 65001},
        // Not a code page we know or can convert: the caller reports the file.
        {"", 0},                 {"   ", 0},                   {"UNKNOWN", 0},           {"12345", 0},
        {"CP", 0},               {"8859", 0},                 {"ISO-8859-12", 0},       {"ISO-8859-17", 0},
        {"885900", 0},           {"encoding: UTF-8", 0},      {"UTF-8 BOM", 0},         {"CP1047", 0},
        {"IBM037", 0},           {"KOI8-RX", 0},              {"1252a", 0},             {"999999", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
        EXPECT_EQ(codePageOfName(c.name), c.codePage);
    }
}

// The numbers the names give are code pages that convert as their names say.
TEST(CodePageNames, NamedCodePagesConvert) {
    struct Case {
        int codePage;
        std::string_view bytes;
        std::string_view utf8;
    };
    const Case cases[] = {
        {20866, "\xc1\xc2\xd7", "абв"},        {21866, "\xa4", "є"},     {28591, "\x80\xe9", "\u0080é"},
        {28592, "\xb1\xe8", "ąč"},             {28595, "\xd0", "а"},     {28605, "\xa4", "€"},
        {620, "\x86\x92", "ął"},               {20932, "\xa4\xa2", "あ"}, {54936, "\x81\x30\x81\x30", "\u0080"},
        {10000, "\x8e", "é"},                  {1361, "\x88\x61", "가"},
        {1258, "\xc3\xe0", "Ăà"},  // the converter holds a letter back for a combining mark
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const CodePage& cp = CodePage::byNumber(c.codePage);
        std::string out;
        cp.decode(c.bytes, out);
        EXPECT_EQ(out, c.utf8);
        std::string back;
        EXPECT_TRUE(cp.encode(out, back));
        EXPECT_EQ(back, c.bytes);
    }
    // A code page whose letters are not ASCII bytes is refused, not read through ASCII.
    EXPECT_THROW(CodePage::byNumber(1047), DbError);
}

TEST(CodePageNames, LevelSevenDriverNames) {
    struct Case {
        std::string_view name;
        int codePage;
    };
    const Case cases[] = {
        {"DB437US0", 437},  {"DB437DE0", 437},  {"DB850DE0", 850},  {"DB850CF0", 850},  {"DB852CZ0", 852},
        {"DB852PL0", 852},  {"DB865NO0", 865},  {"DB865DA0", 865},  {"DB860PT0", 860},  {"DB863CF1", 863},
        {"DB866RU0", 866},  {"DB857TR0", 857},  {"DB861IS0", 861},  {"DBWINUS0", 1252}, {"DBWINWE0", 1252},
        {"DBWINES0", 1252}, {"DBWINCZ0", 1250}, {"DBWINRU0", 1251}, {"dbwinus0", 1252},
        {std::string_view("DB866RU0\0\0\0\0\0\0\0\0", 16), 866},
        // Names that name no code page we know: undeclared.
        {"", 0},            {"DBHEBREW", 0},    {"DB999XX0", 0},    {"DBWINXX0", 0},    {"DBWIN", 0},
        {"ANSII850", 0},    {"DB", 0},          {"XB437US0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.name)));
        EXPECT_EQ(codePageOfDriverName(c.name), c.codePage);
    }
}

}  // namespace
}  // namespace dbconv
