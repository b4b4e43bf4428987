#include "data/dbase/layout.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "data/byte_order.h"
#include "data/dbase/code_pages.h"
#include "data/dbase/files.h"
#include "data/dbase/values.h"
#include "data/error.h"

namespace dbconv::dbase {

namespace {
// Visual FoxPro's path of the owning database, after the descriptors' terminator.
constexpr uint32_t kBacklink = 263;
}  // namespace

// Throws for a definition that has no dBASE form, so createTable can use it as its check of a
// field's type and size. The last member of the result tells that the data goes to the memo file
// as binary.
Form formOf(const FieldDef& def, const std::string& table) {
    auto bad = [&](const std::string& why) {
        return DbError("Invalid field definition: " + why, {.table = table, .field = def.name});
    };
    switch (def.type) {
        case ftString:
            if (def.size < 1 || def.size > 254) throw bad("a character field holds 1 to 254 characters");
            return {'C', def.size, 0, false};
        case ftMemo: return {'M', 10, 0, false};
        // The widths of the integer types fit their longest value, sign included: -32768 takes 6
        // characters, 65535 takes 5, -2147483648 takes 11 and -9223372036854775808 takes 20.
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
            // Ten digits with 2 decimals take 12 bytes; 4 digits that are all decimals take 7, as
            // in -0.1234. The width must fit the single length byte of the descriptor.
            if (width > 254) throw bad("a numeric field holds at most 252 digits");
            return {'N', width, def.decimals, false};
        }
        // 24 characters are enough for a double with 17 significant digits in exponent form, such
        // as -1.7976931348623157e+308.
        case ftFloat:
        case ftCurrency: return {'F', 24, 0, false};
        case ftDate: return {'D', 8, 0, false};
        // Times are kept as text in character fields. When such a table is read back, the type
        // mark in the descriptor is what makes the column a time again and not a string.
        case ftTime: return {'C', 15, 0, false};
        case ftDateTime: return {'C', 26, 0, false};
        case ftBoolean: return {'L', 1, 0, false};
        // These types leave a 10-byte reference in the record and keep their data in the memo
        // file. The size of a byte field is limited because createTable stores it in two bytes of
        // the descriptor.
        case ftBlob:
        case ftGraphic:
        case ftFmtMemo:
        case ftParadoxOle:
        case ftDBaseOle:
        case ftTypedBinary:
        case ftBytes:
        case ftVarBytes:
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
        // Each limit is the largest width whose values all fit: 9999 fits 16 bits but 99999 does
        // not, 9 digits fit 32 bits, and 18 digits fit 64 bits while nineteen nines do not.
        d.type = length <= 4 ? ftSmallint : length <= 9 ? ftInteger : length <= 18 ? ftLargeint : ftBCD;
        // A 64-bit integer keeps the field's width as its digits: a copy can tell a field of at
        // most 15 digits (which a double holds exactly) from a wider one.
        d.size = d.type == ftBCD || d.type == ftLargeint ? length : 0;
        return d;
    }
    d.type = ftBCD;
    // One byte of the width is the decimal point: a field of 12 bytes with 2 decimals gives 11
    // digits, 2 of them decimals. The sign is not deducted, because a positive value may use its
    // place for a digit.
    d.size = std::max(1, length - 1);
    d.decimals = std::min(decimals, d.size);
    return d;
}
namespace {

// The name ends at the first zero byte, and blanks before it are padding. The result of decode is
// ignored: bytes the code page does not define are no reason to refuse the table.
std::string decodeName(std::string_view raw, const CodePage& cp) {
    const size_t nul = raw.find('\0');
    if (nul != std::string_view::npos) raw = raw.substr(0, nul);
    while (!raw.empty() && raw.back() == ' ') raw.remove_suffix(1);
    std::string out;
    cp.decode(raw, out);
    return out;
}

}  // namespace

// Works from the raw bytes and not from the decoded name, so it can be repeated with another code
// page without loss.
void decodeNames(Layout& layout, const CodePage& cp) {
    for (Column& c : layout.columns) c.def.name = decodeName(c.rawName, cp);
}

