#include "app/rtf_reader.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <map>

#include "data/codepage.h"

namespace dbconv::rtf {

namespace {

// Beyond this depth groups are still counted, so braces keep matching, but share the state of
// the deepest one: a file of a million "{" costs no more memory than a reasonable one.
constexpr size_t kMaxDepth = 512;
// Control words are at most 32 letters; a longer one is read whole and taken as unknown.
constexpr size_t kMaxControlWord = 32;
// Parameters are 16- or 32-bit numbers; longer digit strings saturate here.
constexpr long kMaxParam = 1'000'000'000;
constexpr size_t kMaxTabs = 64;
// What a view lays out in reasonable time and memory: a block of many differently formatted
// pieces costs time in the square of their number, every block about a kilobyte.
constexpr size_t kMaxRunsPerParagraph = 1000;
constexpr size_t kMaxRuns = 200'000;
constexpr size_t kMaxParagraphs = 100'000;
// A word longer than this gets a zero-width space, a place to break the line: laying out an
// unbreakable word takes time in the square of its length.
constexpr size_t kMaxWord = 256;
constexpr int kMaxIndent = 31680;  // 22 inches in twips, the width of the widest paper
constexpr int kMaxHalfPoints = 1000;
constexpr char32_t kReplacement = 0xFFFD;

enum class Dest : uint8_t { Text, Skip, FontTable, ColorTable };

struct ParaProps {
    Align align = Align::Left;
    int left = 0, right = 0, first = 0;
    int before = 0, after = 0, line = 0;
    bool lineMultiple = false;
    std::vector<int> tabs;
    bool inTable = false;
};

struct State {
    Dest dest = Dest::Text;
    CharFormat format;
    int font = -1;  // font number; -1: the document's default font
    ParaProps para;
    int uc = 1;  // bytes of fallback after \u
    // In the font table: the entry this group describes.
    int entryFont = -1;
};

struct FontEntry {
    std::string name;
    int codePage = 0;  // 0: the document's
};

// The code page of a font's \fcharset.
int charsetCodePage(long charset) {
    switch (charset) {
        case 77: return 10000;
        case 128: return 932;
        case 129: return 949;
        case 134: return 936;
        case 136: return 950;
        case 161: return 1253;
        case 162: return 1254;
        case 163: return 1258;
        case 177: return 1255;
        case 178: return 1256;
        case 186: return 1257;
        case 204: return 1251;
        case 222: return 874;
        case 238: return 1250;
        case 255: return 437;
        default: return 0;  // ANSI, default, symbol ...: the document's code page
    }
}

// Destinations whose content is not part of the visible text.
bool skippedDestination(std::string_view w) {
    static constexpr std::string_view kSkipped[] = {
        "stylesheet", "info",      "pict",      "header",    "headerl",   "headerr",  "headerf",
        "footer",     "footerl",   "footerr",   "footerf",   "footnote",  "fldinst",  "pn",
        "listtable",  "listoverridetable", "revtbl", "rsidtbl", "generator", "xmlnstbl", "filetbl",
        "objdata",    "objclass",  "objname",   "nonshppict", "shpinst",  "themedata", "colorschememapping",
        "latentstyles", "datastore", "xe",      "tc",        "txe",       "bkmkstart", "bkmkend",
        "private",    "fldtype",   "pgdsctbl",  "docvar",    "userprops", "template",
        "atnid",     "atnauthor", "annotation", "atrfstart", "atrfend", "mmathPr", "falt", "panose",
    };
    return std::find(std::begin(kSkipped), std::end(kSkipped), w) != std::end(kSkipped);
}

class Reader {
public:
    // `in` starts with the document's "{".
    explicit Reader(std::string_view in) : m_in(in) { m_stack.reserve(64); }

