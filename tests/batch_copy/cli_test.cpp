// dbconv-cli as a script runs it: arguments, exit status, standard output and error.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <unistd.h>

#include "copy_fixture.h"
#include "tests/tools/cli_runner.h"
#include "data/names.h"
#include "../data_mysql/mysql_support.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// The layout most tests here copy. rows() fills a Record by position, 0 for ID and 1 for NAME, so
// a change of order or type here has to be made there too. NAME takes 20 characters; "ligne 5"
// uses 7.
const std::vector<FieldDef> kFields = {{"ID", ftInteger}, {"NAME", ftString, 20}};

// Binary mode keeps the "\r\n" of the text sources as given. The temporary stream closes at the
// end of the statement, so the bytes are in the file before a conversion opens it.
void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// IDs run from 1 to n without a repeat, which the primary-key test relies on. Tests choose a
// different n for source and destination, so that the record count alone tells which table is on
// disk.
std::vector<Record> rows(int n) {
    std::vector<Record> out;
    for (int k = 1; k <= n; ++k) {
        Record r(2);
        r[0].setInt(k);
        r[1].setText("ligne " + std::to_string(k));
        out.push_back(r);
    }
    return out;
}

TEST(Cli, HelpSaysHowToUseIt) {
    TempDir dir;
    const Outcome o = runCli({"--help"}, dir.path());
    EXPECT_EQ(o.status, 0);
    for (const char* word : {"SOURCE DESTINATION", ".dbf", ".db", "odbc_mysql:", "-y", "--yes", "Enregistrements"})
        EXPECT_NE(o.out.find(word), std::string::npos) << word;
}

// The steps form a chain, dBASE to MySQL to Paradox and back to dBASE. Each reads the table the
// step before it wrote, so their order cannot change and an early failure brings the later ones
// down.
TEST(Cli, CopiesAndPrintsTheCount) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(3));
    const std::string remote = uniqueMysqlName("cli");
    struct Step {
        std::vector<std::string> args;
        TableRef result;
    } steps[] = {
        {{dir.path() + "/src.dbf", "odbc_mysql:" + remote}, {std::string(kMysqlAlias), remote}},
        {{"odbc_mysql:" + remote, dir.path() + "/back.db"}, {dir.path(), "back.db"}},
        {{dir.path() + "/back.db", dir.path() + "/again.dbf"}, {dir.path(), "again.dbf"}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.args[0] + " -> " + s.args[1]);
        const Outcome o = runCli(s.args, dir.path());
        EXPECT_EQ(o.status, 0) << o.err;
        // Compared whole, not searched: standard output carries this line and nothing else, so a
        // script can parse it.
        EXPECT_EQ(o.out, "3 Enregistrements transférés\n");
        EXPECT_EQ(readTable(s.result).records.size(), 3u);
    }
}

// The source has 2 records and the destination 5. Still 5 after the first run means the refusal
// left the table alone; 2 after the second means -y replaced it rather than adding to it, which
// would give 7.
TEST(Cli, ReplacesAnExistingLocalTableOnlyWithYes) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(2));
    writeTable({dir.path(), "dst.db"}, kFields, rows(5));

    Outcome o = runCli({dir.path() + "/src.dbf", dir.path() + "/dst.db"}, dir.path());
    EXPECT_NE(o.status, 0);
    EXPECT_NE(o.err.find("-y"), std::string::npos) << o.err;
    EXPECT_EQ(readTable({dir.path(), "dst.db"}).records.size(), 5u);

    o = runCli({"-y", dir.path() + "/src.dbf", dir.path() + "/dst.db"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readTable({dir.path(), "dst.db"}).records.size(), 2u);
}

