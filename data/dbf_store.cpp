// The dBASE store.
//
// Reading: every flavour named by byte 0 (dBASE III/IV/5, level 7, FoxPro 2, Visual FoxPro),
// one record in memory at a time, memo files (.dbt III and IV, .fpt) read at random.
// Damaged input (sizes that do not add up, pointers out of range) is refused with a DbError
// that names the file, the field and the record; nothing is read outside what was checked.
//
// Writing: dBASE III (0x03, or 0x83 with a dBASE III .dbt when a memo holds text), dBASE IV
// (0x8B with a dBASE IV .dbt) only when a field holds binary data, since only a memo with a
// length can carry 0x1A and arbitrary bytes. The forms, chosen so that dbfread, GDAL and
// dBASE programs read every value as text or number:
//
//   TFieldType                 stored as        text written
//   ftString(n), n 1..254      C(n)             code-page text, space-padded
//   ftMemo                     M(10)            memo text (0x83: must not hold 0x1A)
//   ftSmallint                 N(6,0)           -32768 .. 32767
//   ftWord                     N(5,0)           0 .. 65535
//   ftInteger, ftAutoInc       N(11,0)          32-bit range (ftAutoInc numbers are kept as given)
//   ftLargeint                 N(20,0)          64-bit range
//   ftBCD(s,d)                 N(s+1+(d>0)+(d==s),d) room for s digits, the point, a sign, a leading 0
//   ftFloat, ftCurrency        F(24,0)          shortest text that reads back to the same double
//   ftDate                     D(8)             YYYYMMDD
//   ftTime                     C(15)            HH:MM:SS.ffffff
//   ftDateTime                 C(26)            YYYY-MM-DD HH:MM:SS.ffffff
//   ftBoolean                  L(1)             T / F
//   ftBlob, ftGraphic, ftFmtMemo, ftParadoxOle,
//   ftDBaseOle, ftTypedBinary,
//   ftBytes(n), ftVarBytes(n)  B(10), table 0x8B  bytes in a dBASE IV memo
//
// A null is written as blanks (a blank memo pointer), which every reader takes for "no value".
// So that our own reader gives back the exact type (a C(26) is a timestamp, an N(20,0) a 64-bit
// integer), the descriptor's reserved bytes 24-28 carry a mark: 0xDB 0xC0, the TFieldType and
// the size (uint16 LE). Other readers ignore those bytes; the mark is honoured only in the
// dBASE III/IV tables we write, and only when the stored letter, length and decimals are the
// ones this form table gives for it.
#include "data/dbf_store.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {
namespace {

namespace fs = std::filesystem;

// The integers are put together byte by byte, so the result depends neither on the byte order of
// the host nor on the alignment of p. The caller must already know that the bytes exist, since
// nothing here knows where the buffer ends.
uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const unsigned char* p) {
    // The top byte is made unsigned before the shift: as a promoted int, a byte of 0x80 or more
    // would be shifted into the sign bit.
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint32_t be32(const unsigned char* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
uint16_t be16(const unsigned char* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
// The upper half is widened before it is shifted, because shifting a 32-bit value by 32 is
// undefined.
uint64_t le64(const unsigned char* p) { return le32(p) | (static_cast<uint64_t>(le32(p + 4)) << 32); }
uint64_t be64(const unsigned char* p) { return (static_cast<uint64_t>(be32(p)) << 32) | be32(p + 4); }
// Stores the low 16 bits of v and drops the rest, which put32 relies on when it passes its whole
// value for the first half. A quantity that must not be cut has to be checked earlier, as
// createTable does with the record length.
void put16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void put32(unsigned char* p, uint32_t v) {
    put16(p, v);
    put16(p + 2, v >> 16);
}

std::string errnoText() { return std::strerror(errno); }

// ---------------------------------------------------------------------------------------------
// Code pages

struct Ldid {
    uint8_t byte;
    int codePage;
};

// Language-driver bytes and the code page each names; the first entry of a code page is the
// one we write.
constexpr Ldid kLdids[] = {
    {0x03, 1252}, {0x02, 850},  {0x01, 437},  {0x04, 10000}, {0x64, 852},  {0x65, 866},
    {0x66, 865},  {0x67, 861},  {0xC8, 1250}, {0xC9, 1251},  {0xCA, 1254}, {0xCB, 1253},
    {0x6A, 737},  {0x6B, 857},  {0x7B, 932},  {0x7A, 936},   {0x79, 949},  {0x78, 950},
    {0x7C, 874},  {0x7D, 1255}, {0x7E, 1256}, {0x08, 865},   {0x09, 437},  {0x0A, 850},
    {0x0B, 437},  {0x0D, 437},  {0x0E, 850},  {0x0F, 437},   {0x10, 850},  {0x11, 437},
    {0x12, 850},  {0x13, 932},  {0x14, 850},  {0x15, 437},   {0x16, 850},  {0x17, 865},
    {0x18, 437},  {0x19, 437},  {0x1A, 850},  {0x1B, 437},   {0x1C, 863},  {0x1D, 850},
    {0x1F, 852},  {0x22, 852},  {0x23, 852},  {0x24, 860},   {0x25, 850},  {0x26, 866},
    {0x37, 850},  {0x40, 852},  {0x4D, 936},  {0x4E, 949},   {0x4F, 950},  {0x50, 874},
    {0x57, 1252}, {0x58, 1252}, {0x59, 1252}, {0x96, 10007}, {0x97, 10029}, {0x98, 10006},
    {0xF0, 65001},  // not in any dBASE list, but used for UTF-8 by GIS and Python writers
    {0x69, 620},    // Mazovia (Polish DOS), built below: the system has no converter for it
};

int codePageOfLdid(uint8_t byte) {
    // A byte that is not in the table, 0 among them, gives 0. parseLayout takes that as "not
    // stated" and goes on to its next source for the code page.
    for (const Ldid& l : kLdids)
        if (l.byte == byte) return l.codePage;
    return 0;
}

uint8_t ldidOfCodePage(int codePage) {
    if (codePage == 65001 || codePage == 620) return 0;  // no standard byte: refuse to write
    // The scan stops at the first match, so the order of kLdids matters: 850 appears many times
    // and is written as 0x02. A result of 0 makes createTable refuse the code page.
    for (const Ldid& l : kLdids)
        if (l.codePage == codePage) return l.byte;
    return 0;
}

// Mazovia is CP437 with Polish letters in 18 places.
const CodePage& mazovia() {
    // Built on the first call and shared from then on, so the reference returned stays valid for
    // the rest of the program and can be kept as a pointer.
    static const CodePage page = [] {
        std::array<char32_t, 256> table{};
        const CodePage& cp437 = CodePage::byNumber(437);
        for (int b = 0; b < 256; ++b) {
            std::string utf8;
            // Each byte is decoded alone to UTF-8 and read back as one code point, which works
            // because 437 is a single-byte page. The Polish letters are laid over the finished
            // table afterwards; in the other order the copy would wipe them out.
            const char byte = static_cast<char>(b);
            cp437.decode(std::string_view(&byte, 1), utf8);
            size_t pos = 0;
            table[b] = nextUtf8(utf8, pos);
        }
        const std::pair<int, char32_t> polish[] = {
            {0x86, U'ą'}, {0x8D, U'ć'}, {0x8F, U'Ą'}, {0x90, U'Ę'}, {0x91, U'ę'}, {0x92, U'ł'},
            {0x95, U'Ć'}, {0x98, U'Ś'}, {0x9C, U'Ł'}, {0x9E, U'ś'}, {0xA0, U'Ź'}, {0xA1, U'Ż'},
            {0xA2, U'ó'}, {0xA3, U'Ó'}, {0xA4, U'ń'}, {0xA5, U'Ń'}, {0xA6, U'ź'}, {0xA7, U'ż'},
        };
        for (auto [b, c] : polish) table[b] = c;
        return CodePage(620, "MAZOVIA", table);
    }();
    return page;
}

const CodePage& codePageByNumber(int number) { return number == 620 ? mazovia() : CodePage::byNumber(number); }

// The code page a .cpg file names ("1252", "UTF-8", "CP850", "ANSI 1252"), or 0.
int codePageOfCpg(std::string text) {
    std::string up;
    // White space, a line end in the file included, is dropped and letters are raised, so "utf-8"
    // followed by a newline still compares equal to "UTF-8".
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c))) up += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (up == "UTF-8" || up == "UTF8") return 65001;
    if (up == "LATIN1") return 1252;
    // ISO 8859 in the spellings .cpg files use ("88591", "ISO-8859-15", "8859_5"): part 1 is
    // read as 1252, a superset for every printable character; the other parts by their own
    // tables (Windows numbers them 28590 + part), never as part 1: "885915" is not "88591".
    if (const size_t at = up.find("8859"); at != std::string::npos) {
        // For "ISO-8859-15" the dash after 8859 is skipped, part becomes 15 and the result is
        // 28605. The bound on part ends the loop before a long run of digits could overflow; such
        // a number then falls outside 2 to 16 and gives 0.
        size_t k = at + 4;
        while (k < up.size() && (up[k] == '-' || up[k] == '_')) ++k;
        int part = 0;
        for (; k < up.size() && up[k] >= '0' && up[k] <= '9' && part < 100; ++k) part = part * 10 + (up[k] - '0');
        if (part == 1) return 1252;
        return part >= 2 && part <= 16 ? 28590 + part : 0;
    }
    std::string digits;
    for (char c : up)
        if (c >= '0' && c <= '9') digits += c;
    // "CP850" leaves 850 and "ANSI 1252" leaves 1252. Five digits at most keep std::stoi within
    // int, so it cannot throw on a file full of digits; anything longer, or no digit at all,
    // counts as no answer.
    if (digits.empty() || digits.size() > 5) return 0;
    return std::stoi(digits);
}

// Whether bytes 0-127 stand for ASCII in this code page (true of all but a few Asian
// multi-byte ones, where a byte below 0x80 may end a double-byte character).
bool asciiSafe(const CodePage& cp) {
    // Reader and writer store this result once and combine it with isAscii to copy plain text
    // without conversion. A page not named here has its text converted even when it is pure ASCII.
    return cp.singleByte() || cp.number() == 65001 || cp.number() == 936;
}

// Text of a field through the table's code page. A character field (254 bytes at most) of a
// single-byte code page is converted on the stack and assigned once, rather than into a string
// first grown (and zero-filled) to three times its size.
struct TextCodec {
    // Borrowed, not owned. It must be set before any method is called, since they all use it
    // unchecked.
    const CodePage* cp = nullptr;

    bool singleByte() const { return cp->singleByte(); }

    void decode(std::string_view bytes, std::string& out) const {
        if (cp->singleByte()) {
            // Three UTF-8 bytes per input byte is the worst case for characters up to U+FFFF, so
            // 256 bytes need at most 768. Longer input, such as a memo or a wide C field, takes
            // the path below: the string is sized for the same worst case and then cut to the
            // length really produced.
            if (bytes.size() <= 256) {
                char buffer[256 * 3];
                out.assign(buffer, cp->decodeInto(bytes, buffer));
                return;
            }
            out.resize(bytes.size() * 3);
            out.resize(cp->decodeInto(bytes, out.data()));
            return;
        }
        out.clear();
        cp->decode(bytes, out);
    }
    bool encode(std::string_view text, std::string& out) const { return cp->encode(text, out); }
};

// ---------------------------------------------------------------------------------------------
// Files

// The companion of `dbfPath` with extension `ext` (lower case, no dot), whatever the case of
// its extension; the same case as the table's extension is preferred. Empty when none.
std::string findCompanion(const std::string& dbfPath, std::string_view ext) {
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    std::string found;
    // With the error code passed in, a directory that cannot be opened gives an empty result
    // instead of an exception. The caller decides what that means: a missing .cpg is ignored, a
    // missing memo file is an error.
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        // The stem must match exactly, case included; only the extension is compared without
        // regard to case. CLIENT.dbt belongs to CLIENT.DBF, client.dbt does not.
        if (name.stem().string() != stem) continue;
        std::string e = name.extension().string();
        // The extension taken from the path begins with its dot, hence one character more than ext
        // and the comparison from position k + 1.
        if (e.size() != ext.size() + 1) continue;
        bool same = true;
        for (size_t k = 0; k < ext.size(); ++k)
            if (std::tolower(static_cast<unsigned char>(e[k + 1])) != ext[k]) same = false;
        if (!same) continue;
        if (!entry.is_regular_file(ec)) continue;
        // Prefer the variant whose case follows the table's (.dbf -> .dbt, .DBF -> .DBT).
        const std::string tableExt = p.extension().string();
        const bool upperTable = tableExt.size() > 1 && std::isupper(static_cast<unsigned char>(tableExt[1]));
        const bool upperThis = std::isupper(static_cast<unsigned char>(e[1]));
        // The order in which a directory is listed is not defined. The first match is therefore
        // taken for the time being, a later one in the table's own case replaces it, and a later
        // one in the other case does not.
        if (found.empty() || upperThis == upperTable) found = entry.path().string();
    }
    return found;
}

