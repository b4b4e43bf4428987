// Every type a local store creates, through another store and back, value by value
// (DBF -> MySQL -> DBF, DB -> MySQL -> DB, DBF -> DB -> DBF), and the real tables of the shared
// corpus copied to each other store and back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <iostream>

#include "convert/table_copy.h"
#include "copy_fixture.h"
#include "data/error.h"
#include "data/names.h"
#include "data/type_map.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

FieldDef fieldFor(TFieldType t) {
    std::string name = fieldTypeName(t);  // "ftLargeint" -> "LARGEINT", at most 10 characters
    name = name.substr(2, 10);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    FieldDef f{name, t};
    if (t == ftString) f.size = 40;
    if (t == ftBCD) f.size = 15, f.decimals = 4;
    if (t == ftBytes || t == ftVarBytes) f.size = 8;
    return f;
}

// Three values per type: an ordinary one, one at an edge of the type, and a null.
std::vector<Value> samplesFor(const FieldDef& f) {
    std::vector<Value> v(3);
    std::string binary;
    for (int k = 255; k >= 0; --k) binary += static_cast<char>(k);
    switch (f.type) {
        case ftString:
            v[0].setText("Crème brûlée, «Noël» € œ");
            v[1].setText(std::string(40, 'x'));
            break;
        case ftMemo:
            v[0].setText(std::string(600, 'a') + "\r\nligne deux é");
            v[1].setText("x");
            break;
        case ftSmallint: v[0].setInt(-12); v[1].setInt(32767); break;
        case ftWord: v[0].setInt(12); v[1].setInt(65535); break;
        case ftInteger: v[0].setInt(-2147483647); v[1].setInt(2147483647); break;
        case ftAutoInc: v[0].setInt(1); v[1].setInt(1000000); break;  // Paradox numbers a null after the highest
        case ftLargeint: v[0].setInt(INT64_MIN + 1); v[1].setInt(INT64_MAX); break;
        case ftFloat: v[0].setFloat(0.1); v[1].setFloat(-1.2345678901234567e300); break;
        case ftCurrency: v[0].setFloat(50.00000000000001); v[1].setFloat(-1234.5678); break;
        case ftBCD: v[0].setDecimal("-12345678901.2345"); v[1].setDecimal("0.0001"); break;
        case ftDate: v[0].setDate({2000, 2, 29}); v[1].setDate({9999, 12, 31}); break;
        case ftTime: v[0].setTime({23, 59, 59, 999000}); v[1].setTime({0, 0, 0, 0}); break;
        case ftDateTime:
            v[0].setDateTime({1999, 12, 31}, {23, 59, 59, 123000});
            v[1].setDateTime({2024, 1, 1}, {0, 0, 1, 0});
            break;
        case ftBoolean: v[0].setBool(true); v[1].setBool(false); break;
        case ftBytes:
        case ftVarBytes: v[0].setBytes(std::string("\x01\x00\xff\x7f\x80\x02\x03\x04", 8)); v[1].setBytes("ABCDEFGH"); break;
        default: v[0].setBytes(binary); v[1].setBytes(std::string(1, '\0')); break;
    }
    return v;
}

struct RoundTrip {
    const char* name;
    StoreKind local;
    StoreKind via;
    ConversionKind out;
    ConversionKind back;
};

class EveryType : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(EveryType, SurvivesTheRoundTripValueByValue) {
    const RoundTrip& p = GetParam();
    TempDir dir;
    WindowObjects objects;
    TableStore& local = storeOf(p.local);
    TableStore& via = storeOf(p.via);

    std::vector<FieldDef> fields;
    std::vector<std::string> refused;
    for (TFieldType t : local.limits().creatableTypes) {
        const FieldDef f = fieldFor(t);
        if (!mapFieldType(f, p.local, p.via, via.limits())) {
            refused.push_back(fieldTypeName(t));
            continue;
        }
        fields.push_back(f);
    }
    if (!refused.empty()) {
        std::string list;
        for (const std::string& r : refused) list += " " + r;
        std::cout << "[ note ] " << p.name << ": no lossless round trip for" << list << "\n";
    }
    ASSERT_FALSE(fields.empty());
    std::vector<Record> records(3, Record(fields.size()));
    for (size_t k = 0; k < fields.size(); ++k) {
        const std::vector<Value> s = samplesFor(fields[k]);
        for (size_t r = 0; r < 3; ++r) records[r][k] = s[r];
    }
    const std::string ext = p.local == StoreKind::Dbase ? ".dbf" : ".db";
    const TableRef source{dir.path(), "types" + ext};
    writeTable(source, fields, records);
    const Contents original = readTable(source);

