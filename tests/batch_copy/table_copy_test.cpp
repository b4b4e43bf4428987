// The six table-copy conversions on the real stores (the private test server for MySQL).
#include "convert/table_copy.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include <cctype>

#include "copy_fixture.h"
#include "data/error.h"
#include "data/engine_options.h"
#include "data/names.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// One row of the parameter table. `from` and `to` only tell the tests which stores to build the
// two sides in, while `kind` is what the copy gets, so the three must agree: nothing derives one
// from another.
struct Conversion {
    ConversionKind kind;
    StoreKind from;
    StoreKind to;
};

// Three stores give six ordered pairs of distinct stores, and each pair has one row; every TEST_P
// below runs once per row. A new row also needs its own case in conversionName, because test names
// within a suite must be unique.
const Conversion kConversions[] = {
    {DbfToMysql, StoreKind::Dbase, StoreKind::Mysql},   {DbToMysql, StoreKind::Paradox, StoreKind::Mysql},
    {MysqlToDbf, StoreKind::Mysql, StoreKind::Dbase},   {MysqlToDb, StoreKind::Mysql, StoreKind::Paradox},
    {DbfToDb, StoreKind::Dbase, StoreKind::Paradox},    {DbToDbf, StoreKind::Paradox, StoreKind::Dbase},
};

// Whatever is not dBASE gets the Paradox extension, MySQL included, so callers must rule MySQL out
// first.
const char* extensionOfKind(StoreKind k) { return k == StoreKind::Dbase ? ".dbf" : ".db"; }

// One side of a conversion: what the user types and the table it names.
struct Side {
    // A directory for a local store, the MySQL alias otherwise.
    std::string base;
    // The name handed to the conversion, which for a local table may lack the extension.
    std::string typed;
    // What the test uses to write and read the table directly. For a local store it carries the
    // extension even when `typed` does not.
    TableRef ref;
};

// Builds the names for one side; the test then writes the table itself if it wants one to exist.
// The stem "people" for dBASE gives typed "people" and a reference to "people.dbf", or
// "people.dbf" in both with `typedWithExtension`. MySQL names have no extension, so that flag has
// no effect there.
Side makeSide(StoreKind kind, const std::string& dir, const std::string& stem, bool typedWithExtension = false) {
    if (kind == StoreKind::Mysql) {
        const std::string name = uniqueMysqlName(stem);
        return {std::string(kMysqlAlias), name, {std::string(kMysqlAlias), name}};
    }
    const std::string file = stem + extensionOfKind(kind);
    return {dir, typedWithExtension ? file : stem, {dir, file}};
}

const std::vector<FieldDef> kPeopleFields = {{"ID", ftInteger}, {"NAME", ftString, 20}};

// Record k sits at index k - 1 and has ID k, so a lost, repeated or displaced record shows up in a
// comparison. Zero gives an empty list.
std::vector<Record> people(int n) {
    std::vector<Record> out;
    for (int k = 1; k <= n; ++k) {
        Record r(2);
        r[0].setInt(k);
        // The accented letter and the degree sign lie outside ASCII, so a wrong code page on
        // either side changes the text. The longest name used, "Élise n°20001", has 13 characters
        // and fits the field of 20.
        r[1].setText("Élise n°" + std::to_string(k));
        out.push_back(r);
    }
    return out;
}

// GoogleTest builds a new fixture for each test and each parameter, so no table object is carried
// over from another conversion. The exact counts of `objects.tables` depend on that.
class TableCopy : public ::testing::TestWithParam<Conversion> {
protected:
    // Declared before `objects` and therefore destroyed after it: the table objects are gone by
    // the time the directory object is.
    TempDir dir;
    WindowObjects objects;

