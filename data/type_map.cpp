#include "data/type_map.h"

#include <algorithm>
#include <set>

#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {

namespace {

constexpr int kKeep = -1;

// One destination form a source type may take. Sizes marked kKeep take the source's own;
// maxSize / maxDecimals then say how large a source this form still holds whole.
struct Target {
    TFieldType type = ftUnknown;
    int size = kKeep;
    int decimals = kKeep;
    int maxSize = 0;        // 0: any size
    int maxDecimals = -1;   // -1: any number of decimals
    bool integral = false;  // only for a source without decimals
    int maxDigits = 0;      // > 0: only for a source of known size (digits) no larger
};

// A source type and the destination forms that keep all of its values, best first. The first
// form the destination store lists in creatableTypes (and that is large enough) is taken.
struct Row {
    TFieldType source;
    std::vector<Target> targets;
};

using Table = std::vector<Row>;

// What each store's forms hold, as far as the choice of a type depends on it.
constexpr int kDbfDigits = 252;       // the dBASE store widens N beyond 20 for such decimals
constexpr int kParadoxDigits = 32;    // # holds 32 digits, 0 to 32 of them decimals
constexpr int kMysqlDigits = 65;      // DECIMAL(65, 38)
constexpr int kMysqlDecimals = 38;     // MariaDB allows 38 decimals
constexpr int kShortBinary = 255;     // Paradox Y, MySQL BINARY/VARBINARY rows kept short
constexpr int kDbfShortBinary = 254;  // VFP Q

// Forms shared by several tables.
const Target kText{ftString};
const Target kMemo{ftMemo};
const Target kBlob{ftBlob};
const Target kLargeBcd{ftBCD, 19, 0};  // every 64-bit integer has at most 19 digits
// A double holds every decimal of at most 15 significant digits exactly: formatted back with
// its decimals, it gives the same text.
const Target kExactDouble{ftFloat, kKeep, kKeep, 0, -1, false, 15};

// dBASE tables -> MySQL. dBASE numbers arrive as integers only when their width guarantees it,
// else as exact decimals; MySQL DECIMAL holds any of them.
const Table kDbaseToMysql = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftLargeint}}},
    {ftInteger, {{ftInteger}, {ftLargeint}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftLargeint}}},
    {ftLargeint, {{ftLargeint}, kLargeBcd}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {{ftBCD, kKeep, kKeep, kMysqlDigits, kMysqlDecimals}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftDBaseOle, {{ftDBaseOle}, kBlob}},
    {ftParadoxOle, {{ftParadoxOle}, kBlob}},
    {ftTypedBinary, {kBlob}},
    {ftBytes, {{ftBytes, kKeep, 0, kShortBinary}, {ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
};

// Paradox tables -> MySQL. Money ($) is a double in the file, so it stays a double.
const Table kParadoxToMysql = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftLargeint}}},
    {ftInteger, {{ftInteger}, {ftLargeint}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftLargeint}}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}}},
    {ftLargeint, {{ftLargeint}, kLargeBcd}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {{ftBCD, kKeep, kKeep, kMysqlDigits, kMysqlDecimals}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftParadoxOle, {{ftParadoxOle}, kBlob}},
    {ftDBaseOle, {{ftDBaseOle}, kBlob}},
    {ftTypedBinary, {kBlob}},
    {ftBytes, {{ftBytes, kKeep, 0, kShortBinary}, {ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
};

// MySQL -> dBASE. dBASE has no unsigned or 64-bit binary integer of its own: such columns go
// to the widest exact number the store creates. A MySQL DECIMAL wider than dBASE's 18 digits
// has no dBASE form.
const Table kMysqlToDbase = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftLargeint}, {ftBCD, 5, 0}}},
    {ftInteger, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftLargeint}, {ftBCD, 5, 0}}},
    {ftLargeint, {{ftLargeint}, kLargeBcd}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {{ftBCD, kKeep, kKeep, kDbfDigits}, {ftLargeint, kKeep, 0, 18, -1, true}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftDBaseOle, {{ftDBaseOle}, kBlob}},
    {ftParadoxOle, {kBlob}},
    {ftTypedBinary, {kBlob}},
    {ftBytes, {{ftBytes, kKeep, 0, kDbfShortBinary}, {ftVarBytes, kKeep, 0, kDbfShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kDbfShortBinary}, kBlob}},
};