    Document run() {
        // The document's outermost group is entered by its own "{".
        while (m_pos < m_in.size() && !m_done) {
            const char c = m_in[m_pos];
            if (c == '{') {
                ++m_pos;
                openGroup();
            } else if (c == '}') {
                ++m_pos;
                closeGroup();
            } else if (c == '\\') {
                ++m_pos;
                controlSequence();
            } else if (c == '\r' || c == '\n') {
                ++m_pos;
            } else {
                text();
            }
        }
        flushBytes();
        flushHighSurrogate();
        // A document that stops without a last \par still shows its last paragraph; the empty
        // one after a final \par is not a paragraph of its own.
        if (!m_para.runs.empty()) endParagraph();
        return std::move(m_doc);
    }

private:
    State& state() { return m_stack.empty() ? m_base : m_stack.back(); }

    void openGroup() {
        flushBytes();
        m_skipFallback = 0;
        ++m_depth;
        if (m_stack.size() < kMaxDepth) {
            State inner = state();  // a copy: the push may move the state it is taken from
            m_stack.push_back(std::move(inner));
        } else {
            ++m_overflow;
        }
    }

    void closeGroup() {
        flushBytes();
        m_skipFallback = 0;
        if (m_depth == 0) return;  // a stray "}" before the document opened
        --m_depth;
        if (m_overflow > 0) {
            --m_overflow;
        } else if (!m_stack.empty()) {
            // The last paragraph of a document without a final \par takes the properties of
            // the document's group, not those outside it.
            if (m_depth == 0 && !m_para.runs.empty()) endParagraph();
            const Dest closing = m_stack.back().dest;
            const int entry = m_stack.back().entryFont;
            m_stack.pop_back();
            // A font entry written in a group of its own ends with its group.
            if (closing == Dest::FontTable && entry >= 0 && state().dest == Dest::FontTable) commitFont(entry);
        }
        // What follows the document's own closing brace is not part of it.
        if (m_depth == 0) m_done = true;
    }

    // ---- text

    void text() {
        State& s = state();
        if (s.dest == Dest::Skip) {
            ++m_pos;
            return;
        }
        if (s.dest == Dest::FontTable || s.dest == Dest::ColorTable) {
            tableText(m_in[m_pos++]);
            return;
        }
        if (m_skipFallback > 0) {  // one character of the fallback after \u
            --m_skipFallback;
            ++m_pos;
            return;
        }
        // 8-bit text is a byte in the code page, like \'hh.
        if (static_cast<unsigned char>(m_in[m_pos]) >= 0x80) {
            m_bytes += m_in[m_pos++];
            return;
        }
        // A run of plain ASCII at once; control characters other than the tab are no text.
        std::string clean;
        while (m_pos < m_in.size()) {
            const unsigned char c = static_cast<unsigned char>(m_in[m_pos]);
            if (c == '{' || c == '}' || c == '\\' || c == '\r' || c == '\n' || c >= 0x80) break;
            if (c >= 0x20 ? c != 0x7F : c == '\t') clean += char(c);
            ++m_pos;
        }
        append(clean);
    }

    // Text in the font or colour table.
    void tableText(char c) {
        State& s = state();
        if (s.dest == Dest::ColorTable) {
            if (c == ';') {
                m_colors.push_back(m_colorSet ? std::optional<Color>(m_color) : std::nullopt);
                m_color = Color{};
                m_colorSet = false;
            }
            return;
        }
        if (c == ';') {
            commitFont(s.entryFont);
            return;
        }
        if (static_cast<unsigned char>(c) >= 0x20 && m_fontName.size() < 256) m_fontName += c;
    }

    void commitFont(int number) {
        if (number >= 0 && !m_fontName.empty()) {
            std::string name = m_fontName;
            while (!name.empty() && name.front() == ' ') name.erase(name.begin());
            while (!name.empty() && name.back() == ' ') name.pop_back();
            FontEntry& entry = m_fonts[number];
            // Font names are in the font's own code page, nearly always ASCII.
            entry.name.clear();
            decodeInto(name, entry.codePage ? entry.codePage : m_docCodePage, entry.name);
        }
        m_fontName.clear();
    }