    // Passes on only what was typed, never `ref`, so the conversion has to find the files by
    // itself. The tests then look at `ref` to see whether it found the right ones.
    int64_t run(const Side& source, const Side& dest, const ProgressFn& progress = {}) {
        return runTableCopy(GetParam().kind, {source.base, source.typed, dest.base, dest.typed}, objects, progress);
    }
    // A run from MySQL leaves its table object in one global pointer, a run from a local file in
    // the other. Tests compare the result with the last entry of `objects.tables`, which owns the
    // object.
    TTable* keptReference() const { return GetParam().from == StoreKind::Mysql ? local_table : dest_table; }
};

// Gives the suffix of each test's name, which may hold only letters, digits and underscores. The
// default serves kinds outside kConversions.
std::string conversionName(const ::testing::TestParamInfo<Conversion>& info) {
    switch (info.param.kind) {
        case DbfToMysql: return "DbfToMysql";
        case DbToMysql: return "DbToMysql";
        case MysqlToDbf: return "MysqlToDbf";
        case MysqlToDb: return "MysqlToDb";
        case DbfToDb: return "DbfToDb";
        case DbToDbf: return "DbToDbf";
        default: return "other";
    }
}

// The copy is compared with the source as read back from its store, not with the records in
// memory, so both sides have been through a store. Fields are checked by name alone, since each
// store has its own types.
TEST_P(TableCopy, MovesEveryRecordAndTheSourceStructureOnly) {
    const Side source = makeSide(GetParam().from, dir.path(), "people");
    const Side dest = makeSide(GetParam().to, dir.path(), "copy");
    writeTable(source.ref, kPeopleFields, people(3));

    EXPECT_EQ(run(source, dest), 3);
    ASSERT_EQ(objects.tables.size(), 1u);
    // Compares addresses: the global must point to the very object the list owns, not to an equal
    // one.
    EXPECT_EQ(keptReference(), objects.tables.back().get());
    EXPECT_FALSE(objects.tables.back()->Active());
    EXPECT_FALSE(objects.query1.Active());

    const Contents got = readTable(dest.ref);
    ASSERT_EQ(got.fields.size(), 2u);
    EXPECT_EQ(got.fields[0].name, "ID");
    EXPECT_EQ(got.fields[1].name, "NAME");
    expectSameRecords(readTable(source.ref), got);

    // A second run gives the same destination and one more table object.
    EXPECT_EQ(run(source, dest), 3);
    // The list grows by one per run, since objects of earlier runs stay in it. The records do not
    // add up: the destination still has three, not six.
    EXPECT_EQ(objects.tables.size(), 2u);
    EXPECT_EQ(keptReference(), objects.tables.back().get());
    expectSameRecords(readTable(source.ref), readTable(dest.ref));
}

// A count of zero is a success, not an error, and the destination must still be created with its
// fields.
TEST_P(TableCopy, EmptySourceGivesItsFieldsAndNoRecord) {
    const Side source = makeSide(GetParam().from, dir.path(), "empty");
    const Side dest = makeSide(GetParam().to, dir.path(), "copy");
    writeTable(source.ref, kPeopleFields, {});
    EXPECT_EQ(run(source, dest), 0);
    const Contents got = readTable(dest.ref);
    ASSERT_EQ(got.fields.size(), 2u);
    EXPECT_EQ(got.fields[1].name, "NAME");
    EXPECT_TRUE(got.records.empty());
}

// Both passes share one directory, so on a local side the second pass meets the files of the first
// and must replace them.
TEST_P(TableCopy, LocalNamesWithAndWithoutExtensionNameOneFile) {
    for (bool withExtension : {false, true}) {
        SCOPED_TRACE(withExtension ? "typed with extension" : "typed without extension");
        const Side source = makeSide(GetParam().from, dir.path(), "clients", withExtension);
        const Side dest = makeSide(GetParam().to, dir.path(), "out", withExtension);
        writeTable(source.ref, kPeopleFields, people(2));
        EXPECT_EQ(run(source, dest), 2);
        expectSameRecords(readTable(source.ref), readTable(dest.ref));
        if (GetParam().to != StoreKind::Mysql) {
            // An extension added to a name that already had one would give a file such as
            // "out.dbf.dbf".
            const std::string doubled = dest.ref.localPath() + extensionOfKind(GetParam().to);
            EXPECT_FALSE(fs::exists(doubled)) << doubled;
        }
    }
}

