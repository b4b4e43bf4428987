// The user's earlier destination table under a copy that cannot go ahead: a source that fails
// at open or at its first record, and a second copy into a table another copy is writing.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>

#include "../data_mysql/mysql_support.h"
#include "convert/table_copy.h"
#include "copy_fixture.h"
#include "data/error.h"
#include "data/local_lock.h"
#include "data/names.h"
#include "tests/test_data.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

const std::vector<FieldDef> kKeptFields = {{"ID", ftInteger}, {"NAME", ftString, 20}};

std::vector<Record> keptRecords() {
    std::vector<Record> out;
    for (int k = 1; k <= 4; ++k) {
        Record r(2);
        r[0].setInt(k);
        r[1].setText("gardé " + std::to_string(k));
        out.push_back(r);
    }
    return out;
}

// Every file of `dir` with its size: a copy that fails early must leave this as it was.
std::set<std::pair<std::string, uintmax_t>> listing(const std::string& dir) {
    std::set<std::pair<std::string, uintmax_t>> out;
    for (const auto& e : fs::directory_iterator(dir))
        out.insert({e.path().filename().string(), e.is_regular_file() ? e.file_size() : 0});
    return out;
}

// The companion that holds the memos of a local table (.dbt, .fpt, .mb in any case).
fs::path memoFile(const std::string& dir, const std::string& stem) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (e.path().stem() == stem && (ext == ".dbt" || ext == ".fpt" || ext == ".mb")) return e.path();
    }
    return {};
}

struct EarlyFailure {
    const char* name;
    ConversionKind kind;
    StoreKind from, to;
    // Makes the source "src" in `dir` (or the MySQL table `mysqlName`) fail at open or record 1.
    std::function<void(const std::string& dir, const std::string& mysqlName)> makeSource;
};

void PrintTo(const EarlyFailure& c, std::ostream* os) { *os << c.name << " " << conversionLabel(c.kind); }

// A local table of three records whose memos live in its memo file, then damaged.
std::function<void(const std::string&, const std::string&)> localWithMemos(StoreKind kind,
                                                                            std::function<void(const fs::path&)> damage) {
    return [kind, damage](const std::string& dir, const std::string&) {
        const std::string file = kind == StoreKind::Dbase ? "src.dbf" : "src.db";
        std::vector<Record> records;
        for (int k = 1; k <= 3; ++k) {
            Record r(2);
            r[0].setInt(k);
            r[1].setText(std::string(600, static_cast<char>('a' + k)));  // beyond any in-record leader
            records.push_back(r);
        }
        writeTable({dir, file}, {{"ID", ftInteger}, {"NOTE", ftMemo}}, records);
        const fs::path memo = memoFile(dir, "src");
        ASSERT_FALSE(memo.empty());
        damage(memo);
    };
}

// A table of tests/data/dbf copied in as src.dbf (its memo file as src.fpt or src.dbt), then
// its memo file damaged (or not, for a fault of the table itself).
std::function<void(const std::string&, const std::string&)> dbfFixture(const std::string& file, const std::string& memo,
                                                                        void (*damage)(const fs::path&)) {
    return [=](const std::string& dir, const std::string&) {
        const fs::path from = fs::path(DBCONV_CORPUS_DIR) / "dbf";
        ASSERT_TRUE(fixtureExists((from / file).string()));
        fs::copy_file(from / file, fs::path(dir) / "src.dbf");
        if (!memo.empty()) {
            const fs::path to = fs::path(dir) / ("src" + fs::path(memo).extension().string());
            fs::copy_file(from / memo, to);
            if (damage) damage(to);
        }
    };
}

void removeIt(const fs::path& p) { fs::remove(p); }
void emptyIt(const fs::path& p) { fs::resize_file(p, 0); }
// A directory where the memo file was: opened, it cannot be read (root reads any file, so
// permissions cannot make one unreadable here).
void directoryInstead(const fs::path& p) {
    fs::remove(p);
    fs::create_directory(p);
}