    // Appends UTF-8 text in the current character format, after what waits to be decoded.
    void append(std::string_view utf8) {
        flushBytes();
        flushHighSurrogate();
        appendRaw(utf8);
    }

    void appendRaw(std::string_view text) {
        State& s = state();
        if (s.dest != Dest::Text || text.empty()) return;
        std::string broken;
        std::string_view utf8 = breakLongWords(text, broken);
        CharFormat format = s.format;
        const int font = s.font >= 0 ? s.font : m_defaultFont;
        if (auto it = m_fonts.find(font); it != m_fonts.end()) format.font = it->second.name;
        // Past the bounds the text goes on in the format of the paragraph's last run.
        if (!m_para.runs.empty() && (m_para.runs.back().format == format || m_para.runs.size() >= kMaxRunsPerParagraph ||
                                     m_runs >= kMaxRuns)) {
            m_para.runs.back().text += utf8;
        } else {
            m_para.runs.push_back(Run{std::string(utf8), std::move(format)});
            ++m_runs;
        }
    }

    // `text`, with a zero-width space after every kMaxWord characters that hold no blank.
    std::string_view breakLongWords(std::string_view text, std::string& out) {
        size_t start = 0;
        bool broke = false;
        for (size_t i = 0; i < text.size(); ++i) {
            const unsigned char c = static_cast<unsigned char>(text[i]);
            if (c == ' ' || c == '\t' || c == '-' || c == 0xE2) {  // 0xE2: U+2028, U+200B and other spaces
                m_wordLength = 0;
            } else if ((c & 0xC0) != 0x80 && ++m_wordLength > kMaxWord) {
                out.append(text.substr(start, i - start));
                out += "\u200B";
                start = i;
                broke = true;
                m_wordLength = 1;
            }
        }
        if (!broke) return text;
        out.append(text.substr(start));
        return out;
    }

    void appendCode(char32_t c) {
        flushBytes();
        if (c >= 0xD800 && c <= 0xDBFF) {
            flushHighSurrogate();
            m_highSurrogate = c;
            return;
        }
        if (c >= 0xDC00 && c <= 0xDFFF) {
            if (m_highSurrogate) {
                c = 0x10000 + ((m_highSurrogate - 0xD800) << 10) + (c - 0xDC00);
                m_highSurrogate = 0;
            } else {
                c = kReplacement;
            }
        }
        flushHighSurrogate();
        if (c == '\t') {
            appendRaw("\t");
            return;
        }
        if (c < 0x20 || c == 0x7F || c > 0x10FFFF) return;
        std::string utf8;
        appendUtf8(c, utf8);
        appendRaw(utf8);
    }

    void flushHighSurrogate() {
        if (!m_highSurrogate) return;
        m_highSurrogate = 0;
        std::string utf8;
        appendUtf8(kReplacement, utf8);
        appendRaw(utf8);
    }

    // The code page of the current font, else the document's.
    int currentCodePage() {
        const State& s = m_stack.empty() ? m_base : m_stack.back();
        const int font = s.font >= 0 ? s.font : m_defaultFont;
        if (auto it = m_fonts.find(font); it != m_fonts.end() && it->second.codePage) return it->second.codePage;
        return m_docCodePage;
    }

    static void decodeInto(std::string_view bytes, int codePage, std::string& out) {
        const CodePage* page = nullptr;
        try {
            page = &CodePage::byNumber(codePage);
        } catch (...) {
            try {
                page = &CodePage::byNumber(1252);
            } catch (...) {
                page = nullptr;
            }
        }
        if (page) {
            page->decode(bytes, out);
        } else {
            for (unsigned char b : bytes) appendUtf8(b, out);
        }
    }

