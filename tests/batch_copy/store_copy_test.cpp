// The copies of the many-table runs: between any two stores, a store and itself included,
// never into the source itself, and their verification, which must find a copy that differs.
#include "convert/store_copy.h"

#include <gtest/gtest.h>

#include "copy_fixture.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

const std::vector<FieldDef> kFields = {{"ID", ftInteger},       {"NAME", ftString, 30}, {"PRICE", ftBCD, 10, 2},
                                       {"SEEN", ftDate},        {"OK", ftBoolean},      {"NOTE", ftMemo},
                                       {"RATE", ftFloat}};

std::vector<Record> records(int n) {
    std::vector<Record> out;
    for (int k = 1; k <= n; ++k) {
        Record r(kFields.size());
        r[0].setInt(k);
        r[1].setText("Élise n°" + std::to_string(k));
        r[2].setDecimal(std::to_string(k) + ".25");
        r[3].setDate({static_cast<int16_t>(1990 + k % 30), static_cast<uint8_t>(1 + k % 12), 15});
        if (k % 3) r[4].setBool(k % 2 == 0);
        r[5].setText(k % 4 ? std::string(static_cast<size_t>(k * 37 % 900), 'x') + " fin" : "");
        r[6].setFloat(k / 8.0);
        out.push_back(r);
    }
    return out;
}

struct Pair {
    const char* from;
    const char* to;
};

TableRef refOf(const std::string& dir, const std::string& name) {
    return storeKindFor("", name) == StoreKind::Unknown ? TableRef{std::string(kMysqlAlias), name} : TableRef{dir, name};
}

// Each pair, the same store on both sides included: every value arrives, the verification
// agrees, and it names the first record and field of a destination changed afterwards, or one
// that lost a record.
TEST(StoreCopy, CopiesVerifyAndVerificationFindsADifference) {
    const std::string remote = uniqueMysqlName("sc"), back = uniqueMysqlName("sc_back");
    const Pair pairs[] = {{"a.dbf", "b.dbf"}, {"a.db", "b.db"}, {"a.dbf", "b.db"}, {"a.db", "b.dbf"},
                          {"a.dbf", "MYSQL"}, {"MYSQL", "c.db"}, {"MYSQL", "MYSQL2"}};
    TempDir dir;
    const std::vector<Record> rows = records(300);
    writeTable({dir.path(), "a.dbf"}, kFields, rows);
    writeTable({dir.path(), "a.db"}, kFields, rows);
    for (const Pair& p : pairs) {
        SCOPED_TRACE(std::string(p.from) + " -> " + p.to);
        auto name = [&](const char* n) {
            return std::string(n) == "MYSQL" ? remote : std::string(n) == "MYSQL2" ? back : std::string(n);
        };
        const TableRef from = refOf(dir.path(), name(p.from)), to = refOf(dir.path(), name(p.to));
        ASSERT_EQ(copyTable(from, to, {}), 300);
        EXPECT_EQ(verifyCopy(from, to, {}), std::nullopt);
        Contents copied = readTable(to);
        expectSameRecords({kFields, rows}, copied, true);

        // One value changed in the copy, then one record fewer.
        Contents changed = copied;
        changed.records[41][1].setText("Élise n°41 bis");
        writeTable(to, changed.fields, changed.records);
        EXPECT_EQ(verifyCopy(from, to, {}).value_or(""),
                  "enregistrement 42, champ NAME : source 'Élise n°42', destination 'Élise n°41 bis'");
        changed.records.pop_back();
        changed.records[41] = copied.records[41];
        writeTable(to, changed.fields, changed.records);
        EXPECT_EQ(verifyCopy(from, to, {}).value_or(""),
                  "la destination a moins d'enregistrements que la source (enregistrement 300)");
        writeTable(to, copied.fields, copied.records);
    }
}

// The destination that is the source itself, however it is spelt, is refused before anything
// is read or replaced.
TEST(StoreCopy, CopyIntoTheSourceItselfIsRefused) {
    TempDir dir;
    fs::create_directories(dir.path() + "/sub");
    writeTable({dir.path(), "a.dbf"}, kFields, records(3));
    const auto bytes = fs::file_size(dir.path() + "/a.dbf");
    for (const TableRef& same : {TableRef{dir.path(), "a.dbf"}, TableRef{dir.path() + "/sub/..", "a.dbf"},
                                 TableRef{"", dir.path() + "/./a.dbf"}}) {
        SCOPED_TRACE(same.localPath());
        try {
            copyTable({dir.path(), "a.dbf"}, same, {});
            ADD_FAILURE() << "copied";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), "La destination est la table source elle-même");
        }
        const DryRun d = dryRunCopy({dir.path(), "a.dbf"}, same, {});
        ASSERT_TRUE(d.failure);
        EXPECT_EQ(d.failure->message(), "La destination est la table source elle-même");
    }
    EXPECT_EQ(fs::file_size(dir.path() + "/a.dbf"), bytes);
    EXPECT_EQ(readTable({dir.path(), "a.dbf"}).records.size(), 3u);
    const std::string remote = uniqueMysqlName("self");
    writeTable({std::string(kMysqlAlias), remote}, kFields, records(2));
    EXPECT_THROW(copyTable({std::string(kMysqlAlias), remote}, {std::string(kMysqlAlias), remote}, {}), DbError);
    EXPECT_EQ(readTable({std::string(kMysqlAlias), remote}).records.size(), 2u);
}

}  // namespace
}  // namespace dbconv
