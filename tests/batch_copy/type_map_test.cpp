// The type mapping and the name adaptation over plain field lists and store limits, and the
// value conversions the batch copy applies where a mapping changes a value's kind.
#include "data/type_map.h"

#include <gtest/gtest.h>

#include <set>

#include "data/batch_move.h"
#include "data/codepage.h"
#include "data/error.h"

namespace dbconv {
namespace {

// Drives the field mapping, the name adaptation and the value conversion with plain data, so no
// table or server is opened. Three StoreLimits builders stand in for destinations, and tables of
// cases pair an input with the expected result, where an empty optional means refusal. The mapping
// tests go from single types through whole field lists, the name tests then look at cutting,
// replacing and uniqueness, and the last test checks the conversions that a changed type calls
// for. The list below feeds both the widest set of limits and the sweep over every pair of stores;
// ftUnknown is left out of it.
const std::vector<TFieldType> kEveryType = {
    ftString,  ftSmallint, ftInteger, ftWord,   ftLargeint,   ftAutoInc,    ftFloat,       ftCurrency,
    ftBCD,     ftDate,     ftTime,    ftDateTime, ftBoolean,  ftMemo,       ftFmtMemo,     ftBlob,
    ftGraphic, ftParadoxOle, ftDBaseOle, ftTypedBinary, ftBytes, ftVarBytes};

// Limits shaped like a dBASE store that creates only the classic types.
StoreLimits classicDbase() {
    // What is missing here matters as much as what is listed: with no ftLargeint, ftSmallint,
    // ftTime, ftCurrency or ftBytes, the cases below have to fall back to another type or be
    // refused.
    StoreLimits l;
    l.maxFieldNameLength = 10;
    l.maxFields = 255;
    // One less than the Paradox limit, so a text of 255 becomes a memo here and stays a string
    // there.
    l.maxStringSize = 254;
    // Makes "id" and "ID" collide, which the uniqueness cases below depend on.
    l.namesCaseInsensitive = true;
    l.nameCharacters = "_";
    l.creatableTypes = {ftString, ftInteger, ftBCD, ftFloat, ftDate, ftDateTime, ftBoolean, ftMemo, ftBlob};
    return l;
}

// Has no ftLargeint, ftWord, ftAutoInc or ftVarBytes, which forces the widening and blob cases. It
// leaves nameCharacters at its default, and the name tests rely on that to see accents and spaces
// kept.
StoreLimits paradoxLike() {
    StoreLimits l;
    l.maxFieldNameLength = 25;
    l.maxFields = 255;
    l.maxStringSize = 255;
    l.creatableTypes = {ftString, ftSmallint, ftInteger, ftFloat, ftCurrency, ftBCD, ftDate, ftTime, ftDateTime,
                        ftBoolean, ftMemo, ftFmtMemo, ftBlob, ftGraphic, ftBytes};
    return l;
}

// Creates each type in the list above, so a refusal under these limits comes from the rules for
// the destination kind, such as MySQL's digit counts, and not from a lacking type.
StoreLimits everything() {
    StoreLimits l;
    l.maxFieldNameLength = 64;
    l.maxStringSize = 16383;
    l.creatableTypes = kEveryType;
    return l;
}

// The fixed name "F" is never compared where this helper is used, so it serves for sources and
// expected results alike. Size 0 means that no width is known, which for a dBASE integer changes
// the chosen type.
FieldDef field(TFieldType type, int size = 0, int decimals = 0) { return FieldDef{"F", type, size, decimals}; }

// Widths decide many of these cases. Any 18-digit integer fits 64 bits, but 9999999999999999999
// (19 digits) exceeds 9223372036854775807, hence the refusal at 19. A double holds any 15-digit
// decimal distinctly, so a dBASE number of 15 digits becomes ftFloat and one of 16 stays a
// decimal. N(16,2) counts as 15 digits because the decimal point takes one place of its width.
TEST(TypeMap, ChoosesAFormThatKeepsEveryValue) {
    using K = StoreKind;
    // Both store kinds are part of the input because the limits alone don't settle the answer:
    // under the same Paradox limits a decimal may become a double when it comes from dBASE.
    struct Case {
        const char* what;
        FieldDef source;
        K from, to;
        StoreLimits limits;
        std::optional<FieldDef> expected;
    } cases[] = {
        {"short text stays text", field(ftString, 254), K::Mysql, K::Dbase, classicDbase(), field(ftString, 254)},
        {"text longer than 254 becomes a memo", field(ftString, 255), K::Mysql, K::Dbase, classicDbase(),
         field(ftMemo)},
        {"255 characters fit a Paradox alpha", field(ftString, 255), K::Mysql, K::Paradox, paradoxLike(),
         field(ftString, 255)},
        {"64-bit integer into a store without one: 19-digit decimal", field(ftLargeint), K::Mysql, K::Paradox,
         paradoxLike(), field(ftBCD, 19, 0)},
        {"64-bit integer kept where it exists", field(ftLargeint), K::Dbase, K::Mysql, everything(),
         field(ftLargeint)},
        {"unsigned 16-bit integer widens", field(ftWord), K::Mysql, K::Paradox, paradoxLike(), field(ftInteger)},
        {"small integer widens where the store lacks it", field(ftSmallint), K::Paradox, K::Dbase, classicDbase(),
         field(ftInteger)},
        {"autoincrement keeps its numbers as integers", field(ftAutoInc), K::Paradox, K::Mysql, everything(),
         field(ftInteger)},
        {"money falls back to a double, never to a decimal", field(ftCurrency), K::Paradox, K::Dbase,
         classicDbase(), field(ftFloat)},
        {"decimal within dBASE digits", field(ftBCD, 18, 4), K::Mysql, K::Dbase, classicDbase(),
         field(ftBCD, 18, 4)},
        {"32-digit decimal in a widened dBASE number", field(ftBCD, 32, 2), K::Paradox, K::Dbase, classicDbase(),
         field(ftBCD, 32, 2)},
        {"integral decimal to a 64-bit integer where decimals are lacking", field(ftBCD, 18, 0), K::Mysql,
         K::Dbase, [] { StoreLimits l = classicDbase(); l.creatableTypes = {ftLargeint}; return l; }(),
         field(ftLargeint)},
        {"19 digits never go to a 64-bit integer", field(ftBCD, 19, 0), K::Mysql, K::Dbase,
         [] { StoreLimits l = classicDbase(); l.creatableTypes = {ftLargeint}; return l; }(), std::nullopt},
        {"32-digit decimal fits MySQL", field(ftBCD, 32, 32), K::Paradox, K::Mysql, everything(),
         field(ftBCD, 32, 32)},
        {"40 decimals exceed MySQL's 38", field(ftBCD, 60, 40), K::Dbase, K::Mysql, everything(), std::nullopt},
        {"66 digits exceed MySQL's 65", field(ftBCD, 66, 0), K::Dbase, K::Mysql, everything(), std::nullopt},
        {"MySQL DECIMAL(65,30) has no Paradox form", field(ftBCD, 65, 30), K::Mysql, K::Paradox, paradoxLike(),
         std::nullopt},
        {"time with no time type has no form", field(ftTime), K::Mysql, K::Dbase, classicDbase(), std::nullopt},
        {"boolean", field(ftBoolean), K::Paradox, K::Mysql, everything(), field(ftBoolean)},
        {"graphic kept where the store has it", field(ftGraphic), K::Dbase, K::Paradox, paradoxLike(),
         field(ftGraphic)},
        {"OLE goes to a blob in the other local store", field(ftParadoxOle), K::Paradox, K::Dbase,
         classicDbase(), field(ftBlob)},
        // A dBASE number of at most 15 digits goes to the Paradox number, which holds it exactly.
        {"dBASE N(10,0) into a Paradox number", field(ftLargeint, 10), K::Dbase, K::Paradox, paradoxLike(),
         field(ftFloat)},
        {"dBASE N(16,0) into a 19-digit BCD", field(ftLargeint, 16), K::Dbase, K::Paradox, paradoxLike(),
         field(ftBCD, 19, 0)},
        {"64-bit integer of unknown width into a 19-digit BCD", field(ftLargeint), K::Dbase, K::Paradox, paradoxLike(),
         field(ftBCD, 19, 0)},
        {"dBASE N(16,2) into a Paradox number", field(ftBCD, 15, 2), K::Dbase, K::Paradox, paradoxLike(),
         field(ftFloat)},
        {"dBASE N(17,2) into a BCD", field(ftBCD, 16, 2), K::Dbase, K::Paradox, paradoxLike(), field(ftBCD, 16, 2)},
        {"short bytes stay fixed bytes", field(ftBytes, 16), K::Dbase, K::Paradox, paradoxLike(),
         field(ftBytes, 16)},
        {"variable bytes never become padded fixed bytes", field(ftVarBytes, 16), K::Mysql, K::Paradox,
         paradoxLike(), field(ftBlob)},
        {"long bytes go to a blob", field(ftBytes, 300), K::Mysql, K::Paradox, paradoxLike(), field(ftBlob)},
        {"unknown type has no form", field(ftUnknown), K::Dbase, K::Mysql, everything(), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::optional<FieldDef> got = mapFieldType(c.source, c.from, c.to, c.limits);
        // Stops the whole test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        // Both sides are empty here, so the expected refusal has been confirmed and there is
        // nothing left to compare.
        if (!got) continue;
        EXPECT_EQ(got->type, c.expected->type) << fieldTypeName(got->type);
        EXPECT_EQ(got->size, c.expected->size);
        EXPECT_EQ(got->decimals, c.expected->decimals);
    }
}

// Whatever a destination creates, the chosen type never has a smaller Value kind range: every
// mapping ends in a type of the same kind, or in a decimal/integer pair the copy converts exactly,
// or (dBASE to Paradox) in a double for a number of at most 15 digits, which it holds exactly.
TEST(TypeMap, EveryPairMapsEveryTypeToACreatableTypeOfACompatibleKind) {
    using K = StoreKind;
    // The six ordered pairs of different kinds; a copy within one kind is not covered.
    const std::pair<K, K> pairs[] = {{K::Dbase, K::Mysql}, {K::Paradox, K::Mysql}, {K::Mysql, K::Dbase},
                                     {K::Mysql, K::Paradox}, {K::Dbase, K::Paradox}, {K::Paradox, K::Dbase}};
    for (auto [from, to] : pairs) {
        // Limits are crossed with every pair, even unlikely ones such as MySQL with the dBASE
        // limits, so the rule must hold for whatever a destination says it can create: 6 pairs, 3
        // limits and 22 types give 396 mappings.
        for (const StoreLimits& limits : {classicDbase(), paradoxLike(), everything()}) {
            for (TFieldType t : kEveryType) {
                // Gives a decimal 12 digits with 2 decimals and strings and bytes a length of 20,
                // all within each set of limits; the other types keep size 0.
                const FieldDef source = field(t, t == ftBCD ? 12 : t == ftString || t == ftBytes || t == ftVarBytes ? 20 : 0,
                                              t == ftBCD ? 2 : 0);
                SCOPED_TRACE(std::string(storeKindName(from)) + " -> " + storeKindName(to) + " " + fieldTypeName(t));
                const std::optional<FieldDef> d = mapFieldType(source, from, to, limits);
                // A refusal is acceptable in this sweep; which types must be refused is pinned by
                // the case table above.
                if (!d) continue;
                EXPECT_NE(std::find(limits.creatableTypes.begin(), limits.creatableTypes.end(), d->type),
                          limits.creatableTypes.end());
                const Value::Kind a = kindOf(t), b = kindOf(d->type);
                const bool numeric = (a == Value::Kind::Int || a == Value::Kind::Decimal) &&
                                     (b == Value::Kind::Int || b == Value::Kind::Decimal);
                // Needs a known width, so of the numeric sources here only the 12-digit decimal
                // can use this exception. An integer of size 0 that ended in a double would fail
                // the test.
                const bool exactDouble = from == K::Dbase && to == K::Paradox &&
                                         (a == Value::Kind::Int || a == Value::Kind::Decimal) &&
                                         b == Value::Kind::Float && source.size > 0 && source.size <= 15;
                EXPECT_TRUE(a == b || numeric || exactDouble) << fieldTypeName(d->type);
            }
        }
    }
}

// A failed copy has to tell the user which column to change, so the error carries the field both
// as context and in a readable message.
TEST(TypeMap, RefusalNamesTheFieldAndItsType) {
    const std::vector<FieldDef> source = {{"ID", ftInteger}, {"AMOUNT", ftBCD, 65, 30}};
    try {
        // ID maps without trouble, so the error must point at the second field and not merely at
        // the first one of the list.
        mapFields(source, StoreKind::Mysql, StoreKind::Paradox, paradoxLike(), "amounts");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().field, "AMOUNT");
        EXPECT_NE(std::string(e.what()).find("ftBCD(65,30)"), std::string::npos) << e.what();
        // The search is case-sensitive, so the field name AMOUNT can't satisfy it; only the table
        // name passed as the last argument can.
        EXPECT_NE(std::string(e.what()).find("amounts"), std::string::npos) << e.what();
    }
    // An empty field list is an error too, not an empty result.
    EXPECT_THROW(mapFields({}, StoreKind::Dbase, StoreKind::Paradox, paradoxLike()), DbError);
    StoreLimits few = classicDbase();
    // Both fields have a creatable type and a short name, so only the count, 2 against 1, can
    // cause the refusal.
    few.maxFields = 1;
    EXPECT_THROW(mapFields({{"A", ftInteger}, {"B", ftInteger}}, StoreKind::Mysql, StoreKind::Dbase, few), DbError);
}

TEST(TypeMap, MapFieldsKeepsOrderAndRequiredAndAdaptsNames) {
    const std::vector<FieldDef> source = {{"CUSTOMER_NAME", ftString, 300, 0, true}, {"customer_number", ftInteger}};
    const std::vector<FieldDef> got = mapFields(source, StoreKind::Mysql, StoreKind::Dbase, classicDbase());
    ASSERT_EQ(got.size(), 2u);
    // 300 characters exceed 254, so the text becomes a memo, its size drops to 0 and the required
    // flag survives.
    EXPECT_EQ(got[0], (FieldDef{"CUSTOMER_N", ftMemo, 0, 0, true}));
    // Cut to 10 the name is "customer_n", which equals "CUSTOMER_N" when case is ignored. The stem
    // is shortened to 8 characters to make room for "_2" within the limit.
    EXPECT_EQ(got[1], (FieldDef{"customer_2", ftInteger, 0, 0, false}));
}

// Names are adapted as one list, since each result depends on the others. In the A_2 case the
// third name can't become "a_2", which would repeat the given "A_2" apart from case, so it ends as
// "a_3". The Paradox cut counts characters, not bytes: the 25 kept characters take 27 bytes in
// UTF-8.
TEST(FieldNames, AdaptedToTheDestinationsLimits) {
    struct Case {
        const char* what;
        StoreLimits limits;
        std::vector<std::string> in;
        std::vector<std::string> out;
    } cases[] = {
        {"cut to 10, then made unique within 10", classicDbase(),
         {"CUSTOMER_NAME", "CUSTOMER_NUMBER", "CUSTOMER_NOTE"},
         {"CUSTOMER_N", "CUSTOMER_2", "CUSTOMER_3"}},
        {"names differing only in case collide", classicDbase(), {"id", "ID", "Id"}, {"id", "ID_2", "Id_3"}},
        {"refused characters become _", classicDbase(), {"N° Licence", "EMP:NMBR", "Marié"},
         {"N__Licence", "EMP_NMBR", "Mari_"}},
        {"a name in another script becomes its position", classicDbase(), {"设计编号", "审核信息", "X"},
         {"FIELD1", "FIELD2", "X"}},
        {"empty and blank names", everything(), {"", "  ", " A "}, {"FIELD1", "FIELD2", "A"}},
        {"a generated ending never repeats a given name", classicDbase(), {"A_2", "A", "a"},
         {"A_2", "A", "a_3"}},
        {"Paradox keeps accents, cuts at 25 characters", paradoxLike(),
         {"Marié", "une désignation très longue du champ"}, {"Marié", "une désignation très long"}},
        {"case kept apart where the store tells them apart",
         [] {
             StoreLimits l = everything();
             // Set explicitly so that the case doesn't depend on the default of StoreLimits.
             l.namesCaseInsensitive = false;
             return l;
         }(),
         {"a", "A"}, {"a", "A"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(adaptFieldNames(c.in, c.limits), c.out);
    }
}

// Names of a new local table are stored in Windows-1252: what it lacks is replaced even where
// the store allows any character.
TEST(FieldNames, KeptToTheCodePageOfTheNewTable) {
    const CodePage& cp1252 = CodePage::byNumber(1252);
    // A name with nothing left to keep is replaced by its position in the list, so the third gives
    // FIELD3 although no FIELD2 exists. "Номер1" keeps its digit and therefore gets five
    // underscores instead. The degree sign and the space stay, as Windows-1252 has both.
    EXPECT_EQ(adaptFieldNames({"设计编号", "Marié", "ШАР", "Номер1", "N° Licence"}, paradoxLike(), &cp1252),
              (std::vector<std::string>{"FIELD1", "Marié", "FIELD3", "_____1", "N° Licence"}));
    // No code page is passed here: mapFields has to apply the one of a new Paradox table by
    // itself.
    const std::vector<FieldDef> got =
        mapFields({{"Номер", ftInteger}, {"Культ", ftString, 10}}, StoreKind::Dbase, StoreKind::Paradox, paradoxLike());
    EXPECT_EQ(got[0].name, "FIELD1");
    EXPECT_EQ(got[1].name, "FIELD2");
    // MySQL names are UTF-8: nothing to replace.
    EXPECT_EQ(mapFields({{"Номер", ftInteger}}, StoreKind::Dbase, StoreKind::Mysql, everything())[0].name, "Номер");
}

TEST(FieldNames, ManyCollisionsStayUniqueAndShort) {
    std::vector<std::string> in;
    // Both spellings cut to the same 10 letters apart from case, so all 150 names compete for one
    // stem and the endings must grow to three digits while the stem shrinks.
    for (int k = 0; k < 150; ++k) in.push_back(k % 2 ? "LONGFIELDNAME" : "longfieldname_x");
    const StoreLimits limits = classicDbase();
    const std::vector<std::string> out = adaptFieldNames(in, limits);
    std::set<std::string> seen;
    for (const std::string& n : out) {
        EXPECT_LE(utf8Length(n), 10u) << n;
        std::string key = n;
        // Folds case as the store does when it compares names. The cast to unsigned char is needed
        // because toupper is undefined for negative char values.
        for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        EXPECT_TRUE(seen.insert(key).second) << n;
    }
}

// A conversion either keeps the exact value or returns false; nothing is rounded or clipped. So
// 12.50 fits one decimal as 12.5 while 12.55 is refused, and 2^53 + 1 is refused for a double,
// which can't represent it. The sign takes no digit, which lets the smallest 64-bit integer fit 19
// digits.
TEST(ConvertValue, ExactOrRefused) {
    auto intV = [](int64_t i) { Value v; v.setInt(i); return v; };
    auto decV = [](const char* s) { Value v; v.setDecimal(s); return v; };
    auto fltV = [](double f) { Value v; v.setFloat(f); return v; };
    auto txtV = [](const char* s) { Value v; v.setText(s); return v; };
    struct Case {
        const char* what;
        Value in;
        FieldDef dest;
        std::optional<Value> out;  // nullopt: refused
    } cases[] = {
        {"integer to decimal", intV(123), field(ftBCD, 5, 0), decV("123")},
        {"negative integer gets its decimals", intV(-5), field(ftBCD, 10, 2), decV("-5.00")},
        {"integer too wide for the digits", intV(123456), field(ftBCD, 5, 0), std::nullopt},
        {"largest 64-bit integer in 19 digits", intV(INT64_MIN), field(ftBCD, 19, 0), decV("-9223372036854775808")},
        {"decimal to integer", decV("-9223372036854775808"), field(ftLargeint), intV(INT64_MIN)},
        {"decimal beyond 64 bits", decV("9223372036854775808"), field(ftLargeint), std::nullopt},
        {"decimal with zero fraction to integer", decV("12.000"), field(ftInteger), intV(12)},
        {"decimal with a fraction to integer", decV("1.5"), field(ftLargeint), std::nullopt},
        {"trailing zeros of a fraction dropped", decV("12.50"), field(ftBCD, 10, 1), decV("12.5")},
        {"a significant decimal is never dropped", decV("12.55"), field(ftBCD, 10, 1), std::nullopt},
        {"negative zero loses its sign", decV("-0.00"), field(ftBCD, 5, 2), decV("0.00")},
        {"integer beyond a small integer", intV(70000), field(ftSmallint), std::nullopt},
        {"negative into unsigned", intV(-1), field(ftWord), std::nullopt},
        {"integer beyond a double's exact range", intV((int64_t{1} << 53) + 1), field(ftFloat), std::nullopt},
        {"integer to double", intV(-(int64_t{1} << 53)), field(ftFloat), fltV(-9007199254740992.0)},
        {"whole double to integer", fltV(3.0), field(ftInteger), intV(3)},
        {"fractional double to integer", fltV(3.5), field(ftInteger), std::nullopt},
        {"text is not a number", txtV("12"), field(ftInteger), std::nullopt},
        {"null stays null", Value{}, field(ftDate), Value{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Value out;
        const bool ok = convertValue(c.in, c.dest, out);
        // Null counts as a success that yields null, so a refusal shows only in the returned flag
        // and not in the output value.
        ASSERT_EQ(ok, c.out.has_value());
        // After a refusal the content of out is left unchecked, so callers can't rely on it.
        if (ok) {
            EXPECT_EQ(out, *c.out) << debugText(out);
        }
    }
}

}  // namespace
}  // namespace dbconv