std::vector<EarlyFailure> earlyFailures() {
    using K = StoreKind;
    std::vector<EarlyFailure> out;
    struct Damage {
        const char* name;
        void (*apply)(const fs::path&);
    } damages[] = {{"MemoFileMissing", removeIt}, {"MemoFileEmpty", emptyIt}, {"MemoFileADirectory", directoryInstead}};
    for (const Damage& d : damages) {
        out.push_back({d.name, DbfToDb, K::Dbase, K::Paradox, localWithMemos(K::Dbase, d.apply)});
        out.push_back({d.name, DbfToMysql, K::Dbase, K::Mysql, localWithMemos(K::Dbase, d.apply)});
        out.push_back({d.name, DbToDbf, K::Paradox, K::Dbase, localWithMemos(K::Paradox, d.apply)});
        out.push_back({d.name, DbToMysql, K::Paradox, K::Mysql, localWithMemos(K::Paradox, d.apply)});
    }
    // FoxPro memos (.fpt), and a value the reader refuses in the first record of a real table
    // (a date stored as "NotAYear").
    for (ConversionKind kind : {DbfToDb, DbfToMysql}) {
        const K to = kind == DbfToDb ? K::Paradox : K::Mysql;
        out.push_back({"FptMissing", kind, K::Dbase, to, dbfFixture("vfp9_memo_bs1.dbf", "vfp9_memo_bs1.fpt", removeIt)});
        out.push_back({"FptEmpty", kind, K::Dbase, to, dbfFixture("vfp9_memo_bs1.dbf", "vfp9_memo_bs1.fpt", emptyIt)});
        out.push_back({"DateNotAYear", kind, K::Dbase, to, dbfFixture("invalid_value.dbf", "", nullptr)});
    }
    // A MySQL value our reader refuses, in the first row.
    auto badTime = [](const std::string&, const std::string& name) {
        test::Sql sql;
        sql.exec("create table " + test::quoted(name) + " (ID INT, T TIME)");
        sql.exec("insert into " + test::quoted(name) + " values (1, '25:00:00'), (2, '10:00:00')");
    };
    out.push_back({"TimeNotOfADay", MysqlToDbf, K::Mysql, K::Dbase, badTime});
    out.push_back({"TimeNotOfADay", MysqlToDb, K::Mysql, K::Paradox, badTime});
    return out;
}

class EarlySourceFailure : public ::testing::TestWithParam<EarlyFailure> {};

TEST_P(EarlySourceFailure, LeavesTheEarlierDestinationUntouched) {
    const EarlyFailure& c = GetParam();
    TempDir dir;
    WindowObjects objects;
    const std::string sourceName = uniqueMysqlName("early");
    c.makeSource(dir.path(), sourceName);
    if (::testing::Test::HasFatalFailure()) return;

    const std::string destName = c.to == StoreKind::Mysql ? uniqueMysqlName("kept") : "kept";
    const TableRef dest = c.to == StoreKind::Mysql ? TableRef{std::string(kMysqlAlias), destName}
                                                   : TableRef{dir.path(), c.to == StoreKind::Dbase ? "kept.dbf" : "kept.db"};
    writeTable(dest, kKeptFields, keptRecords());
    const Contents before = readTable(dest);
    const auto files = listing(dir.path());

    const bool mysqlSource = c.from == StoreKind::Mysql;
    try {
        runTableCopy(c.kind,
                     {mysqlSource ? std::string(kMysqlAlias) : dir.path(), mysqlSource ? sourceName : "src",
                      c.to == StoreKind::Mysql ? std::string(kMysqlAlias) : dir.path(), destName},
                     objects);
        ADD_FAILURE() << "the damaged source was copied";
    } catch (const DbError& e) {
        EXPECT_LE(e.context().record, 1) << e.what();
    }
    EXPECT_FALSE(objects.query1.Active());
    const Contents after = readTable(dest);
    EXPECT_EQ(after.fields, before.fields);
    expectSameRecords(before, after);
    EXPECT_EQ(listing(dir.path()), files) << "a file of the directory was created, removed or changed";
    if (mysqlSource) test::Sql().exec("drop table " + test::quoted(sourceName));
    if (c.to == StoreKind::Mysql) test::Sql().exec("drop table " + test::quoted(destName));
}

INSTANTIATE_TEST_SUITE_P(Sources, EarlySourceFailure, ::testing::ValuesIn(earlyFailures()),
                         [](const ::testing::TestParamInfo<EarlyFailure>& i) {
                             auto k = [](StoreKind s) {
                                 return s == StoreKind::Dbase ? "Dbf" : s == StoreKind::Paradox ? "Db" : "Mysql";
                             };
                             return std::string(i.param.name) + "_" + k(i.param.from) + "To" + k(i.param.to);
                         });