// Every companion of the table (any case of the extension), for the extensions given.
std::vector<std::string> allCompanions(const std::string& dbfPath, std::initializer_list<std::string_view> exts) {
    // findCompanion settles on one file; here each spelling found is returned, so that createTable
    // can remove X.cdx and X.CDX alike where the file system keeps both.
    std::vector<std::string> out;
    const fs::path p(dbfPath);
    const std::string stem = p.stem().string();
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        const fs::path name = entry.path().filename();
        if (name.stem().string() != stem) continue;
        std::string e = name.extension().string();
        for (char& c : e) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        for (std::string_view x : exts)
            if (e.size() == x.size() + 1 && e.substr(1) == x) out.push_back(entry.path().string());
    }
    return out;
}

// The result of fclose is lost here. Code that must know whether the last bytes were written
// releases the pointer and closes the stream itself, as closeSynced and DbfWriter::complete do.
struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FilePtr = std::unique_ptr<std::FILE, FileCloser>;

// The size comes from the operating system, so bytes still waiting in a stdio buffer are not
// counted. DbfWriter::flushOut calls fflush first and then takes this as the measure of what the
// memo file received. A failure gives -1.
int64_t fileSize(std::FILE* f) {
    struct stat st {};
    if (fstat(fileno(f), &st) != 0) return -1;
    return st.st_size;
}

// ---------------------------------------------------------------------------------------------
// Layout

enum class Flavour { Dbase, Level7, FoxPro, Vfp };

// One field as it is stored (letter, offset, length) beside the definition callers see (def). The
// offset counts from the start of the record, whose byte 0 is the deletion flag, so the first
// field lies at 1.
struct Column {
    FieldDef def;
    char letter = 'C';
    int offset = 0;
    int length = 0;
    int decimals = 0;
    uint8_t flags = 0;  // VFP field flags
    int nullBit = -1;   // VFP: bit in _NullFlags set when the value is null
    int varBit = -1;    // VFP: bit set when a V/Q value is shorter than the field
    // A hidden column keeps its place in the record and, in Visual FoxPro, can take bits in the
    // null flags; it is merely left out of the fields the reader reports.
    bool hidden = false;
};

// Filled once by parseLayout. DbfReader keeps pointers into columns, so the vector must not change
// afterwards. headerCount is what the header claims and fileRecords what the file size allows; the
// two may differ, and next() and visibleRecords each have to settle which records count.
struct Layout {
    uint8_t version = 0;
    Flavour flavour = Flavour::Dbase;
    uint32_t headerCount = 0;
    uint32_t headerLength = 0;
    uint32_t recordLength = 0;
    uint8_t ldid = 0;
    std::string driverName;
    std::vector<Column> columns;  // hidden ones included
    // Stays -1 when there is no column of type '0'. No column is given a nullBit or varBit then,
    // so nullFlag returns before it would use this offset.
    int nullFlagsOffset = -1;
    int nullFlagsLength = 0;
    int64_t fileRecords = 0;  // whole records the file holds after the header
    bool hasMemo = false;
};

constexpr unsigned char kMark0 = 0xDB, kMark1 = 0xC0;

// createTable writes the first three members into the descriptor, and parseLayout compares them
// with a marked descriptor to see whether the mark still holds. binaryMemo is what raises a new
// table to version 0x8B.
struct Form {
    char letter;
    int length;
    int decimals;
    bool binaryMemo;
};

// The stored form of a field we create (see the table at the top). Throws for a definition
// the store cannot hold.
Form formOf(const FieldDef& def, const std::string& table) {
    auto bad = [&](const std::string& why) {
        return DbError("Invalid field definition: " + why, {.table = table, .field = def.name});
    };
    switch (def.type) {
        case ftString:
            if (def.size < 1 || def.size > 254) throw bad("a character field holds 1 to 254 characters");
            return {'C', def.size, 0, false};
        case ftMemo: return {'M', 10, 0, false};
        case ftSmallint: return {'N', 6, 0, false};
        case ftWord: return {'N', 5, 0, false};
        case ftInteger:
        case ftAutoInc: return {'N', 11, 0, false};
        case ftLargeint: return {'N', 20, 0, false};
        case ftBCD: {
            if (def.size < 1 || def.decimals < 0 || def.decimals > def.size)
                throw bad("the number of digits and decimals do not fit");
            // A sign, the point, and the "0" before the point when every digit is a decimal.
            const int width = def.size + (def.decimals > 0 ? 1 : 0) + 1 + (def.decimals == def.size ? 1 : 0);
            if (width > 254) throw bad("a numeric field holds at most 252 digits");
            return {'N', width, def.decimals, false};
        }
        case ftFloat:
        case ftCurrency: return {'F', 24, 0, false};
        case ftDate: return {'D', 8, 0, false};
        case ftTime: return {'C', 15, 0, false};
        case ftDateTime: return {'C', 26, 0, false};
        case ftBoolean: return {'L', 1, 0, false};
        case ftBlob:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftBytes:
        case ftVarBytes:
            // The size does not affect the stored form, since the bytes go to the memo file, but
            // it is written into the mark as 16 bits and so may not exceed 65535.
            if ((def.type == ftBytes || def.type == ftVarBytes) && (def.size < 0 || def.size > 65535))
                throw bad("a byte field holds at most 65535 bytes");
            return {'B', 10, 0, true};
        case ftUnknown: break;
    }
    throw bad(std::string("type ") + fieldTypeName(def.type) + " cannot be stored in a dBASE table");
}

// The type a numeric field of this width describes without loss.
FieldDef numericDef(int length, int decimals) {
    FieldDef d;
    if (decimals <= 0) {
        // The width bounds the digits: 4 digits stay below 32767, 9 below 2^31 and 18 below 2^63.
        // From 19 on a value could pass 64 bits, so it is kept as exact decimal text.
        d.type = length <= 4 ? ftSmallint : length <= 9 ? ftInteger : length <= 18 ? ftLargeint : ftBCD;
        d.size = d.type == ftBCD ? length : 0;
        return d;
    }
    d.type = ftBCD;
    // One place goes to the decimal point, so N(10,2) becomes 9 digits with 2 decimals. The two
    // clamps keep the definition usable when a descriptor makes no sense: N(1,5) gives 1 digit and
    // 1 decimal.
    d.size = std::max(1, length - 1);
    d.decimals = std::min(decimals, d.size);
    return d;
}

std::string decodeName(std::string_view raw, const CodePage& cp) {
    // The name is cut at the first NUL before the blanks are trimmed, since whatever follows the
    // NUL in the slot is not part of the name and could hide trailing blanks.
    const size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    std::string out;
    cp.decode(raw, out);
    return out;
}

// Reads and checks the header; the code page decides how the field names are decoded.
Layout parseLayout(std::FILE* f, const std::string& path, std::optional<int> forcedCodePage, const CodePage*& cpOut) {
    auto fail = [&](const std::string& why) { return DbError(why, {.table = path}); };
    const int64_t size = fileSize(f);
    if (size < 0) throw fail("Cannot read the table file: " + errnoText());
    if (size < 32) throw fail("Not a dBASE table: the file is too short for a header");
    std::vector<unsigned char> head(32);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, 32, f) != 32)
        throw fail("Cannot read the table header");
    Layout L;
    L.version = head[0];
    // These two bytes are tested ahead of the switch so that the user learns what the file is,
    // rather than being told of an unknown version byte.
    if (L.version == 0x02)
        throw fail("dBASE II tables are not supported: save the table in dBASE III format first");
    if (L.version == 0xE5) throw fail("Tables with a Clipper SIX (.smt) memo file are not supported");
    // The exact bytes must come before the bit tests in the default branch. 0xFB ends in the bits
    // 011 and would otherwise pass for dBASE, and 0x8E ends in 110 and would be refused. 0x83 and
    // 0x8B reach the default branch and match 3 there, 0x8C matches 4.
    switch (L.version) {
        case 0x30:
        case 0x31:
        case 0x32: L.flavour = Flavour::Vfp; break;
        case 0xF5:
        case 0xFB: L.flavour = Flavour::FoxPro; break;
        case 0x8E: L.flavour = Flavour::Dbase; break;  // dBASE IV SQL table with memo
        default:
            if ((L.version & 0x07) == 4)
                L.flavour = Flavour::Level7;
            else if ((L.version & 0x07) == 3 || L.version == 0x05)
                L.flavour = Flavour::Dbase;
            else {
                char buf[8];
                std::snprintf(buf, sizeof buf, "0x%02X", L.version);
                throw fail(std::string("Not a dBASE table (unknown version byte ") + buf + ")");
            }
    }
    if (head[15] != 0 && L.flavour != Flavour::Vfp && L.flavour != Flavour::FoxPro)
        throw fail("The table is encrypted: decrypt it in dBASE first");
    L.headerCount = le32(&head[4]);
    L.headerLength = le16(&head[8]);
    L.recordLength = le16(&head[10]);
    L.ldid = head[29];
    // In level 7 the 32-byte driver name and 4 more bytes lie between the fixed part and the
    // descriptors: 32 + 32 + 4 = 68. Its descriptors are wider because a name takes 32 bytes
    // instead of 11.
    const int start = L.flavour == Flavour::Level7 ? 68 : 32;
    const int descSize = L.flavour == Flavour::Level7 ? 48 : 32;
    // Everything read from head later rests on this test: the header lies wholly inside the file,
    // and in level 7 the bytes of the driver name exist before they are decoded.
    if (L.headerLength < static_cast<uint32_t>(start) || L.headerLength > size)
        throw fail("Damaged table: the header length does not agree with the file");
    if (L.recordLength < 1) throw fail("Damaged table: the record length is 0");
    // The buffer gets its final size here. The Raw entries below point into it, so it must not be
    // resized again until the columns are built.
    head.resize(L.headerLength);
    if (std::fread(head.data() + 32, 1, L.headerLength - 32, f) != L.headerLength - 32)
        throw fail("Cannot read the table header");
    if (L.flavour == Flavour::Level7) L.driverName = decodeName(std::string_view(reinterpret_cast<char*>(&head[32]), 32), CodePage::byNumber(1252));

    // The code page: the caller's, a .cpg file, the language driver, level 7's driver name, 1252.
    int cpNumber = forcedCodePage.value_or(0);
    // Each source is asked only while the number is still 0, so a caller that passes 0 gets the
    // same search as one that passes nothing. A .cpg file outranks the language byte in the
    // header.
    if (!cpNumber) {
        const std::string cpg = findCompanion(path, "cpg");
        if (!cpg.empty()) {
            FilePtr c(std::fopen(cpg.c_str(), "rb"));
            char buf[64] = {};
            if (c) {
                const size_t n = std::fread(buf, 1, sizeof buf - 1, c.get());
                cpNumber = codePageOfCpg(std::string(buf, n));
            }
        }
    }
    if (!cpNumber) cpNumber = codePageOfLdid(L.ldid);
    if (!cpNumber && L.flavour == Flavour::Level7) {
        // A search backwards from position 0 can match only at the very start, so these are prefix
        // tests; the rest of the driver name is ignored.
        if (L.driverName.rfind("DB437", 0) == 0) cpNumber = 437;
        else if (L.driverName.rfind("DB850", 0) == 0) cpNumber = 850;
        else if (L.driverName.rfind("DBWIN", 0) == 0) cpNumber = 1252;
    }
    if (!cpNumber) cpNumber = 1252;
    try {
        cpOut = &codePageByNumber(cpNumber);
    } catch (const DbError& e) {
        // The code page lookup knows nothing of the table, so the path is added here; a .cpg file,
        // for one, can name a number that has no converter.
        throw e.withContext({.table = path});
    }

    // The descriptors are first collected without judgement, because whether the lengths of C
    // fields take one byte or two can be told only from the sum over all fields.
    struct Raw {
        std::string name;
        char letter;
        int length, decimals;
        uint8_t flags;
        const unsigned char* desc;
    };
    std::vector<Raw> raws;
    // The list ends at the 0x0D terminator. The header length alone would not do, since a Visual
    // FoxPro header goes on after the terminator with other data.
    for (uint32_t pos = start; pos < L.headerLength && head[pos] != 0x0D; pos += descSize) {
        if (pos + descSize > L.headerLength) break;  // no terminator: the header length ends the list
        const unsigned char* d = &head[pos];
        Raw r;
        const int nameLen = L.flavour == Flavour::Level7 ? 32 : 11;
        r.name = decodeName(std::string_view(reinterpret_cast<const char*>(d), nameLen), *cpOut);
        if (L.flavour == Flavour::Level7) {
            r.letter = static_cast<char>(d[32]);
            r.length = d[33];
            r.decimals = d[34];
            r.flags = 0;
        } else {
            r.letter = static_cast<char>(d[11]);
            r.length = d[16];
            r.decimals = d[17];
            r.flags = L.flavour == Flavour::Vfp ? d[18] : 0;
        }
        r.desc = d;
        raws.push_back(std::move(r));
    }
    if (raws.size() > 4096) throw fail("Damaged table: too many field descriptors");

    // Clipper and FoxPro hold C lengths above 255 in bytes 16-17; believed only when the
    // lengths then add up to the record length.
    auto sum = [&](bool wide) {
        // The sum starts at 1 for the deletion flag. Read wide, a C field with the length byte 44
        // and the decimals byte 1 counts 44 + 256 = 300 bytes.
        int64_t s = 1;
        for (const Raw& r : raws) s += (wide && r.letter == 'C') ? r.length + 256 * r.decimals : r.length;
        return s;
    };
    bool wide = false;
    // The narrow reading wins whenever it adds up, so a stray value in the decimals byte of a C
    // field does no harm.
    if (sum(false) != L.recordLength && sum(true) == L.recordLength) wide = true;
    // This test keeps each field inside its record. The decoders index the record by offset and
    // length without checking again, so they depend on it. A sum below the record length is
    // accepted and leaves unused bytes at the end of the record.
    if (sum(wide) > L.recordLength)
        throw fail("Damaged table: the field lengths do not add up to the record length");

    // The mark is looked for only under the three version bytes createTable can write; under
    // others the same descriptor bytes may carry something else.
    const bool ours = L.flavour == Flavour::Dbase && (L.version == 0x03 || L.version == 0x83 || L.version == 0x8B);
    int offset = 1;
    for (const Raw& r : raws) {
        Column c;
        c.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(r.letter)));
        c.length = (wide && c.letter == 'C') ? r.length + 256 * r.decimals : r.length;
        // In the wide reading the decimals byte was the upper half of the length, so it must not
        // be taken for decimals as well.
        c.decimals = (wide && c.letter == 'C') ? 0 : r.decimals;
        c.flags = r.flags;
        c.offset = offset;
        offset += c.length;
        c.def.name = r.name;
        // Refuses a field whose length is not n. decode reads these types at a fixed width, eight
        // bytes for a date and time for example, and relies on this for staying inside the field.
        auto need = [&](int n) {
            if (c.length != n)
                throw DbError("Damaged table: field of type " + std::string(1, c.letter) + " must be " + std::to_string(n) +
                                  " bytes long",
                              {.table = path, .field = c.def.name});
        };
        const bool binary = (c.flags & 0x04) != 0;
        switch (c.letter) {
            case 'C': c.def.type = binary ? ftBytes : ftString; c.def.size = c.length; break;
            case 'V': c.def.type = binary ? ftVarBytes : ftString; c.def.size = c.length; break;
            case 'Q': c.def.type = ftVarBytes; c.def.size = c.length; break;
            case 'N':
            case 'F': {
                const FieldDef n = numericDef(c.length, c.decimals);
                c.def.type = n.type;
                c.def.size = n.size;
                c.def.decimals = n.decimals;
                break;
            }
            case 'D': need(8); c.def.type = ftDate; break;
            // A logical field longer than one byte is accepted; decode looks at its first byte
            // alone.
            case 'L': if (c.length < 1) need(1); c.def.type = ftBoolean; break;
            case 'T':
            case '@': need(8); c.def.type = ftDateTime; break;
            // The value is a signed 64-bit count of ten-thousandths. Its largest magnitude has 19
            // digits, hence 19 digits with 4 decimals.
            case 'Y': need(8); c.def.type = ftBCD; c.def.size = 19; c.def.decimals = 4; break;
            case 'O': need(8); c.def.type = ftFloat; break;
            case 'I': need(4); c.def.type = (L.flavour == Flavour::Vfp && (c.flags & 0x0C) == 0x0C) ? ftAutoInc : ftInteger; break;
            case '+': need(4); c.def.type = ftAutoInc; break;
            case 'B':
                // The letter has two meanings: an 8-byte double in Visual FoxPro, a memo pointer
                // elsewhere. The fallthrough leads to the check of the pointer's length.
                if (L.flavour == Flavour::Vfp) {
                    need(8);
                    c.def.type = ftFloat;
                    break;
                }
                [[fallthrough]];
            case 'M':
            case 'G':
            case 'P':
            case 'W':
                // Four bytes hold a binary block number, other lengths up to 10 hold it as digits.
                // decodeMemo chooses between the two by the length alone, so a length admitted
                // here must suit that test.
                if (c.length != 4 && (c.length < 1 || c.length > 10)) need(10);
                c.def.type = c.letter == 'M' ? (binary ? ftBlob : ftMemo)
                             : c.letter == 'G' ? ftDBaseOle
                             : c.letter == 'P' ? ftGraphic
                                               : ftBlob;
                L.hasMemo = true;
                break;
            case '0':
                c.hidden = true;
                // The first column of this type supplies the flags. A further one would be hidden
                // too, but would not move the offset.
                if (L.nullFlagsOffset < 0) {
                    L.nullFlagsOffset = c.offset;
                    L.nullFlagsLength = c.length;
                }
                break;
            default:
                throw DbError(std::string("Unknown field type '") + r.letter + "'", {.table = path, .field = c.def.name});
        }
        if (L.flavour == Flavour::Vfp && (c.flags & 0x01) && c.letter != '0') c.hidden = true;
        // Our own mark gives back the exact type of the fields we created.
        if (ours && r.desc[24] == kMark0 && r.desc[25] == kMark1 && r.desc[26] < 64) {
            // The mark is taken as a proposal: formOf works out how such a field would be stored,
            // and the type is adopted only if the descriptor still looks like that. An ftInteger
            // marked in N(11,0) is honoured; if the field has since been widened to N(12,0), the
            // mark is ignored and the width makes it ftLargeint. A mark formOf rejects is ignored
            // in the same way.
            FieldDef t;
            t.name = c.def.name;
            t.type = static_cast<TFieldType>(r.desc[26]);
            t.size = le16(&r.desc[27]);
            t.decimals = c.decimals;
            try {
                const Form form = formOf(t, path);
                if (form.letter == c.letter && form.length == c.length && form.decimals == c.decimals) {
                    // formOf needed the size and decimals as read. Where they mean nothing to the
                    // type they are cleared now, so that an integer does not come back with
                    // decimals or a size.
                    if (t.type != ftString && t.type != ftBCD && t.type != ftBytes && t.type != ftVarBytes) t.size = 0;
                    if (t.type != ftBCD) t.decimals = 0;
                    c.def = t;
                }
            } catch (const DbError&) {
            }
        }
        L.columns.push_back(std::move(c));
    }
    // Null and length bits of Visual FoxPro, in field order: a V/Q field's length bit first.
    if (L.flavour == Flavour::Vfp && L.nullFlagsOffset >= 0) {
        // With a nullable V field followed by a nullable N field, the V takes bit 0 for its length
        // and bit 1 for null, and the N takes bit 2. When the flags field has no bits left the
        // column gets -1, which nullFlag reads as "not set", so no bit outside that field is ever
        // looked up.
        int bit = 0;
        const int bits = L.nullFlagsLength * 8;
        for (Column& c : L.columns) {
            if (c.letter == '0') continue;
            if (c.letter == 'V' || c.letter == 'Q') c.varBit = bit < bits ? bit++ : -1;
            if (c.flags & 0x02) c.nullBit = bit < bits ? bit++ : -1;
        }
    }
    // The division drops a trailing 0x1A or a record cut short. A file of 430 bytes with a header
    // of 129 and records of 100 gives 301 / 100 = 3 records.
    L.fileRecords = (size - L.headerLength) / L.recordLength;
    return L;
}

