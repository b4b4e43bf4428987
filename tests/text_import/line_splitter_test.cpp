// The delimited line format as read: SplitLine's cases, and the lines the reader finds in a
// file's bytes (line ends, lone CRs, Ctrl-Z, a final line end, a very long line).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

#include "convert/line_splitter.h"
#include "data/error.h"

using namespace dbconv;

namespace {

// Gives the values SplitLine stored as a plain vector for comparison. The slots hold no more than
// kLineFieldSlots texts while the count can run higher, so the copy is clamped and the unclamped
// count goes out through countOut.
std::vector<std::string> split(std::string_view line, std::string_view sep, int* countOut = nullptr) {
    LineFields fields;
    int count = -1;
    SplitLine(line, sep, fields, count);
    if (countOut) *countOut = count;
    return {fields.begin(), fields.begin() + std::min(count, kLineFieldSlots)};
}

using Values = std::vector<std::string>;

TEST(SplitLine, Cases) {
    struct Case {
        const char* what;
        std::string line;
        const char* sep;
        Values values;
    };
    // The two non-ASCII rows work on UTF-8 bytes. "éé" is C3 A9 C3 A9 and the separator "©" is C2
    // A9: they share the byte A9, but the whole sequence C2 A9 never occurs, so the line stays one
    // value. Matching any single byte of the separator would cut it.
    const Case cases[] = {
        {"three values", "a;b;c", ";", {"a", "b", "c"}},
        {"separators at the ends and doubled count as one", ";a;;b;", ";", {"a", "b"}},
        {"an empty line", "", ";", {}},
        {"separators only", ";;;", ";", {}},
        {"spaces are kept", " a ; b ", ";", {" a ", " b "}},
        {"a value of one blank", "a; ;b", ";", {"a", " ", "b"}},
        {"other punctuation is text", "x,1;2", ",", {"x", "1;2"}},
        {"the comparison is exact", "AaB", "a", {"A", "B"}},
        {"a blank as separator", "  x  y ", " ", {"x", "y"}},
        {"a tab", "1\t2\t\t3", "\t", {"1", "2", "3"}},
        {"a non-ASCII separator", "\u00E9t\u00A7\u00E9", "\u00A7", {"\u00E9t", "\u00E9"}},
        {"a separator's bytes inside another character do not cut", "\u00E9\u00E9", "\u00A9",
         {"\u00E9\u00E9"}},
        {"exactly 20 values", "1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;18;19;20", ";",
         {"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19",
          "20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int count = -1;
        EXPECT_EQ(split(c.line, c.sep, &count), c.values);
        // Holds because no case here has more than 20 values; beyond that the count and the stored
        // values part ways.
        EXPECT_EQ(count, static_cast<int>(c.values.size()));
    }
}

// The slots are reused from line to line without being cleared, so a caller must read only the
// first count of them; the rest may be left from an earlier line.
TEST(SplitLine, SlotsAboveTheCountKeepTheirTexts) {
    LineFields fields;
    int count = 0;
    SplitLine("a;b;c;d;e", ";", fields, count);
    SplitLine("x;y", ";", fields, count);
    EXPECT_EQ(count, 2);
    EXPECT_EQ((Values{fields[0], fields[1], fields[2], fields[3], fields[4]}), (Values{"x", "y", "c", "d", "e"}));
    // An empty line leaves every slot as it was.
    SplitLine("", ";", fields, count);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(fields[0], "x");
}

TEST(SplitLine, MoreThanTwentyValuesAreCountedNotStored) {
    std::string line;
    // Each value is followed by a separator, so the line ends in one; the count of 23 also shows
    // that this last separator adds no empty value.
    for (int k = 1; k <= 23; ++k) line += "v" + std::to_string(k) + ";";
    int count = 0;
    const Values stored = split(line, ";", &count);
    EXPECT_EQ(count, 23);
    ASSERT_EQ(stored.size(), 20u);
    EXPECT_EQ(stored.front(), "v1");
    EXPECT_EQ(stored.back(), "v20");
}

class TextLineReaderTest : public ::testing::Test {
protected:
    // Runs after each test, also when the test has already removed the path: remove() just returns
    // false for a missing file.
    void TearDown() override { std::filesystem::remove(path); }

    // Writes the bytes to the file and reads them back to the end, checking that atEnd() and
    // readLine() agree: a line is there as long as atEnd() is false, and afterwards readLine()
    // fails without raising lineNumber().
    Values linesOf(const std::string& bytes) {
        {
            // The inner scope closes the stream, so the bytes are flushed to the file before the
            // reader opens it.
            std::ofstream out(path, std::ios::binary | std::ios::trunc);
            out << bytes;
        }
        TextLineReader reader;
        reader.open(path);
        Values lines;
        std::string line;
        while (!reader.atEnd()) {
            EXPECT_TRUE(reader.readLine(line));
            lines.push_back(line);
        }
        EXPECT_FALSE(reader.readLine(line));
        EXPECT_EQ(reader.lineNumber(), static_cast<int64_t>(lines.size()));
        return lines;
    }

    // The process id keeps parallel runs of the test program apart; tests within one process use
    // the same path in turn.
    std::string path =
        (std::filesystem::temp_directory_path() / ("dbconv-lines-" + std::to_string(::getpid()) + ".txt")).string();
};

TEST_F(TextLineReaderTest, LinesOfAFile) {
    struct Case {
        const char* what;
        std::string bytes;
        Values lines;
    };
    // The literals are broken after \x1a because a following a, b or c would be read as another
    // hex digit of the escape. Text before a Ctrl-Z still makes a line, but a Ctrl-Z at the start
    // of a line adds no empty one.
    const Case cases[] = {
        {"CR LF line ends", "a;b\r\nc;d\r\n", {"a;b", "c;d"}},
        {"LF alone ends a line", "a\nb\n", {"a", "b"}},
        {"a last line without a line end", "a\r\nb", {"a", "b"}},
        {"a final line end makes no extra line", "a\r\n", {"a"}},
        {"an empty line in the middle is a line", "a\r\n\r\nb\r\n", {"a", "", "b"}},
        {"an empty line first", "\r\nb", {"", "b"}},
        {"a lone CR is dropped and the line goes on", "a\rb\r\nc", {"ab", "c"}},
        {"CR before the end of the file", "a\r", {"a"}},
        {"CR CR LF", "a\r\r\nb", {"a", "b"}},
        {"Ctrl-Z in the middle ends the file", "a\r\nb\x1a" "c\r\nd\r\n", {"a", "b"}},
        {"Ctrl-Z at the start of a line", "a\r\n\x1a" "b\r\n", {"a"}},
        {"Ctrl-Z first: no line", "\x1a" "a", {}},
        {"an empty file: no line", "", {}},
        {"bytes are kept as they are", "\xE9\x81;\x80\r\n", {"\xE9\x81;\x80"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(linesOf(c.bytes), c.lines);
    }
}

TEST_F(TextLineReaderTest, LinesLongerThanTheReadBlock) {
    // 100,000 characters, several read blocks, with a CR LF split across a block boundary.
    std::string longLine(100000, 'x');
    for (size_t k = 0; k < longLine.size(); k += 7) longLine[k] = ';';
    // Places the second CR at the last byte of a 65536-byte block. The first line and its CR LF
    // take 100002 bytes, which is 34466 into the second block, so this line gets 65535 - 34466 =
    // 31069 characters. Its CR is then at offset 131071 and its LF at 131072, the start of the
    // third block.
    std::string second(65535 - (longLine.size() + 2) % 65536, 'y');
    const Values lines = linesOf(longLine + "\r\n" + second + "\r\nend");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], longLine);
    EXPECT_EQ(lines[1], second);
    EXPECT_EQ(lines[2], "end");
    int count = 0;
    split(lines[0], ";", &count);
    // Separators stand at 0, 7, ... 99995, which makes 14286 of them. The first opens the line and
    // adds no value; each is followed by a run of x, the last one only four long, so there are as
    // many values as separators.
    EXPECT_EQ(count, 14286);
}

TEST_F(TextLineReaderTest, MissingFileIsFileNotFound) {
    TextLineReader reader;
    try {
        reader.open(path + ".none");
        FAIL() << "opened a missing file";
    } catch (const DbError& e) {
        // The message is the bare error text; the path appears only in what().
        EXPECT_EQ(e.message(), "File not found");
        EXPECT_NE(std::string(e.what()).find(path + ".none"), std::string::npos);
    }
    // Anything but a regular file is refused when it is opened, a named pipe that no one
    // writes included (reading it would wait for a writer).
    std::filesystem::create_directories(path);
    const std::string fifo = path + ".fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The same reader is used for every attempt, so a refused open must leave it able to try
    // another path.
    for (const std::string& other : {path, fifo, std::string("/dev/null")}) {
        try {
            reader.open(other);
            FAIL() << "opened " << other;
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), "File access denied") << other;
            EXPECT_NE(std::string(e.what()).find(other), std::string::npos) << e.what();
        }
    }
    std::filesystem::remove(path);
    // TearDown knows only the fixture's path, so the pipe has to be removed here.
    std::filesystem::remove(fifo);
}

}  // namespace