// A source that fails at a later record still replaces the destination: the records before
// the one the message names are there (the early check must not hold the copy back).
TEST(EarlySourceFailureBoundary, FailureAtTheSecondRecordReplacesTheDestinationWithTheFirst) {
    TempDir dir;
    WindowObjects objects;
    const std::string name = uniqueMysqlName("second");
    test::Sql sql;
    sql.exec("create table " + test::quoted(name) + " (ID INT, T TIME)");
    sql.exec("insert into " + test::quoted(name) + " values (1, '10:00:00'), (2, '25:00:00')");
    writeTable({dir.path(), "kept.dbf"}, kKeptFields, keptRecords());
    try {
        runTableCopy(MysqlToDbf, {std::string(kMysqlAlias), name, dir.path(), "kept"}, objects);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, 2) << e.what();
    }
    const Contents got = readTable({dir.path(), "kept.dbf"});
    ASSERT_EQ(got.records.size(), 1u);
    EXPECT_EQ(got.fields[0].name, "ID");
    EXPECT_EQ(got.records[0][0].i, 1);
    sql.exec("drop table " + test::quoted(name));
}

// The batch copy's hook where the table copies create their placeholder: called once, when the
// source's first record is in hand and the earlier table still stands, and never for a source
// that fails before.
TEST(EarlySourceFailureBoundary, PlaceholderHookRunsOnlyOnceTheFirstRecordIsRead) {
    TempDir dir;
    writeTable({dir.path(), "ok.dbf"}, kKeptFields, keptRecords());
    writeTable({dir.path(), "bad.db"}, {{"ID", ftInteger}, {"NOTE", ftMemo}}, [] {
        Record r(2);
        r[0].setInt(1);
        r[1].setText(std::string(600, 'm'));
        return std::vector<Record>{r};
    }());
    fs::remove(memoFile(dir.path(), "bad"));
    Record old(1);
    old[0].setText("earlier");
    const TableRef dest{dir.path(), "out.db"};
    writeTable(dest, {{"OTHER", ftString, 30}}, {old, old});

    for (const char* source : {"bad.db", "ok.dbf"}) {
        SCOPED_TRACE(source);
        TQuery query;
        query.SQL = localSelectAll(dir.path() + "/" + source);
        TTable table;
        table.setDatabaseName(dir.path());
        table.setTableName("out.db");
        TBatchMove move;
        move.Source = &query;
        move.Destination = &table;
        int calls = 0;
        size_t earlierRecords = 0;
        move.BeforeCreate = [&] {
            ++calls;
            earlierRecords = readTable(dest).records.size();
        };
        const bool good = std::string(source) == "ok.dbf";
        if (good) {
            EXPECT_EQ(move.Execute(), 4);
            EXPECT_EQ(calls, 1);
            EXPECT_EQ(earlierRecords, 2u) << "the hook ran after the earlier table was replaced";
            EXPECT_EQ(readTable(dest).records.size(), 4u);
        } else {
            EXPECT_THROW(move.Execute(), DbError);
            EXPECT_EQ(calls, 0);
            EXPECT_EQ(readTable(dest).records.size(), 2u);
        }
        EXPECT_FALSE(query.Active());
        EXPECT_FALSE(table.WriteLocked()) << "the batch copy keeps no lock it took itself";
    }
}

// Another copy holds the destination: this one fails at once, saying so, and touches nothing.
TEST(DestinationLock, SecondCopyIntoATableBeingWrittenFailsAtOnce) {
    for (ConversionKind kind : {DbfToDb, DbToDbf}) {
        SCOPED_TRACE(conversionLabel(kind));
        TempDir dir;
        WindowObjects objects;
        const bool toDbf = kind == DbToDbf;
        writeTable({dir.path(), toDbf ? "src.db" : "src.dbf"}, kKeptFields, keptRecords());
        const TableRef dest{dir.path(), toDbf ? "out.dbf" : "out.db"};
        Record old(1);
        old[0].setText("earlier");
        writeTable(dest, {{"OTHER", ftString, 30}}, {old});
        const auto files = listing(dir.path());

        {
            // The first copy, as another process would hold it: the lock of the same file
            // reached through another spelling of its directory.
            const std::unique_ptr<TableLock> held = lockLocalTable(dir.path() + "/./" + dest.table);
            try {
                runTableCopy(kind, {dir.path(), "src", dir.path(), "out"}, objects);
                ADD_FAILURE() << "copied into a table another copy is writing";
            } catch (const DbError& e) {
                EXPECT_NE(e.message().find("being written by another copy"), std::string::npos) << e.what();
                EXPECT_EQ(e.context().table, dest.localPath());
            }
            EXPECT_EQ(readTable(dest).records.size(), 1u);
            EXPECT_EQ(listing(dir.path()), files);
        }
        // Released, the table can be written again, and the lock left no file behind.
        EXPECT_EQ(runTableCopy(kind, {dir.path(), "src", dir.path(), "out"}, objects), 4);
        EXPECT_EQ(readTable(dest).records.size(), 4u);
        EXPECT_FALSE(objects.tables.back()->WriteLocked());
        auto now = listing(dir.path());
        for (const auto& f : files) now.erase(*std::find_if(now.begin(), now.end(), [&](auto& g) { return g.first == f.first; }));
        EXPECT_TRUE(now.empty()) << now.begin()->first;
    }
}