// ---------------------------------------------------------------------------------------------
// Values

bool isBlank(std::string_view s) {
    for (char c : s)
        if (c != ' ' && c != '\0') return false;
    return true;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\0')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

// Whether every byte is ASCII: such text is the same in every code page we read or write
// (UTF-8 and the DOS/Windows pages alike), so it is copied without conversion.
bool isAscii(std::string_view s) {
    size_t k = 0;
    // Eight bytes are tested at once by masking the top bit of each, for which their order does
    // not matter. memcpy is used because the text may start at any address. Up to seven bytes are
    // left for the plain loop.
    for (; k + 8 <= s.size(); k += 8) {
        uint64_t w;
        std::memcpy(&w, s.data() + k, 8);
        if (w & 0x8080808080808080ull) return false;
    }
    for (; k < s.size(); ++k)
        if (static_cast<unsigned char>(s[k]) >= 0x80) return false;
    return true;
}

// Leading blanks stay, because in a character value they are data. trim removes both ends and
// serves numbers, memo pointers and temporal text, where blanks are padding.
std::string_view trimRight(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool validDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
    static constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Full Gregorian rule: 2000 is a leap year, 1900 is not.
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

bool digitsOf(std::string_view s, int& out) {
    // There is no guard against overflow, which is sound while callers pass six digits at most, as
    // they do here. Empty input sets out to 0 and returns false.
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = v;
    return !s.empty();
}

// Julian day number to a calendar date (proleptic Gregorian).
bool dateFromJulian(int64_t jdn, Date& out) {
    // The bounds keep the year within four digits and the narrow casts below without loss. Day
    // 2451545 gives a = 2483589, b = 67, c = 36465, d = 99, e = 306 and m = 10, hence day 1, month
    // 10 + 3 - 12 = 1 and year 6700 + 99 - 4800 + 1 = 2000. The count of months starts in March,
    // which puts the leap day at the end of the counted year.
    if (jdn < 1721426 || jdn > 5373484) return false;  // 0001-01-01 .. 9999-12-31
    const int64_t a = jdn + 32044;
    const int64_t b = (4 * a + 3) / 146097;
    const int64_t c = a - 146097 * b / 4;
    const int64_t d = (4 * c + 3) / 1461;
    const int64_t e = c - 1461 * d / 4;
    const int64_t m = (5 * e + 2) / 153;
    out.day = static_cast<uint8_t>(e - (153 * m + 2) / 5 + 1);
    out.month = static_cast<uint8_t>(m + 3 - 12 * (m / 10));
    out.year = static_cast<int16_t>(100 * b + d - 4800 + m / 10);
    return true;
}

bool timeFromMs(uint32_t ms, TimeOfDay& t) {
    // A full day or more is refused instead of wrapping into the next date. 45296789 gives
    // 12:34:56 and 789000 microseconds.
    if (ms >= 86400000u) return false;
    t.hour = static_cast<uint8_t>(ms / 3600000);
    t.minute = static_cast<uint8_t>(ms / 60000 % 60);
    t.second = static_cast<uint8_t>(ms / 1000 % 60);
    t.microsecond = ms % 1000 * 1000;
    return true;
}

// Null stands for text that is blank, filled with asterisks or not a number. TooPrecise and
// TooLarge are numbers the target type cannot hold exactly; decode reports them as errors, so no
// value is rounded or cut in silence.
enum class NumStatus { Null, Ok, TooPrecise, TooLarge };

// Declared ahead because the two parsers call each other. The text parseExponent hands back holds
// no exponent, so the recursion goes one level deep.
NumStatus parseNumber(std::string_view raw, TFieldType type, int decimals, Value& v);

// A number in exponent form ("1.5E+3", which FoxPro stores when a value outgrows its numeric
// field's width), rewritten exactly in plain digits and parsed as such.
NumStatus parseExponent(bool negative, std::string_view intPart, std::string_view frac, std::string_view exponent,
                        TFieldType type, int decimals, Value& v) {
    int e = 0;
    size_t k = 0;
    const bool minus = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '-' || exponent[0] == '+')) k = 1;
    // An exponent without digits, or with more than three, makes the text no number. The limit
    // also bounds the zeros inserted below to what an exponent of 999 can ask for.
    if (k >= exponent.size() || exponent.size() - k > 3) return NumStatus::Null;
    for (; k < exponent.size(); ++k) {
        if (exponent[k] < '0' || exponent[k] > '9') return NumStatus::Null;
        e = e * 10 + (exponent[k] - '0');
    }
    if (minus) e = -e;
    std::string digits(intPart);
    digits += frac;
    // For "1.5E+3" the digits are "15" and the point belongs after 1 + 3 = 4 of them, so two zeros
    // are appended and the text is "1500". For "1.5E-3" the point would be at -2, so two zeros go
    // in front and, with the "0" added below, the text is "0.0015". The value never passes through
    // a double.
    int point = static_cast<int>(intPart.size()) + e;  // digits before the point
    if (point < 0) {
        digits.insert(0, static_cast<size_t>(-point), '0');
        point = 0;
    }
    if (point > static_cast<int>(digits.size())) digits.append(static_cast<size_t>(point) - digits.size(), '0');
    std::string plain = negative ? "-" : "";
    plain.append(digits, 0, static_cast<size_t>(point));
    if (plain.empty() || plain == "-") plain += '0';
    if (static_cast<size_t>(point) < digits.size()) {
        plain += '.';
        plain.append(digits, static_cast<size_t>(point));
    }
    return parseNumber(plain, type, decimals, v);
}