    const std::string middle = p.via == StoreKind::Mysql ? uniqueMysqlName("types") : "middle";
    const std::string middleBase = p.via == StoreKind::Mysql ? std::string(kMysqlAlias) : dir.path();
    EXPECT_EQ(runTableCopy(p.out, {dir.path(), "types", middleBase, middle}, objects), 3);
    EXPECT_EQ(runTableCopy(p.back, {middleBase, middle, dir.path(), "back"}, objects), 3);
    const Contents back = readTable({dir.path(), "back" + ext});

    ASSERT_EQ(back.fields.size(), original.fields.size());
    for (size_t k = 0; k < fields.size(); ++k) {
        SCOPED_TRACE(fields[k].name);
        EXPECT_EQ(back.fields[k].name, original.fields[k].name);
        // A dBASE number of at most 15 digits passes through Paradox as a double, which holds
        // it exactly, and comes back as one.
        const Value::Kind was = kindOf(original.fields[k].type), is = kindOf(back.fields[k].type);
        const bool numeric = was == Value::Kind::Int || was == Value::Kind::Decimal;
        EXPECT_EQ(is == was || (is == Value::Kind::Decimal && was == Value::Kind::Int) ||
                      (numeric && is == Value::Kind::Float && p.via == StoreKind::Paradox),
                  true)
            << fieldTypeName(original.fields[k].type) << " came back as " << fieldTypeName(back.fields[k].type);
    }
    expectSameRecords(original, back);
}

INSTANTIATE_TEST_SUITE_P(
    Stores, EveryType,
    ::testing::Values(RoundTrip{"DbfViaMysql", StoreKind::Dbase, StoreKind::Mysql, DbfToMysql, MysqlToDbf},
                      RoundTrip{"DbViaMysql", StoreKind::Paradox, StoreKind::Mysql, DbToMysql, MysqlToDb},
                      RoundTrip{"DbfViaDb", StoreKind::Dbase, StoreKind::Paradox, DbfToDb, DbToDbf}),
    [](const ::testing::TestParamInfo<RoundTrip>& i) { return std::string(i.param.name); });

// The real tables: each is copied to each other store and back, and must come back with every
// value it had, or be refused before anything is created with a message saying why.
struct CorpusTable {
    std::string file;  // path
    StoreKind kind;
};

std::vector<CorpusTable> corpusTables() {
    std::vector<CorpusTable> out;
    for (const char* sub : {"dbf", "paradox"}) {
        const fs::path dir = fs::path(DBCONV_CORPUS_DIR) / sub;
        if (!fs::is_directory(dir)) continue;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string name = e.path().filename().string();
            const StoreKind k = storeKindFor("", name);
            if (k != StoreKind::Unknown) out.push_back({e.path().string(), k});
        }
    }
    std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.file < b.file; });
    return out;
}