TEST(Cli, FailuresExitNonZeroWithAMessage) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(1));
    // Status 2 goes with a command line that is wrong in itself, 1 with a well-formed one whose
    // table or directory turns out to be absent. `says` is a fragment standard error must contain,
    // mostly the operand or option at fault.
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    } cases[] = {
        {"one operand", {dir.path() + "/src.dbf"}, 2, "SOURCE"},
        {"unknown option", {"--frobnicate", dir.path() + "/src.dbf", dir.path() + "/d.db"}, 2, "--frobnicate"},
        {"not a table name", {dir.path() + "/src.txt", dir.path() + "/d.db"}, 2, "src.txt"},
        {"a directory as destination without --to", {dir.path() + "/src.dbf", dir.path() + "/"}, 2, "--to"},
        {"MySQL name with an extension", {dir.path() + "/src.dbf", "odbc_mysql:t.dbf"}, 2, "t.dbf"},
        {"missing source file", {dir.path() + "/none.dbf", dir.path() + "/d.db"}, 1, "none.dbf"},
        {"missing MySQL table", {"odbc_mysql:" + uniqueMysqlName("absent"), dir.path() + "/d.db"}, 1, "absent"},
        {"missing destination directory", {dir.path() + "/src.dbf", dir.path() + "/no/d.db"}, 1, "/no"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome o = runCli(c.args, dir.path());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_TRUE(o.out.empty()) << o.out;
    }
    // Checked once after the loop, since the cases that name a local table as destination share
    // d.db or put theirs in a directory that does not exist.
    EXPECT_FALSE(fs::exists(dir.path() + "/d.db"));
}