// Tables from DOS programs are named in upper case; the user types the name in any case.
TEST_P(TableCopy, UpperCaseLegacyFilesAreFoundAndReplacedInPlace) {
    // Changes only the file the test writes, extension included: the user still types "clients"
    // while the disk has "CLIENTS.DBF". A MySQL side is returned as it came.
    auto upper = [](Side side) {
        if (side.base == kMysqlAlias) return side;
        for (char& c : side.ref.table) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return side;
    };
    const Side source = upper(makeSide(GetParam().from, dir.path(), "clients"));
    const Side dest = upper(makeSide(GetParam().to, dir.path(), "out"));
    writeTable(source.ref, kPeopleFields, people(3));
    Record old(1);
    old[0].setText("earlier");
    // The earlier table has another field, so if the copy went to a different file, reading this
    // one would show OTHER instead of the source's fields.
    writeTable(dest.ref, {{"OTHER", ftString, 30}}, {old});

    EXPECT_EQ(run(source, dest), 3);
    expectSameRecords(readTable(source.ref), readTable(dest.ref));
    if (GetParam().to != StoreKind::Mysql) {
        // Needs a file system that tells case apart; on one that does not, the lower-case name
        // would find the upper-case file itself and the check would fail.
        const std::string lower = dir.path() + "/out" + extensionOfKind(GetParam().to);
        EXPECT_FALSE(fs::exists(lower)) << "a second table beside " << dest.ref.localPath();
    }
}

TEST_P(TableCopy, ExistingDestinationIsReplaced) {
    const Side source = makeSide(GetParam().from, dir.path(), "people");
    const Side dest = makeSide(GetParam().to, dir.path(), "old");
    writeTable(source.ref, kPeopleFields, people(2));
    Record old(1);
    old[0].setText("earlier");
    // Four records of another layout against two new ones: a destination that was appended to, or
    // only emptied, would differ in count or in fields.
    writeTable(dest.ref, {{"OTHER", ftString, 30}}, {old, old, old, old});

    EXPECT_EQ(run(source, dest), 2);
    const Contents got = readTable(dest.ref);
    ASSERT_EQ(got.fields.size(), 2u);
    EXPECT_EQ(got.fields[0].name, "ID");
    expectSameRecords(readTable(source.ref), got);
}

// The source is named but never written, so the run fails on opening it. The earlier destination
// must come through with its fields and its four records.
TEST_P(TableCopy, SourceVanishedBeforeTheRunLeavesTheEarlierDestination) {
    const Side source = makeSide(GetParam().from, dir.path(), "gone");
    const Side dest = makeSide(GetParam().to, dir.path(), "kept");
    writeTable(dest.ref, kPeopleFields, people(4));
    const Contents before = readTable(dest.ref);

    EXPECT_THROW(run(source, dest), DbError);
    EXPECT_FALSE(objects.query1.Active());
    ASSERT_TRUE(storeFor(dest.ref).exists(dest.ref));
    const Contents after = readTable(dest.ref);
    EXPECT_EQ(after.fields, before.fields);
    expectSameRecords(before, after);
}