// Parses stored number text into an integer or exact-decimal value.
NumStatus parseNumber(std::string_view raw, TFieldType type, int decimals, Value& v) {
    std::string_view s = trim(raw);
    if (s.empty()) return NumStatus::Null;
    // dBASE programs fill a numeric field with asterisks when a value does not fit, so there is no
    // number left to recover.
    if (std::all_of(s.begin(), s.end(), [](char c) { return c == '*'; })) return NumStatus::Null;
    if (type == ftFloat || type == ftCurrency) {
        char buf[64];
        if (s.size() >= sizeof buf) return NumStatus::Null;
        size_t n = 0;
        // A decimal comma is read as a point. The leading plus sign is skipped because
        // std::from_chars does not accept one, and the whole text must be used up, so "12abc" is
        // no number.
        for (char c : s) buf[n++] = c == ',' ? '.' : c;
        const char* b = buf;
        if (*b == '+') ++b;
        double d = 0;
        auto r = std::from_chars(b, buf + n, d);
        if (r.ec != std::errc() || r.ptr != buf + n) return NumStatus::Null;
        v.setFloat(d);
        return NumStatus::Ok;
    }
    bool negative = false;
    size_t k = 0;
    if (s[0] == '-' || s[0] == '+') {
        negative = s[0] == '-';
        k = 1;
    }
    const size_t intStart = k;
    while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
    std::string_view intPart = s.substr(intStart, k - intStart);
    std::string_view frac;
    if (k < s.size() && (s[k] == '.' || s[k] == ',')) {
        const size_t f = ++k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        frac = s.substr(f, k - f);
    }
    // The exponent is followed up only when digits stood before it; a lone "E5" falls through to
    // the next test and is no number.
    if (k < s.size() && (s[k] == 'e' || s[k] == 'E') && !(intPart.empty() && frac.empty()))
        return parseExponent(negative, intPart, frac, s.substr(k + 1), type, decimals, v);
    if (k != s.size() || (intPart.empty() && frac.empty())) return NumStatus::Null;
    while (!intPart.empty() && intPart.front() == '0') intPart.remove_prefix(1);
    while (!frac.empty() && frac.back() == '0') frac.remove_suffix(1);
    // The outer zeros are gone by now, so they cannot count against the type: for an integer
    // "12.00" is 12, while "12.50" is TooPrecise because one decimal digit remains and none may be
    // kept.
    const int keep = type == ftBCD ? decimals : 0;
    if (static_cast<int>(frac.size()) > keep) return NumStatus::TooPrecise;
    if (type != ftBCD) {
        // Nineteen digits fit an unsigned 64-bit number, so the loop below cannot overflow.
        // Leading zeros have been removed and do not count.
        if (intPart.size() > 19) return NumStatus::TooLarge;
        uint64_t u = 0;
        for (char c : intPart) u = u * 10 + static_cast<uint64_t>(c - '0');
        if (intPart.size() == 19 && intPart > std::string_view("9223372036854775808")) return NumStatus::TooLarge;
        // The two signs have different limits: 9223372036854775808 is accepted with a minus and
        // refused without one.
        if (!negative && u > static_cast<uint64_t>(INT64_MAX)) return NumStatus::TooLarge;
        if (negative && u > static_cast<uint64_t>(INT64_MAX) + 1) return NumStatus::TooLarge;
        // The negation is done unsigned, so that the smallest 64-bit value comes out right without
        // a signed overflow.
        v.setInt(negative ? static_cast<int64_t>(0 - u) : static_cast<int64_t>(u));
        return NumStatus::Ok;
    }
    char buf[512];
    // The 3 covers what may be added to the digits: a sign, the point, and a "0" when no integer
    // digit is left.
    if (intPart.size() + keep + 3 > sizeof buf) return NumStatus::TooLarge;
    char* o = buf;
    // After the zeros are stripped a zero has no digits on either side, so "-0.00" loses its sign
    // and becomes "0.00".
    if (negative && (!intPart.empty() || !frac.empty())) *o++ = '-';
    if (intPart.empty()) {
        *o++ = '0';
    } else {
        std::memcpy(o, intPart.data(), intPart.size());
        o += intPart.size();
    }
    // The result has exactly `keep` digits after the point: "-.5" with two decimals becomes
    // "-0.50". Equal values of one field therefore have equal text.
    if (keep > 0) {
        *o++ = '.';
        if (!frac.empty()) std::memcpy(o, frac.data(), frac.size());  // frac may be a null view
        o += frac.size();
        std::memset(o, '0', keep - frac.size());
        o += keep - frac.size();
    }
    v.kind = Value::Kind::Decimal;
    v.s.assign(buf, o);
    return NumStatus::Ok;
}

// Exact decimal from a scaled 64-bit integer (VFP currency: 4 decimals).
void setScaled(int64_t raw, int decimals, Value& v) {
    const bool negative = raw < 0;
    // The magnitude is taken in unsigned arithmetic, since the smallest 64-bit number has no
    // positive counterpart.
    uint64_t u = negative ? 0 - static_cast<uint64_t>(raw) : static_cast<uint64_t>(raw);
    std::string digits = std::to_string(u);
    // Zeros are added until one digit stands before the point. 123 with four decimals becomes
    // "00123" and then "0.0123"; -12345 needs none and gives "-1.2345".
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    v.kind = Value::Kind::Decimal;
    v.s.clear();
    if (negative) v.s += '-';
    v.s.append(digits, 0, digits.size() - decimals);
    v.s += '.';
    v.s.append(digits, digits.size() - decimals, decimals);
}

// "HH:MM:SS[.ffffff]" as we write it.
bool parseTimeText(std::string_view s, TimeOfDay& t) {
    int h, m, sec;
    if (s.size() < 8 || s[2] != ':' || s[5] != ':') return false;
    if (!digitsOf(s.substr(0, 2), h) || !digitsOf(s.substr(3, 2), m) || !digitsOf(s.substr(6, 2), sec)) return false;
    if (h > 23 || m > 59 || sec > 59) return false;
    int us = 0;
    if (s.size() > 8) {
        // At most 15 characters leave at most six for the fraction, so the subtraction that pads
        // it below cannot wrap.
        if (s[8] != '.' || s.size() > 15) return false;
        std::string f(s.substr(9));
        // The fraction is filled on the right, since its first digit stands for tenths: ".5"
        // becomes 500000 microseconds.
        f.append(6 - f.size(), '0');
        if (!digitsOf(f, us)) return false;
    }
    t = {static_cast<uint8_t>(h), static_cast<uint8_t>(m), static_cast<uint8_t>(sec), static_cast<uint32_t>(us)};
    return true;
}

bool parseDateText(std::string_view s, Date& d) {
    int y, m, day;
    // Eight digits are the form of a D field, ten characters with dashes the date part of a marked
    // C(26). A blank D field fails the digit test, and decode turns that into a null.
    if (s.size() == 8) {
        if (!digitsOf(s.substr(0, 4), y) || !digitsOf(s.substr(4, 2), m) || !digitsOf(s.substr(6, 2), day)) return false;
    } else if (s.size() == 10 && s[4] == '-' && s[7] == '-') {
        if (!digitsOf(s.substr(0, 4), y) || !digitsOf(s.substr(5, 2), m) || !digitsOf(s.substr(8, 2), day)) return false;
    } else {
        return false;
    }
    if (!validDate(y, m, day)) return false;
    d = {static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(day)};
    return true;
}

// ---------------------------------------------------------------------------------------------
// Memo files

constexpr int64_t kMaxMemo = 64 << 20;

// Fetches memos by block number, each at byte block * m_blockSize. Three layouts are known: FoxPro
// with a big-endian length, dBASE IV with a marker and a little-endian length, and dBASE III with
// text up to 0x1A. Errors thrown from here name just the block; DbfReader::decodeMemo adds the
// file, field and record.
class MemoFile {
public:
    MemoFile(FilePtr file, std::string path, bool fpt, bool dbase4)
        : m_file(std::move(file)), m_path(std::move(path)), m_fpt(fpt) {
        m_size = fileSize(m_file.get());
        unsigned char h[32] = {};
        const size_t n = m_size > 0 && std::fseek(m_file.get(), 0, SEEK_SET) == 0 ? std::fread(h, 1, sizeof h, m_file.get()) : 0;
        if (fpt) {
            // FoxPro keeps the block size big-endian at byte 6. A stored 0 is taken as 1, so that
            // block numbers act as byte offsets instead of all leading to offset 0.
            m_blockSize = n >= 8 ? be16(&h[6]) : 64;
            if (m_blockSize == 0) m_blockSize = 1;
        } else {
            m_blockSize = 512;
            // dBASE IV keeps its block size at byte 20. Values below 64 are not believed and leave
            // 512 in force; for dBASE III those bytes are not consulted at all.
            if (dbase4 && n >= 22) {
                const int bs = le16(&h[20]);
                if (bs >= 64) m_blockSize = bs;
            }
        }
    }

    const std::string& path() const { return m_path; }

    // Appends the memo at `block` to `out`. Throws with a message (the caller adds the field
    // and record) when the pointer or the stored length leaves the file.
    void read(uint64_t block, std::string& out) {
        // The product cannot wrap: a pointer has at most ten digits and a block size is at most
        // 65535. Block 0 is the header and is never a memo.
        const uint64_t offset = block * static_cast<uint64_t>(m_blockSize);
        const uint64_t headerEnd = m_fpt ? 8 : 512;
        if (block == 0 || offset < std::min<uint64_t>(headerEnd, m_blockSize) || offset >= static_cast<uint64_t>(m_size))
            throw DbError("Memo block " + std::to_string(block) + " lies outside the memo file");
        unsigned char h[8] = {};
        std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
        const size_t got = std::fread(h, 1, 8, m_file.get());
        if (m_fpt) {
            if (got < 8) throw DbError("Memo block " + std::to_string(block) + " is cut short");
            // The length leaves out the 8 bytes in front of the data. It is compared with the file
            // size before anything is read or allocated.
            const uint64_t len = be32(&h[4]);
            if (offset + 8 + len > static_cast<uint64_t>(m_size))
                throw DbError("Memo at block " + std::to_string(block) + " runs past the end of the memo file");
            readBytes(offset + 8, len, out);
            return;
        }
        // The marker in the block decides, not the version byte of the table. The stored length
        // counts these 8 bytes as well: a text of 5 bytes is stored as 13, hence the refusal below
        // 8 and the subtraction further down.
        if (got == 8 && h[0] == 0xFF && h[1] == 0xFF && h[2] == 0x08 && h[3] == 0x00) {
            const uint64_t len = le32(&h[4]);
            if (len < 8 || offset + len > static_cast<uint64_t>(m_size))
                throw DbError("Memo at block " + std::to_string(block) + " runs past the end of the memo file");
            readBytes(offset + 8, len - 8, out);
            return;
        }
        // dBASE III: text up to a 0x1A (or the end of the file).
        std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
        char buf[4096];
        int64_t total = 0;
        for (;;) {
            const size_t n = std::fread(buf, 1, sizeof buf, m_file.get());
            if (n == 0) return;
            const void* end = std::memchr(buf, 0x1A, n);
            const size_t take = end ? static_cast<const char*>(end) - buf : n;
            out.append(buf, take);
            total += static_cast<int64_t>(take);
            if (end) return;
            // Tested after each piece of up to 4096 bytes, so that without an end marker a large
            // file is not gathered into memory whole.
            if (total > kMaxMemo) throw DbError("Memo at block " + std::to_string(block) + " has no end marker");
        }
    }

private:
    void readBytes(uint64_t offset, uint64_t len, std::string& out) {
        // Checked before the string grows, so a damaged length cannot ask for more than 64 MiB.
        if (len > static_cast<uint64_t>(kMaxMemo)) throw DbError("Memo longer than 64 MiB");
        const size_t old = out.size();
        out.resize(old + len);
        std::fseek(m_file.get(), static_cast<long>(offset), SEEK_SET);
        if (std::fread(out.data() + old, 1, len, m_file.get()) != len) throw DbError("Cannot read the memo file");
    }

    FilePtr m_file;
    std::string m_path;
    bool m_fpt;
    int64_t m_size = 0;
    int m_blockSize = 512;
};

// ---------------------------------------------------------------------------------------------
// Reader

class DbfReader final : public RecordReader {
public:
    // Leaves the stream at the first record. From there fetch reads straight on and never seeks,
    // while memos come through a stream of their own, so reading one does not disturb the position
    // in the table.
    DbfReader(const std::string& path, std::optional<int> codePage) : m_path(path) {
        m_file.reset(std::fopen(path.c_str(), "rb"));
        if (!m_file) {
            std::error_code ec;
            throw DbError(fs::exists(path, ec) ? "Cannot open table: " + errnoText() : "Table does not exist",
                          {.table = path, .detail = errnoText()});
        }
        m_layout = parseLayout(m_file.get(), path, codePage, m_cp);
        m_asciiSafe = asciiSafe(*m_cp);
        m_codec = {m_cp};
        for (const Column& c : m_layout.columns)
            if (!c.hidden) {
                // These pointers lead into m_layout.columns, which must stay unchanged as long as
                // the reader lives.
                m_visible.push_back(&c);
                m_fields.push_back(c.def);
            }
        m_limit = m_layout.fileRecords;
        m_record.resize(m_layout.recordLength);
        // The buffer holds whole records, about 256 KiB of them and at least one: records of 1000
        // bytes are read 262 at a time.
        const size_t per = std::max<size_t>(1, (256 * 1024) / m_layout.recordLength);
        m_chunk.resize(per * m_layout.recordLength);
        std::fseek(m_file.get(), m_layout.headerLength, SEEK_SET);
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }
    int64_t expectedCount() const override {
        // Some writers leave the count at 0 until they close the table.
        return m_layout.headerCount ? std::min<int64_t>(m_layout.headerCount, m_limit) : m_limit;
    }

