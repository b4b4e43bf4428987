// The help document's reader, through the document the help window shows: for each input the
// text it must show and the formats it must give at chosen places. Hand-written cases for
// each construct and for damaged or hostile input, the RTF LibreOffice writes, and the
// program's own help document.
#include <gtest/gtest.h>

#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextTable>
#include <fstream>
#include <optional>
#include <sstream>

#include "app/rtf_reader.h"
#include "app/unit_impression.h"
#include "gui_fixtures.h"

using namespace dbconv;

namespace {

// The document's text: one "\n" between paragraphs, a tab between the cells of a table row
// (line breaks stay U+2028). The empty block Qt keeps before a table that opens the document,
// after one that ends it and between two tables is left out.
QString shown(const QTextDocument& doc) {
    // Walks the blocks in document order and writes a separator before every block shown except
    // the first. Cells come row by row, left to right, so comparing a block with the one shown
    // before it is enough to tell a new cell from a new paragraph or row.
    QString out;
    const QTextTable* previous = nullptr;
    int previousRow = -1, previousColumn = -1;
    bool first = true;
    for (QTextBlock b = doc.begin(); b.isValid(); b = b.next()) {
        QTextCursor at(b);
        const QTextTable* table = at.currentTable();
        // Qt needs a block outside the table on either side of it, so the decision to drop an
        // empty block depends on whether the block after it stands in a table.
        const bool tableNext = b.next().isValid() && QTextCursor(b.next()).currentTable();
        // Only empty blocks outside a table can be dropped here. An empty cell must still count:
        // the row "c\cell\cell\row" has to give "c", a tab and nothing, not just "c".
        if (!table && b.text().isEmpty() &&
            ((b == doc.begin() && tableNext) || (!b.next().isValid() && previous) || (previous && tableNext)))
            continue;
        // Outside a table both stay -1, a value that no cell has.
        int row = -1, column = -1;
        if (table) {
            const QTextTableCell cell = table->cellAt(at);
            row = cell.row();
            column = cell.column();
        }
        // A tab needs the same table, the same row and another column. With "b\par b2" in one cell
        // the column does not change, so b2 follows a line break. Two tables in a row may both be
        // at row 0, which is why the table pointers are compared as well.
        if (!first) out += table && table == previous && row == previousRow && column != previousColumn ? u'\t' : u'\n';
        out += b.text();
        first = false;
        // Updated only for blocks that were shown. A dropped block leaves these values alone, so
        // the empty block between two tables, or after the last one, still finds the table before
        // it in "previous".
        previous = table;
        previousRow = row;
        previousColumn = column;
    }
    return out;
}

// The formats wanted at one place of the text. The cases fill it by position, so a new member
// belongs at the end; put anywhere else, it would shift the values in the existing rows. The
// defaults mean "not checked", so a row stops at the last member it needs.
struct Format {
    const char* at;  // the first character of this text is looked at
    // Three states: empty is not checked, true must be set, and false must be clear.
    std::optional<bool> bold = {}, italic = {}, underline = {};
    double points = 0;           // 0: not checked
    const char* color = nullptr;  // "#rrggbb"; "" for the view's own colour
    const char* background = nullptr;
    const char* family = nullptr;
    std::optional<Qt::Alignment> align = {};
    // Of these three only the indent can usefully be negative, since a hanging first line has one:
    // -24 is a real expectation and just -1 is set aside.
    double leftMargin = -1, textIndent = -1, firstTab = -1;  // pixels; -1: not checked
    double spaceAfter = -1, lineHeight = -1;  // pixels, and percent of a line; -1: not checked
    int column = -1;            // the table column it stands in; -1: not checked
    // Looked at only when a column is given too.
    double columnWidth = -1;    // that column's fixed width in pixels
};

// One input with what it must show. The RTF is a std::string because some inputs are put together
// at run time or read from a file; the expected text is UTF-8.
struct Case {
    const char* name;
    std::string rtf;
    // In the "~" form a part cannot itself hold a "|", and the order of the parts is not checked.
    const char* text;  // the whole text shown, or "~" and parts of it separated by "|"
    std::vector<Format> formats;
};

// Puts x inside the given number of groups, within the document's own: nested(2) gives "{\rtf1
// {{x}}}".
std::string nested(int depth) { return "{\\rtf1 " + std::string(size_t(depth), '{') + "x" + std::string(size_t(depth), '}') + "}"; }

const std::string kDir = DBCONV_SOURCE_DIR;

// RTF measures lengths in twips, 1440 to the inch, and the expected pixels are 96 to the inch, so
// the cases divide by 15: \li720 is 48, \fi-360 is -24 and \tx1440 is 96. \cellx gives a right
// edge, so with \trleft100 the edges 1540 and 2980 make two columns of 1440 twips, 96 pixels each.
// \fs counts half points: \fs17 is 8.5.
std::vector<Case> cases() {
    return {
        {"groups keep their character state",
         "{\\rtf1 a{\\b b{\\i c}d}e\\b f\\b0 g\\i h\\i0 \\ul u\\ulnone n\\ul0\\uldb w\\ul0 \\b\\i\\ul\\plain p}",
         "abcdefghunwp",
         {{"a", false, false, false},
          {"b", true, false},
          {"c", true, true},
          {"d", true, false},
          {"e", false},
          {"f", true},
          {"g", false},
          {"h", false, true},
          {"u", {}, {}, true},
          {"n", {}, {}, false},
          {"w", {}, {}, true},
          {"p", false, false, false}}},
        {"font table, sizes and colour table",
         "{\\rtf1\\deff1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman{\\*\\panose 02020603}Times New "
         "Roman{\\*\\falt Tms};}\\f2\\fmodern Courier New;}"
         "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
         "d\\f0\\fs40 big\\f2\\fs17 small\\cf1 red\\highlight2 hi\\cf0\\highlight0 auto\\plain x}",
         "dbigsmallredhiautox",
         {{"d", {}, {}, {}, 0, "", nullptr, "Times New Roman"},
          {"big", {}, {}, {}, 20, "", nullptr, "Arial"},
          {"small", {}, {}, {}, 8.5, "", nullptr, "Courier New"},
          {"red", {}, {}, {}, 0, "#ff0000"},
          {"hi", {}, {}, {}, 0, "#ff0000", "#0000ff"},
          {"auto", {}, {}, {}, 0, "", ""},
          {"x", {}, {}, {}, 12, "", "", "Times New Roman"}}},
        {"paragraphs take the properties in force at their end",
         "{\\rtf1\\qc centre\\par right\\qr\\par\\pard left\\par\\qj\\li720\\fi-360\\ri100 justified\\par "
         "\\pard a\\line b\\tab c\\par\\pard\\tx1440 t\\tab u}",
         "centre\nright\nleft\njustified\na\u2028b\tc\nt\tu",
         {{"centre", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignHCenter},
          {"right", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignRight},
          {"left", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignLeft, 0, 0},
          {"justified", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignJustify, 48, -24},
          {"a", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignLeft, 0},
          {"t\tu", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, 96}}},
        {"\\'hh in Windows-1252 without \\ansicpg", "{\\rtf1 caf\\'e9 \\'80 \\'9c \\'81}", "café € œ \u0081", {}},
        {"\\'hh in the document's code page", "{\\rtf1\\ansi\\ansicpg1251 \\'c6\\'e8}", "Жи", {}},
        {"\\'hh in the code page of the font's character set",
         "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}{\\f1\\fcharset238 Arial CE;}}\\f0\\'b9\\f1\\'b9}", "¹ą", {}},
        {"double-byte code page: two \\'hh make one character", "{\\rtf1\\ansi\\ansicpg932 \\'82\\'a0\\'82\\'a2}", "あい", {}},
        {"8-bit text is read in the code page too", "{\\rtf1\\ansi\\ansicpg1252 caf\xe9}", "café", {}},
        {"\\u with its fallback skipped per \\uc",
         "{\\rtf1 \\u937?\\u233\\'e9 {\\uc2\\u8364 abc}{\\uc0\\u937 x}{\\uc3\\u937}y \\u-4064? "
         "\\u-10179?\\u-8704? \\u-10179? z}",
         "Ωé €cΩxΩy \uF020 \U0001F600 \uFFFD z", {}},
        {"escaped and special characters",
         "{\\rtf1 \\\\ \\{ \\} a\\~b\\-c\\_d \\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
         "\\ { } a\u00A0bc\u2011d —–•‘’“”", {}},
        {"destinations not shown are skipped whole",
         "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}{\\*\\generator G;}{\\header H}"
         "{\\footer F}{\\footnote N}a{\\*\\unknown{b}c}d{\\pict\\pngblip 89504e47}e{\\pict\\bin4 }}}}}f"
         "{\\field{\\*\\fldinst HYPERLINK \"http://x\"}{\\fldrslt lien}}g{\\field{\\fldinst PAGE}{\\fldrslt 3}}}",
         "adeflieng3", {}},
        {"unknown control words are ignored",
         "{\\rtf1 a\\foo12 b\\bar c\\abcdefghijklmnopqrstuvwxyzabcdefghijkl d\\rtlch\\ltrch e}", "abcde", {}},
        {"table rows become a table, columns as wide as the first row's cells",
         "{\\rtf1 before\\par\\trowd\\trleft100\\cellx1540\\cellx2980\\pard\\intbl a\\cell b\\par b2\\cell\\row"
         "\\trowd\\cellx1440\\cellx2880 c\\cell\\cell\\row\\trowd\\cellx1440 one\\cell\\row\\pard after}",
         "before\na\tb\nb2\nc\t\none\nafter",
         {{"a", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 0, 96},
          {"b2", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 1, 96},
          {"c", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 0},
          // A row of another number of cells starts a table of its own.
          {"one", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 0, 96}}},
        {"a row that never ends stays plain paragraphs", "{\\rtf1\\trowd\\cellx1440\\intbl a\\cell b\\pard\\par c}",
         "a\nb\nc", {}},
        {"a table may open and end the document", "{\\rtf1\\trowd\\cellx1440\\cellx2880 a\\cell b\\cell\\row}", "a\tb",
         {{"b", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 1}}},
        {"unbalanced: text of unclosed groups still shows", "{\\rtf1 a{\\b b{\\i c", "abc", {{"c", true, true}}},
        {"unbalanced: nothing after the document's closing brace", "{\\rtf1 a}} b}{c}", "a", {}},
        {"huge parameters are clamped",
         "{\\rtf1 {\\fs99999999999999999999 x}{\\u99999999999 ?y}{\\uc999999999\\u65 zz}{\\fs-5 w}"
         "{\\li999999999999\\cf99999999 v}\\bin99999999999999}",
         "xyAwv", {{"x", {}, {}, {}, 500}, {"w", {}, {}, {}, 0.5}, {"v", {}, {}, {}, 0, ""}}},
        {"deep nesting", nested(100000), "x", {}},
        {"deep nesting beyond the tracked depth keeps the state of the deepest tracked group",
         "{\\rtf1 " + std::string(600, '{') + "\\b x" + std::string(600, '}') + " y}", "x y", {{"x", true}}},
        {"truncated escapes", "{\\rtf1 a\\'4", "a", {}},
        {"bad hex escape", "{\\rtf1 a\\'zzb}", "azzb", {}},
        {"backslash at the end", "{\\rtf1 a\\", "a", {}},
        {"control word at the end", "{\\rtf1 a\\par", "a", {}},
        {"empty document", "{\\rtf1}", "", {}},
        {"not RTF: plain text in UTF-8", "Bonjour\r\nMonde é\n", "Bonjour\nMonde é", {}},
        {"not RTF: plain text in Windows-1252", "caf\xe9\nfin", "café\nfin", {}},
        {"LibreOffice's RTF", guitest::readFile(kDir + "/tests/data/help/libreoffice_sample.rtf"),
         "Texte gras, italique, souligné et normal.\n"
         "Grand et petit.\n"
         "Rouge, bleu.\n"
         "Accents : é è à ç ù, œ et €.\n"
         "Hors de 1252 : Ω ő.\n"
         "Type source\tMySQL\n"
         "ftString\tVARCHAR\n"
         "Image :  fin.\n"
         "Centré",
         {{"Texte", false, false, false, 12, "", nullptr, "Liberation Serif", Qt::AlignLeft, -1, -1, -1, 140 / 15.0, 115},
          {"gras", true, false, false},
          {"italique", false, true, false},
          {"souligné", false, false, true},
          {"Grand", {}, {}, {}, 20},
          {"petit", {}, {}, {}, 8},
          {"Rouge", {}, {}, {}, 0, "#ff0000"},
          {"bleu", {}, {}, {}, 0, "#0000ff"},
          {"Centré", {}, {}, {}, 0, nullptr, nullptr, nullptr, Qt::AlignHCenter},
          {"Type source", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 0, 1291 / 15.0},
          {"VARCHAR", {}, {}, {}, 0, nullptr, nullptr, nullptr, {}, -1, -1, -1, -1, -1, 1}}},
        {"the program's help document", guitest::readFile(kDir + "/help/aide.rtf"),
         "~dbconv : aide\n|Les douze conversions\nBandeau\tCe qu'il fait\tBoîte de dialogue\n"
         "DBF Local ---> Mysql Distant\tcopie une table dBASE|\nDB --> DBF\tcopie une table Paradox|"
         "Le répertoire de travail ~/sql_db\n|[odbc_mysql]\u2028Driver=MariaDB Unicode\u2028|"
         "Type source\tMySQL\tdBASE\tParadox\n|dbconv-cli --help|Échap referment la fenêtre.",
         {{"Les douze conversions", true, false, false, 14, "#c05000"},
          {"Type source", true},
          {"[odbc_mysql]", false, {}, {}, 0, nullptr, nullptr, "Liberation Mono"}}},
    };
}

// Holds no state of its own; each case runs as a separate test, so one that fails does not hide
// the others.
class ReaderCase : public ::testing::TestWithParam<Case> {};

// Compares the whole text first and then looks up each Format's place in that text. An ASSERT that
// fails in the loop ends the case, and the formats after it are not looked at.
TEST_P(ReaderCase, ShowsTextAndFormats) {
    const Case& c = GetParam();
    QTextDocument doc;
    fillDocument(doc, rtf::read(c.rtf));
    const QString text = shown(doc);
    const QString expected = QString::fromUtf8(c.text);
    // Used for the long help document, where repeating the full text here would mean changing this
    // case with every edit of the document.
    if (expected.startsWith(u'~')) {
        for (const QString& part : expected.mid(1).split(u'|'))
            EXPECT_TRUE(text.contains(part)) << part.toStdString() << "\n in \n" << text.toStdString();
    } else EXPECT_EQ(text.toStdString(), expected.toStdString());
    // The reader's own plain text agrees with the document built from it.
    EXPECT_EQ(QString::fromStdString(rtf::plainText(rtf::read(c.rtf))), text);

    // The first occurrence counts, so a case has to name a text whose first appearance is the
    // place it means.
    for (const Format& f : c.formats) {
        const qsizetype at = text.indexOf(QString::fromUtf8(f.at));
        // A text that is not found gives -1, which would put the cursor at 0 and check some other
        // format.
        ASSERT_GE(at, 0) << f.at;
        QTextCursor cursor(&doc);
        // charFormat() describes the character before the cursor, so the cursor goes just past the
        // one wanted: in "abcdefghunwp" the u has index 8 and the cursor goes to 9.
        cursor.setPosition(int(at) + 1);
        const QTextCharFormat cf = cursor.charFormat();
        const QTextBlockFormat bf = cursor.blockFormat();
        SCOPED_TRACE(f.at);
        // This asks whether a value was given, not whether it is true; a wanted false still
        // reaches the comparison.
        if (f.bold) {
            EXPECT_EQ(cf.fontWeight() == QFont::Bold, *f.bold);
        }
        if (f.italic) {
            EXPECT_EQ(cf.fontItalic(), *f.italic);
        }
        if (f.underline) {
            EXPECT_EQ(cf.fontUnderline(), *f.underline);
        }
        if (f.points > 0) {
            EXPECT_DOUBLE_EQ(cf.fontPointSize(), f.points);
        }
        // A brush that was never set also reports a colour, black. Testing the property as well
        // keeps "no colour given", returned as "", apart from an explicit "#000000".
        auto colour = [](const QBrush& b, bool set) { return set ? b.color().name().toStdString() : std::string(); };
        if (f.color) {
            EXPECT_EQ(colour(cf.foreground(), cf.hasProperty(QTextFormat::ForegroundBrush)), f.color);
        }
        if (f.background) {
            EXPECT_EQ(colour(cf.background(), cf.hasProperty(QTextFormat::BackgroundBrush)), f.background);
        }
        if (f.family) {
            // The first family of the list is the one compared. value(0) gives an empty string
            // when no family is set, so that fails the comparison rather than indexing an empty
            // list.
            EXPECT_EQ(cf.fontFamilies().toStringList().value(0).toStdString(), f.family);
        }
        if (f.align) {
            // The mask leaves out the vertical bits, which the cases do not describe.
            EXPECT_EQ(int(bf.alignment() & Qt::AlignHorizontal_Mask), int(*f.align));
        }
        if (f.leftMargin >= 0) {
            EXPECT_DOUBLE_EQ(bf.leftMargin(), f.leftMargin);
        }
        // Compared with -1 itself and not with "below 0", so that the -24 of the justified
        // paragraph is checked.
        if (f.textIndent != -1) {
            EXPECT_DOUBLE_EQ(bf.textIndent(), f.textIndent);
        }
        if (f.spaceAfter >= 0) {
            EXPECT_DOUBLE_EQ(bf.bottomMargin(), f.spaceAfter);
        }
        if (f.lineHeight >= 0) {
            // The number means percent only with this type; with a fixed height the same 115 would
            // be pixels.
            EXPECT_EQ(bf.lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
            EXPECT_DOUBLE_EQ(bf.lineHeight(), f.lineHeight);
        }
        if (f.column >= 0) {
            QTextTable* table = cursor.currentTable();
            // The cell lookup below goes through this pointer, so text outside a table must stop
            // the test here.
            ASSERT_NE(table, nullptr);
            EXPECT_EQ(table->cellAt(cursor).column(), f.column);
            if (f.columnWidth >= 0) {
                const auto widths = table->format().columnWidthConstraints();
                // Guards the index used in the next two lines.
                ASSERT_GT(widths.size(), f.column);
                // rawValue() is a pixel count only for a fixed length; for a percentage length the
                // same call returns the percentage.
                EXPECT_EQ(widths[f.column].type(), QTextLength::FixedLength);
                EXPECT_DOUBLE_EQ(widths[f.column].rawValue(), f.columnWidth);
            }
        }
        if (f.firstTab >= 0) {
            ASSERT_FALSE(bf.tabPositions().isEmpty());
            EXPECT_DOUBLE_EQ(bf.tabPositions().first().position, f.firstTab);
        }
    }
}

// The names must be unique and made of letters, digits and underscores, or GoogleTest refuses
// them. The index in front keeps two cases apart even when their cleaned names are equal.
INSTANTIATE_TEST_SUITE_P(Rtf, ReaderCase, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             std::string name;
                             // isalnum is defined only for unsigned char values and EOF, hence the
                             // cast for a char that may be negative. A blank, a quote or a
                             // backslash becomes "_".
                             for (char ch : std::string(param.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             // Cutting at 40 characters cannot make two names collide, because the
                             // index comes before the cut part.
                             return std::to_string(param.index) + "_" + name.substr(0, 40);
                         });

}  // namespace

namespace {

// Input a view could not lay out in reasonable time or memory is bounded in the model: a
// paragraph of 100,000 alternating formats (laid out in the square of their number), and more
// paragraphs than a view holds. The text of the paragraph is all kept.
TEST(RtfBounds, RunsAndParagraphsAreBounded) {
    // 50,000 rounds of two groups make 100,000 characters, each in another format than its
    // neighbours, so no two of them could share a run without losing a format.
    std::string runs = "{\\rtf1 ";
    for (int k = 0; k < 50000; ++k) runs += "{\\b a}{\\i b}";
    runs += "}";
    const rtf::Document many = rtf::read(runs);
    ASSERT_EQ(many.paragraphs.size(), 1u);
    EXPECT_LE(many.paragraphs[0].runs.size(), 1000u);
    // The letters have no blank between them and count as one long word, which gets zero-width
    // spaces. They are taken out before counting.
    EXPECT_EQ(QString::fromStdString(rtf::plainText(many)).remove(QChar(0x200B)).size(), 100000);
    // Giving up formats does not count as truncation, since the text is complete.
    EXPECT_FALSE(many.truncated);

    // Half as many paragraphs again as the limit. The blank after \par ends the control word and
    // is not text.
    std::string pars = "{\\rtf1 ";
    for (int k = 0; k < 150000; ++k) pars += "p\\par ";
    pars += "}";
    const rtf::Document long_ = rtf::read(pars);
    EXPECT_EQ(long_.paragraphs.size(), 100000u);
    // Here text really was dropped, and the flag is how a caller can tell.
    EXPECT_TRUE(long_.truncated);

    // Three formats to a paragraph stay far below the limit for a single paragraph, so the sum
    // over the whole document is what gets measured.
    std::string spread = "{\\rtf1 ";
    for (int k = 0; k < 120000; ++k) spread += "{\\b a}{\\i b}{\\ul c}\\par ";
    spread += "}";
    const rtf::Document wide = rtf::read(spread);
    size_t total = 0;
    for (const rtf::Paragraph& p : wide.paragraphs) total += p.runs.size();
    EXPECT_LE(total, 200000u + 100000u);
}

}  // namespace

namespace {

// A word without a blank, however it arrives, gets a place to break every 256 characters
// (a view lays out an unbreakable word in the square of its length); the text is unchanged
// apart from the zero-width spaces.
TEST(RtfBounds, LongWordsGetAPlaceToBreak) {
    const std::string word(1000, 'w');
    // The same length of word, but made of 1,000 one-letter pieces of changing format. No piece is
    // long by itself, so the reader has to carry its count from one piece to the next.
    std::string oneByOne = "{\\rtf1 ";
    for (int k = 0; k < 500; ++k) oneByOne += "{\\b a}{\\i b}";
    oneByOne += "}";
    for (const std::string& rtf : {"{\\rtf1 " + word + "}", oneByOne}) {
        const QString text = QString::fromStdString(rtf::plainText(rtf::read(rtf)));
        // "run" counts the characters since the last zero-width space and "longest" keeps its
        // highest value. For 1,000 letters to pass, at least three breaks are needed.
        int longest = 0, run = 0;
        for (QChar c : text) {
            run = c == QChar(0x200B) ? 0 : run + 1;
            longest = std::max(longest, run);
        }
        EXPECT_LE(longest, 256);
        // With the breaks removed exactly the 1,000 letters must be left, so none was lost or
        // replaced by a break.
        EXPECT_EQ(QString(text).remove(QChar(0x200B)).size(), 1000);
    }
    // Words of ordinary length are left alone.
    EXPECT_EQ(rtf::plainText(rtf::read("{\\rtf1 " + std::string(256, 'x') + " " + std::string(256, 'y') + "}")),
              std::string(256, 'x') + " " + std::string(256, 'y'));
}

}  // namespace
