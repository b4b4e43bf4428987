// Tables written by the Paradox store and read back: every creatable type, nulls, accented
// text, memos and blobs of every storage form, appends in several sessions, refused values,
// and the replacement of a table with its companion files.
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <random>

#include "paradox_test_util.h"

namespace dbconv::testing {
namespace {

// Checks the store from the outside: tables are created, filled through openAppend, and read back
// with readAll, and the directory is inspected for the files that should or should not be there. A
// writer is used in a fixed order, with append for each record and then finish, before the table
// is read. Refusals are checked by catching DbError and looking at its message and, for values and
// file names, at its context. Where cases share one table name, each create replaces the table of
// the case before.
class ParadoxWrite : public TempDirTest {};

// The order matters: the round-trip test fills its records by position, and the expected types in
// the first test follow the same sequence.
const std::vector<FieldDef> kAllTypes = {
    {"Texte", ftString, 40},      {"Petit", ftSmallint},      {"Entier", ftInteger},   {"Mot", ftWord},
    {"Auto", ftAutoInc},          {"Reel", ftFloat},          {"Monnaie", ftCurrency}, {"Exact", ftBCD, 20, 4},
    {"Jour", ftDate},             {"Heure", ftTime},          {"Instant", ftDateTime}, {"Vrai", ftBoolean},
    {"Note", ftMemo},             {"Binaire", ftBlob},        {"Octets", ftBytes, 6},  {"Varoctets", ftVarBytes, 9},
    {"Image", ftGraphic},         {"Riche", ftFmtMemo},
};

// What each creatable type reads back as.
TEST_F(ParadoxWrite, EveryCreatableTypeReadsBackAsAKindThatKeepsItsValues) {
    paradoxStore().create(ref("all.db"), TableSchema{kAllTypes, {}});
    const Table t = readAll(ref("all.db"));
    // The type read back can be wider than the one created. Smallint and word fields return as
    // ftInteger, byte and graphic fields as ftBlob, and a BCD field created with 20 digits reports
    // 32 but keeps its 4 decimals.
    struct Case {
        const char* name;
        TFieldType type;
        int size, decimals;
    } cases[] = {
        {"Texte", ftString, 40, 0},   {"Petit", ftInteger, 0, 0},   {"Entier", ftInteger, 0, 0},
        {"Mot", ftInteger, 0, 0},     {"Auto", ftAutoInc, 0, 0},    {"Reel", ftFloat, 0, 0},
        {"Monnaie", ftCurrency, 0, 0}, {"Exact", ftBCD, 32, 4},     {"Jour", ftDate, 0, 0},
        {"Heure", ftTime, 0, 0},      {"Instant", ftDateTime, 0, 0}, {"Vrai", ftBoolean, 0, 0},
        {"Note", ftMemo, 0, 0},       {"Binaire", ftBlob, 0, 0},    {"Octets", ftBlob, 0, 0},
        {"Varoctets", ftBlob, 0, 0},  {"Image", ftBlob, 0, 0},      {"Riche", ftBlob, 0, 0},
    };
    ASSERT_EQ(t.fields.size(), std::size(cases));
    for (size_t i = 0; i < t.fields.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(t.fields[i].name, cases[i].name);
        EXPECT_EQ(t.fields[i].type, cases[i].type);
        EXPECT_EQ(t.fields[i].size, cases[i].size);
        EXPECT_EQ(t.fields[i].decimals, cases[i].decimals);
    }
    EXPECT_TRUE(t.records.empty());
    // The blob file exists from creation on, before any record is written, because the schema has
    // memo and blob fields. Without an index there is no .px file.
    EXPECT_TRUE(fs::exists(path("all.mb")));
    EXPECT_FALSE(fs::exists(path("all.px")));
    // Every creatable type is accepted by create.
    for (TFieldType type : paradoxStore().limits().creatableTypes) {
        SCOPED_TRACE(fieldTypeName(type));
        // Size 10 and 2 decimals are passed for every type, so create must also accept them for
        // types that have no size.
        EXPECT_NO_THROW(paradoxStore().create(ref("one.db"), TableSchema{{{"F", type, 10, 2}}, {}}));
    }
}

std::string binary(size_t n, unsigned seed) {
    std::string s(n, '\0');
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes in every run and
    // a failure can be repeated.
    std::mt19937 rng(seed);
    for (char& c : s) c = char(rng());
    s[0] = '\0';  // a zero byte first must survive
    return s;
}

// n counts characters, not UTF-8 bytes. The characters used are all in CP1252, where each takes
// one byte, so n is also the size of the text in that code page. The running size inside each
// piece keeps the pieces from being identical, so a misplaced chunk would show.
std::string longText(size_t n) {
    std::string s;
    while (utf8Length(s) < n) s += "Déjà vu à l'été, \"œuvre\" n°" + std::to_string(s.size()) + "\r\n";
    return std::string(utf8Prefix(s, n));
}

TEST_F(ParadoxWrite, RoundTripOfEveryTypeWithNullsAccentsAndBlobsOfEveryForm) {
    paradoxStore().create(ref("all.db"), TableSchema{kAllTypes, {}});
    std::vector<Record> written;
    // Odd and even k take opposite ends of the ranges, such as years 100 and 9999 or -2147483647
    // and 2147483647. An empty memo or blob argument stands for a null. The text ends in two
    // blanks, which must survive the round trip, and Image holds 3000 bytes in each row, above the
    // largest shared size.
    auto row = [&](int k, std::string memo, std::string blob) {
        Record r = {text("Crème brûlée " + std::to_string(k) + "  "),
                    integer(k % 2 ? -32768 : 32767),
                    integer(k % 2 ? -2147483647 : 2147483647),
                    integer(65535),
                    integer(k + 100),
                    real(k % 2 ? -1.5e-300 : 3.141592653589793),
                    real(50.00000000000001),
                    decimal(k % 2 ? "-1234567890123456.0001" : "0.5000"),
                    date(k % 2 ? 100 : 9999, k % 2 ? 1 : 12, k % 2 ? 1 : 31),
                    timeOfDay(23, 59, 59, 999000),
                    dateTime(2020, 2, 1, 1, 0, 1, 250000),
                    boolean(k % 2),
                    memo.empty() ? null() : text(memo),
                    blob.empty() ? null() : bytes(blob),
                    bytes(std::string("\0\1\2\3\4\5", 6)),
                    bytes("abc"),
                    bytes(binary(3000, unsigned(k))),
                    bytes(binary(100, unsigned(k + 7)))};
        written.push_back(r);
    };
    row(1, "court", "\x01\x02");                   // within the leader
    row(2, longText(555), binary(300, 1));          // shared blob block
    row(3, longText(2048), binary(2048, 2));        // the largest shared size
    row(4, longText(2049), binary(2049, 3));        // a block of its own
    row(5, longText(60000), binary(100000, 4));     // several 4 KB chunks
    // Memos run from 98 to 1177 characters and blobs from 17 to 100 bytes, so many blobs of
    // different small sizes follow each other.
    for (int k = 6; k < 90; ++k) row(k, longText(size_t(20 + k * 13)), binary(size_t(11 + k), unsigned(k)));
    // Default values are null, so this last record leaves every field empty, the auto-increment
    // field included.
    Record nulls(kAllTypes.size());
    written.push_back(nulls);

    auto writer = paradoxStore().openAppend(ref("all.db"));
    for (const Record& r : written) writer->append(r);
    writer->finish();

    const Table t = readAll(ref("all.db"));
    ASSERT_EQ(t.records.size(), written.size());
    for (size_t r = 0; r < written.size(); ++r) {
        for (size_t i = 0; i < kAllTypes.size(); ++i) {
            SCOPED_TRACE("record " + std::to_string(r + 1) + " field " + kAllTypes[i].name);
            Value expected = written[r][i];
            // The rows above stored k + 100 for k up to 89, so the highest number is 189 and the
            // store fills the null with 190.
            if (kAllTypes[i].type == ftAutoInc && expected.isNull()) expected = integer(190);  // the next number
            // The cut at 80 keeps a failure readable when the value is a memo of 60000 characters.
            EXPECT_EQ(t.records[r][i], expected) << debugText(t.records[r][i]).substr(0, 80);
        }
    }
}

TEST_F(ParadoxWrite, AppendsInLaterSessionsContinueTheTable) {
    const std::vector<FieldDef> fields = {{"N", ftInteger}, {"M", ftMemo}, {"T", ftString, 200}};
    paradoxStore().create(ref("t.db"), TableSchema{fields, {}});
    int next = 0;
    // next runs on across the sessions, from 0 to 449, so a record lost, repeated or moved where
    // two sessions meet shows as a wrong N.
    for (int session = 0; session < 3; ++session) {
        auto w = paradoxStore().openAppend(ref("t.db"));
        for (int k = 0; k < 150; ++k, ++next)
            w->append({integer(next), text(longText(size_t(next % 50 * 7))), text(std::string(200, 'x'))});
        w->finish();
    }
    const Table t = readAll(ref("t.db"));
    ASSERT_EQ(t.records.size(), 450u);
    for (int k = 0; k < 450; ++k) {
        ASSERT_EQ(t.records[k][0], integer(k));
        const std::string memo = longText(size_t(k % 50 * 7));
        // Every fiftieth memo was written as an empty text, and an empty memo reads back as a
        // null, not as an empty string.
        ASSERT_EQ(t.records[k][1], memo.empty() ? null() : text(memo)) << k;
    }
}

TEST_F(ParadoxWrite, ValuesTheFieldCannotHoldAreRefusedNamingFieldAndRecord) {
    const std::vector<FieldDef> fields = {{"Nom", ftString, 5}, {"N", ftInteger}, {"P", ftSmallint},
                                          {"D", ftDate},        {"H", ftTime},    {"X", ftBCD, 6, 2},
                                          {"M", ftMemo},        {"S", ftDateTime}};
    // field is the position in the list above, and message only a part of the expected text.
    // Several values lie just past a limit whose last accepted value is in the edge record below:
    // -2147483648 fits 32 bits but is the blank value, while -2147483647 is stored. The long BCD
    // has 31 digits before the point, and 32 digits with 2 decimals leave room for 30.
    struct Case {
        const char* what;
        size_t field;
        Value value;
        const char* message;
    } cases[] = {
        {"text too long", 0, text("abcdef"), "too long"},
        {"character outside CP1252", 0, text("Ωmega"), "code page"},
        {"NUL in text", 0, text(std::string("a\0b", 3)), "NUL"},
        {"integer blank value", 1, integer(-2147483648LL), "out of range"},
        {"integer too large", 1, integer(2147483648LL), "out of range"},
        {"date before year 100", 3, date(99, 12, 31), "range"},
        {"impossible date", 3, date(2023, 2, 29), "Invalid date"},
        {"time finer than ms", 4, timeOfDay(1, 2, 3, 1500), "millisecond"},
        {"BCD too many digits", 5, decimal("1234567890123456789012345678901.5"), "BCD"},
        {"BCD more decimals", 5, decimal("1.234"), "BCD"},
        {"memo outside CP1252", 6, text("中文"), "code page"},
        {"wrong kind", 1, text("12"), "wrong kind"},
        {"timestamp finer than ms", 7, dateTime(2020, 1, 1, 0, 0, 0, 1), "millisecond"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        paradoxStore().create(ref("t.db"), TableSchema{fields, {}});
        auto w = paradoxStore().openAppend(ref("t.db"));
        // Only Nom is set and the other fields stay null, so the value put into bad is the sole
        // cause of a refusal.
        Record good(fields.size());
        good[0] = text("ok");
        w->append(good);
        Record bad = good;
        bad[c.field] = c.value;
        try {
            w->append(bad);
            // Reached only when append did not throw; the failure is recorded and the remaining
            // checks still run.
            ADD_FAILURE() << "accepted";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
            EXPECT_EQ(e.context().field, fields[c.field].name);
            // Records are counted from 1, and the refused one is the second of this writer.
            EXPECT_EQ(e.context().record, 2);
        }
        // A refusal must leave the writer usable and store nothing of the bad record: this append
        // and finish succeed, and the table then holds 2 records, not 3.
        w->append(good);
        w->finish();
        EXPECT_EQ(readAll(ref("t.db")).records.size(), 2u);
    }
    // Accepted edge values of the same fields.
    paradoxStore().create(ref("t.db"), TableSchema{fields, {}});
    auto w = paradoxStore().openAppend(ref("t.db"));
    // The first text has 5 characters but 10 bytes in UTF-8, so a limit of 5 counted in UTF-8
    // bytes would wrongly refuse it. -9999.99 uses all 6 digits of the BCD field.
    Record edge = {text("éèçàù"), integer(-2147483647), integer(-32768), date(100, 1, 1), timeOfDay(0, 0, 0),
                   decimal("-9999.99"), text("€‰"), dateTime(9999, 12, 31, 23, 59, 59, 999000)};
    w->append(edge);
    w->finish();
    const Table t = readAll(ref("t.db"));
    ASSERT_EQ(t.records.size(), 1u);
    EXPECT_EQ(t.records[0], edge);
}

TEST_F(ParadoxWrite, SchemasTheStoreCannotCreateAreRefused) {
    // Most cases sit one step outside a limit: a name of 26 characters where 25 are allowed,
    // string sizes 0 and 256 around the range 1 to 255, and 33 BCD digits where 32 are allowed.
    struct Case {
        const char* what;
        std::vector<FieldDef> fields;
        std::vector<IndexDef> indexes;
        const char* message;
    } cases[] = {
        {"no field", {}, {}, "at least one field"},
        {"empty name", {{"", ftString, 5}}, {}, "name missing"},
        {"duplicate ignoring case", {{"Nom", ftString, 5}, {"NOM", ftInteger}}, {}, "Duplicate"},
        {"name too long", {{std::string(26, 'n'), ftString, 5}}, {}, "25"},
        {"leading blank", {{" x", ftString, 5}}, {}, "blank"},
        {"name outside CP1252", {{"Ωx", ftString, 5}}, {}, "code page"},
        {"string size 0", {{"A", ftString, 0}}, {}, "size"},
        {"string size 256", {{"A", ftString, 256}}, {}, "size"},
        {"64-bit integer", {{"A", ftLargeint}}, {}, "not available"},
        {"BCD of 33 digits", {{"A", ftBCD, 33, 2}}, {}, "32"},
        {"key not first", {{"A", ftString, 5}, {"B", ftInteger}}, {{"PK", {"B"}, ixPrimary}}, "first fields"},
        {"blob key", {{"A", ftMemo}}, {{"PK", {"A"}, ixPrimary}}, "key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            paradoxStore().create(ref("bad.db"), TableSchema{c.fields, c.indexes});
            ADD_FAILURE() << "created";
        } catch (const DbError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
        // The schema must be refused before a table file appears under its final name, or a failed
        // create would leave a table behind.
        EXPECT_FALSE(fs::exists(path("bad.db")));
    }
}

TEST_F(ParadoxWrite, CreateReplacesTheTableAndItsCompanionsOnly) {
    const std::vector<FieldDef> withMemo = {{"A", ftString, 5}, {"M", ftMemo}};
    paradoxStore().create(ref("t.db"), TableSchema{withMemo, {{"PrimaryIndex", {"A"}, ixPrimary | ixUnique}}});
    auto w = paradoxStore().openAppend(ref("t.db"));
    w->append({text("a"), text(longText(500))});
    w->finish();
    // These share the base name t and have extensions of companion files in mixed case, so create
    // has to match extensions without regard to case.
    for (const char* stale : {"t.X02", "t.Y02", "t.xg0", "t.VAL", "t.tv", "t.FAM"}) writeBytes(path(stale), "old");
    // These must stay: two have another base name that merely starts with t, and two have the base
    // name t but an extension that is no companion's.
    for (const char* other : {"t2.px", "t.txt", "tt.mb", "t.dbf"}) writeBytes(path(other), "keep");

    // The new schema has neither memo nor key, so the t.mb and t.px of the first table must go
    // too, not just be left unused.
    paradoxStore().create(ref("t.db"), TableSchema{{{"B", ftInteger}}, {}});
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"t.db", "t.dbf", "t.txt", "t2.px", "tt.mb"}));
    const Table t = readAll(ref("t.db"));
    EXPECT_TRUE(t.records.empty());
    ASSERT_EQ(t.fields.size(), 1u);
    EXPECT_EQ(t.fields[0].name, "B");
}

TEST_F(ParadoxWrite, MissingTablesAndDirectoriesAreErrors) {
    // A missing table is an ordinary answer for exists, but an exception for the calls that need
    // it.
    EXPECT_FALSE(paradoxStore().exists(ref("none.db")));
    EXPECT_THROW(paradoxStore().openRead(ref("none.db")), DbError);
    EXPECT_THROW(paradoxStore().openAppend(ref("none.db")), DbError);
    // create does not make missing directories.
    EXPECT_THROW(paradoxStore().create(TableRef{path("no/such/dir"), "t.db"}, TableSchema{{{"A", ftString, 5}}, {}}),
                 DbError);
}

}  // namespace
}  // namespace dbconv::testing