    // Bytes of \'hh and 8-bit text wait here so that the two bytes of a double-byte character
    // are decoded together.
    void flushBytes() {
        if (m_bytes.empty()) return;
        std::string utf8;
        decodeInto(m_bytes, currentCodePage(), utf8);
        m_bytes.clear();
        std::string clean;
        for (char c : utf8)
            if (static_cast<unsigned char>(c) >= 0x20 ? c != 0x7F : c == '\t') clean += c;
        flushHighSurrogate();
        appendRaw(clean);
    }

    // ---- paragraphs

    void endParagraph() {
        flushBytes();
        flushHighSurrogate();
        const ParaProps& p = state().para;
        m_para.align = p.align;
        m_para.leftIndent = p.left;
        m_para.rightIndent = p.right;
        m_para.firstIndent = p.first;
        m_para.spaceBefore = p.before;
        m_para.spaceAfter = p.after;
        m_para.lineSpacing = p.line;
        m_para.lineMultiple = p.lineMultiple;
        m_para.tabs = p.tabs;
        // A paragraph of a table cell waits for its row's end to learn its row; one outside a
        // table ends a row that never did, whose paragraphs stay plain paragraphs.
        if (p.inTable || m_inCell) {
            m_para.cell = m_cellIndex;
            if (m_rowStart == kNoRow) m_rowStart = m_doc.paragraphs.size();
        } else {
            m_rowStart = kNoRow;
            m_cellIndex = 0;
        }
        m_doc.paragraphs.push_back(std::move(m_para));
        m_para = Paragraph{};
        m_wordLength = 0;
        // The rest of a longer document is not read.
        if (m_doc.paragraphs.size() >= kMaxParagraphs) {
            m_doc.truncated = true;
            m_done = true;
        }
    }

    // \cell: the paragraph before it, empty or not, is the cell's last.
    void endCell() {
        m_inCell = true;
        endParagraph();
        m_inCell = false;
        if (m_cellIndex + 1 < int(kMaxTabs)) ++m_cellIndex;  // further cells share the last one
    }

    void endRow() {
        flushBytes();
        if (!m_para.runs.empty()) endCell();  // text after the last \cell
        if (m_rowStart != kNoRow && !m_done) {
            Row row;
            for (int edge : m_cellEdges) row.cellEdges.push_back(edge - m_rowLeft);
            const int index = int(m_doc.rows.size());
            m_doc.rows.push_back(std::move(row));
            for (size_t i = m_rowStart; i < m_doc.paragraphs.size(); ++i) m_doc.paragraphs[i].row = index;
        }
        m_rowStart = kNoRow;
        m_cellIndex = 0;
    }

    // ---- control words and symbols

    static bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    static bool isDigit(char c) { return c >= '0' && c <= '9'; }

    static int hexValue(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }

    // After a backslash.
    void controlSequence() {
        if (m_pos >= m_in.size()) return;  // a backslash at the very end
        const char c = m_in[m_pos];
        if (!isLetter(c)) {
            ++m_pos;
            controlSymbol(c);
            return;
        }
        const size_t start = m_pos;
        while (m_pos < m_in.size() && isLetter(m_in[m_pos])) ++m_pos;
        const std::string_view word = m_in.substr(start, m_pos - start);
        bool hasParam = false;
        bool negative = false;
        long param = 0;
        if (m_pos < m_in.size() && m_in[m_pos] == '-' && m_pos + 1 < m_in.size() && isDigit(m_in[m_pos + 1])) {
            negative = true;
            ++m_pos;
        }
        while (m_pos < m_in.size() && isDigit(m_in[m_pos])) {
            hasParam = true;
            param = std::min(kMaxParam, param * 10 + (m_in[m_pos] - '0'));
            ++m_pos;
        }
        if (negative) param = -param;
        if (m_pos < m_in.size() && m_in[m_pos] == ' ') ++m_pos;
        if (word.size() > kMaxControlWord) {
            countFallback();
            return;
        }
        controlWord(word, hasParam, param);
    }

    // A control word or symbol inside the fallback of \u is skipped as one character.
    bool countFallback() {
        if (m_skipFallback == 0) return false;
        --m_skipFallback;
        return true;
    }