// With 20001 records the reports come at 1000, 2000 and so on up to 20000, which makes 20. The
// last record completes no thousand and gets no report of its own.
TEST_P(TableCopy, ReportsProgressWithTheExpectedCount) {
    const Side source = makeSide(GetParam().from, dir.path(), "many");
    const Side dest = makeSide(GetParam().to, dir.path(), "copy");
    writeTable(source.ref, kPeopleFields, people(20001));
    std::vector<int64_t> seen;
    // A set keeps distinct totals only, so a size of one below proves that the same total was
    // given at each report.
    std::set<int64_t> expected;
    EXPECT_EQ(run(source, dest,
                  [&](int64_t n, int64_t total) {
                      seen.push_back(n);
                      expected.insert(total);
                  }),
              20001);
    // Every thousand records, growing; the local stores know their count, MySQL estimates it.
    ASSERT_EQ(seen.size(), 20u);
    for (size_t k = 0; k < seen.size(); ++k) EXPECT_EQ(seen[k], int64_t(k + 1) * 1000);
    ASSERT_EQ(expected.size(), 1u);
    if (GetParam().from == StoreKind::Mysql)
        EXPECT_GT(*expected.begin(), 0);
    else
        EXPECT_EQ(*expected.begin(), 20001);
    EXPECT_EQ(readTable(dest.ref).records.size(), 20001u);
}

INSTANTIATE_TEST_SUITE_P(Conversions, TableCopy, ::testing::ValuesIn(kConversions), conversionName);

// A run after a MySQL run reads the local file: the shared query's database is set each time.
TEST(TableCopySequence, SharedQueryDatabaseIsResetBetweenRuns) {
    // One set of objects serves all four steps on purpose: each run starts with the query in the
    // state the previous run left.
    TempDir dir;
    WindowObjects objects;

    // `local` is both the destination of `first` and the source of `second`, so it must match the
    // two kinds.
    struct Step {
        ConversionKind first;   // from MySQL
        ConversionKind second;  // from a local file
        StoreKind local;
        StoreKind secondDest;
    } steps[] = {
        {MysqlToDbf, DbfToMysql, StoreKind::Dbase, StoreKind::Mysql},
        {MysqlToDb, DbToMysql, StoreKind::Paradox, StoreKind::Mysql},
        {MysqlToDbf, DbfToDb, StoreKind::Dbase, StoreKind::Paradox},
        {MysqlToDb, DbToDbf, StoreKind::Paradox, StoreKind::Dbase},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(conversionLabel(s.second));
        // The same name on both sides, with different contents.
        const std::string name = uniqueMysqlName("same");
        const TableRef remote{std::string(kMysqlAlias), name};
        const TableRef local{dir.path(), name + extensionOfKind(s.local)};
        writeTable(remote, kPeopleFields, people(5));
        // Leaves the shared query last used on MySQL, and a local file of five records under the
        // same name.
        runTableCopy(s.first, {std::string(kMysqlAlias), name, dir.path(), name}, objects);
        // Replaces that file with two records. The second run must then return 2; a result of 5
        // would mean it had read the MySQL table again.
        writeTable(local, kPeopleFields, people(2));

        const Side dest = makeSide(s.secondDest, dir.path(), "second");
        EXPECT_EQ(runTableCopy(s.second, {dir.path(), name, dest.base, dest.typed}, objects), 2);
        EXPECT_EQ(objects.query1.DatabaseName, "");
        EXPECT_EQ(readTable(dest.ref).records.size(), 2u);
    }
}