// A MySQL table is locked on its server (GET_LOCK named after the database and the table), so
// copies from two machines exclude each other too.
TEST(DestinationLock, SecondCopyIntoAMysqlTableBeingWrittenFailsAtOnce) {
    TempDir dir;
    WindowObjects objects;
    writeTable({dir.path(), "src.dbf"}, kKeptFields, keptRecords());
    const std::string name = uniqueMysqlName("locked");
    const TableRef dest{std::string(kMysqlAlias), name};
    Record old(1);
    old[0].setText("earlier");
    writeTable(dest, {{"OTHER", ftString, 30}}, {old});
    {
        const std::unique_ptr<TableLock> held = storeFor(dest).lockForWrite(dest);
        ASSERT_NE(held, nullptr) << "the MySQL store takes a write lock (TableStore::lockForWrite)";
        try {
            runTableCopy(DbfToMysql, {dir.path(), "src", std::string(kMysqlAlias), name}, objects);
            ADD_FAILURE() << "copied into a table another copy is writing";
        } catch (const DbError& e) {
            EXPECT_NE(e.message().find("being written by another copy"), std::string::npos) << e.what();
        }
        EXPECT_EQ(readTable(dest).records.size(), 1u);
    }
    EXPECT_EQ(runTableCopy(DbfToMysql, {dir.path(), "src", std::string(kMysqlAlias), name}, objects), 4);
    EXPECT_EQ(readTable(dest).records.size(), 4u);
    test::Sql().exec("drop table " + test::quoted(name));
}

TEST(DestinationLock, OneFileOneLockWhateverItsSpelling) {
    TempDir dir;
    fs::create_directory(dir.path() + "/sub");
    fs::create_directory_symlink(dir.path() + "/sub", dir.path() + "/link");
    const std::string real = dir.path() + "/sub/t.dbf";
    const std::unique_ptr<TableLock> held = lockLocalTable(real);
    // Through a symbolic link, "..", or a name the copy is about to create: the same table.
    for (const std::string& other : {dir.path() + "/link/t.dbf", dir.path() + "/sub/../sub/t.dbf"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(localLockName(other), localLockName(real));
        EXPECT_THROW(lockLocalTable(other), DbError);
    }
    // A table that is a symbolic link to t.dbf: locked under both names, so a copy naming either
    // is excluded, also once the link has been replaced by a table of its own.
    std::ofstream(real).put('x');
    fs::create_symlink(real, dir.path() + "/sub/s.dbf");
    EXPECT_THROW(lockLocalTable(dir.path() + "/sub/s.dbf"), DbError);
    {
        const std::string other = dir.path() + "/sub/w.dbf";
        std::ofstream(other).put('x');
        fs::create_symlink(other, dir.path() + "/sub/v.dbf");
        const std::unique_ptr<TableLock> viaLink = lockLocalTable(dir.path() + "/sub/v.dbf");
        EXPECT_THROW(lockLocalTable(other), DbError);
        fs::remove(dir.path() + "/sub/v.dbf");
        std::ofstream(dir.path() + "/sub/v.dbf").put('x');
        EXPECT_THROW(lockLocalTable(dir.path() + "/sub/v.dbf"), DbError);
    }
    EXPECT_NE(lockLocalTable(dir.path() + "/sub/v.dbf"), nullptr);
    // Other tables, including the Paradox table of the same stem, are free.
    EXPECT_NE(lockLocalTable(dir.path() + "/sub/t.db"), nullptr);
    EXPECT_NE(lockLocalTable(dir.path() + "/sub/u.dbf"), nullptr);
    // A very long path still names one lock of its own.
    const std::string deep = dir.path() + "/" + std::string(200, 'd');
    fs::create_directory(deep);
    const std::unique_ptr<TableLock> deepLock = lockLocalTable(deep + "/t.dbf");
    EXPECT_THROW(lockLocalTable(deep + "/./t.dbf"), DbError);
    EXPECT_NE(lockLocalTable(deep + "/u.dbf"), nullptr);
}

}  // namespace
}  // namespace dbconv