    void controlSymbol(char c) {
        if (c == '\'') {
            // Two hex digits; with fewer the escape is dropped, the digits it has with it.
            int value = 0, digits = 0;
            for (; digits < 2 && m_pos < m_in.size() && hexValue(m_in[m_pos]) >= 0; ++digits, ++m_pos)
                value = value * 16 + hexValue(m_in[m_pos]);
            if (digits < 2) value = -1;
            if (countFallback() || value < 0) return;  // a truncated escape is dropped
            State& s = state();
            if (s.dest == Dest::Text) m_bytes += char(value);
            else if (s.dest == Dest::FontTable && m_fontName.size() < 256) m_fontName += char(value);
            return;
        }
        if (c == '\r' || c == '\n') {  // a backslash before a line end is a \par
            controlWord("par", false, 0);
            return;
        }
        if (countFallback()) return;
        flushBytes();
        switch (c) {
            case '\\': case '{': case '}':
                if (state().dest == Dest::Text) append(std::string_view(&c, 1));
                else if (state().dest == Dest::FontTable) tableText(c);
                break;
            case '~': appendCode(0x00A0); break;
            case '_': appendCode(0x2011); break;
            case '*': state().dest = Dest::Skip; break;
            case '\t': appendCode('\t'); break;
            default: break;  // \- optional hyphen, \: index subentry, \| formula ...
        }
    }

    static int clampIndent(long v) { return int(std::clamp<long>(v, -kMaxIndent, kMaxIndent)); }