Layout parseLayout(std::FILE* f, const std::string& path, std::optional<int> forcedCodePage, const CodePage*& cpOut,
                   bool salvage) {
    auto fail = [&](const std::string& why) { return DbError(why, {.table = path}); };
    const int64_t size = fileSize(f);
    if (size < 0) throw fail("Cannot read the table file: " + errnoText());
    if (size < 32) throw fail("Not a dBASE table: the file is too short for a header");
    std::vector<unsigned char> head(32);
    if (std::fseek(f, 0, SEEK_SET) != 0 || std::fread(head.data(), 1, 32, f) != 32)
        throw fail("Cannot read the table header");
    Layout L;
    L.version = head[0];
    if (L.version == 0x02)
        throw fail("dBASE II tables are not supported: save the table in dBASE III format first");
    if (L.version == 0xE5) throw fail("Tables with a Clipper SIX (.smt) memo file are not supported");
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
    L.headerCount = le32(&head[4]);
    L.headerLength = le16(&head[8]);
    L.recordLength = le16(&head[10]);
    L.ldid = head[29];
    const int start = L.flavour == Flavour::Level7 ? 68 : 32;
    const int descSize = L.flavour == Flavour::Level7 ? 48 : 32;
    if (L.headerLength < static_cast<uint32_t>(start) || L.headerLength > size)
        throw fail("Not a dBASE table, or a damaged one: the header length (" + std::to_string(L.headerLength) +
                   " bytes) does not agree with the file (" + std::to_string(size) + " bytes)");
    if (L.recordLength < 1) throw fail("Damaged table: the record length is 0");
    head.resize(L.headerLength);
    if (std::fread(head.data() + 32, 1, L.headerLength - 32, f) != L.headerLength - 32)
        throw fail("Cannot read the table header");
    if (L.flavour == Flavour::Level7) L.driverName = decodeName(std::string_view(reinterpret_cast<char*>(&head[32]), 32), CodePage::byNumber(1252));

    // The code page the table declares: a .cpg file, the language driver, level 7's driver name.
    // A code page the caller gives wins over all of them, so a .cpg that cannot be read or names
    // none (some hold a web page saved in its place) is not looked at then.
    const bool forced = forcedCodePage.value_or(0) != 0;
    if (const std::string cpg = forced ? std::string() : findCompanion(path, "cpg"); !cpg.empty()) {
        FilePtr c(std::fopen(cpg.c_str(), "rb"));
        if (!c) throw DbError("Cannot read the code page file: " + errnoText(), {.table = cpg});
        char buf[256] = {};
        const size_t n = std::fread(buf, 1, sizeof buf - 1, c.get());
        L.declaredCodePage = codePageOfName(std::string_view(buf, n));
        if (!L.declaredCodePage)
            throw DbError("Unknown code page name in the code page file: " + std::string(trim(std::string_view(buf, n))),
                          {.table = cpg});
        L.codePageOrigin = cpg;
    }
    if (!L.declaredCodePage && (L.declaredCodePage = codePageOfLdid(L.ldid))) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "language driver 0x%02X", L.ldid);
        L.codePageOrigin = buf;
    }
    if (!L.declaredCodePage && L.flavour == Flavour::Level7 && (L.declaredCodePage = dbconv::codePageOfDriverName(L.driverName)))
        L.codePageOrigin = "language driver " + L.driverName;
    const int cpNumber = forced ? *forcedCodePage : L.declaredCodePage ? L.declaredCodePage : 1252;
    try {
        cpOut = &codePageByNumber(cpNumber);
    } catch (const DbError& e) {
        throw e.withContext({.table = path});
    }

    struct Raw {
        std::string name, raw;
        char letter;
        int length, decimals;
        uint8_t flags;
        const unsigned char* desc;
    };
    std::vector<Raw> raws;
    uint32_t pos = start;
    for (; pos < L.headerLength && head[pos] != 0x0D; pos += descSize) {
        if (pos + descSize > L.headerLength) break;  // no terminator: the header length ends the list
        const unsigned char* d = &head[pos];
        Raw r;
        const int nameLen = L.flavour == Flavour::Level7 ? 32 : 11;
        r.raw.assign(reinterpret_cast<const char*>(d), nameLen);
        r.name = decodeName(r.raw, *cpOut);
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
    // The records start after the descriptors, their terminator and, in Visual FoxPro, the
    // 263-byte backlink: a shorter header length puts the first record inside them and every
    // record after it a few bytes early.
    const bool terminated = pos < L.headerLength && head[pos] == 0x0D;
    const uint32_t afterTerminator = terminated ? pos + 1 : pos;
    L.descriptorsEnd = afterTerminator + (L.flavour == Flavour::Vfp && terminated ? kBacklink : 0);
    // Some writers pad the header with zeros (a FoxPro 2 table may carry a free backlink).
    L.standardHeader = L.flavour != Flavour::Level7 && L.headerLength >= L.descriptorsEnd &&
                       std::all_of(head.begin() + L.descriptorsEnd, head.begin() + L.headerLength, [](unsigned char c) { return c == 0; });
    if (L.headerLength < L.descriptorsEnd) {
        const std::string what = "la longueur d'en-tête (" + std::to_string(L.headerLength) +
                                 " octets) ne laisse pas la place aux descriptions des champs, à leur terminateur" +
                                 (L.flavour == Flavour::Vfp ? " et au lien vers la base (" : " (") +
                                 std::to_string(L.descriptorsEnd) + " octets)";
        if (!salvage) throw fail("Table endommagée : " + what);
        if (L.descriptorsEnd > size) throw fail("Table endommagée : " + what + ", plus que le fichier n'en a");
        L.repairs.push_back("En-tête réparé : " + what + " ; les enregistrements sont lus à partir de l'octet " +
                            std::to_string(L.descriptorsEnd));
        L.headerLength = L.descriptorsEnd;
    }

    // Clipper and FoxPro hold C lengths above 255 in bytes 16-17; believed only when the
    // lengths then add up to the record length.
    auto sum = [&](bool wide) {
        int64_t s = 1;
        for (const Raw& r : raws) s += (wide && r.letter == 'C') ? r.length + 256 * r.decimals : r.length;
        return s;
    };
    bool wide = false;
    if (sum(false) != L.recordLength && sum(true) == L.recordLength) wide = true;
    L.fieldsLength = sum(wide);
    // Salvage: a record length the file size disproves and the fields' length it proves (a
    // header one byte short of its fields) is taken from the fields. The file holds the
    // header's count of records of that length, and perhaps an end-of-file mark.
    auto fileAgrees = [&](int64_t length) {
        const int64_t records = int64_t(L.headerCount) * length;
        return L.headerCount > 0 && (size - L.headerLength == records || size - L.headerLength == records + 1);
    };
    if (salvage && L.fieldsLength != L.recordLength && L.fieldsLength <= 65535 && fileAgrees(L.fieldsLength) &&
        !fileAgrees(L.recordLength)) {
        L.repairs.push_back("En-tête réparé : la longueur d'enregistrement de l'en-tête (" + std::to_string(L.recordLength) +
                            " octets) n'est pas celle des champs (" + std::to_string(L.fieldsLength) +
                            " octets avec l'indicateur d'effacement), que la taille du fichier confirme pour ses " +
                            std::to_string(L.headerCount) + " enregistrements : la longueur des champs est prise");
        L.recordLength = static_cast<uint32_t>(L.fieldsLength);
    }
    if (L.fieldsLength > L.recordLength || (L.fieldsLength != L.recordLength && !salvage))
        throw fail("Damaged table: the field lengths do not add up to the record length (" + std::to_string(L.fieldsLength) +
                   " bytes of fields with the deletion flag, " + std::to_string(L.recordLength) + " in the header)");
    // Checked only now that the header has shown itself to be a dBASE one: random bytes are
    // reported for what they are, not as an encrypted table.
    if (head[15] != 0 && L.flavour != Flavour::Vfp && L.flavour != Flavour::FoxPro)
        throw fail("The table is encrypted: decrypt it in dBASE first");

    const bool ours = L.flavour == Flavour::Dbase && (L.version == 0x03 || L.version == 0x83 || L.version == 0x8B);
    int offset = 1;
    for (const Raw& r : raws) {
        Column c;
        c.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(r.letter)));
        c.length = (wide && c.letter == 'C') ? r.length + 256 * r.decimals : r.length;
        c.decimals = (wide && c.letter == 'C') ? 0 : r.decimals;
        c.flags = r.flags;
        c.offset = offset;
        offset += c.length;
        c.def.name = r.name;
        c.rawName = r.raw;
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
            case 'F':
                // A floating type (ESRI tools store its values in exponent form with more
                // digits than the field declares): read as the double each value states.
                c.def.type = ftFloat;
                break;
            case 'N': {
                // Decimals fill at most the field less its first digit: more is a damaged
                // descriptor, whose values would be read to a scale no writer meant.
                if (c.decimals > 0 && c.decimals >= c.length)
                    throw DbError("Damaged table: a field of type N of " + std::to_string(c.length) + " bytes with " +
                                      std::to_string(c.decimals) + " decimals",
                                  {.table = path, .field = c.def.name});
                const FieldDef n = numericDef(c.length, c.decimals);
                c.def.type = n.type;
                c.def.size = n.size;
                c.def.decimals = n.decimals;
                break;
            }
            // Wider D fields occur (10 bytes, the date then blanks).
            case 'D': if (c.length < 8) need(8); c.def.type = ftDate; break;
            case 'L': if (c.length < 1) need(1); c.def.type = ftBoolean; break;
            case 'T':
            case '@': need(8); c.def.type = ftDateTime; break;
            case 'Y': need(8); c.def.type = ftBCD; c.def.size = 19; c.def.decimals = 4; break;
            case 'O': need(8); c.def.type = ftFloat; break;
            case 'I': need(4); c.def.type = (L.flavour == Flavour::Vfp && (c.flags & 0x0C) == 0x0C) ? ftAutoInc : ftInteger; break;
            case '+': need(4); c.def.type = ftAutoInc; break;
            case 'B':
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
                if (c.length != 4 && (c.length < 1 || c.length > 10)) need(10);
                c.def.type = c.letter == 'M' ? (binary ? ftBlob : ftMemo)
                             : c.letter == 'G' ? ftDBaseOle
                             : c.letter == 'P' ? ftGraphic
                                               : ftBlob;
                L.hasMemo = true;
                break;
            case '0':
                // Visual FoxPro's one field of null flags; another would null values at random.
                if (L.flavour != Flavour::Vfp) throw DbError("Unknown field type 0x30", {.table = path, .field = c.def.name});
                if (L.nullFlagsOffset >= 0)
                    throw DbError("Damaged table: a second field of null flags", {.table = path, .field = c.def.name});
                c.hidden = true;
                L.nullFlagsOffset = c.offset;
                L.nullFlagsLength = c.length;
                break;
            default: {
                char buf[40];
                std::snprintf(buf, sizeof buf, "Unknown field type 0x%02X", static_cast<unsigned char>(r.letter));
                throw DbError(buf, {.table = path, .field = c.def.name});
            }
        }
        if (L.flavour == Flavour::Vfp && (c.flags & 0x01) && c.letter != '0') c.hidden = true;
        // Our own mark gives back the exact type of the fields we created.
        if (ours && r.desc[24] == kMark0 && r.desc[25] == kMark1 && r.desc[26] < 64) {
            FieldDef t;
            t.name = c.def.name;
            t.type = static_cast<TFieldType>(r.desc[26]);
            t.size = le16(&r.desc[27]);
            t.decimals = c.decimals;
            try {
                const Form form = formOf(t, path);
                if (form.letter == c.letter && form.length == c.length && form.decimals == c.decimals) {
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
        int bit = 0;
        const int bits = L.nullFlagsLength * 8;
        for (Column& c : L.columns) {
            if (c.letter == '0') continue;
            if (c.letter == 'V' || c.letter == 'Q') c.varBit = bit < bits ? bit++ : -1;
            if (c.flags & 0x02) c.nullBit = bit < bits ? bit++ : -1;
        }
    }
    L.fileRecords = (size - L.headerLength) / L.recordLength;
    return L;
}

}  // namespace dbconv::dbase
