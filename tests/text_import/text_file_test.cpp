// Text files' errors and encodings: the messages a failed system call gives, every byte of
// Windows-1252 read and written back unchanged, and the encodings the command line may name.
#include <gtest/gtest.h>

#include <cerrno>

#include "convert/text_file.h"

using namespace dbconv;

namespace {

TEST(TextFileError, MessageOfEachFailure) {
    struct Case {
        int posixErrno;
        const char* message;
    };
    const Case cases[] = {
        {ENOENT, "File not found"},
        {ENAMETOOLONG, "Invalid filename"},
        {EMFILE, "Too many open files"},
        {EACCES, "File access denied"},
        {EISDIR, "File access denied"},
        {ENOSPC, "Disk full"},
        {EDQUOT, "Disk full"},
        // An errno of no number of its own is named by itself, even where its value is that
        // of another message (EIO is 5, the number of "File access denied").
        {EIO, "I/O error 5"},
        {EXDEV, "I/O error 18"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const DbError e = textFileError(c.posixErrno, "/tmp/x.txt", 7);
        EXPECT_EQ(e.message(), c.message);
        const std::string shown = e.what();
        EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
        EXPECT_NE(shown.find("/tmp/x.txt"), std::string::npos) << shown;
        EXPECT_NE(shown.find("Line: 7"), std::string::npos) << shown;
    }
    EXPECT_EQ(textFileMessage(kReadBeyondEnd), "Read beyond end of file");
    EXPECT_EQ(textFileMessage(kInvalidNumericInput), "Invalid numeric input");
    EXPECT_EQ(textFileMessage(32), "I/O error 32");
}

TEST(TextEncoding, EveryWindows1252ByteComesBackUnchanged) {
    const TextEncoding enc;
    EXPECT_EQ(enc.name(), "WINDOWS-1252");
    std::string bytes;
    for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
    std::string text;
    ASSERT_TRUE(enc.decode(bytes, text));
    std::string back;
    ASSERT_TRUE(enc.encode(text, back));
    EXPECT_EQ(back, bytes);

    struct Case {
        const char* bytes;
        const char* utf8;
    };
    const Case cases[] = {
        {"\x80", "\u20AC"},            // euro sign
        {"\xE9t\xE9", "\u00E9t\u00E9"},  // été
        {"\x81", "\u0081"},            // the five unassigned bytes are C1 controls
        {"\x8D\x8F\x90\x9D", "\u008D\u008F\u0090\u009D"},
        {"\x9C", "\u0153"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.utf8);
        std::string out;
        ASSERT_TRUE(enc.decode(c.bytes, out));
        EXPECT_EQ(out, c.utf8);
    }
    // A character Windows-1252 has no place for is refused, never replaced.
    std::string out = "kept";
    EXPECT_FALSE(enc.encode("a\u4E2D", out));
    EXPECT_EQ(out.substr(0, 4), "kept");
    EXPECT_FALSE(enc.encode("\u0080", out)) << "U+0080 is not a byte of Windows-1252 (0x80 is the euro sign)";
}

TEST(TextEncoding, OtherEncodingsByName) {
    {
        const TextEncoding utf8("utf-8");
        std::string out;
        EXPECT_TRUE(utf8.decode("\xC3\xA9\xE4\xB8\xAD", out));
        EXPECT_EQ(out, "\u00E9\u4E2D");
        out.clear();
        EXPECT_FALSE(utf8.decode("a\xE9z", out)) << "a Windows-1252 byte is no UTF-8";
    }
    {
        const TextEncoding latin9("ISO-8859-15");
        std::string out;
        EXPECT_TRUE(latin9.decode("\xA4", out));
        EXPECT_EQ(out, "\u20AC");
        std::string back;
        EXPECT_TRUE(latin9.encode("\u20AC;x", back));
        EXPECT_EQ(back, "\xA4;x");
        EXPECT_FALSE(latin9.encode("\u4E2D", back));
    }
    {
        const TextEncoding cp1252Alias("cp1252");
        std::string out;
        EXPECT_TRUE(cp1252Alias.decode("\x80", out));
        EXPECT_EQ(out, "\u20AC");
    }
    {
        // Its ASCII bytes shift to double-byte text: a line of them is not ASCII text.
        const TextEncoding jis("ISO-2022-JP");
        EXPECT_FALSE(jis.readsAsciiAsIs());
        std::string out;
        EXPECT_TRUE(jis.decode("\x1b$BF|K\\\x1b(B;x", out));
        EXPECT_EQ(out, "\u65E5\u672C;x");
        EXPECT_TRUE(TextEncoding("ISO-8859-15").readsAsciiAsIs());
        EXPECT_TRUE(TextEncoding("UTF-8").readsAsciiAsIs());
    }
    {
        // The converter would write "¬" as the bytes of the full-width "￢": refused instead.
        const TextEncoding sjis("CP932");
        std::string out = "kept";
        EXPECT_FALSE(sjis.encode("a\u00AC", out));
        EXPECT_EQ(out, "kept");
        EXPECT_TRUE(sjis.encode("\u65E5\u672C", out));
        EXPECT_EQ(out, "kept\x93\xFA\x96\x7B");
    }
    EXPECT_THROW(TextEncoding("NO-SUCH-ENCODING"), DbError);
    // Lines are found in the bytes: an encoding whose LF is not the byte 10 is refused.
    EXPECT_THROW(TextEncoding("UTF-16LE"), DbError);
}

// Which file encodings a Windows-1252 table carries whole: the temporary tables of the MySQL
// imports and exports are Windows-1252 only for those.
TEST(TextEncoding, HeldByWindows1252OnlyWhenEachCharacterIs) {
    const struct {
        const char* name;
        bool held;
    } cases[] = {
        {"WINDOWS-1252", true}, {"cp1252", true}, {"ASCII", true},
        // Latin-1's C1 controls 0x80-0x9F are not Windows-1252's characters there.
        {"ISO-8859-1", false}, {"ISO-8859-15", false}, {"CP850", false}, {"WINDOWS-1251", false},
        // Bytes invalid alone that begin characters of two bytes or more.
        {"UTF-8", false}, {"GBK", false}, {"EUC-JP", false}, {"CP932", false},
        // ASCII bytes that shift to other characters.
        {"ISO-2022-JP", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TextEncoding(c.name).heldByWindows1252(), c.held) << c.name;
}

}  // namespace