namespace dbconv::testing {
namespace {

TEST_F(ParadoxWrite, NamesOfOtherThanRegularFilesAreRefusedByWhatTheyAre) {
    // A directory and a FIFO (whose open would wait for a writer) named like tables.
    fs::create_directory(path("dir.db"));
    ASSERT_EQ(::mkfifo(path("fifo.db").c_str(), 0600), 0);
    const TableSchema schema{{{"A", ftString, 5}}, {{"PrimaryIndex", {"A"}, ixPrimary | ixUnique}}};
    struct Case {
        const char* name;
        const char* kind;
    } cases[] = {{"dir.db", "a directory"}, {"fifo.db", "a FIFO"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string expected = std::string("Not a table file: the name is that of ") + c.kind;
        // Each of the three operations runs in its own try block, so one that is wrongly accepted
        // does not hide the others. openRead and openAppend must find out the kind of file without
        // a blocking open, or the FIFO would hang the test.
        for (const auto& attempt : std::vector<std::function<void()>>{
                 [&] { paradoxStore().openRead(ref(c.name)); },
                 [&] { paradoxStore().openAppend(ref(c.name)); },
                 [&] { paradoxStore().create(ref(c.name), schema); },
             }) {
            try {
                attempt();
                ADD_FAILURE() << "accepted";
            } catch (const DbError& e) {
                // The whole message is compared, not a part of it, and the context must carry the
                // full path.
                EXPECT_EQ(e.message(), expected);
                EXPECT_EQ(e.context().table, path(c.name));
            }
        }
    }
    // Nothing was left beside them.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir)) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    // The schema has a key, so a create that went on too far could leave an index or a temporary
    // file here.
    EXPECT_EQ(files, (std::vector<std::string>{"dir.db", "fifo.db"}));
}

TEST_F(ParadoxWrite, ReplacedTableKeepsItsModeAndPlantedLinksAreNotFollowed) {
    const TableSchema schema{{{"A", ftString, 5}, {"M", ftMemo}}, {{"PrimaryIndex", {"A"}, ixPrimary | ixUnique}}};
    paradoxStore().create(ref("t.db"), schema);
    // The mode is set to 0640 on the finished table, so the check at the end shows whether it
    // outlives both the second create and the append.
    fs::permissions(path("t.db"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Links at the names the old temporaries had, pointing at a file that must stay as it is.
    writeBytes(path("victim"), "keep");
    // Opening any of these names for writing in the ordinary way would follow the link and
    // overwrite victim, which the comparison of its bytes would reveal.
    for (const char* name : {"t.db.tmp", "t.mb.tmp", "t.px.tmp", "t.px.tmp.tmp"}) fs::create_symlink(path("victim"), path(name));
    paradoxStore().create(ref("t.db"), schema);
    {
        auto w = paradoxStore().openAppend(ref("t.db"));
        // The keys arrive in descending order and one memo has 500 characters, so the append
        // touches the table, its index and its blob file.
        w->append({text("b"), text(std::string(500, 'm'))});
        w->append({text("a"), null()});
        w->finish();
    }
    EXPECT_EQ(fileBytes(path("victim")), "keep");
    EXPECT_EQ(fs::status(path("t.db")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(readAll(ref("t.db")).records.size(), 2u);
    size_t files = 0;
    // is_regular_file follows links, so a link to victim would count as a file without the second
    // test. The condition adds 1 or 0.
    for (const auto& e : fs::directory_iterator(dir)) files += e.is_regular_file() && !e.is_symlink();
    EXPECT_EQ(files, 4u) << "t.db, t.mb, t.px and victim only";
}

}  // namespace
}  // namespace dbconv::testing