// MySQL -> Paradox. Paradox has no 64-bit or unsigned integer: BIGINT goes to a 19-digit BCD,
// SMALLINT UNSIGNED to a long integer.
const Table kMysqlToParadox = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftBCD, 5, 0}}},
    {ftInteger, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftBCD, 5, 0}}},
    {ftLargeint, {{ftLargeint}, kLargeBcd}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {{ftBCD, kKeep, kKeep, kParadoxDigits, kParadoxDigits}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftParadoxOle, {{ftParadoxOle}, kBlob}},
    {ftDBaseOle, {kBlob}},
    {ftTypedBinary, {kBlob}},
    // Paradox Y is fixed-size: a shorter MySQL VARBINARY value would come back padded.
    {ftBytes, {{ftBytes, kKeep, 0, kShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
};

// dBASE -> Paradox. The level-7 autoincrement keeps its numbers as plain integers: a Paradox +
// field would number the records anew. A number of at most 15 digits (N(10,0), N(12,2) ...,
// the common widths) goes to the Paradox number N, 8 bytes that hold it exactly and cost
// little to write and read; only wider ones take the 17-byte #.
const Table kDbaseToParadox = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftBCD, 5, 0}}},
    {ftInteger, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftBCD, 5, 0}}},
    {ftLargeint, {{ftLargeint}, kExactDouble, kLargeBcd}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {kExactDouble, {ftBCD, kKeep, kKeep, kParadoxDigits, kParadoxDigits}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftDBaseOle, {kBlob}},
    {ftParadoxOle, {{ftParadoxOle}, kBlob}},
    {ftTypedBinary, {kBlob}},
    {ftBytes, {{ftBytes, kKeep, 0, kShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kShortBinary}, kBlob}},
};

// Paradox -> dBASE. A Paradox # field holds 32 digits, more than any dBASE number, so it has
// no dBASE form unless the dBASE store creates such decimals.
const Table kParadoxToDbase = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}, {ftInteger}, {ftLargeint}, {ftBCD, 5, 0}}},
    {ftInteger, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftWord, {{ftWord}, {ftInteger}, {ftLargeint}, {ftBCD, 5, 0}}},
    {ftAutoInc, {{ftInteger}, {ftLargeint}, {ftBCD, 10, 0}}},
    {ftLargeint, {{ftLargeint}, kLargeBcd}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}, {ftFloat}}},
    {ftBCD, {{ftBCD, kKeep, kKeep, kDbfDigits}, {ftLargeint, kKeep, 0, 18, -1, true}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}, kBlob}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}, kBlob}},
    {ftParadoxOle, {kBlob}},
    {ftDBaseOle, {{ftDBaseOle}, kBlob}},
    {ftTypedBinary, {kBlob}},
    {ftBytes, {{ftBytes, kKeep, 0, kDbfShortBinary}, {ftVarBytes, kKeep, 0, kDbfShortBinary}, kBlob}},
    {ftVarBytes, {{ftVarBytes, kKeep, 0, kDbfShortBinary}, kBlob}},
};

// Within one store (a temporary table copied onward, a test): every type keeps its form,
// provided the store creates it.
const Table kSameStore = {
    {ftString, {kText, kMemo}},
    {ftSmallint, {{ftSmallint}}},
    {ftInteger, {{ftInteger}}},
    {ftWord, {{ftWord}}},
    {ftLargeint, {{ftLargeint}}},
    {ftAutoInc, {{ftAutoInc}, {ftInteger}}},
    {ftFloat, {{ftFloat}}},
    {ftCurrency, {{ftCurrency}}},
    {ftBCD, {{ftBCD}}},
    {ftDate, {{ftDate}}},
    {ftTime, {{ftTime}}},
    {ftDateTime, {{ftDateTime}}},
    {ftBoolean, {{ftBoolean}}},
    {ftMemo, {kMemo}},
    {ftFmtMemo, {{ftFmtMemo}}},
    {ftBlob, {kBlob}},
    {ftGraphic, {{ftGraphic}}},
    {ftParadoxOle, {{ftParadoxOle}}},
    {ftDBaseOle, {{ftDBaseOle}}},
    {ftTypedBinary, {{ftTypedBinary}}},
    {ftBytes, {{ftBytes}}},
    {ftVarBytes, {{ftVarBytes}}},
};