    bool next(Record& record) override {
        record.resize(m_visible.size());
        while (m_index < m_limit) {
            const unsigned char* rec = fetch();
            if (!rec) return false;
            // Counted after fetch, which works out what is left from the old value. Deleted
            // records count too, so the number in an error message is the physical position in the
            // file, starting at 1.
            ++m_index;
            const unsigned char flag = rec[0];
            if (flag == 0x1A) {
                // Lowering the limit makes the end permanent: further calls return false without
                // reading.
                m_limit = m_index;
                return false;
            }
            // Beyond the header's count only well-formed records are believed (padding, junk).
            if (m_index > m_layout.headerCount && flag != ' ' && flag != '*') {
                m_limit = m_index;
                return false;
            }
            if (flag == '*') continue;
            for (size_t k = 0; k < m_visible.size(); ++k) decode(*m_visible[k], rec, record[k]);
            return true;
        }
        return false;
    }

private:
    const unsigned char* fetch() {
        // Refills once all buffered records are handed out; the file position then matches
        // m_index. The pointer returned leads into m_chunk and holds until the next refill, so a
        // record must be decoded before the next one is fetched.
        if (m_pos >= m_have) {
            const int64_t left = m_limit - m_index;
            const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(m_chunk.size() / m_layout.recordLength))) *
                                m_layout.recordLength;
            m_have = want ? std::fread(m_chunk.data(), 1, want, m_file.get()) : 0;
            // A short read may end inside a record; the incomplete part is dropped, not decoded.
            m_have -= m_have % m_layout.recordLength;
            m_pos = 0;
            if (m_have == 0) return nullptr;
        }
        const unsigned char* r = m_chunk.data() + m_pos;
        m_pos += m_layout.recordLength;
        return r;
    }

    DbError fieldError(const Column& c, const std::string& message) const {
        return DbError(message, {.table = m_path, .field = c.def.name, .record = m_index});
    }

    bool nullFlag(const unsigned char* rec, int bit) const {
        // A column without such a bit has -1 and is never flagged. Bit 10, for example, is bit 2
        // of the second flag byte; parseLayout hands out no bit beyond the length of the flags
        // field.
        if (bit < 0) return false;
        return (rec[m_layout.nullFlagsOffset + bit / 8] >> (bit % 8)) & 1;
    }

    MemoFile& memo(const Column& c) {
        // Opened at the first memo pointer that is not empty, so a table whose memos are all blank
        // can be read without its memo file.
        if (m_memo) return *m_memo;
        const bool fox = m_layout.flavour == Flavour::Vfp || m_layout.flavour == Flavour::FoxPro;
        // The extension usual for the flavour is tried first, then the other one. The layout
        // follows the extension found, not the flavour, hence the change of fpt in the second
        // attempt.
        std::string path = findCompanion(m_path, fox ? "fpt" : "dbt");
        bool fpt = fox;
        if (path.empty()) {
            path = findCompanion(m_path, fox ? "dbt" : "fpt");
            fpt = !fox;
        }
        if (path.empty()) throw fieldError(c, "Memo file not found (.dbt or .fpt beside the table)");
        FilePtr f(std::fopen(path.c_str(), "rb"));
        if (!f) throw fieldError(c, "Cannot open the memo file " + path + ": " + errnoText());
        const bool dbase4 = m_layout.version == 0x8B || m_layout.version == 0x8E || m_layout.version == 0xCB ||
                            m_layout.flavour == Flavour::Level7;
        m_memo.emplace(std::move(f), path, fpt, dbase4);
        return *m_memo;
    }

    void decode(const Column& c, const unsigned char* rec, Value& v) {
        const unsigned char* p = rec + c.offset;
        const std::string_view raw(reinterpret_cast<const char*>(p), c.length);
        // The null bit comes before the contents, because the field's bytes need not be blank when
        // it is set.
        if (nullFlag(rec, c.nullBit)) {
            v.setNull();
            return;
        }
        switch (c.letter) {
            case 'C':
            case 'V': {
                std::string_view data = raw;
                // When the bit is set, the last byte of the field holds the real length: with 4 in
                // the last byte of a V(10), the first four bytes are the value. The minimum keeps
                // a damaged length inside the field.
                if (nullFlag(rec, c.varBit)) data = data.substr(0, std::min<size_t>(p[c.length - 1], c.length - 1));
                if (c.def.type == ftBytes || c.def.type == ftVarBytes) {
                    v.setBytes(data);
                    return;
                }
                // A character field gets one of these types only through our mark, so the text is
                // expected in the form DbfWriter writes. Anything else becomes a null.
                if (c.def.type == ftTime || c.def.type == ftDateTime) {
                    decodeTemporalText(c, trim(data), v);
                    return;
                }
                v.kind = Value::Kind::Text;
                data = trimRight(data);
                // Plain ASCII needs no converter, provided the code page leaves those bytes alone;
                // both conditions must hold.
                if (m_asciiSafe && isAscii(data)) {
                    v.s.assign(data);
                    return;
                }
                m_codec.decode(data, v.s);
                return;
            }
            case 'Q': {
                std::string_view data = raw;
                if (nullFlag(rec, c.varBit)) data = data.substr(0, std::min<size_t>(p[c.length - 1], c.length - 1));
                v.setBytes(data);
                return;
            }
            case 'N':
            case 'F':
                switch (parseNumber(raw, c.def.type, c.def.decimals, v)) {
                    case NumStatus::Null: v.setNull(); return;
                    case NumStatus::Ok: return;
                    case NumStatus::TooPrecise:
                        throw fieldError(c, "Numeric value has more decimals than its field: " + std::string(trim(raw)));
                    case NumStatus::TooLarge: throw fieldError(c, "Numeric value out of range: " + std::string(trim(raw)));
                }
                return;
            case 'D': {
                Date d;
                if (parseDateText(raw, d))
                    v.setDate(d);
                else
                    v.setNull();
                return;
            }
            case 'L':
                // Any other byte, such as a blank or '?', means that no value was set.
                switch (p[0]) {
                    case 'T': case 't': case 'Y': case 'y': v.setBool(true); return;
                    case 'F': case 'f': case 'N': case 'n': v.setBool(false); return;
                    default: v.setNull(); return;
                }
            case 'T':
            case '@': {
                Date d;
                TimeOfDay t;
                if (isBlank(raw)) {
                    v.setNull();
                    return;
                }
                // Four bytes hold the Julian day and four the milliseconds since midnight.
                // Little-endian is tried first; for '@' a failure leads to a second try in
                // big-endian order. A value out of range both ways becomes a null.
                if (dateFromJulian(le32(p), d) && timeFromMs(le32(p + 4), t))
                    v.setDateTime(d, t);
                else if (c.letter == '@' && dateFromJulian(be32(p), d) && timeFromMs(be32(p + 4), t))
                    v.setDateTime(d, t);
                else
                    v.setNull();
                return;
            }
            case 'Y': setScaled(static_cast<int64_t>(le64(p)), 4, v); return;
            case 'O': {
                // Level 7 stores doubles so that their bytes sort like the numbers: the sign
                // bit set for a positive value, every bit inverted for a negative one. The only
                // other writer of O (javadbf, in VFP tables) only flips the sign bit.
                uint64_t bits = be64(p);
                // In level 7 the number 1.0, whose bits are 3FF0000000000000, is stored as
                // BFF0000000000000 and just loses its top bit. -1.0, or BFF0000000000000, is
                // stored as 400FFFFFFFFFFFFF; its top bit is clear, so all bits are turned back.
                const uint64_t sign = uint64_t(1) << 63;
                if (bits & sign)
                    bits &= ~sign;
                else
                    bits = m_layout.flavour == Flavour::Level7 ? ~bits : bits | sign;
                double d;
                std::memcpy(&d, &bits, 8);
                v.setFloat(d);
                return;
            }
            case 'I':
            case '+': {
                const bool level7 = c.letter == '+' || m_layout.flavour == Flavour::Level7;
                // Level 7 stores integers big-endian with the sign bit flipped, so that they sort
                // as bytes: 80000001 is 1 and 7FFFFFFF is -1. The other flavours store them
                // little-endian as they are.
                const uint32_t u = level7 ? be32(p) ^ 0x80000000u : le32(p);
                v.setInt(static_cast<int32_t>(u));
                return;
            }
            case 'B':
                // parseLayout gave this type to B only in Visual FoxPro, so the type tells the
                // double from the memo pointer.
                if (c.def.type == ftFloat) {
                    double d;
                    const uint64_t bits = le64(p);
                    std::memcpy(&d, &bits, 8);
                    v.setFloat(d);
                    return;
                }
                [[fallthrough]];
            case 'M':
            case 'G':
            case 'P':
            case 'W': decodeMemo(c, p, raw, v); return;
            default: v.setNull(); return;
        }
    }

    void decodeTemporalText(const Column& c, std::string_view s, Value& v) {
        Date d;
        TimeOfDay t;
        if (c.def.type == ftTime) {
            if (parseTimeText(s, t))
                v.setTime(t);
            else
                v.setNull();
            return;
        }
        // The length is tested first so that position 10 and the part after it exist; ten
        // characters of date, a space and at least one more are needed.
        if (s.size() > 11 && s[10] == ' ' && parseDateText(s.substr(0, 10), d) && parseTimeText(s.substr(11), t))
            v.setDateTime(d, t);
        else
            v.setNull();
    }

    void decodeMemo(const Column& c, const unsigned char* p, std::string_view raw, Value& v) {
        uint64_t block = 0;
        if (c.length == 4) {
            block = le32(p);
        } else {
            const std::string_view s = trim(raw);
            // At most ten digits can stand here, far from overflowing 64 bits. A blank field runs
            // through no step and leaves block 0, which is the null.
            for (char ch : s) {
                if (ch < '0' || ch > '9') throw fieldError(c, "Damaged memo pointer: " + std::string(s));
                block = block * 10 + static_cast<uint64_t>(ch - '0');
            }
        }
        if (block == 0) {
            v.setNull();
            return;
        }
        MemoFile& m = memo(c);
        // One buffer serves all memos, to reuse its memory. It must be emptied first because
        // MemoFile::read appends.
        m_memoBuf.clear();
        try {
            m.read(block, m_memoBuf);
        } catch (const DbError& e) {
            throw DbError(e.message(), {.table = m.path(), .field = c.def.name, .record = m_index});
        }
        // Text goes through the table's code page. The other memo types are bytes and are passed
        // on as stored.
        if (c.def.type == ftMemo) {
            v.kind = Value::Kind::Text;
            m_codec.decode(m_memoBuf, v.s);
        } else {
            v.setBytes(m_memoBuf);
        }
    }

    std::string m_path;
    FilePtr m_file;
    Layout m_layout;
    const CodePage* m_cp = nullptr;
    std::vector<const Column*> m_visible;
    std::vector<FieldDef> m_fields;
    std::optional<MemoFile> m_memo;
    std::vector<unsigned char> m_record;
    std::vector<unsigned char> m_chunk;
    size_t m_pos = 0, m_have = 0;
    int64_t m_index = 0;  // physical records consumed
    // One past the last record worth reading. It starts as what the file size allows and is
    // lowered by next() at an end mark or at the first ill-formed record beyond the header's
    // count.
    int64_t m_limit = 0;
    std::string m_memoBuf;
    bool m_asciiSafe = false;
    TextCodec m_codec;
};

// ---------------------------------------------------------------------------------------------
// Writer

constexpr int64_t kMaxFileSize = (int64_t(1) << 31) - 1;  // what dBASE software can address

// The form is taken from the descriptor as found, not worked out again by formOf, so tables laid
// out by other programs can be appended to.
struct WriteColumn {
    FieldDef def;
    Form form;
    int offset;
};

// The records a reader delivers from: the header's count, or beyond it the well-formed records
// a writer appended without updating the header. Appending goes after all of them.
int64_t visibleRecords(std::FILE* f, const Layout& L) {
    // When the file holds fewer records than the header claims, the file is believed.
    if (L.fileRecords <= L.headerCount) return L.fileRecords;
    int64_t n = L.headerCount;
    for (; n < L.fileRecords; ++n) {
        if (std::fseek(f, static_cast<long>(L.headerLength + n * int64_t(L.recordLength)), SEEK_SET) != 0) break;
        const int flag = std::fgetc(f);
        // The same test next() applies beyond the header's count. The two must stay alike, or the
        // first new record would land on top of one the reader delivers, or behind a gap it does
        // not cross.
        if (flag != ' ' && flag != '*') break;
    }
    return n;
}

