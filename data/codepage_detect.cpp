#include "data/codepage_detect.h"

#include <array>
#include <cstdint>
#include <vector>

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {

namespace {

// What a character decoded from a byte above 0x7F says about the reading.
enum class Kind : uint8_t {
    Letter,   // a letter: scored by the language profiles
    Neutral,  // punctuation ordinary in text (« » “ ” – — … ° € £ § ¿ ¡ no-break space ...)
    Joiner,   // punctuation ordinary inside a word (’ ‘ · hyphens)
    Sign,     // a sign of data, next to figures mostly (° is Neutral): µ ² ³ ½ × ± º ª ¢ ¥ •
    Rare,     // a sign text seldom holds: ‚ ƒ † ‡ ‰
    Symbol,   // what text hardly ever holds: box drawing, blocks, maths, spacing accents
    Control,  // C1 controls (the code page's unassigned bytes), U+FFFD
};

enum class Script : uint8_t { None, Latin, Cyrillic, Greek };

struct CharInfo {
    Kind kind;
    Script script = Script::None;
    bool upper = false;
    char32_t lower = 0;  // the lowercase form of a letter
};

CharInfo letter(Script script, char32_t lower, bool upper) { return {Kind::Letter, script, upper, lower}; }

CharInfo classify(char32_t c) {
    if (c < 0x80) {
        if (c >= 'A' && c <= 'Z') return letter(Script::Latin, c + 0x20, true);
        if (c >= 'a' && c <= 'z') return letter(Script::Latin, c, false);
        return {Kind::Neutral};
    }
    if (c < 0xA0 || c == 0xFFFD) return {Kind::Control};
    if (c < 0x100) {
        if (c >= 0xC0 && c != 0xD7 && c != 0xF7) {
            if (c <= 0xDE) return letter(Script::Latin, c + 0x20, true);
            return letter(Script::Latin, c, false);
        }
        switch (c) {
            case 0xA0: case 0xA1: case 0xA3: case 0xA7: case 0xA9: case 0xAB: case 0xAD:
            case 0xAE: case 0xB0: case 0xBB: case 0xBF:
                return {Kind::Neutral};
            case 0xB7: return {Kind::Joiner};
            case 0xA8: case 0xAF: case 0xB4: case 0xB8: return {Kind::Symbol};  // spacing accents
            default: return {Kind::Sign};
        }
    }
    if (c < 0x180) {
        if (c == 0x130) return letter(Script::Latin, 'i', true);
        if (c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F) return letter(Script::Latin, c, false);
        if (c == 0x178) return letter(Script::Latin, 0xFF, true);
        const bool evenUpper = (c < 0x138) || (c >= 0x14A && c < 0x178);
        const bool isUpper = evenUpper ? c % 2 == 0 : c % 2 == 1;
        return letter(Script::Latin, isUpper ? c + 1 : c, isUpper);
    }
    if (c < 0x250) {
        if (c == 0x192) return {Kind::Rare};  // ƒ, the florin sign of the DOS code pages
        if (c >= 0x218 && c <= 0x21B) return letter(Script::Latin, c | 1, c % 2 == 0);
        return letter(Script::Latin, c, false);
    }
    if (c >= 0x2B0 && c < 0x300) return {Kind::Symbol};  // ˆ ˜ ˇ ˘ ˙ ˛ ˝
    if (c >= 0x370 && c < 0x400) {
        if (c >= 0x391 && c <= 0x3A9) return letter(Script::Greek, c + 0x20, true);
        return letter(Script::Greek, c, false);
    }
    if (c >= 0x400 && c < 0x530) {
        if (c < 0x410) return letter(Script::Cyrillic, c + 0x50, true);
        if (c < 0x430) return letter(Script::Cyrillic, c + 0x20, true);
        if (c < 0x460) return letter(Script::Cyrillic, c, false);
        return letter(Script::Cyrillic, c | 1, c % 2 == 0);
    }
    switch (c) {
        case 0x2013: case 0x2014: case 0x2026: case 0x201C: case 0x201D: case 0x201E: case 0x2039:
        case 0x203A: case 0x20AC: case 0x2116: case 0x2122:
            return {Kind::Neutral};
        case 0x2018: case 0x2019: case 0x2010: case 0x2011: return {Kind::Joiner};
        case 0x2022: return {Kind::Sign};
        case 0x201A: case 0x2020: case 0x2021: case 0x2030: return {Kind::Rare};
        default: return {Kind::Symbol};
    }
}

// The letters above ASCII of one language (lowercase), by how often they occur in its text.
struct Profile {
    Script script;
    std::u32string_view frequent, common, rare;
};

constexpr Profile kProfiles[] = {
    {Script::Latin, U"éèàçê", U"âäëîïôöùûüÿœæ", U""},           // French
    {Script::Latin, U"äöüß", U"", U"éè"},                         // German
    {Script::Latin, U"áéíóñú", U"ü", U""},                        // Spanish
    {Script::Latin, U"ãçéáóíõê", U"âôàú", U""},                   // Portuguese
    {Script::Latin, U"àèéìòù", U"íóú", U""},                      // Italian
    {Script::Latin, U"àèéòíç", U"ïóúü", U""},                     // Catalan
    {Script::Latin, U"ëé", U"ïèöüáó", U""},                       // Dutch
    {Script::Latin, U"æøå", U"éó", U""},                          // Danish, Norwegian
    {Script::Latin, U"åäö", U"é", U""},                           // Swedish, Finnish
    {Script::Latin, U"áðéíóúýþæö", U"", U""},                     // Icelandic
    {Script::Latin, U"äöüõ", U"šž", U""},                         // Estonian
    {Script::Latin, U"áčéěířšůýž", U"ďňóťú", U""},                // Czech
    {Script::Latin, U"áčéíýžšľ", U"äďĺňóôŕťú", U""},              // Slovak
    {Script::Latin, U"ąęłóśżćń", U"ź", U""},                      // Polish
    {Script::Latin, U"áéöőüíó", U"úű", U""},                      // Hungarian
    {Script::Latin, U"čšžćđ", U"", U""},                          // Croatian, Slovenian
    {Script::Latin, U"ăîșțâ", U"şţ", U""},                        // Romanian
    {Script::Latin, U"çğıöşü", U"âî", U""},                       // Turkish
    {Script::Cyrillic, U"оеаинтсрвл", U"кмдпуяыьгзбчй", U"хжшюцщэфъё"},  // Russian
    {Script::Cyrillic, U"оаніиврте", U"склдмупзяьбгчйхжї", U"цшєщюфґ"},  // Ukrainian
    {Script::Cyrillic, U"аоеинтрсв", U"лкдпмзъгяуб", U"чйхжшцщюьф"},     // Bulgarian
    {Script::Cyrillic, U"аоеинсртј", U"влкдмупзгбцчшћж", U"хњљђџф"},     // Serbian
};

// Letters counted by their lowercase form: Latin-1 to Cyrillic (U+0080 to U+052F) by index.
constexpr char32_t kFirst = 0x80, kLast = 0x530;

struct Histogram {
    std::array<uint32_t, kLast - kFirst> letters{};
    double structure = 0;  // the score of everything but the letters themselves
    uint32_t otherLetters = 0;  // letters outside the counted range
};

bool isLetter(const CharInfo& i) { return i.kind == Kind::Letter; }

// Whether a letter above ASCII is a word by itself in Western text (French à, Italian è,
// Portuguese é). Any other such letter standing alone is more likely a sign of another code
// page (½ read as Ż, ¼ as Ľ, ÷ as В); Cyrillic text has words enough beside its one-letter ones.
bool standsAlone(const CharInfo& l) { return l.lower == U'à' || l.lower == U'è' || l.lower == U'é'; }

bool isDigit(char32_t c) { return c >= '0' && c <= '9'; }

// Reads the decoded text into letter counts and the structural score: what is not a letter,
// and words whose shape no language gives them. A letter beside a figure ("5µm" read as
// "5Ám", "1ª" as "1Ş"), in a unit after a figure ("3 m³" as "3 mł") or a lone letter that is
// no word is no evidence either way.
void analyse(std::string_view text, Histogram& h) {
    struct Letter {
        CharInfo info;
        bool high;     // above ASCII
        bool byDigit;  // next to a figure
    };
    std::vector<Letter> word;
    bool wordHasHigh = false;
    CharInfo prev{Kind::Neutral};
    char32_t prevChar = 0;
    bool pendingSign = false;  // a non-letter above ASCII just after a letter: inside a word?
    bool afterFigure = false;  // the word follows a number and a blank
    bool digitsThenBlank = false;

    const auto endWord = [&](bool digitNext) {
        if (!word.empty() && digitNext) word.back().byDigit = true;
        if (wordHasHigh) {
            bool lowerSeen = false, badCase = false, allHigh = word.size() >= 3;
            Script script = Script::None;
            bool mixed = false;
            for (const Letter& l : word) {
                if (l.info.upper && lowerSeen) badCase = true;
                if (!l.info.upper) lowerSeen = true;
                if (!l.high) allHigh = false;
                if (script == Script::None) script = l.info.script;
                else if (l.info.script != script) mixed = true;
            }
            if (badCase) h.structure -= 3;
            if (mixed) h.structure -= 3;
            else if (allHigh && script == Script::Latin) h.structure -= 2;
            const bool alone = word.size() == 1, unit = afterFigure && word.size() <= 3;
            for (const Letter& l : word) {
                if (!l.high || l.byDigit || unit || (alone && !standsAlone(l.info))) continue;
                if (l.info.lower >= kFirst && l.info.lower < kLast) ++h.letters[l.info.lower - kFirst];
                else ++h.otherLetters;
            }
        }
        word.clear();
        wordHasHigh = false;
    };

    for (size_t pos = 0; pos < text.size();) {
        const char32_t c = nextUtf8(text, pos);
        const CharInfo info = c == 0xFFFFFFFF ? CharInfo{Kind::Control} : classify(c);
        if (pendingSign) {
            // A sign between two letters is part of no natural word (an apostrophe is a Joiner).
            if (isLetter(info)) h.structure -= 2;
            pendingSign = false;
        }
        if (isLetter(info)) {
            if (word.empty()) afterFigure = digitsThenBlank && prevChar == ' ';
            word.push_back({info, c >= 0x80, isDigit(prevChar)});
            if (c >= 0x80) wordHasHigh = true;
        } else {
            if (c >= 0x80) {
                switch (info.kind) {
                    case Kind::Rare: h.structure -= 2; break;
                    case Kind::Symbol: h.structure -= 3; break;
                    case Kind::Control: h.structure -= 4; break;
                    default: break;
                }
                // ¿ and ¡ open a sentence: after a letter they are some other character.
                if (isLetter(prev) && (c == 0xBF || c == 0xA1)) h.structure -= 2;
                if (isLetter(prev) && info.kind != Kind::Joiner) pendingSign = true;
            }
            if (info.kind != Kind::Joiner) endWord(isDigit(c));
        }
        if (isDigit(c)) digitsThenBlank = true;
        else if (c != ' ') digitsThenBlank = false;
        prev = info;
        prevChar = c;
    }
    endWord(false);
}

// Each letter's weight under each profile, and whether some profile of its script has it.
struct Weights {
    std::vector<std::array<float, kLast - kFirst>> byProfile;
    std::array<Script, kLast - kFirst> knownIn{};
    Weights() {
        for (const Profile& p : kProfiles) {
            std::array<float, kLast - kFirst> w{};
            const auto set = [&](std::u32string_view letters, float weight) {
                for (char32_t l : letters) {
                    w[l - kFirst] = weight;
                    knownIn[l - kFirst] = p.script;
                }
            };
            set(p.frequent, 2.0f);
            set(p.common, 1.0f);
            set(p.rare, 0.5f);
            byProfile.push_back(w);
        }
    }
};

const Weights& weights() {
    static const Weights w;
    return w;
}

// How much the reading looks like text: its structure and the letters, scored by the language
// they fit best. A letter the language lacks costs a little when another language of its script
// has it, more when none does (Greek from a DOS page, a letter of no European alphabet).
double score(const Histogram& h) {
    const Weights& W = weights();
    double best = -1e300;
    for (size_t p = 0; p < std::size(kProfiles); ++p) {
        double s = 0;
        for (size_t k = 0; k < h.letters.size(); ++k) {
            const uint32_t n = h.letters[k];
            if (!n) continue;
            const float w = W.byProfile[p][k];
            if (w > 0) s += n * w;
            else s -= n * (W.knownIn[k] == kProfiles[p].script ? 1.0 : 2.0);
        }
        if (s > best) best = s;
    }
    return best - 2.0 * h.otherLetters + h.structure;
}

bool hasHighByte(std::string_view s) {
    for (unsigned char c : s)
        if (c >= 0x80) return true;
    return false;
}

// Valid UTF-8, but for a character cut off at the end (where the sample's bound fell).
bool validUtf8(std::string_view s) {
    size_t cut = s.size();
    for (size_t back = 1; back <= 3 && back <= s.size(); ++back) {
        const unsigned char c = static_cast<unsigned char>(s[s.size() - back]);
        if ((c & 0xC0) == 0x80) continue;
        if (c >= 0xC0) cut = s.size() - back;
        break;
    }
    s = s.substr(0, cut);
    for (size_t pos = 0; pos < s.size();)
        if (nextUtf8(s, pos) == 0xFFFFFFFF) return false;
    return true;
}

// The lead a reading needs over the one it would replace, the default's or that of a code page
// earlier in the order: a word or two of evidence.
constexpr double kMargin = 3.0;

}  // namespace

int detectCodePage(std::string_view sample, int defaultCodePage) {
    if (sample.size() > kCodePageSampleBytes) sample = sample.substr(0, kCodePageSampleBytes);
    if (!hasHighByte(sample)) return defaultCodePage;
    std::vector<int> candidates{defaultCodePage};
    for (int cp : kDetectableCodePages)
        if (cp != defaultCodePage) candidates.push_back(cp);
    if (defaultCodePage != 65001 && validUtf8(sample)) candidates.push_back(65001);

    std::string text;
    int best = defaultCodePage;
    double bestScore = 0;
    for (size_t k = 0; k < candidates.size(); ++k) {
        const CodePage* cp;
        try {
            cp = &CodePage::byNumber(candidates[k]);
        } catch (const DbError&) {
            continue;
        }
        text.clear();
        cp->decode(sample, text);
        Histogram h;
        analyse(text, h);
        const double s = score(h);
        if (k == 0 || s >= bestScore + kMargin) {
            bestScore = s;
            best = candidates[k];
        }
    }
    return best;
}

void CodePageSample::add(std::string_view value) {
    if (full() || !hasHighByte(value)) return;
    if (!m_bytes.empty()) m_bytes += '\n';
    m_bytes.append(value.substr(0, kCodePageSampleBytes - m_bytes.size()));
}

}  // namespace dbconv