const Table& tableFor(StoreKind from, StoreKind to) {
    using K = StoreKind;
    if (from == K::Dbase && to == K::Mysql) return kDbaseToMysql;
    if (from == K::Paradox && to == K::Mysql) return kParadoxToMysql;
    if (from == K::Mysql && to == K::Dbase) return kMysqlToDbase;
    if (from == K::Mysql && to == K::Paradox) return kMysqlToParadox;
    if (from == K::Dbase && to == K::Paradox) return kDbaseToParadox;
    if (from == K::Paradox && to == K::Dbase) return kParadoxToDbase;
    return kSameStore;
}

bool creatable(const StoreLimits& limits, TFieldType type) {
    return std::find(limits.creatableTypes.begin(), limits.creatableTypes.end(), type) !=
           limits.creatableTypes.end();
}

bool isAsciiAlnum(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

std::string foldCase(std::string_view name) {
    std::string key(name);
    for (char& c : key)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return key;
}

}  // namespace

const char* storeKindName(StoreKind kind) {
    switch (kind) {
        case StoreKind::Dbase: return "dBASE";
        case StoreKind::Paradox: return "Paradox";
        case StoreKind::Mysql: return "MySQL";
        case StoreKind::Unknown: break;
    }
    return "unknown";
}

std::optional<FieldDef> mapFieldType(const FieldDef& source, StoreKind from, StoreKind to,
                                     const StoreLimits& limits) {
    const Table& table = tableFor(from, to);
    const auto row = std::find_if(table.begin(), table.end(), [&](const Row& r) { return r.source == source.type; });
    if (row == table.end()) return std::nullopt;
    for (const Target& t : row->targets) {
        if (!creatable(limits, t.type)) continue;
        if (t.integral && source.decimals != 0) continue;
        if (t.maxDigits > 0 && (source.size <= 0 || source.size > t.maxDigits)) continue;
        FieldDef dest;
        dest.type = t.type;
        dest.required = source.required;
        dest.size = t.size == kKeep ? source.size : t.size;
        dest.decimals = t.decimals == kKeep ? source.decimals : t.decimals;
        if (t.size == kKeep && t.maxSize > 0 && source.size > t.maxSize) continue;
        if (t.decimals == kKeep && t.maxDecimals >= 0 && source.decimals > t.maxDecimals) continue;
        switch (t.type) {
            case ftString:
                // Text longer than the store's longest string field goes to the next form (memo).
                if (limits.maxStringSize > 0 && source.size > limits.maxStringSize) continue;
                dest.size = std::max(dest.size, 1);
                dest.decimals = 0;
                break;
            case ftBCD:
                if (dest.size < dest.decimals || dest.size <= 0) continue;
                break;
            case ftBytes:
            case ftVarBytes:
                if (dest.size <= 0) continue;
                dest.decimals = 0;
                break;
            default:
                // Only strings, decimals and short binaries carry a size of their own.
                if (t.size == kKeep) dest.size = 0;
                if (t.decimals == kKeep) dest.decimals = 0;
                break;
        }
        return dest;
    }
    return std::nullopt;
}