// append encodes a record in m_out, writes its memos and fills in their block numbers; flushOut
// moves the gathered records to the table; complete adds the end mark, the date and the count and
// closes both files. The header is not touched before that, so until then new records lie beyond
// its count. Once m_failed is set no further record is taken, but complete still brings the header
// into line with what was stored.
class DbfWriter final : public RecordWriter {
public:
    explicit DbfWriter(const std::string& path) : m_path(path) {
        FilePtr f(std::fopen(path.c_str(), "r+b"));
        if (!f) {
            std::error_code ec;
            throw DbError(fs::exists(path, ec) ? "Cannot open table for writing: " + errnoText() : "Table does not exist",
                          {.table = path, .detail = errnoText()});
        }
        const CodePage* cp = nullptr;
        Layout L = parseLayout(f.get(), path, std::nullopt, cp);
        // Reopened so that the stream is unbuffered from its first use: records are gathered
        // in m_out and written from there in one call, without a copy through a stdio buffer.
        f.reset(std::fopen(path.c_str(), "r+b"));
        if (!f) throw DbError("Cannot open table for writing: " + errnoText(), {.table = path});
        std::setvbuf(f.get(), nullptr, _IONBF, 0);
        m_cp = cp;
        m_asciiSafe = asciiSafe(*cp);
        m_codec = {cp};
        if (L.flavour != Flavour::Dbase || (L.version != 0x03 && L.version != 0x83 && L.version != 0x8B))
            throw DbError("Appending is supported only to dBASE III and IV tables", {.table = path});
        for (const Column& c : L.columns) {
            FieldDef def = c.def;
            Form form{c.letter, c.length, c.decimals, c.letter == 'B'};
            switch (c.letter) {
                case 'C': case 'N': case 'F': case 'D': case 'L': case 'M': case 'B': break;
                default: throw DbError("Appending to a field of this type is not supported", {.table = path, .field = c.def.name});
            }
            if (c.letter == 'M' || c.letter == 'B') {
                // append prints block numbers in ten characters, so pointers of another width are
                // refused, the 4-byte binary ones included.
                if (c.length != 10) throw DbError("Unsupported memo pointer size", {.table = path, .field = c.def.name});
                m_hasMemo = true;
            }
            if (c.letter == 'B') m_dbase4Memo = true;
            m_columns.push_back({def, form, c.offset});
            m_fields.push_back(def);
        }
        // A table of this version has dBASE IV memos even when its only memo fields are of type M.
        if (L.version == 0x8B) m_dbase4Memo = true;
        m_version = L.version;
        m_recordLength = L.recordLength;
        m_headerLength = L.headerLength;
        m_count = visibleRecords(f.get(), L);
        m_file = std::move(f);
        if (m_hasMemo) openMemo();
        // Writing starts right behind the last visible record, over the old end mark and whatever
        // may follow it.
        if (std::fseek(m_file.get(), static_cast<long>(m_headerLength + m_count * m_recordLength), SEEK_SET) != 0)
            throw DbError("Cannot position in the table: " + errnoText(), {.table = path});
        m_out.resize(static_cast<size_t>(m_recordLength) * std::max<size_t>(1, (1 << 20) / m_recordLength));
        if (m_memo) m_memoEnds.reserve(m_out.size() / m_recordLength);
        m_memoData.resize(m_columns.size());
        m_memoNull.assign(m_columns.size(), 1);
    }

    ~DbfWriter() override {
        try {
            // After finish() this does nothing, as complete has taken the file out of m_file.
            // Without finish() the table is completed with the records appended so far, and a
            // failure goes unreported.
            complete();
        } catch (...) {
            // Releasing only; finish() is where failures are reported.
        }
    }

    const std::vector<FieldDef>& fields() const override { return m_fields; }

    void append(const Record& record) override {
        if (m_failed) throw DbError("The table could not be written: earlier failure", {.table = m_path});
        if (!m_file) throw DbError("Table is closed", {.table = m_path});
        const int64_t number = m_count + 1;
        if (record.size() != m_columns.size())
            throw DbError("Record has " + std::to_string(record.size()) + " values for " +
                              std::to_string(m_columns.size()) + " fields",
                          {.table = m_path, .record = number});
        // The extra 1 is the end mark that complete writes behind the last record.
        if (m_headerLength + (m_count + 1) * static_cast<int64_t>(m_recordLength) + 1 > kMaxFileSize)
            throw DbError("The table would exceed 2 GB, the largest a dBASE table can be", {.table = m_path, .record = number});
        // Room is made before m_rec is set. flushOut empties the block, so it must not run while a
        // record is under construction.
        if (m_outPos + m_recordLength > m_out.size()) flushOut();
        m_rec = m_out.data() + m_outPos;
        m_rec[0] = ' ';
        // m_outPos has not moved yet, so when a value is refused and encode throws, the half-built
        // record is simply overwritten by the next one and the writer remains usable.
        for (size_t k = 0; k < m_columns.size(); ++k) encode(m_columns[k], record[k], k, number);
        // Only now, with every value checked, does anything reach the files.
        for (size_t k = 0; k < m_columns.size(); ++k) {
            const WriteColumn& c = m_columns[k];
            if (c.form.letter != 'M' && c.form.letter != 'B') continue;
            // encode left blanks in the pointer of an empty or null memo, and they stay: no block
            // is spent on it.
            if (m_memoData[k].empty() && m_memoNull[k]) continue;
            const uint32_t block = writeMemo(m_memoData[k]);
            char buf[16];
            // A 32-bit number has at most ten digits, so the text fills the pointer exactly,
            // right-aligned as dBASE writes it.
            std::snprintf(buf, sizeof buf, "%10u", block);
            std::memcpy(&m_rec[c.offset], buf, 10);
        }
        m_outPos += m_recordLength;
        // One entry per record, also for a record that wrote no memo; it then repeats the previous
        // end. The values never fall, which is why flushOut may test the last one alone.
        if (m_memo) m_memoEnds.push_back(m_memoEnd);
        ++m_count;
    }

    void finish() override { complete(); }

private:
    // Records are built in place in one large block, written whole.
    void flushOut() {
        if (m_outPos == 0) return;
        // The memos first: a record reaches the table only once the memos it points to are in
        // the memo file. When the memo file could not take them all (a full disk), the records
        // from the first one whose memos are missing on are dropped, not stored pointing at
        // blocks that do not exist.
        // (A failed write inside an earlier fwrite may have left nothing for fflush to report,
        // so what counts is the size the memo file reached.)
        std::string memoFailure;
        const bool memoFlushed = !m_memo || std::fflush(m_memo.get()) == 0;
        if (!memoFlushed) memoFailure = errnoText();
        const int64_t durable = m_memo ? fileSize(m_memo.get()) : 0;
        if (m_memo && (!memoFlushed || (!m_memoEnds.empty() && m_memoEnds.back() > durable))) {
            if (memoFailure.empty()) memoFailure = "the memo file is incomplete (disk full?)";
            const size_t records = m_outPos / m_recordLength;
            // With memo ends of 1024, 2048 and 3072 and a memo file that reached 2100 bytes, keep
            // stops at 2 and one record is taken off the count.
            size_t keep = 0;
            while (keep < records && keep < m_memoEnds.size() && m_memoEnds[keep] <= durable) ++keep;
            m_count -= static_cast<int64_t>(records - keep);
            m_outPos = keep * m_recordLength;
            m_failed = true;
            // The next free block is set back to the first one behind the bytes that exist,
            // rounded up: 2100 bytes in blocks of 512 give 5. It is only ever lowered here, and
            // complete writes it to the memo header.
            const int64_t blocks = std::max<int64_t>(1, (durable + m_blockSize - 1) / m_blockSize);
            if (blocks < m_nextBlock) m_nextBlock = static_cast<uint32_t>(blocks);
        }
        m_memoEnds.clear();
        // With nothing left to store, the failure is reported at once. Otherwise the records whose
        // memos are safely in the file are written first and the exception follows after that.
        if (m_outPos == 0 && !memoFailure.empty())
            throw DbError("Cannot write the memo file: " + memoFailure, {.table = m_memoPath});
        const size_t written = std::fwrite(m_out.data(), 1, m_outPos, m_file.get());
        if (written != m_outPos) {
            // Only the whole records that reached the file count; the header will say so.
            m_count -= static_cast<int64_t>((m_outPos - written + m_recordLength - 1) / m_recordLength);
            m_failed = true;
            m_outPos = 0;
            throw DbError("Cannot write the table: " + errnoText(), {.table = m_path});
        }
        m_outPos = 0;
        if (!memoFailure.empty()) throw DbError("Cannot write the memo file: " + memoFailure, {.table = m_memoPath});
        startWriteback();
    }