// A directory typed as "~/..." is under the home directory, as a shell user means it.
TEST(TableCopySequence, TildeDirectoriesAreUnderHome) {
    TempDir dir;
    std::filesystem::create_directories(dir.path() + "/in");
    std::filesystem::create_directories(dir.path() + "/out");
    writeTable({dir.path() + "/in", "t.dbf"}, kPeopleFields, people(3));
    WindowObjects objects;
    const char* saved = std::getenv("HOME");
    // Copied into a string at once, because the pointer from getenv may no longer be valid after
    // setenv.
    const std::string home = saved ? saved : "";
    ::setenv("HOME", dir.path().c_str(), 1);
    // No run can return -1, so a run that throws also fails the count check below.
    int64_t moved = -1;
    // Exceptions are caught here so that HOME is put back whatever happens; later tests in the
    // same process would otherwise see the temporary directory.
    try {
        moved = runTableCopy(DbfToDb, {"~/in", "t", "~/out", "copy"}, objects);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    ::setenv("HOME", home.c_str(), 1);
    EXPECT_EQ(moved, 3);
    EXPECT_EQ(readTable({dir.path() + "/out", "copy.db"}).records.size(), 3u);
}

// Text longer than a dBASE character field holds goes to a memo, whole.
TEST(TableCopyTypes, LongTextBecomesADbaseMemo) {
    struct Case {
        ConversionKind kind;
        StoreKind from;
        int size;
    } cases[] = {{MysqlToDbf, StoreKind::Mysql, 300}, {DbToDbf, StoreKind::Paradox, 255}};
    for (const Case& c : cases) {
        SCOPED_TRACE(conversionLabel(c.kind));
        TempDir dir;
        WindowObjects objects;
        const Side source = makeSide(c.from, dir.path(), "long");
        Record r(1);
        // Fills the field to its full length in characters: 299 letters and the accented one for a
        // size of 300. With the accented letter last, a cut of even one character or a wrong code
        // page shows.
        r[0].setText(std::string(c.size - 1, 'x') + "é");
        writeTable(source.ref, {{"REMARK", ftString, c.size}}, {r});
        EXPECT_EQ(runTableCopy(c.kind, {source.base, source.typed, dir.path(), "out"}, objects), 1);
        const Contents got = readTable({dir.path(), "out.dbf"});
        ASSERT_EQ(got.fields.size(), 1u);
        EXPECT_EQ(got.fields[0].type, ftMemo);
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_EQ(got.records[0][0].s, r[0].s);
    }
}

// The copy stops at the first record the destination cannot hold; the records before it stay.
TEST(TableCopyFailure, StopsAtTheRecordItCannotStoreKeepingThoseBefore) {
    for (ConversionKind kind : {MysqlToDbf, MysqlToDb}) {
        SCOPED_TRACE(conversionLabel(kind));
        TempDir dir;
        WindowObjects objects;
        const std::string name = uniqueMysqlName("stop");
        // Index 2 is the third record, and errors count records from 1, hence the expected 3 and
        // the two records left in the destination.
        std::vector<Record> records = people(4);
        records[2][1].setText("日本");  // no place in Windows-1252
        writeTable({std::string(kMysqlAlias), name}, kPeopleFields, records);

        const std::string out = kind == MysqlToDbf ? "out.dbf" : "out.db";
        try {
            runTableCopy(kind, {std::string(kMysqlAlias), name, dir.path(), "out"}, objects);
            // Reached only when the copy returns normally; without it, a run that raised no error
            // would skip the checks in the handler.
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().field, "NAME") << e.what();
            EXPECT_EQ(e.context().record, 3) << e.what();
        }
        EXPECT_FALSE(objects.query1.Active());
        const Contents got = readTable({dir.path(), out});
        ASSERT_EQ(got.records.size(), 2u);
        EXPECT_EQ(got.records[1][1].s, "Élise n°2");
    }
}