std::vector<std::string> adaptFieldNames(const std::vector<std::string>& names, const StoreLimits& limits,
                                         const CodePage* codePage) {
    const size_t maxLength = limits.maxFieldNameLength > 0 ? static_cast<size_t>(limits.maxFieldNameLength) : 0;
    auto cut = [&](std::string_view s, size_t room) {
        return maxLength == 0 ? std::string(s) : std::string(utf8Prefix(s, room));
    };
    auto key = [&](std::string_view s) { return limits.namesCaseInsensitive ? foldCase(s) : std::string(s); };

    std::vector<std::string> out;
    std::set<std::string> taken;
    out.reserve(names.size());
    for (size_t k = 0; k < names.size(); ++k) {
        std::string name;
        const std::string_view in = names[k];
        bool replaced = false;
        // With a restricted set, only ASCII letters, digits and the store's own characters stay;
        // with a code page, only what it holds. Every other character (a multi-byte one
        // included) becomes a single "_".
        std::string encoded;
        for (size_t pos = 0; pos < in.size();) {
            const size_t start = pos;
            nextUtf8(in, pos);
            if (pos == start) ++pos;
            const std::string_view ch = in.substr(start, pos - start);
            bool keep = true;
            if (!limits.nameCharacters.empty())
                keep = ch.size() == 1 && (isAsciiAlnum(ch[0]) || limits.nameCharacters.find(ch[0]) != std::string::npos);
            if (keep && codePage && static_cast<unsigned char>(ch[0]) >= 0x80) {
                encoded.clear();
                keep = codePage->encode(ch, encoded);
            }
            if (keep) {
                name.append(ch);
            } else {
                name += '_';
                replaced = true;
            }
        }
        // Blanks at the ends of a name are not significant and some stores refuse them.
        const size_t first = name.find_first_not_of(' ');
        name = first == std::string::npos ? std::string() : name.substr(first, name.find_last_not_of(' ') - first + 1);
        // A name left with no letter or digit (one written wholly in another script) says
        // nothing any more: its position does.
        if (name.empty() || (replaced && std::none_of(name.begin(), name.end(), isAsciiAlnum)))
            name = "FIELD" + std::to_string(k + 1);
        name = cut(name, maxLength);
        while (!name.empty() && name.back() == ' ') name.pop_back();

        if (taken.count(key(name))) {
            for (int n = 2;; ++n) {
                const std::string suffix = "_" + std::to_string(n);
                std::string base = name;
                if (maxLength > 0 && utf8Length(base) + suffix.size() > maxLength)
                    base = cut(base, maxLength > suffix.size() ? maxLength - suffix.size() : 0);
                const std::string candidate = base + suffix;
                if (!taken.count(key(candidate))) {
                    name = candidate;
                    break;
                }
            }
        }
        taken.insert(key(name));
        out.push_back(std::move(name));
    }
    return out;
}

std::vector<FieldDef> mapFields(const std::vector<FieldDef>& source, StoreKind from, StoreKind to,
                                const StoreLimits& limits, const std::string& table) {
    if (limits.maxFields > 0 && static_cast<int>(source.size()) > limits.maxFields)
        throw DbError("Too many fields for a " + std::string(storeKindName(to)) + " table: " +
                          std::to_string(source.size()) + " (at most " + std::to_string(limits.maxFields) + ")",
                      {.table = table});
    if (source.empty()) throw DbError("The source table has no field; nothing was created", {.table = table});
    std::vector<FieldDef> dest;
    std::vector<std::string> names;
    dest.reserve(source.size());
    for (const FieldDef& f : source) {
        std::optional<FieldDef> d = mapFieldType(f, from, to, limits);
        if (!d) {
            std::string type = fieldTypeName(f.type);
            if (f.type == ftString || f.type == ftBCD || f.type == ftBytes || f.type == ftVarBytes) {
                type += "(" + std::to_string(f.size);
                if (f.type == ftBCD) type += "," + std::to_string(f.decimals);
                type += ")";
            }
            throw DbError("No " + std::string(storeKindName(to)) + " field type keeps every value of field " +
                              f.name + " (" + type + "); nothing was created",
                          {.table = table, .field = f.name});
        }
        dest.push_back(std::move(*d));
        names.push_back(f.name);
    }
    const bool local = to == StoreKind::Dbase || to == StoreKind::Paradox;
    names = adaptFieldNames(names, limits, local ? &CodePage::byNumber(1252) : nullptr);
    for (size_t k = 0; k < dest.size(); ++k) dest[k].name = std::move(names[k]);
    return dest;
}

}  // namespace dbconv