    // Every few megabytes, the disk is asked to start writing what the table has received so
    // far, without waiting for it: the writing then goes on while the next records are built,
    // and the fsync of finish(), which durability still rests on, has little left to do.
    void startWriteback() {
#ifdef __linux__
        // The end of the records written so far. Less than 8 MiB since the last request is left to
        // gather; the first request starts at the beginning of the file.
        const int64_t end = m_headerLength + m_count * static_cast<int64_t>(m_recordLength);
        if (end - m_writebackFrom < kWritebackStep) return;
        ::sync_file_range(fileno(m_file.get()), m_writebackFrom, end - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = end;
#endif
    }

private:
    void openMemo() {
        m_memoPath = findCompanion(m_path, "dbt");
        if (m_memoPath.empty()) throw DbError("Memo file not found (.dbt beside the table)", {.table = m_path});
        m_memo.reset(std::fopen(m_memoPath.c_str(), "r+b"));
        if (!m_memo) throw DbError("Cannot open the memo file: " + errnoText(), {.table = m_memoPath});
        // The stream uses this buffer until it is closed, so it must not be resized or freed
        // earlier.
        m_memoBuffer.resize(256 * 1024);
        std::setvbuf(m_memo.get(), m_memoBuffer.data(), _IOFBF, m_memoBuffer.size());
        unsigned char h[22] = {};
        const size_t got = std::fread(h, 1, sizeof h, m_memo.get());
        if (got < 4) throw DbError("Damaged memo file header", {.table = m_memoPath});
        // dBASE IV lets a table choose its memo block size (SET BLOCKSIZE); pointers and the
        // next-free-block count are in those units, so appending must use the same, as the
        // reader does.
        if (m_version == 0x8B && got >= 22 && le16(&h[20]) >= 64) m_blockSize = le16(&h[20]);
        // The first four bytes name the next free block. A 0 is raised to 1, because block 0 is
        // the header itself.
        m_nextBlock = std::max<uint32_t>(1, le32(h));
        const int64_t size = fileSize(m_memo.get());
        // If the file is longer than its header admits, the new memos go behind its end, so that
        // memos written without updating the header are not overwritten. The division rounds up,
        // to start on a fresh block.
        const int64_t blocks = (size + m_blockSize - 1) / m_blockSize;
        if (m_nextBlock < blocks) m_nextBlock = static_cast<uint32_t>(blocks);
        // Besides placing the first memo, this seek is required by C between reading a stream
        // opened for update and writing to it.
        std::fseek(m_memo.get(), static_cast<long>(int64_t(m_nextBlock) * m_blockSize), SEEK_SET);
    }

    uint32_t writeMemo(const std::string& data) {
        const uint32_t block = m_nextBlock;
        // The bytes beside the data: 8 for the dBASE IV block header, or 2 for the pair of 0x1A
        // that ends a dBASE III memo.
        int64_t total = static_cast<int64_t>(data.size()) + (m_dbase4Memo ? 8 : 2);
        if ((int64_t(block) * m_blockSize + total) > kMaxFileSize) {
            m_failed = true;
            throw DbError("The memo file would exceed 2 GB", {.table = m_memoPath});
        }
        bool ok = true;
        if (m_dbase4Memo) {
            unsigned char h[8] = {0xFF, 0xFF, 0x08, 0x00};
            // The length includes the 8 bytes of this header, as MemoFile::read expects when it
            // subtracts them.
            put32(h + 4, static_cast<uint32_t>(data.size() + 8));
            ok = std::fwrite(h, 1, 8, m_memo.get()) == 8;
        }
        ok = ok && std::fwrite(data.data(), 1, data.size(), m_memo.get()) == data.size();
        if (!m_dbase4Memo) ok = ok && std::fwrite("\x1a\x1a", 1, 2, m_memo.get()) == 2;
        // dBASE IV fills the rest of a block with 0x1F, where readers that overshoot the
        // stated length (dbfread reads 8 bytes too many) stop a text memo.
        const int64_t pad = (m_blockSize - total % m_blockSize) % m_blockSize;
        static const std::string zeros(512, '\0'), filler(512, '\x1f');
        const std::string& fill = m_dbase4Memo ? filler : zeros;
        for (int64_t left = pad; ok && left > 0; left -= 512) {
            const size_t n = static_cast<size_t>(std::min<int64_t>(left, 512));
            ok = std::fwrite(fill.data(), 1, n, m_memo.get()) == n;
        }
        if (!ok) {
            m_failed = true;
            throw DbError("Cannot write the memo file: " + errnoText(), {.table = m_memoPath});
        }
        // Padding has made the sum a multiple of the block size, so the division is exact.
        // m_memoEnd is the size the memo file must reach before a record pointing here may be
        // stored.
        m_nextBlock += static_cast<uint32_t>((total + pad) / m_blockSize);
        m_memoEnd = int64_t(m_nextBlock) * m_blockSize;
        return block;
    }

    DbError valueError(const WriteColumn& c, int64_t number, const std::string& why) const {
        return DbError(why, {.table = m_path, .field = c.def.name, .record = number});
    }

    // Numbers are right-aligned, the dBASE convention. Text that is too wide is refused before the
    // field is touched, because cutting it would change the value.
    void putRight(const WriteColumn& c, std::string_view text, int64_t number) {
        if (static_cast<int>(text.size()) > c.form.length)
            throw valueError(c, number, "Value too wide for its field (" + std::to_string(c.form.length) + " characters): " + std::string(text));
        unsigned char* p = &m_rec[c.offset];
        const size_t pad = c.form.length - text.size();
        std::memset(p, ' ', pad);
        std::memcpy(p + pad, text.data(), text.size());
    }

    // The caller must have checked that the bytes fit. With longer input the length of the padding
    // would go below zero.
    void putLeft(const WriteColumn& c, std::string_view bytes) {
        unsigned char* p = &m_rec[c.offset];
        std::memcpy(p, bytes.data(), bytes.size());
        std::memset(p + bytes.size(), ' ', c.form.length - bytes.size());
    }

    static bool kindIs(const Value& v, Value::Kind k) { return v.kind == k; }

    void encode(const WriteColumn& c, const Value& v, size_t k, int64_t number) {
        const bool memoField = c.form.letter == 'M' || c.form.letter == 'B';
        // Reset before the test for null, so that a null memo cannot pick up the data the same
        // column had in the previous record.
        if (memoField) {
            m_memoData[k].clear();
            m_memoNull[k] = true;
            std::memset(&m_rec[c.offset], ' ', 10);
        }
        if (v.isNull()) {
            std::memset(&m_rec[c.offset], ' ', c.form.length);
            return;
        }
        auto wrongKind = [&]() {
            return valueError(c, number, std::string("Value of the wrong kind for a field of type ") + fieldTypeName(c.def.type));
        };
        char buf[64];
        switch (c.form.letter) {
            case 'C': {
                if (c.def.type == ftTime) {
                    if (!kindIs(v, Value::Kind::Time)) throw wrongKind();
                    // The remainders keep each part to its number of digits, so the text always
                    // has the 15 characters of the field. Whether the time is valid is decided on
                    // the untouched values just below, before anything is stored.
                    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%06u", v.time.hour % 100u, v.time.minute % 100u, v.time.second % 100u,
                                  v.time.microsecond % 1000000u);
                    if (v.time.hour > 23 || v.time.minute > 59 || v.time.second > 59 || v.time.microsecond > 999999)
                        throw valueError(c, number, "Invalid time of day");
                    putLeft(c, buf);
                    return;
                }
                if (c.def.type == ftDateTime) {
                    if (!kindIs(v, Value::Kind::DateTime)) throw wrongKind();
                    if (!validDate(v.date.year, v.date.month, v.date.day) || v.time.hour > 23 || v.time.minute > 59 ||
                        v.time.second > 59 || v.time.microsecond > 999999)
                        throw valueError(c, number, "Date and time out of range");
                    // The parts are valid here, so the text has exactly the 26 characters of the
                    // marked field and decodeTemporalText can read it back.
                    std::snprintf(buf, sizeof buf, "%04d-%02u-%02u %02u:%02u:%02u.%06u", v.date.year, v.date.month % 100u,
                                  v.date.day % 100u, v.time.hour % 100u, v.time.minute % 100u, v.time.second % 100u,
                                  v.time.microsecond % 1000000u);
                    putLeft(c, buf);
                    return;
                }
                if (!kindIs(v, Value::Kind::Text)) throw wrongKind();
                if (m_codec.singleByte()) {
                    char* p = reinterpret_cast<char*>(&m_rec[c.offset]);
                    // Converted straight into the record, with no string in between. Negative
                    // results are the two refusals; otherwise the result is the number of bytes
                    // used, and the rest is blanked, since the block still holds bytes of earlier
                    // records.
                    const long n = m_cp->encodeInto(v.s, p, static_cast<size_t>(c.form.length));
                    if (n == -1) throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                    if (n == -2) throw valueError(c, number, "Text longer than its field (" + std::to_string(c.form.length) + " characters)");
                    std::memset(p + n, ' ', static_cast<size_t>(c.form.length - n));
                    return;
                }
                if (m_asciiSafe && v.s.size() <= static_cast<size_t>(c.form.length) && isAscii(v.s)) {
                    putLeft(c, v.s);
                    return;
                }
                m_text.clear();
                if (!m_codec.encode(v.s, m_text))
                    throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                // The limit applies to encoded bytes, not characters: in UTF-8 an "é" takes two of
                // them.
                if (static_cast<int>(m_text.size()) > c.form.length)
                    throw valueError(c, number, "Text longer than its field (" + std::to_string(c.form.length) + " characters)");
                putLeft(c, m_text);
                return;
            }
            case 'N':
            case 'F': {
                if (c.def.type == ftFloat || c.def.type == ftCurrency) {
                    double d;
                    if (kindIs(v, Value::Kind::Float))
                        d = v.f;
                    else if (kindIs(v, Value::Kind::Int))
                        d = static_cast<double>(v.i);
                    else
                        throw wrongKind();
                    if (!std::isfinite(d)) throw valueError(c, number, "Infinite or undefined number");
                    // Without a precision this gives the shortest text that reads back to the same
                    // double. The widest, such as "-2.2250738585072014e-308", has 24 characters,
                    // which is the width of the F field we create.
                    auto r = std::to_chars(buf, buf + sizeof buf, d);
                    putRight(c, std::string_view(buf, r.ptr - buf), number);
                    return;
                }
                if (kindIs(v, Value::Kind::Int)) {
                    // The declared type is narrower than the field: N(6,0) has room for 99999,
                    // which is not a 16-bit number.
                    if (c.def.type == ftSmallint && (v.i < -32768 || v.i > 32767)) throw valueError(c, number, "Value out of range for a 16-bit integer");
                    if (c.def.type == ftWord && (v.i < 0 || v.i > 65535)) throw valueError(c, number, "Value out of range for a 16-bit unsigned integer");
                    if ((c.def.type == ftInteger || c.def.type == ftAutoInc) && (v.i < INT32_MIN || v.i > INT32_MAX))
                        throw valueError(c, number, "Value out of range for a 32-bit integer");
                    auto r = std::to_chars(buf, buf + sizeof buf, v.i);
                    m_text.assign(buf, r.ptr);
                    // An integer given to a field with decimals gets them as zeros: 5 in an N(8,2)
                    // is stored as "    5.00".
                    if (c.form.decimals > 0) {
                        m_text += '.';
                        m_text.append(c.form.decimals, '0');
                    }
                    putRight(c, m_text, number);
                    return;
                }
                if (!kindIs(v, Value::Kind::Decimal)) throw wrongKind();
                // Larger than any field, since a descriptor states the length in one byte, so a
                // number refused for lack of room here could not have fitted the field either.
                char digits[300];
                const long n = decimalText(v.s, c.form.decimals, digits, sizeof digits);
                if (n == -1)
                    throw valueError(c, number, "Value does not fit the field's " + std::to_string(c.form.decimals) + " decimals: " + v.s);
                if (n == -2) throw valueError(c, number, "Value too wide for its field (" + std::to_string(c.form.length) + " characters): " + v.s);
                const std::string_view text(digits, static_cast<size_t>(n));
                if (c.def.type != ftBCD) {
                    Value check;
                    if (parseNumber(text, c.def.type, 0, check) != NumStatus::Ok) throw valueError(c, number, "Value out of range: " + v.s);
                }
                putRight(c, text, number);
                return;
            }
            case 'D':
                if (!kindIs(v, Value::Kind::Date) && !kindIs(v, Value::Kind::DateTime)) throw wrongKind();
                // A date with time is accepted when the time is midnight, as nothing is lost then.
                // Any other time is refused rather than dropped.
                if (kindIs(v, Value::Kind::DateTime) && !(v.time == TimeOfDay{}))
                    throw valueError(c, number, "A date field cannot hold a time of day");
                if (!validDate(v.date.year, v.date.month, v.date.day)) throw valueError(c, number, "Date out of range");
                {
                    unsigned char* d = &m_rec[c.offset];
                    // validDate has limited the year to 1 to 9999, so four digits suffice and each
                    // division yields a single digit.
                    const int y = v.date.year;
                    d[0] = static_cast<unsigned char>('0' + y / 1000);
                    d[1] = static_cast<unsigned char>('0' + y / 100 % 10);
                    d[2] = static_cast<unsigned char>('0' + y / 10 % 10);
                    d[3] = static_cast<unsigned char>('0' + y % 10);
                    d[4] = static_cast<unsigned char>('0' + v.date.month / 10);
                    d[5] = static_cast<unsigned char>('0' + v.date.month % 10);
                    d[6] = static_cast<unsigned char>('0' + v.date.day / 10);
                    d[7] = static_cast<unsigned char>('0' + v.date.day % 10);
                }
                return;
            case 'L':
                if (!kindIs(v, Value::Kind::Bool)) throw wrongKind();
                m_rec[c.offset] = v.b ? 'T' : 'F';
                std::memset(&m_rec[c.offset + 1], ' ', c.form.length - 1);
                return;
            case 'M':
                // In a dBASE IV memo bytes are stored as they come, without the code page, because
                // the length marks the end. In a dBASE III memo such a value is refused as the
                // wrong kind.
                if (kindIs(v, Value::Kind::Bytes) && m_dbase4Memo) {
                    m_memoData[k] = v.s;
                } else {
                    if (!kindIs(v, Value::Kind::Text)) throw wrongKind();
                    if (!m_codec.encode(v.s, m_memoData[k]))
                        throw valueError(c, number, "Character not available in code page " + std::to_string(m_cp->number()));
                    // The first 0x1A ends a dBASE III memo, so the reader would lose whatever
                    // follows. The test is made on the encoded bytes, which are the ones stored.
                    if (!m_dbase4Memo && m_memoData[k].find('\x1a') != std::string::npos)
                        throw valueError(c, number, "A dBASE III memo cannot hold the character 0x1A");
                }
                m_memoNull[k] = false;
                if (m_memoData[k].empty()) m_memoNull[k] = true;  // an empty memo is a blank pointer
                return;
            case 'B':
                if (!kindIs(v, Value::Kind::Bytes)) throw wrongKind();
                if ((c.def.type == ftBytes || c.def.type == ftVarBytes) && static_cast<int64_t>(v.s.size()) > c.def.size)
                    throw valueError(c, number, "Value longer than its field (" + std::to_string(c.def.size) + " bytes)");
                m_memoData[k] = v.s;
                m_memoNull[k] = m_memoData[k].empty();
                return;
            default: throw wrongKind();
        }
    }

    // The field's form of exact decimal `s`: `decimals` digits after the point. False when the
    // value has more significant decimals than that, or is not a decimal number.
    // The field's form of exact decimal `s` in `out`: `decimals` digits after the point. Returns
    // its length; -1 when the value has more significant decimals than that or is not a
    // decimal number, -2 when it needs more than `cap` characters.
    static long decimalText(std::string_view s, int decimals, char* out, size_t cap) {
        // With two decimals ".5" becomes "0.50" and "007.10" becomes "7.10", while "1.234" gives
        // -1 because the last 4 would be lost. Zeros at the end of the fraction are removed before
        // the decimals are counted and filled up again afterwards.
        size_t k = 0;
        bool negative = false;
        if (k < s.size() && (s[k] == '-' || s[k] == '+')) negative = s[k++] == '-';
        const size_t i0 = k;
        while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
        std::string_view ip = s.substr(i0, k - i0);
        std::string_view fp;
        if (k < s.size() && s[k] == '.') {
            const size_t f0 = ++k;
            while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
            fp = s.substr(f0, k - f0);
        }
        if (k != s.size() || (ip.empty() && fp.empty())) return -1;
        while (ip.size() > 1 && ip.front() == '0') ip.remove_prefix(1);
        while (!fp.empty() && fp.back() == '0') fp.remove_suffix(1);
        if (static_cast<int>(fp.size()) > decimals) return -1;
        if (ip.size() + static_cast<size_t>(decimals) + 3 > cap) return -2;
        // A zero is written without a sign, so "-0.00" and "0" give the same text.
        const bool zero = std::all_of(ip.begin(), ip.end(), [](char c) { return c == '0'; }) && fp.empty();
        char* o = out;
        if (negative && !zero) *o++ = '-';
        if (ip.empty()) {
            *o++ = '0';
        } else {
            std::memcpy(o, ip.data(), ip.size());
            o += ip.size();
        }
        if (decimals > 0) {
            *o++ = '.';
            if (!fp.empty()) std::memcpy(o, fp.data(), fp.size());  // fp may be a null view
            o += fp.size();
            std::memset(o, '0', decimals - fp.size());
            o += decimals - fp.size();
        }
        return o - out;
    }