// A source field no destination type keeps whole: the run stops before the destination is
// touched, naming the field and its type.
TEST(TableCopyFailure, TypeWithNoLosslessDestinationLeavesTheDestinationUntouched) {
    struct Case {
        ConversionKind kind;
        StoreKind from, to;
        FieldDef wide;
    } cases[] = {
        {MysqlToDb, StoreKind::Mysql, StoreKind::Paradox, {"PRICE", ftBCD, 65, 30}},
        {DbfToDb, StoreKind::Dbase, StoreKind::Paradox, {"TOTAL", ftBCD, 40, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(conversionLabel(c.kind));
        TempDir dir;
        WindowObjects objects;
        const Side source = makeSide(c.from, dir.path(), "wide");
        const Side dest = makeSide(c.to, dir.path(), "kept");
        Record r(2);
        r[0].setInt(1);
        // Thirty decimals give "1." and thirty fives; none gives forty nines. Either way the value
        // uses all the decimals or all the digits its field declares.
        r[1].setDecimal(c.wide.decimals ? "1." + std::string(c.wide.decimals, '5') : std::string(40, '9'));
        // ID comes first and can be mapped, so the error has to name the second field rather than
        // simply the first.
        writeTable(source.ref, {{"ID", ftInteger}, c.wide}, {r});
        writeTable(dest.ref, kPeopleFields, people(3));
        const Contents before = readTable(dest.ref);
        try {
            runTableCopy(c.kind, {source.base, source.typed, dest.base, dest.typed}, objects);
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.context().field, c.wide.name) << e.what();
            EXPECT_NE(std::string(e.what()).find("ftBCD"), std::string::npos) << e.what();
        }
        EXPECT_FALSE(objects.query1.Active());
        const Contents after = readTable(dest.ref);
        EXPECT_EQ(after.fields, before.fields);
        expectSameRecords(before, after);
    }
}

// A source that cannot be read past some record: the records before it are in the
// destination, and the error names the record.
TEST(TableCopyFailure, SourceUnreadableMidwayKeepsTheRecordsBefore) {
    TempDir dir;
    WindowObjects objects;
    std::vector<Record> records;
    for (int k = 1; k <= 2000; ++k) {
        Record r(2);
        r[0].setInt(k);
        // The letter changes with each record (b for 1, c for 2, a for 26), so a memo taken from a
        // neighbouring record would be noticed.
        r[1].setText(std::string(3000, static_cast<char>('a' + k % 26)));
        records.push_back(r);
    }
    writeTable({dir.path(), "notes.db"}, {{"ID", ftInteger}, {"NOTE", ftMemo}}, records);
    // The memo file loses its second half, as on a copy cut short.
    fs::path blobs;
    for (const auto& e : fs::directory_iterator(dir.path()))
        if (e.path().extension() == ".mb" || e.path().extension() == ".MB") blobs = e.path();
    // Stops here if no memo file was found, before an empty path is resized.
    ASSERT_FALSE(blobs.empty());
    // Only the memo file is cut. The table file stays whole and still lists 2000 records, so the
    // failure comes while memos are read, not on opening.
    fs::resize_file(blobs, fs::file_size(blobs) / 2);

    int64_t failedAt = 0;
    try {
        runTableCopy(DbToDbf, {dir.path(), "notes", dir.path(), "out"}, objects);
        ADD_FAILURE() << "no error";
    } catch (const DbError& e) {
        failedAt = e.context().record;
        // Which record fails first depends on how the memos are laid out, so the test takes the
        // number from the error and then requires exactly the records before it.
        EXPECT_GT(failedAt, 1) << e.what();
    }
    EXPECT_FALSE(objects.query1.Active());
    const Contents got = readTable({dir.path(), "out.dbf"});
    ASSERT_EQ(static_cast<int64_t>(got.records.size()), failedAt - 1);
    for (size_t k = 0; k < got.records.size(); ++k) ASSERT_EQ(got.records[k][1].s, records[k][1].s) << k;
}

// Failures anywhere in a long local copy, at and beside the points where the records travel
// in new batches and where the threads that encode them take turns: the error names the
// record, and the destination holds exactly the records before it.
TEST(TableCopyFailure, FailuresAcrossBatchesKeepExactlyTheRecordsBefore) {
    constexpr int kRecords = 12000;
    struct Case {
        ConversionKind kind;
        // Counted from 1. 2048 and 2049 are the last record of one block of 2048 and the first of
        // the next, 4097 begins the third block, and kRecords fails on the very last record,
        // leaving 11999.
        int badAt;
        bool sourceDamaged;  // else a text the destination's code page lacks
    } cases[] = {
        {DbToDbf, 1, false},    {DbToDbf, 2048, false}, {DbToDbf, 2049, false}, {DbToDbf, 4097, false},
        {DbToDbf, 9000, false}, {DbToDbf, 2049, true},  {DbToDbf, 7001, true},  {DbToDbf, kRecords, true},
        {DbfToDb, 2049, false}, {DbfToDb, 7001, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(conversionLabel(c.kind)) + " record " + std::to_string(c.badAt) +
                     (c.sourceDamaged ? " damaged" : " unstorable"));
        TempDir dir;
        WindowObjects objects;
        const bool fromDb = c.kind == DbToDbf;
        const std::string source = fromDb ? "src.db" : "src.dbf";
        std::vector<Record> records;
        for (int k = 1; k <= kRecords; ++k) {
            Record r(3);
            r[0].setInt(k);
            // The marker is plain ASCII and occurs in no other record, so its bytes can be
            // searched for in either file format.
            r[1].setText(k == c.badAt ? (c.sourceDamaged ? "MARKER" : "€ " + std::to_string(k)) : "Élise n°" + std::to_string(k));
            r[2].setBool(k % 2 == 0);
            records.push_back(r);
        }
        writeTable({dir.path(), source}, {{"ID", ftInteger}, {"NAME", ftString, 20}, {"OK", ftBoolean}}, records);
        // A new table in DOS code page 437, which has no euro sign.
        const EngineOptions options{.destEncoding = c.sourceDamaged ? "" : "437"};
        if (c.sourceDamaged) {
            // The logical byte after the marked record's name becomes one no reader accepts.
            std::fstream f(dir.path() + "/" + source, std::ios::in | std::ios::out | std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
            const size_t at = bytes.find("MARKER");
            // Without a match, the offset computed below would be meaningless and the write would
            // land in the wrong place.
            ASSERT_NE(at, std::string::npos);
            // NAME takes 20 bytes in the record, so a marker starting at byte 1000 puts the OK
            // field at 1020. The seek is also required by the stream when it turns from reading to
            // writing.
            f.seekp(static_cast<std::streamoff>(at + 20));
            f.put('X');
        }
        int64_t failedAt = 0;
        try {
            runTableCopy(c.kind, {dir.path(), "src", dir.path(), "out", options}, objects);
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            failedAt = e.context().record;
            if (!c.sourceDamaged) {
                // Only the unstorable text must name its field; for damage the record number is
                // enough.
                EXPECT_EQ(e.context().field, "NAME") << e.what();
            }
        }
        // `failedAt` stays 0 if nothing is thrown, which equals no case's record.
        EXPECT_EQ(failedAt, c.badAt);
        EXPECT_FALSE(objects.query1.Active());
        // Refused at the first record, the new table never took the place of the old one
        // (here none).
        if (c.badAt == 1) {
            EXPECT_FALSE(fs::exists(dir.path() + (fromDb ? "/out.dbf" : "/out.db")));
            continue;
        }
        const Contents got = readTable({dir.path(), fromDb ? "out.dbf" : "out.db"});
        ASSERT_EQ(static_cast<int64_t>(got.records.size()), c.badAt - 1);
        for (size_t k = 0; k < got.records.size(); ++k) {
            // Assertions rather than expectations, so that one displaced record ends the test
            // instead of printing thousands of failures.
            ASSERT_EQ(got.records[k][0].i, static_cast<int64_t>(k + 1));
            ASSERT_EQ(got.records[k][1].s, records[k][1].s);
        }
    }
}

TEST(TableCopyFailure, WrongKindOfLocalNameIsRefusedBeforeAnythingIsCreated) {
    TempDir dir;
    WindowObjects objects;
    writeTable({dir.path(), "a.dbf"}, kPeopleFields, people(1));
    // A DBF -> DB run given a destination typed with the dBASE extension.
    EXPECT_THROW(runTableCopy(DbfToDb, {dir.path(), "a", dir.path(), "b.dbf"}, objects), DbError);
    EXPECT_FALSE(fs::exists(dir.path() + "/b.dbf"));
    // A text import is no table copy: this entry point must refuse the kind with an error of its
    // own type.
    EXPECT_THROW(runTableCopy(ConversionKind::TxtToDb, {dir.path(), "a", dir.path(), "b"}, objects), DbError);
}

}  // namespace
}  // namespace dbconv
