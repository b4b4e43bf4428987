// The help document's reader: RTF as word processors write it, read into a plain model of
// paragraphs and formatted runs, which the help window turns into a QTextDocument. It holds no
// Qt, so that the fuzzing build (the data layer without Qt) takes it too.
//
// Any input is read to the end without failing: the reader takes what it understands, ignores
// unknown control words, skips the destinations it does not show, and keeps its memory in
// proportion to the input (group nesting, tab stops and table cells are bounded).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dbconv::rtf {

struct Color {
    uint8_t red = 0, green = 0, blue = 0;
    bool operator==(const Color&) const = default;
};

enum class Script : uint8_t { Normal, Super, Sub };

struct CharFormat {
    bool bold = false;
    bool italic = false;
    bool underline = false;
    bool strike = false;
    Script script = Script::Normal;
    int halfPoints = 0;                // \fs, the size in half points; 0: the view's own size
    std::string font;                  // family from the font table; empty: the view's own
    std::optional<Color> color;        // \cf; none: the view's text colour
    std::optional<Color> background;   // \highlight, \cb; none: the view's background
    bool operator==(const CharFormat&) const = default;
};

// Text in UTF-8: "\t" for a tab (and between table cells), U+2028 for a line break.
struct Run {
    std::string text;
    CharFormat format;
};

enum class Align : uint8_t { Left, Center, Right, Justify };

struct Paragraph {
    Align align = Align::Left;
    int leftIndent = 0;   // twips
    int rightIndent = 0;  // twips
    int firstIndent = 0;  // twips, relative to the left indent
    int spaceBefore = 0;  // twips
    int spaceAfter = 0;   // twips
    // \sl: 0 single; above 0 at least that many twips, or with \slmult1 that many 240ths of a
    // single line; below 0 exactly that many twips.
    int lineSpacing = 0;
    bool lineMultiple = false;
    std::vector<int> tabs;  // tab stops in twips from the left indent
    // In a table: the row (an index in Document::rows) and the cell (0 ...) the paragraph
    // belongs to; the paragraphs of a row follow one another. -1: not in a table.
    int row = -1;
    int cell = 0;
    std::vector<Run> runs;
};

// A table row: the right edge of each cell in twips from the row's left edge.
struct Row {
    std::vector<int> cellEdges;
};

struct Document {
    std::vector<Paragraph> paragraphs;
    std::vector<Row> rows;
    int defaultTab = 720;  // \deftab, the distance between default tab stops in twips
    // The document went on beyond the paragraphs a view holds (kept: the first 100,000); a
    // paragraph keeps at most 1,000 differently formatted runs, and the document 200,000, the
    // text beyond them taking the format of the run before.
    bool truncated = false;
};

// True when `bytes` starts as an RTF document does ("{\rtf", after blanks).
bool looksLikeRtf(std::string_view bytes);

// Reads an RTF document. Input that is not RTF is read as plain text, one paragraph a line,
// in UTF-8 when it is valid UTF-8 and in Windows-1252 otherwise.
Document read(std::string_view bytes);

// The text of the paragraphs, one line each, the cells of a table row on one line with a tab
// between them.
std::string plainText(const Document& document);

}  // namespace dbconv::rtf