// --primary-key keys the new MySQL table on a source field; what it cannot key is refused
// before the table is replaced, and a value the key already holds stops the copy at its record.
TEST(Cli, PrimaryKeyOfANewMysqlTable) {
    TempDir dir;
    std::vector<Record> repeated = rows(4);
    // The IDs become 1, 2, 1, 4. The third record is the first to repeat a key, hence "Record: 3"
    // further down.
    repeated[2][0].setInt(1);
    writeTable({dir.path(), "src.dbf"}, kFields, rows(3));
    writeTable({dir.path(), "rep.dbf"}, kFields, repeated);
    // No records, so a refusal of this table can only come from the type of NOTE, not from a
    // value.
    writeTable({dir.path(), "memo.dbf"}, {{"ID", ftInteger}, {"NOTE", ftMemo}}, {});
    const std::string remote = uniqueMysqlName("keyed");
    const std::string dest = "odbc_mysql:" + remote;
    test::Sql sql;
    // A table already standing under the destination's name, with a column no source has. Reading
    // KEEP = 42 after each refusal proves the table was not replaced; had it been, the query would
    // find no such column.
    sql.exec("create table " + test::quoted(remote) + " (KEEP INT)");
    sql.exec("insert into " + test::quoted(remote) + " values (42)");
    struct Refused {
        const char* what;
        std::vector<std::string> args;
        int status;
        const char* says;
    } refused[] = {
        {"local destination", {"--primary-key", "ID", dir.path() + "/src.dbf", dir.path() + "/d.db"}, 2, "MySQL"},
        {"no such field", {"--primary-key", "NOPE", dir.path() + "/src.dbf", dest}, 1, "pas de champ NOPE"},
        {"a memo", {"--primary-key", "NOTE", dir.path() + "/memo.dbf", dest}, 1, "clé primaire MySQL"},
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.what);
        const Outcome o = runCli(c.args, dir.path());
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_EQ(sql.rows("select KEEP from " + test::quoted(remote)), (std::vector<std::vector<std::string>>{{"42"}}));
    }

    // The name compares without case; the key's column holds no null.
    Outcome o = runCli({"--primary-key", "id", dir.path() + "/src.dbf", dest}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    // MySQL marks the columns of a primary key with 'PRI'. The single row shows that ID alone is
    // the key, spelled as in the source although the option said "id".
    EXPECT_EQ(sql.rows("select column_name, is_nullable from information_schema.columns where table_schema = database()"
                       " and table_name = '" + remote + "' and column_key = 'PRI'"),
              (std::vector<std::vector<std::string>>{{"ID", "NO"}}));
    EXPECT_EQ(readTable({std::string(kMysqlAlias), remote}).records.size(), 3u);

    o = runCli({"--primary-key", "ID", dir.path() + "/rep.dbf", dest}, dir.path());
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Record: 3"), std::string::npos) << o.err;
    // The table held 1, 2, 3 from the copy before. Finding 1 and 2 shows that it was replaced and
    // that the records copied ahead of the repeated key stay.
    EXPECT_EQ(sql.rows("select ID from " + test::quoted(remote) + " order by ID"),
              (std::vector<std::vector<std::string>>{{"1"}, {"2"}}));
    // Without the option, the same copy keys nothing, as before.
    o = runCli({dir.path() + "/rep.dbf", dest}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    // information_schema.statistics has one row per indexed column, so 0 rules out every index,
    // the primary key included.
    EXPECT_EQ(sql.one("select count(*) from information_schema.statistics where table_schema = database() and table_name = '" +
                      remote + "'"),
              "0");
    // The table lives on the MySQL server, outside the temporary directory, so it has to be
    // dropped by hand.
    sql.exec("drop table " + test::quoted(remote));
}

// A directory the user may not write: every conversion into it fails naming the table or file
// the user gave, never a file of its own making. Run by an unprivileged user (root writes any
// directory).
TEST(Cli, AnUnwritableDirectoryIsNamedByTheTableTheUserGave) {
    TempDir dir;
    // All bits less group and others write is 0755: the unprivileged user can enter the directory
    // and read the sources but not write beside them.
    fs::permissions(dir.path(), fs::perms::all & ~(fs::perms::group_write | fs::perms::others_write));
    writeTable({dir.path(), "src.dbf"}, kFields, rows(2));
    spit(dir.path() + "/src.txt", "1;a\r\n");
    const std::string locked = dir.path() + "/locked";
    fs::create_directory(locked);
    // Mode 0555, without write for the owner either: when the tests run unprivileged, the user
    // running the conversion owns this directory.
    fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    // Root ignores permission bits, so under root the command is prefixed to run as user and group
    // 65534 with no supplementary groups. Otherwise the prefix is empty.
    const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // The destination comes last in each list, because the loop looks for args.back() in the
    // message. "newone.DB" checks that the name is repeated in the case it was typed.
    const std::vector<std::vector<std::string>> runs = {
        {dir.path() + "/src.dbf", locked + "/newone.db"},
        {dir.path() + "/src.dbf", locked + "/newone.DB"},
        {"-s", ";", dir.path() + "/src.txt", locked + "/newone.dbf"},
        {"-s", ";", dir.path() + "/src.dbf", locked + "/newone.txt"},
    };
    for (const std::vector<std::string>& args : runs) {
        SCOPED_TRACE(args.back());
        const Outcome o = runCli(args, dir.path(), asUser);
        EXPECT_EQ(o.status, 1) << o.err;
        EXPECT_NE(o.err.find(args.back()), std::string::npos) << o.err;
        // Pieces of working-file names. The ones ending in a dot catch a suffix added to the
        // user's name, such as "newone.db." followed by more, while the plain name passes.
        for (const char* made : {".tmp", ".dbconv", "newone.db.", "newone.dbf.", "newone.txt."})
            EXPECT_EQ(o.err.find(made), std::string::npos) << o.err;
    }
    EXPECT_TRUE(fs::is_empty(locked));
}

// A table name as long as the file system takes, replaced: a file the conversion makes on the
// way must not need a longer name.
TEST(Cli, NamesAsLongAsTheFileSystemTakes) {
    TempDir dir;
    writeTable({dir.path(), "src.dbf"}, kFields, rows(3));
    // With its extension the name is 253 or 254 bytes, against the 255 that common Linux file
    // systems allow. A working file that appended even two characters to the .dbf name could not
    // be created.
    const std::string stem(250, 'n');
    spit(dir.path() + "/src.txt", "1;a\r\n2;b\r\n");
    const std::vector<std::vector<std::string>> runs = {
        {dir.path() + "/src.dbf", dir.path() + "/" + stem + ".db"},
        {dir.path() + "/" + stem + ".db", dir.path() + "/" + stem + ".dbf"},
        {"-s", ";", dir.path() + "/src.txt", dir.path() + "/" + stem + ".db"},  // keyed: its .px too
        {"-s", ";", dir.path() + "/src.dbf", dir.path() + "/" + stem + ".txt"},
    };
    // The first pass creates most of the files, the second finds them all there and replaces each
    // one.
    for (int twice = 0; twice < 2; ++twice) {
        for (const std::vector<std::string>& args : runs) {
            SCOPED_TRACE(args.back().substr(args.back().rfind('.')));
            std::vector<std::string> all = {"-y"};
            all.insert(all.end(), args.begin(), args.end());
            const Outcome o = runCli(all, dir.path());
            EXPECT_EQ(o.status, 0) << o.err;
        }
    }
    // The .db ends with the 2 lines of src.txt, since the text import is the last to write it. The
    // .dbf was copied from it earlier in the pass, while it held the 3 records of src.dbf.
    EXPECT_EQ(readTable({dir.path(), stem + ".db"}).records.size(), 2u);
    EXPECT_EQ(readTable({dir.path(), stem + ".dbf"}).records.size(), 3u);
}

// Legacy tables are often named in capitals. The copy finds CUSTOMER.DB when customer.db is
// typed, so the question before replacing must find it too, and so must the source check.
TEST(Cli, TablesDifferingOnlyInCaseAreTheSameTable) {
    TempDir dir;
    writeTable({dir.path(), "SRC.DBF"}, kFields, rows(2));
    writeTable({dir.path(), "KEEP.DB"}, kFields, rows(5));

    Outcome o = runCli({dir.path() + "/SRC.DBF", dir.path() + "/keep.db"}, dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("-y"), std::string::npos) << o.err;
    EXPECT_EQ(readTable({dir.path(), "KEEP.DB"}).records.size(), 5u);

    // Both operands are now typed in the other case, so the source lookup is tested along with the
    // destination's.
    o = runCli({"-y", dir.path() + "/src.dbf", dir.path() + "/keep.db"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readTable({dir.path(), "KEEP.DB"}).records.size(), 2u);
    // The records went into KEEP.DB itself; a keep.db beside it would leave two tables differing
    // only in case.
    EXPECT_FALSE(fs::exists(dir.path() + "/keep.db"));
}

// Paths as scripts write them: relative, with blanks, with "./" and "../".
TEST(Cli, RelativePathsAndPathsWithBlanks) {
    TempDir dir;
    fs::create_directories(dir.path() + "/mes tables/sous rép");
    writeTable({dir.path() + "/mes tables", "clients été.dbf"}, kFields, rows(3));
    // The prefix changes directory first, so "../" leads to "mes tables", where the source is, and
    // "./" to "sous rép", where the copy must appear.
    const Outcome o = runCli({"../clients été.dbf", "./copie 1.db"}, dir.path(),
                             "cd " + quoted(dir.path() + "/mes tables/sous rép") + " && ");
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "3 Enregistrements transférés\n");
    EXPECT_EQ(readTable({dir.path() + "/mes tables/sous rép", "copie 1.db"}).records.size(), 3u);
}

// A "~" the shell did not expand (quoted) is the home directory, for the checks as for the copy.
TEST(Cli, QuotedTildeIsTheHomeDirectory) {
    TempDir dir;
    fs::create_directories(dir.path() + "/tables");
    writeTable({dir.path() + "/tables", "t.dbf"}, kFields, rows(2));
    // Sets HOME for the command alone, so "~/tables/t.dbf" means the table just written under the
    // temporary directory.
    const std::string home = "HOME=" + quoted(dir.path()) + " ";
    Outcome o = runCli({"~/tables/t.dbf", "~/tables/t.db"}, dir.path(), home);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(readTable({dir.path() + "/tables", "t.db"}).records.size(), 2u);
    // The table now exists: replaced only with -y, as any other.
    o = runCli({"~/tables/t.dbf", "~/tables/t.db"}, dir.path(), home);
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_NE(o.err.find("existe déjà"), std::string::npos) << o.err;
}

}  // namespace
}  // namespace dbconv