    void controlWord(std::string_view w, bool hasParam, long param) {
        // \bin is followed by that many bytes of raw data, in any destination.
        if (w == "bin") {
            const size_t n = param > 0 ? size_t(param) : 0;
            m_pos += std::min(n, m_in.size() - m_pos);
            return;
        }
        if (countFallback()) return;
        State& s = state();
        const bool on = !hasParam || param != 0;

        // Destinations.
        if (w == "fonttbl") { flushBytes(); s.dest = Dest::FontTable; return; }
        if (w == "colortbl") { flushBytes(); s.dest = Dest::ColorTable; return; }
        if (skippedDestination(w)) { flushBytes(); s.dest = Dest::Skip; return; }
        if (s.dest == Dest::Skip) return;

        if (s.dest == Dest::FontTable) {
            if (w == "f") {
                // An entry without a group of its own ends at its ";": a new \f starts the next.
                s.entryFont = int(std::clamp<long>(param, 0, kMaxParam));
                m_fontName.clear();
                m_fonts[s.entryFont];
            } else if (w == "fcharset" && s.entryFont >= 0) {
                m_fonts[s.entryFont].codePage = charsetCodePage(param);
            } else if (w == "cpg" && s.entryFont >= 0 && param > 0) {
                m_fonts[s.entryFont].codePage = int(param);
            }
            return;
        }
        if (s.dest == Dest::ColorTable) {
            const auto component = uint8_t(std::clamp<long>(param, 0, 255));
            if (w == "red") { m_color.red = component; m_colorSet = true; }
            else if (w == "green") { m_color.green = component; m_colorSet = true; }
            else if (w == "blue") { m_color.blue = component; m_colorSet = true; }
            return;
        }

        // Header settings.
        if (w == "ansicpg") { if (param > 0) m_docCodePage = int(param); return; }
        if (w == "ansi") { m_docCodePage = 1252; return; }
        if (w == "mac") { m_docCodePage = 10000; return; }
        if (w == "pc") { m_docCodePage = 437; return; }
        if (w == "pca") { m_docCodePage = 850; return; }
        if (w == "deftab") { if (param > 0) m_doc.defaultTab = clampIndent(param); return; }
        if (w == "deff") { m_defaultFont = int(std::clamp<long>(param, 0, kMaxParam)); return; }
        if (w == "uc") { s.uc = int(std::clamp<long>(param, 0, 16)); return; }

        // Characters.
        if (w == "u") {
            flushBytes();
            long v = param;
            if (v < 0) v += 65536;
            if (v < 0) v = kReplacement;
            appendCode(char32_t(v));
            m_skipFallback = s.uc;
            return;
        }
        flushBytes();
        if (w == "par" || w == "sect" || w == "page") { endParagraph(); return; }
        if (w == "line") { appendCode(0x2028); return; }
        if (w == "tab") { appendCode('\t'); return; }
        if (w == "cell") { endCell(); return; }
        if (w == "row") { endRow(); return; }
        // A table inside a cell shows its cells between tabs and its rows as lines.
        if (w == "nestcell") { appendCode('\t'); return; }
        if (w == "nestrow") { appendCode(0x2028); return; }
        static const std::map<std::string_view, char32_t> kSpecial = {
            {"emdash", 0x2014}, {"endash", 0x2013}, {"bullet", 0x2022}, {"lquote", 0x2018},
            {"rquote", 0x2019}, {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", 0x2003},
            {"enspace", 0x2002}, {"qmspace", 0x2005}, {"zwj", 0x200D}, {"zwnj", 0x200C},
            {"zwbo", 0x200B}};
        if (auto it = kSpecial.find(w); it != kSpecial.end()) { appendCode(it->second); return; }

        // Character format.
        CharFormat& f = s.format;
        if (w == "plain") {  // the defaults of RTF, 12 points in the document's default font
            f = CharFormat{};
            f.halfPoints = 24;
            s.font = -1;
            return;
        }
        if (w == "b") { f.bold = on; return; }
        if (w == "i") { f.italic = on; return; }
        if (w == "ulnone") { f.underline = false; return; }
        if (w.starts_with("ul") && w != "ulc") { f.underline = on; return; }  // \ul, \uld, \uldb, \ulwave ...
        if (w == "strike" || w == "striked") { f.strike = on; return; }
        if (w == "super") { f.script = Script::Super; return; }
        if (w == "sub") { f.script = Script::Sub; return; }
        if (w == "nosupersub") { f.script = Script::Normal; return; }
        if (w == "fs") {
            f.halfPoints = hasParam ? int(std::clamp<long>(param, 1, kMaxHalfPoints)) : 24;
            return;
        }
        if (w == "f") { s.font = int(std::clamp<long>(param, 0, kMaxParam)); return; }
        if (w == "cf") { f.color = color(param); return; }
        if (w == "highlight" || w == "cb" || w == "chcbpat") { f.background = param > 0 ? color(param) : std::nullopt; return; }

        // Paragraph format.
        ParaProps& p = s.para;
        if (w == "pard") { p = ParaProps{}; return; }
        if (w == "ql") { p.align = Align::Left; return; }
        if (w == "qc") { p.align = Align::Center; return; }
        if (w == "qr") { p.align = Align::Right; return; }
        if (w == "qj" || w == "qd") { p.align = Align::Justify; return; }
        if (w == "li" || w == "lin") { p.left = clampIndent(param); return; }
        if (w == "ri" || w == "rin") { p.right = clampIndent(param); return; }
        if (w == "fi") { p.first = clampIndent(param); return; }
        if (w == "sb") { p.before = std::max(0, clampIndent(param)); return; }
        if (w == "sa") { p.after = std::max(0, clampIndent(param)); return; }
        if (w == "sl") { p.line = clampIndent(param); return; }
        if (w == "slmult") { p.lineMultiple = param != 0; return; }
        if (w == "tx") {
            const int at = clampIndent(param);
            if (at > 0 && p.tabs.size() < kMaxTabs && std::find(p.tabs.begin(), p.tabs.end(), at) == p.tabs.end()) {
                p.tabs.insert(std::upper_bound(p.tabs.begin(), p.tabs.end(), at), at);
            }
            return;
        }
        if (w == "intbl") { p.inTable = true; return; }

        // Table rows.
        if (w == "trowd") { m_cellEdges.clear(); m_rowLeft = 0; return; }
        if (w == "trleft") { m_rowLeft = clampIndent(param); return; }
        if (w == "cellx") {
            if (m_cellEdges.size() < kMaxTabs) m_cellEdges.push_back(clampIndent(param));
            return;
        }
        // Anything else is a word this reader does not need.
    }

    std::optional<Color> color(long index) const {
        if (index < 0 || size_t(index) >= m_colors.size()) return std::nullopt;
        return m_colors[size_t(index)];
    }

    std::string_view m_in;
    size_t m_pos = 0;
    bool m_done = false;

    State m_base;                 // outside every group
    std::vector<State> m_stack;   // one per open group, up to kMaxDepth
    size_t m_depth = 0;           // open groups, including those beyond kMaxDepth
    size_t m_overflow = 0;        // open groups beyond kMaxDepth

    int m_docCodePage = 1252;
    int m_defaultFont = -1;
    std::map<int, FontEntry> m_fonts;
    std::string m_fontName;
    std::vector<std::optional<Color>> m_colors;
    Color m_color;
    bool m_colorSet = false;

    std::vector<int> m_cellEdges;
    int m_rowLeft = 0;
    static constexpr size_t kNoRow = size_t(-1);
    size_t m_rowStart = kNoRow;  // the first paragraph of the row being read
    int m_cellIndex = 0;
    bool m_inCell = false;

    int m_skipFallback = 0;
    char32_t m_highSurrogate = 0;
    std::string m_bytes;

    Paragraph m_para;
    Document m_doc;
    size_t m_runs = 0;
    size_t m_wordLength = 0;  // characters since the last blank of the paragraph
};

bool validUtf8(std::string_view text) {
    for (size_t pos = 0; pos < text.size();) {
        if (nextUtf8(text, pos) == char32_t(0xFFFFFFFF)) return false;
    }
    return true;
}

Document readPlain(std::string_view bytes) {
    std::string utf8;
    if (validUtf8(bytes)) {
        utf8.assign(bytes);
    } else {
        try {
            CodePage::byNumber(1252).decode(bytes, utf8);
        } catch (...) {
            for (unsigned char b : bytes) appendUtf8(b, utf8);
        }
    }
    Document doc;
    size_t start = 0;
    while (start <= utf8.size()) {
        size_t end = utf8.find('\n', start);
        if (end == std::string::npos) end = utf8.size();
        std::string line = utf8.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const bool last = end == utf8.size();
        if (!(last && line.empty() && !doc.paragraphs.empty())) {
            Paragraph p;
            std::string clean;
            for (char c : line)
                if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') clean += c;
            if (!clean.empty()) p.runs.push_back(Run{std::move(clean), CharFormat{}});
            doc.paragraphs.push_back(std::move(p));
        }
        start = end + 1;
    }
    return doc;
}

}  // namespace

bool looksLikeRtf(std::string_view bytes) {
    size_t i = 0;
    while (i < bytes.size() && (bytes[i] == ' ' || bytes[i] == '\t' || bytes[i] == '\r' || bytes[i] == '\n')) ++i;
    return bytes.substr(i, 5) == "{\\rtf";
}

Document read(std::string_view bytes) {
    if (!looksLikeRtf(bytes)) return readPlain(bytes);
    return Reader(bytes.substr(bytes.find('{'))).run();
}

std::string plainText(const Document& document) {
    std::string out;
    for (size_t i = 0; i < document.paragraphs.size(); ++i) {
        const Paragraph& p = document.paragraphs[i];
        if (i > 0) {
            const Paragraph& before = document.paragraphs[i - 1];
            out += p.row >= 0 && p.row == before.row && p.cell != before.cell ? '\t' : '\n';
        }
        for (const Run& run : p.runs) out += run.text;
    }
    return out;
}

}  // namespace dbconv::rtf