    void complete() {
        // The file is moved out of the member further down, so a second call, such as the
        // destructor's after finish(), ends here. From then on append reports the table as closed.
        if (!m_file) return;
        bool flushed = true;
        try {
            flushOut();
        } catch (const DbError&) {
            // The failure is remembered, not passed on yet: flushOut has already corrected
            // m_count, and the header must still be given that count.
            flushed = false;
        }
        FilePtr file = std::move(m_file);
        FilePtr memo = std::move(m_memo);
        bool ok = !m_failed && flushed;
        const int64_t end = m_headerLength + m_count * static_cast<int64_t>(m_recordLength);
        // From here on each call stands to the left of &&, so it is carried out even when an
        // earlier one has failed. The files are thus brought as far into order as possible before
        // the error is reported.
        ok = std::fseek(file.get(), static_cast<long>(end), SEEK_SET) == 0 && ok;
        ok = std::fputc(0x1A, file.get()) != EOF && ok;
        unsigned char head[8];
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        localtime_r(&now, &tm);
        // The year is counted from 1900 and has one byte: 2024 is stored as 124. Date and record
        // count lie side by side in bytes 1 to 7 of the header, so one write covers both.
        head[0] = static_cast<unsigned char>(std::clamp(tm.tm_year, 0, 255));
        head[1] = static_cast<unsigned char>(tm.tm_mon + 1);
        head[2] = static_cast<unsigned char>(tm.tm_mday);
        put32(head + 3, static_cast<uint32_t>(m_count));
        ok = std::fseek(file.get(), 1, SEEK_SET) == 0 && ok;
        ok = std::fwrite(head, 1, 7, file.get()) == 7 && ok;
        ok = std::fflush(file.get()) == 0 && ok;
        // Cuts off what lies behind the end mark, such as a partly written record or older bytes.
        // It acts on the descriptor, so the stream is flushed before it.
        ok = ftruncate(fileno(file.get()), end + 1) == 0 && ok;
        // On disk before the copy reports success: the user may delete the source next.
        ok = fsync(fileno(file.get())) == 0 && ok;
        if (memo) {
            unsigned char h[4];
            // Brings the free-block number in the memo header up to the memos written. It is done
            // once at the end, which is why openMemo also looks at the file size.
            put32(h, m_nextBlock);
            ok = std::fflush(memo.get()) == 0 && ok;
            ok = std::fseek(memo.get(), 0, SEEK_SET) == 0 && ok;
            ok = std::fwrite(h, 1, 4, memo.get()) == 4 && ok;
            ok = std::fflush(memo.get()) == 0 && ok;
            ok = fsync(fileno(memo.get())) == 0 && ok;
            // Released before closing, so that the deleter does not close the stream again and the
            // result of fclose can be tested.
            ok = std::fclose(memo.release()) == 0 && ok;
        }
        ok = std::fclose(file.release()) == 0 && ok;
        if (!ok) throw DbError("Cannot complete the table (disk full or write error)", {.table = m_path, .detail = errnoText()});
    }

    std::string m_path;
    const CodePage* m_cp = nullptr;
    std::vector<WriteColumn> m_columns;
    std::vector<FieldDef> m_fields;
    bool m_hasMemo = false;
    bool m_dbase4Memo = false;
    bool m_failed = false;
    uint32_t m_recordLength = 0;
    uint32_t m_headerLength = 0;
    int64_t m_count = 0;
    // The buffer of m_memo. It is declared ahead of the stream on purpose of lifetime: members are
    // destroyed in reverse order, so the stream is closed while its buffer still exists.
    std::vector<char> m_memoBuffer;
    FilePtr m_file;
    FilePtr m_memo;
    std::string m_memoPath;
    uint32_t m_nextBlock = 1;
    int m_blockSize = 512;  // of the memo file
    int64_t m_memoEnd = 0;  // end of the last memo this writer wrote (0: none yet)
    std::vector<int64_t> m_memoEnds;  // m_memoEnd after each record waiting in m_out
    uint8_t m_version = 0;
    std::vector<unsigned char> m_out;
    size_t m_outPos = 0;
    static constexpr int64_t kWritebackStep = 8 << 20;
    int64_t m_writebackFrom = 0;  // the table's bytes before this were handed to the disk
    unsigned char* m_rec = nullptr;  // the record being built, inside m_out
    // Encoded memos of the record being built, one entry per column, held back until all its
    // values are accepted. m_memoNull goes with it.
    std::vector<std::string> m_memoData;
    std::vector<char> m_memoNull;
    std::string m_text;
    bool m_asciiSafe = false;
    TextCodec m_codec;
};

// ---------------------------------------------------------------------------------------------
// Create

void writeAll(std::FILE* f, const void* data, size_t n, const std::string& path) {
    if (std::fwrite(data, 1, n, f) != n) throw DbError("Cannot write the table: " + errnoText(), {.table = path});
}

// Flushes, has the data put on disk and closes. The steps all run even if one fails, and f is
// empty afterwards in either case, so the caller must not use it again.
void closeSynced(FilePtr& f, const std::string& path) {
    bool ok = std::fflush(f.get()) == 0;
    ok = fsync(fileno(f.get())) == 0 && ok;
    ok = std::fclose(f.release()) == 0 && ok;
    if (!ok) throw DbError("Cannot write the table: " + errnoText(), {.table = path});
}

void createTable(const std::string& path, const TableSchema& schema, int codePage) {
    const uint8_t ldid = ldidOfCodePage(codePage);
    if (!ldid) throw DbError("Code page " + std::to_string(codePage) + " cannot be named in a dBASE table", {.table = path});
    const fs::path p(path);
    std::error_code ec;
    const fs::path dir = p.has_parent_path() ? p.parent_path() : fs::path(".");
    if (!fs::is_directory(dir, ec)) throw DbError("Directory does not exist", {.table = path});
    if (schema.fields.empty()) throw DbError("A table needs at least one field", {.table = path});
    if (schema.fields.size() > 255) throw DbError("A dBASE table holds at most 255 fields", {.table = path});

    std::vector<std::pair<std::string, Form>> cols;
    bool memo = false, binary = false;
    // Starts at 1 for the deletion flag in front of the fields, as parseLayout does when it adds
    // up the lengths.
    int64_t recordLength = 1;
    for (const FieldDef& f : schema.fields) {
        std::string name;
        // Names are raised before they are checked and compared, so "Id" and "ID" count as
        // duplicates. Ten characters at most leave a NUL in the 11-byte slot of the descriptor.
        for (char c : f.name) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const bool okName = !name.empty() && name.size() <= 10 &&
                            std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; });
        if (!okName)
            throw DbError("Invalid field name: a dBASE name has 1 to 10 letters, digits or '_'", {.table = path, .field = f.name});
        for (const auto& [other, form] : cols)
            if (other == name) throw DbError("Duplicate field name", {.table = path, .field = f.name});
        const Form form = formOf(f, path);
        memo = memo || form.letter == 'M' || form.letter == 'B';
        binary = binary || form.binaryMemo;
        recordLength += form.length;
        cols.emplace_back(name, form);
    }
    if (recordLength > 65535) throw DbError("Record too long for a dBASE table (over 65535 bytes)", {.table = path});

    // One binary field is enough to make the table dBASE IV, and its text memos then use that
    // layout too. DbfWriter recognises this by the version byte.
    const uint8_t version = !memo ? 0x03 : binary ? 0x8B : 0x83;
    // Fixed part, one descriptor per field and the terminator: three fields give 32 + 96 + 1 =
    // 129.
    const uint32_t headerLength = 32 + 32 * static_cast<uint32_t>(cols.size()) + 1;
    // Zero-filled, which already supplies a record count of 0, the NULs behind the field names and
    // the unused bytes of the descriptors.
    std::vector<unsigned char> head(headerLength, 0);
    head[0] = version;
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    head[1] = static_cast<unsigned char>(std::clamp(tm.tm_year, 0, 255));
    head[2] = static_cast<unsigned char>(tm.tm_mon + 1);
    head[3] = static_cast<unsigned char>(tm.tm_mday);
    put16(&head[8], headerLength);
    put16(&head[10], static_cast<uint32_t>(recordLength));
    head[29] = ldid;
    for (size_t k = 0; k < cols.size(); ++k) {
        unsigned char* d = &head[32 + 32 * k];
        std::memcpy(d, cols[k].first.data(), cols[k].first.size());
        d[11] = static_cast<unsigned char>(cols[k].second.letter);
        d[16] = static_cast<unsigned char>(cols[k].second.length);
        d[17] = static_cast<unsigned char>(cols[k].second.decimals);
        d[24] = kMark0;
        d[25] = kMark1;
        d[26] = schema.fields[k].type;
        // Only these four types need a size to be rebuilt. For the others 0 is written, whatever
        // the schema says; parseLayout clears it on reading as well.
        const int size = schema.fields[k].type == ftString || schema.fields[k].type == ftBCD || schema.fields[k].type == ftBytes ||
                                 schema.fields[k].type == ftVarBytes
                             ? schema.fields[k].size
                             : 0;
        put16(&d[27], static_cast<uint32_t>(size));
    }
    head[headerLength - 1] = 0x0D;

    // Written under temporary names, then renamed over the old table, so that a failure leaves
    // the old table as it was.
    const std::string ext = p.extension().string();
    // The memo's extension follows the case of the table's, the variant findCompanion prefers when
    // both exist.
    const bool upper = ext.size() > 1 && std::isupper(static_cast<unsigned char>(ext[1]));
    const std::string memoPath = (p.parent_path() / (p.stem().string() + (upper ? ".DBT" : ".dbt"))).string();
    // The temporary files lie beside their targets, so each rename stays within one directory and
    // replaces the old file in a single step.
    const std::string tmp = path + ".tmp";
    const std::string memoTmp = memoPath + ".tmp";
    try {
        FilePtr f(std::fopen(tmp.c_str(), "wb"));
        if (!f) throw DbError("Cannot create the table: " + errnoText(), {.table = path});
        writeAll(f.get(), head.data(), head.size(), path);
        // An empty table is the header followed by the end mark. The first record appended takes
        // the place of that mark.
        writeAll(f.get(), "\x1a", 1, path);
        closeSynced(f, path);
        if (memo) {
            std::vector<unsigned char> mh(512, 0);
            // The header fills block 0, so the first free block is 1. openMemo reads the number
            // from here.
            put32(&mh[0], 1);
            if (binary) {
                const std::string base = p.stem().string().substr(0, 8);
                std::memcpy(&mh[8], base.data(), base.size());
                // The block size, at the place where DbfWriter::openMemo and MemoFile look for it
                // in a dBASE IV memo file. The dBASE III form states none and is read with 512.
                put16(&mh[20], 512);
            } else {
                mh[16] = 0x03;
            }
            FilePtr m(std::fopen(memoTmp.c_str(), "wb"));
            if (!m) throw DbError("Cannot create the memo file: " + errnoText(), {.table = memoPath});
            writeAll(m.get(), mh.data(), mh.size(), memoPath);
            closeSynced(m, memoPath);
        }
    } catch (...) {
        fs::remove(tmp, ec);
        fs::remove(memoTmp, ec);
        throw;
    }
    // The old table's companions that the new one does not have would describe a table that
    // no longer exists (stale indexes, a memo file, a code page).
    for (const std::string& old : allCompanions(path, {"dbt", "fpt", "mdx", "ndx", "cdx", "ntx", "cpg"}))
        if (old != memoPath || !memo) fs::remove(old, ec);
    if (std::rename(tmp.c_str(), path.c_str()) != 0) {
        fs::remove(tmp, ec);
        fs::remove(memoTmp, ec);
        throw DbError("Cannot replace the table: " + errnoText(), {.table = path});
    }
    if (memo && std::rename(memoTmp.c_str(), memoPath.c_str()) != 0)
        throw DbError("Cannot replace the memo file: " + errnoText(), {.table = memoPath});
}

// ---------------------------------------------------------------------------------------------
// Store

class DbfStore final : public TableStore {
public:
    DbfStore() {
        // The limits repeat what createTable and formOf enforce, so that a caller can fit its
        // schema to them beforehand. A change in one place needs the same change in the other.
        m_limits.maxFieldNameLength = 10;
        m_limits.maxFields = 255;
        m_limits.maxStringSize = 254;
        m_limits.namesCaseInsensitive = true;
        m_limits.nameCharacters = "_";
        m_limits.creatableTypes = {ftString, ftSmallint, ftInteger,  ftWord,        ftLargeint, ftAutoInc,
                                   ftFloat,  ftCurrency, ftBCD,      ftDate,        ftTime,     ftDateTime,
                                   ftBoolean, ftMemo,    ftFmtMemo,  ftBlob,        ftGraphic,  ftParadoxOle,
                                   ftDBaseOle, ftTypedBinary, ftBytes, ftVarBytes};
    }
    StoreKind kind() const override { return StoreKind::Dbase; }
    const StoreLimits& limits() const override { return m_limits; }
    bool exists(const TableRef& table) override {
        std::error_code ec;
        // A directory of that name, or a path that cannot be examined, counts as no table.
        return fs::is_regular_file(table.localPath(), ec);
    }
    std::unique_ptr<RecordReader> openRead(const TableRef& table) override {
        // No code page is forced, so parseLayout finds it from the .cpg file or the header.
        return std::make_unique<DbfReader>(table.localPath(), std::nullopt);
    }
    void create(const TableRef& table, const TableSchema& schema) override { createTable(table.localPath(), schema, 1252); }
    std::unique_ptr<RecordWriter> openAppend(const TableRef& table) override {
        return std::make_unique<DbfWriter>(table.localPath());
    }

private:
    StoreLimits m_limits;
};

}  // namespace

TableStore& dbfStore() {
    // Created on the first call and shared by all callers. It holds nothing but the limits, which
    // do not change after construction; open tables live in the readers and writers it hands out.
    static DbfStore store;
    return store;
}

std::unique_ptr<RecordReader> openDbfRead(const TableRef& table, int codePage) {
    // The number given outranks the .cpg file and the header. A 0 does not force anything and
    // leads to the same search as DbfStore::openRead.
    return std::make_unique<DbfReader>(table.localPath(), codePage);
}

void createDbfTable(const TableRef& table, const TableSchema& schema, int codePage) {
    // Differs from DbfStore::create in the choice of code page, which is fixed at 1252 there. A
    // page without a language byte is refused before any file is touched.
    createTable(table.localPath(), schema, codePage);
}

}  // namespace dbconv