namespace dbconv {
namespace {

// --salvage: what a damaged table holds is copied, every repair listed on standard error.
struct Damaged {
    // Also the suffix of the generated test's name, so it must be unique and made of letters,
    // digits or underscores.
    const char* name;
    const char* file;                                   // the source, in the test's directory
    std::function<void(const std::string& dir)> make;  // writes it, damaged
    size_t records;                                     // what the file really holds
    const char* field;                                  // each of these records has a repair naming it ("": none)
};

// Found by GoogleTest through the argument's type; without it a failure would print the struct as
// raw bytes.
void PrintTo(const Damaged& d, std::ostream* os) { *os << d.name; }

std::vector<Record> memoRows(int n) {
    std::vector<Record> out;
    for (int k = 1; k <= n; ++k) {
        Record r(2);
        r[0].setInt(k);
        // A different letter for each record, 700 times: 'b' for the first, 'c' for the second. It
        // stays a lower-case letter up to n = 25.
        r[1].setText(std::string(700, static_cast<char>('a' + k)));
        out.push_back(r);
    }
    return out;
}

// One helper for both formats: dBASE keeps its memos in .dbt or .fpt, Paradox in .mb. The
// extension is compared without case, the stem exactly.
void removeMemoFile(const std::string& dir, const std::string& stem) {
    for (const auto& e : fs::directory_iterator(dir)) {
        std::string ext = e.path().extension().string();
        for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (e.path().stem() == stem && (ext == ".dbt" || ext == ".fpt" || ext == ".mb")) fs::remove(e.path());
    }
}

const std::vector<FieldDef> kMemoFields = {{"ID", ftInteger}, {"NOTE", ftMemo}};

// GoogleTest builds this list before any test has its directory, so each entry carries a function
// that writes its table later, in the directory it is given.
std::vector<Damaged> damagedTables() {
    return {
        {"DbfCutShort", "cut.dbf",
         [](const std::string& dir) {
             // The header says 6 records; the file holds 3.
             writeTable({dir, "cut.dbf"}, kFields, rows(6));
             const std::string path = dir + "/cut.dbf";
             std::string head(12, '\0');
             FILE* f = std::fopen(path.c_str(), "rb");
             ASSERT_EQ(std::fread(head.data(), 1, head.size(), f), head.size());
             std::fclose(f);
             // Little-endian 16-bit value: bytes 0x61 0x01 give 0x61 + 0x01 * 256 = 353. The
             // uint8_t casts keep bytes above 0x7F from turning negative.
             const auto u16 = [&](size_t at) { return size_t(uint8_t(head[at])) | size_t(uint8_t(head[at + 1])) << 8; };
             // A dBASE header holds its own length at byte 8 and the record length at byte 10.
             // With lengths of 97 and 32, for example, the file would be cut to 97 + 3 * 32 = 193
             // bytes, right after the third record.
             fs::resize_file(path, u16(8) + 3 * u16(10));
         },
         3, ""},
        {"DbfMemoFileMissing", "memo.dbf",
         [](const std::string& dir) {
             writeTable({dir, "memo.dbf"}, kMemoFields, memoRows(3));
             removeMemoFile(dir, "memo");
         },
         3, "NOTE"},
        {"DbBlobFileMissing", "memo.db",
         [](const std::string& dir) {
             writeTable({dir, "memo.db"}, kMemoFields, memoRows(3));
             removeMemoFile(dir, "memo");
         },
         3, "NOTE"},
    };
}

class CliSalvage : public ::testing::TestWithParam<Damaged> {};

TEST_P(CliSalvage, DamagedTableIsRefusedByDefaultAndCopiedWithEveryRepairListed) {
    const Damaged& c = GetParam();
    TempDir dir;
    c.make(dir.path());
    // A failed ASSERT inside make() returns only from that function, so the test has to stop here
    // by itself.
    if (HasFatalFailure()) return;
    const std::string source = dir.path() + "/" + c.file;
    // The copy goes to the other format: a .dbf source to out.db, a .db source to out.dbf.
    const bool toParadox = std::string(c.file).ends_with(".dbf");
    const std::string dest = dir.path() + (toParadox ? "/out.db" : "/out.dbf");

    Outcome o = runCli({source, dest}, dir.path());
    EXPECT_EQ(o.status, 1) << o.err;
    EXPECT_FALSE(fs::exists(dest)) << "a refused source must leave nothing behind";

    o = runCli({"--salvage", source, dest}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, std::to_string(c.records) + " Enregistrements transférés\n");
    // One line per repair, and the total after them.
    std::vector<std::string> lines;
    // Splits on '\n' and accepts a last line without one. A final newline adds no empty line, so
    // lines.back() is the total.
    for (size_t at = 0, end; at < o.err.size(); at = end + 1) {
        end = o.err.find('\n', at);
        if (end == std::string::npos) end = o.err.size();
        lines.push_back(o.err.substr(at, end - at));
    }
    // At least one repair and the total. Fatal, because the checks below use lines.back() and
    // size() - 1, which need a line to be there.
    ASSERT_GE(lines.size(), 2u) << o.err;
    const std::string prefix = "dbconv-cli: réparation : ";
    for (size_t k = 0; k + 1 < lines.size(); ++k) EXPECT_EQ(lines[k].rfind(prefix, 0), 0u) << lines[k];
    // The total must equal the repair lines above it: 4 lines mean "3 réparations", 2 lines the
    // singular "1 réparation".
    EXPECT_EQ(lines.back(), "dbconv-cli: --salvage : " + std::to_string(lines.size() - 1) +
                                (lines.size() > 2 ? " réparations" : " réparation"));
    if (*c.field)
        for (size_t r = 1; r <= c.records; ++r) {
            // Records count from 1 in the messages. Searching for "Record: 1" would also match
            // "Record: 10", so a case with ten or more records needs a stricter search.
            const std::string names = std::string("Field: ") + c.field + " ; Record: " + std::to_string(r);
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
                return l.find(names) != std::string::npos;
            })) << "no repair names " << names << "\n" << o.err;
        }
    EXPECT_EQ(readTable({dir.path(), fs::path(dest).filename().string()}).records.size(), c.records);
}

INSTANTIATE_TEST_SUITE_P(Damaged, CliSalvage, ::testing::ValuesIn(damagedTables()),
                         [](const ::testing::TestParamInfo<Damaged>& i) { return std::string(i.param.name); });

// A suite name of its own, because GoogleTest does not let a plain TEST share one with the
// CliSalvage fixture.
TEST(CliSalvageSound, SoundTableIsCopiedWholeWithNoRepair) {
    TempDir dir;
    writeTable({dir.path(), "ok.dbf"}, kFields, rows(4));
    const Outcome o = runCli({"--salvage", dir.path() + "/ok.dbf", dir.path() + "/ok.db"}, dir.path());
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "4 Enregistrements transférés\n");
    // The closing line appears even with nothing repaired, and exact equality rules out any other
    // message.
    EXPECT_EQ(o.err, "dbconv-cli: --salvage : aucune réparation\n");
    expectSameRecords(readTable({dir.path(), "ok.dbf"}), readTable({dir.path(), "ok.db"}));
}

}  // namespace
}  // namespace dbconv