// Copies the table and its companions (same stem, any extension) into `dir`.
void copyWithCompanions(const std::string& file, const std::string& dir) {
    const fs::path p(file);
    auto lower = [](std::string s) {
        for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string stem = lower(p.stem().string());
    for (const auto& e : fs::directory_iterator(p.parent_path()))
        if (e.is_regular_file() && lower(e.path().stem().string()) == stem)
            fs::copy_file(e.path(), fs::path(dir) / e.path().filename());
}

ConversionKind conversionBetween(StoreKind from, StoreKind to) {
    using K = StoreKind;
    if (from == K::Dbase) return to == K::Mysql ? DbfToMysql : DbfToDb;
    if (from == K::Paradox) return to == K::Mysql ? DbToMysql : DbToDbf;
    return to == K::Dbase ? MysqlToDbf : MysqlToDb;
}

// Checks a copy that failed: refused as a whole with nothing created, or stopped at a record
// for a reason the data gives: the source could not be read there, a text held a character
// the new table's code page lacks, or a double was not a finite number (MySQL holds none). A
// value of any other type must fit the type the mapping chose.
void expectAcceptableFailure(const DbError& e, const TableRef& source, const std::string& sourceFile,
                             const TableRef& dest) {
    EXPECT_FALSE(e.message().empty());
    TableStore& store = storeFor(dest);
    if (e.context().record == 0) {
        EXPECT_FALSE(store.exists(dest)) << e.what();
        // A refusal as a whole comes from the source, which cannot be opened, or from the
        // mapping, which finds no lossless form: the destination store must create whatever
        // the mapping chose.
        bool explained = false;
        try {
            const std::vector<FieldDef> fields = storeFor(source).openRead(source)->fields();
            const StoreKind from = storeKindFor(source.database, source.table);
            mapFields(fields, from, store.kind(), store.limits());
        } catch (const DbError&) {
            explained = true;
        }
        EXPECT_TRUE(explained) << "refused for a reason neither the source nor the mapping gives: " << e.what();
        return;
    }
    const bool unreadable = e.context().table.find(sourceFile) != std::string::npos;
    bool text = false;  // or a double
    // A first record refused leaves no new table: its fields are those the mapping gives.
    if (e.context().record == 1) {
        EXPECT_FALSE(store.exists(dest)) << e.what();
    }
    std::vector<FieldDef> fields;
    if (store.exists(dest)) {
        fields = store.openRead(dest)->fields();
    } else {
        fields = mapFields(storeFor(source).openRead(source)->fields(), storeKindFor(source.database, source.table),
                           store.kind(), store.limits());
    }
    const int f = findField(fields, e.context().field);
    text = f >= 0 && (kindOf(fields[f].type) == Value::Kind::Text || kindOf(fields[f].type) == Value::Kind::Float);
    EXPECT_TRUE(unreadable || text) << e.what();
}

TEST(Corpus, EveryRealTableComesBackWholeOrIsRefusedBeforeAnythingIsCreated) {
    const std::vector<CorpusTable> all = corpusTables();
    ASSERT_FALSE(all.empty()) << DBCONV_CORPUS_DIR;
    for (const CorpusTable& t : all) {
        const std::string file = fs::path(t.file).filename().string();
        for (StoreKind other : {StoreKind::Dbase, StoreKind::Paradox, StoreKind::Mysql}) {
            if (other == t.kind) continue;
            SCOPED_TRACE(file + " -> " + storeKindName(other) + " -> back");
            TempDir dir;
            copyWithCompanions(t.file, dir.path());
            WindowObjects objects;

            const bool viaMysql = other == StoreKind::Mysql;
            const std::string middleBase = viaMysql ? std::string(kMysqlAlias) : dir.path() + "/mid";
            const std::string middle = viaMysql ? uniqueMysqlName("corpus") : "middle";
            if (!viaMysql) fs::create_directory(middleBase);
            const TableRef middleRef{middleBase,
                                     viaMysql ? middle : middle + (other == StoreKind::Dbase ? ".dbf" : ".db")};
            const TableRef backRef{dir.path(), std::string("back") + (t.kind == StoreKind::Dbase ? ".dbf" : ".db")};
            try {
                runTableCopy(conversionBetween(t.kind, other), {dir.path(), file, middleBase, middle}, objects);
            } catch (const DbError& e) {
                std::cout << "[ note ] " << file << " -> " << storeKindName(other) << ": " << e.message() << "\n";
                expectAcceptableFailure(e, {dir.path(), file}, file, middleRef);
                continue;
            }
            try {
                runTableCopy(conversionBetween(other, t.kind), {middleBase, middle, dir.path(), "back"}, objects);
            } catch (const DbError& e) {
                std::cout << "[ note ] " << file << " -> " << storeKindName(other) << " -> back: " << e.message()
                          << "\n";
                expectAcceptableFailure(e, middleRef, middle, backRef);
                continue;
            }
            expectSameRecords(readTable({dir.path(), file}), readTable(backRef), /*emptyTextIsNull=*/true);
        }
    }
}

}  // namespace
}  // namespace dbconv
