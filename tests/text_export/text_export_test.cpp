// The local text exports (DbToTxt, DbfToTxt) against real dBASE and Paradox tables: the exact
// bytes of the lines, the count, the regional settings, the table names as typed, and what a
// failure leaves of the output file.
#include <gtest/gtest.h>

#include <QLocale>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "../batch_copy/copy_fixture.h"
#include "convert/text_import.h"
#include "convert/text_export.h"
#include "convert/text_file.h"
#include "data/dbf_store.h"
#include "data/error.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

const TextLocale& french() {
    static const TextLocale l = TextLocale::of(QLocale(QLocale::French, QLocale::France));
    return l;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void spit(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

Value text(const char* s) {
    Value v;
    v.setText(s);
    return v;
}
Value integer(int64_t i) {
    Value v;
    v.setInt(i);
    return v;
}
Value decimal(const char* s) {
    Value v;
    v.setDecimal(s);
    return v;
}
Value date(int y, int m, int d) {
    Value v;
    v.setDate({static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)});
    return v;
}
Value boolean(bool b) {
    Value v;
    v.setBool(b);
    return v;
}
Value real(double f) {
    Value v;
    v.setFloat(f);
    return v;
}
Value stamp(int y, int m, int d, int h, int mi, int s) {
    Value v;
    v.setDateTime({static_cast<int16_t>(y), static_cast<uint8_t>(m), static_cast<uint8_t>(d)},
                  {static_cast<uint8_t>(h), static_cast<uint8_t>(mi), static_cast<uint8_t>(s), 0});
    return v;
}
const Value null;

struct Kind {
    ConversionKind kind;
    const char* extension;
};
const Kind kLocalKinds[] = {{DbfToTxt, ".dbf"}, {DbToTxt, ".db"}};

class LocalExport : public ::testing::Test {
protected:
    std::string make(const Kind& k, const std::string& stem, const std::vector<FieldDef>& fields,
                     const std::vector<Record>& records, int codePage = 0) {
        const TableRef ref{dir.path(), stem + k.extension};
        TableStore& store = storeFor(ref);
        if (codePage)
            createDbfTable(ref, TableSchema{fields, {}}, codePage);
        else
            store.create(ref, TableSchema{fields, {}});
        std::unique_ptr<RecordWriter> w = store.openAppend(ref);
        for (const Record& r : records) w->append(r);
        w->finish();
        return stem;
    }

    int64_t run(const Kind& k, const std::string& table, const std::string& separator = ";",
                const std::string& encoding = "WINDOWS-1252", const TextLocale* locale = &french()) {
        TextExportObjects objects{query1, reader, tables};
        TextExportOptions options;
        options.encoding = encoding;
        options.locale = locale;
        return runTextExport(k.kind, {dir.path(), table, out, separator}, objects, {}, options);
    }

    TempDir dir;
    std::string out = dir.path() + "/out.txt";
    TQuery query1;
    TTable reader;
    std::vector<std::unique_ptr<TTable>> tables;
};

TEST_F(LocalExport, RecordLinesWithNullsSeparatorsAndLineBreaksInValues) {
    const std::vector<FieldDef> fields = {{"A", ftString, 10}, {"N", ftInteger}, {"D", ftDate},
                                          {"B", ftBoolean},    {"F", ftFloat}};
    const std::vector<Record> records = {
        {null, integer(1), date(2024, 3, 5), boolean(true), real(2.5)},        // null first
        {text("x;y"), null, null, boolean(false), null},                       // null last, separator inside
        {text("a\r\nb"), integer(-2), date(1999, 12, 31), null, real(-0.125)},  // a line break inside
        {null, null, null, null, null},                                        // every field null
    };
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "t", fields, records);
        EXPECT_EQ(run(k, "t"), 4);
        EXPECT_EQ(slurp(out),
                  ";1;05/03/2024;True;2,5\r\n"
                  "x;y;;;False;\r\n"
                  "a\r\nb;-2;31/12/1999;;-0,125\r\n"
                  ";;;;\r\n");
        // With "," as separator a decimal comma is one more separator on the line.
        run(k, "t", ",");
        EXPECT_EQ(slurp(out).substr(0, 24), ",1,05/03/2024,True,2,5\r\n");
        EXPECT_FALSE(reader.Active());
    }
}

TEST_F(LocalExport, EmptyTablesAndOneNullField) {
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "empty", {{"A", ftString, 10}, {"N", ftInteger}}, {});
        spit(out, "old content\r\n");
        EXPECT_EQ(run(k, "empty"), 0);
        EXPECT_TRUE(std::filesystem::exists(out));
        EXPECT_EQ(std::filesystem::file_size(out), 0u);

        make(k, "one", {{"A", ftString, 10}}, {{null}, {text("v")}});
        EXPECT_EQ(run(k, "one"), 2);
        EXPECT_EQ(slurp(out), "\r\nv\r\n");
    }
}

TEST_F(LocalExport, ExactDecimalsAndTimestampsKeepWhatIsStored) {
    const std::vector<FieldDef> fields = {{"P", ftBCD, 15, 6}, {"T", ftDateTime}};
    const std::vector<Record> records = {
        {decimal("123456789.123456"), stamp(2024, 3, 5, 0, 0, 0)},  // midnight: the date alone
        {decimal("-0.000001"), stamp(2024, 3, 5, 13, 5, 9)},
        {decimal("42.500000"), null},
    };
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "dec", fields, records);
        EXPECT_EQ(run(k, "dec"), 3);
        EXPECT_EQ(slurp(out),
                  "123456789,123456;05/03/2024\r\n"
                  "-0,000001;05/03/2024 13:05:09\r\n"
                  "42,5;\r\n");
    }
}

TEST_F(LocalExport, RegionalSettingsWithOtherCharactersAreEncodedToo) {
    // A long month name with an accent, and a decimal separator outside ASCII.
    TextLocale l = TextLocale::fromPatterns(QLocale(QLocale::French, QLocale::France), QStringLiteral("d MMMM yyyy"),
                                            QStringLiteral("HH:mm:ss"));
    l.decimalSeparator = "·";
    const Kind k = kLocalKinds[1];
    make(k, "names", {{"D", ftDate}, {"F", ftFloat}}, {{date(2024, 2, 5), real(1.5)}});
    EXPECT_EQ(run(k, "names", ";", "WINDOWS-1252", &l), 1);
    EXPECT_EQ(slurp(out), "5 f\xE9vrier 2024;1\xB7" "5\r\n");
    l.decimalSeparator = "→";  // no place in Windows-1252: named like any other character
    EXPECT_THROW(run(k, "names", ";", "WINDOWS-1252", &l), DbError);
    // Refused at the first record: the file of the run before is left as it was.
    EXPECT_EQ(slurp(out), "5 f\xE9vrier 2024;1\xB7" "5\r\n");
}

TEST_F(LocalExport, TableNamesAsTheDialogAcceptsThem) {
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "clients", {{"A", ftString, 10}}, {{text("c")}});
        std::string upper = k.extension;
        for (char& c : upper) c = static_cast<char>(std::toupper(c));
        for (const std::string& typed : {std::string("clients"), "clients" + std::string(k.extension), "clients" + upper,
                                         std::string("CLIENTS")}) {
            SCOPED_TRACE(typed);
            std::filesystem::remove(out);
            EXPECT_EQ(run(k, typed), 1);
            EXPECT_EQ(slurp(out), "c\r\n");
        }
    }
}

TEST_F(LocalExport, ACharacterTheFileCannotHoldStopsAtItsRecord) {
    const Kind k = kLocalKinds[0];
    // A Cyrillic dBASE table (code page 866): its letters have no place in Windows-1252.
    make(k, "cyr", {{"ID", ftInteger}, {"NOM", ftString, 10}}, {{integer(1), text("abc")}, {integer(2), text("Жук")}},
         866);
    try {
        run(k, "cyr");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().field, "NOM");
        EXPECT_EQ(e.context().record, 2);
        EXPECT_NE(std::string(e.what()).find("U+0416"), std::string::npos) << e.what();
    }
    EXPECT_EQ(slurp(out), "1;abc\r\n");  // the records before it, nothing of its own line
    EXPECT_FALSE(reader.Active());

    // The command line's UTF-8 file holds it.
    EXPECT_EQ(run(k, "cyr", ";", "UTF-8"), 2);
    EXPECT_EQ(slurp(out), "1;abc\r\n2;Жук\r\n");
}

// Records travel in batches between the reading and the writing side: a failure far into the
// table, on either side, still keeps exactly the lines of the records before it.
TEST_F(LocalExport, AFailureAfterManyRecordsKeepsTheLinesBeforeIt) {
    const Kind k = kLocalKinds[0];
    std::vector<Record> records;
    std::string lines;
    for (int i = 1; i <= 3000; ++i) {
        records.push_back({integer(i), text(i == 2500 ? "Жук" : "ok")});
        if (i < 2500) lines += std::to_string(i) + ";ok\r\n";
    }
    make(k, "far", {{"ID", ftInteger}, {"NOM", ftString, 10}}, records, 866);
    try {
        run(k, "far");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.context().record, 2500);
        EXPECT_EQ(e.context().field, "NOM");
    }
    EXPECT_EQ(slurp(out), lines);

    // A number that cannot be read in record 1500: the reading side fails there.
    records.resize(2000);
    make(k, "bad", {{"ID", ftInteger}, {"NOM", ftString, 10}}, records, 866);
    {
        std::fstream f(dir.path() + "/bad.dbf", std::ios::in | std::ios::out | std::ios::binary);
        unsigned char h[12];
        f.read(reinterpret_cast<char*>(h), 12);
        const long header = h[8] | (h[9] << 8), length = h[10] | (h[11] << 8);
        f.seekp(header + 1499 * length + 1);
        f.write("ZZZZ", 4);
    }
    int64_t failedAt = 0;
    try {
        run(k, "bad");
    } catch (const DbError& e) {
        failedAt = e.context().record;
    }
    EXPECT_EQ(failedAt, 1500);
    std::string want;
    for (int i = 1; i < failedAt; ++i) want += std::to_string(i) + ";ok\r\n";
    EXPECT_EQ(slurp(out), want);
    EXPECT_FALSE(reader.Active());
}

TEST_F(LocalExport, LongMemosGoOutWhole) {
    std::vector<Record> records;
    std::string want;
    for (int i = 1; i <= 12; ++i) {
        const std::string memo(i % 3 == 0 ? 10 : 1500000 + i, static_cast<char>('a' + i));
        records.push_back({integer(i), text(memo.c_str())});
        want += std::to_string(i) + ";" + memo + "\r\n";
    }
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "memo", {{"ID", ftInteger}, {"M", ftMemo}}, records);
        EXPECT_EQ(run(k, "memo"), 12);
        EXPECT_TRUE(slurp(out) == want);
    }
}

TEST_F(LocalExport, AnOutputFileIsTouchedOnlyOnceTheTableIsOpen) {
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        spit(out, "confirmed by the user\r\n");
        // A table that vanished since the dialog's check, and one that is not a table at all.
        spit(dir.path() + "/broken" + k.extension, "not a table");
        for (const char* table : {"gone", "broken"}) {
            EXPECT_THROW(run(k, table), DbError) << table;
            EXPECT_EQ(slurp(out), "confirmed by the user\r\n") << table;
            EXPECT_FALSE(reader.Active());
        }
    }
}

TEST_F(LocalExport, AnOutputFileInAMissingDirectoryFailsWithTheTableClosed) {
    const Kind k = kLocalKinds[1];
    make(k, "t", {{"A", ftString, 10}}, {{text("x")}});
    out = dir.path() + "/no/such/dir/out.txt";
    try {
        run(k, "t");
        FAIL() << "no error";
    } catch (const DbError& e) {
        // The number of a path that does not lead to a directory: the file itself would be made.
        EXPECT_EQ(e.message(), "Invalid filename");
        EXPECT_NE(e.context().detail.find(out), std::string::npos);
    }
    EXPECT_FALSE(reader.Active());
    // The reader is closed and can be named again for the next run.
    out = dir.path() + "/out.txt";
    EXPECT_EQ(run(k, "t"), 1);
}

// An output name that leads to one of the table's own files (through a link: the dialog asks
// only whether it exists) is refused before anything is emptied, whichever file it is.
TEST_F(LocalExport, AnOutputThatIsAFileOfTheTableLeavesTheTableWhole) {
    for (const Kind& k : kLocalKinds) {
        SCOPED_TRACE(k.extension);
        make(k, "t", {{"ID", ftInteger}, {"M", ftMemo}}, {{integer(1), text("memo")}});
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().stem() == "t") files.push_back(e.path().string());
        ASSERT_GE(files.size(), 2u);  // the table and its memo file
        for (const std::string& file : files) {
            for (const bool hard : {false, true}) {
                SCOPED_TRACE(file + (hard ? " (hard link)" : " (symbolic link)"));
                const std::string before = slurp(file);
                std::filesystem::remove(out);
                if (hard)
                    std::filesystem::create_hard_link(file, out);
                else
                    std::filesystem::create_symlink(file, out);
                try {
                    run(k, "t");
                    ADD_FAILURE() << "no error";
                } catch (const DbError& e) {
                    EXPECT_EQ(e.message(), "File access denied");
                }
                EXPECT_TRUE(slurp(file) == before);
                EXPECT_FALSE(reader.Active());
            }
        }
        std::filesystem::remove(out);
        EXPECT_EQ(run(k, "t"), 1);
        EXPECT_EQ(slurp(out), "1;memo\r\n");
        // A file of its own named like the table, beside it, is replaced as any other.
        out = dir.path() + "/t.txt";
        for (int again = 0; again < 2; ++again) {
            EXPECT_EQ(run(k, "t"), 1);
            EXPECT_EQ(slurp(out), "1;memo\r\n");
        }
        std::filesystem::remove(out);
        out = dir.path() + "/out.txt";
    }
}

// An output path that is a link to another file: the link is replaced by the new file, as a
// table copy replaces a link at its destination; the file it pointed to is left as it was.
TEST_F(LocalExport, ALinkAtTheOutputPathIsReplacedNotWrittenThrough) {
    const Kind k = kLocalKinds[0];
    make(k, "t", {{"A", ftString, 10}}, {{text("x")}});
    const std::string elsewhere = dir.path() + "/elsewhere.txt";
    spit(elsewhere, "someone else's file\r\n");
    for (const bool hard : {false, true}) {
        SCOPED_TRACE(hard ? "hard link" : "symbolic link");
        std::filesystem::remove(out);
        if (hard)
            std::filesystem::create_hard_link(elsewhere, out);
        else
            std::filesystem::create_symlink(elsewhere, out);
        EXPECT_EQ(run(k, "t"), 1);
        EXPECT_FALSE(std::filesystem::is_symlink(out));
        EXPECT_EQ(slurp(out), "x\r\n");
        EXPECT_EQ(slurp(elsewhere), "someone else's file\r\n");
    }
}

// A file another export is writing (it holds the file's lock) is left to it whole; a named pipe
// that no one reads fails at once instead of hanging the run.
TEST_F(LocalExport, AFileBeingWrittenOrAPipeWithoutReaderFailsAtOnce) {
    const Kind k = kLocalKinds[0];
    make(k, "t", {{"A", ftString, 10}}, {{text("x")}});
    spit(out, "the other export's line\r\n");
    {
        const int held = ::open(out.c_str(), O_RDWR);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        try {
            run(k, "t");
            ADD_FAILURE() << "no error";
        } catch (const DbError& e) {
            EXPECT_EQ(e.message(), "File access denied");
        }
        ::close(held);
    }
    EXPECT_EQ(slurp(out), "the other export's line\r\n");
    EXPECT_FALSE(reader.Active());
    EXPECT_EQ(run(k, "t"), 1);

    out = dir.path() + "/pipe.txt";
    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    EXPECT_THROW(run(k, "t"), DbError);
    EXPECT_FALSE(reader.Active());
}

TEST_F(LocalExport, AFullDiskAndAnUnwritableSeparatorAreReported) {
    const Kind k = kLocalKinds[0];
    make(k, "t", {{"A", ftString, 10}}, {{text("x")}, {text("y")}});
    out = "/dev/full";
    try {
        run(k, "t");
        FAIL() << "no error";
    } catch (const DbError& e) {
        EXPECT_EQ(e.message(), "Disk full");
    }
    EXPECT_FALSE(reader.Active());

    // A separator the encoding lacks is refused before the confirmed file is emptied.
    out = dir.path() + "/out.txt";
    spit(out, "confirmed\r\n");
    EXPECT_THROW(run(k, "t", "→"), DbError);
    EXPECT_EQ(slurp(out), "confirmed\r\n");
    EXPECT_EQ(run(k, "t", "→", "UTF-8"), 2);
}

// A write that fails half-way through a block leaves whole lines only: the file size limit stops
// the second block part-way, as a disk filling up would.
TEST_F(LocalExport, AFailedWriteLeavesWholeLinesOnly) {
    const Kind k = kLocalKinds[0];
    std::vector<Record> records;
    std::string all;
    for (int i = 0; i < 20000; ++i) {
        const std::string v = "value number " + std::to_string(i) + " of the export";
        records.push_back({text(v.c_str())});
        all += v + "\r\n";
    }
    make(k, "big", {{"A", ftString, 40}}, records);
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 300000;
    setrlimit(RLIMIT_FSIZE, &small);
    std::string message;
    try {
        run(k, "big");
    } catch (const DbError& e) {
        message = e.message();
    }
    setrlimit(RLIMIT_FSIZE, &old);
    EXPECT_EQ(message, "Disk full");
    const std::string kept = slurp(out);
    ASSERT_GT(kept.size(), 0u);
    EXPECT_LT(kept.size(), 300000u);
    EXPECT_EQ(kept, all.substr(0, kept.size()));
    EXPECT_EQ(kept.substr(kept.size() - 2), "\r\n");
    EXPECT_FALSE(reader.Active());
}

// A file whose every line holds all its values, none of them holding the separator, comes back
// byte for byte after the text import read it into a table and the export wrote it out again:
// accents, the euro sign and the unassigned bytes of Windows-1252 included.
TEST_F(LocalExport, TextFileToTableToTextFileIsByteIdentical) {
    const std::string original =
        "Dupont;Jean;12 rue de l'\xC9glise;75001\r\n"
        "M\xFCller;Anna Maria;  blancs devant;\x80 12,50\r\n"
        "O'Hara;Se\xE1n;x\x81y\x9Dz;0\r\n";
    const std::string source = dir.path() + "/in.txt";
    spit(source, original);
    const struct {
        Kind kind;
        ConversionKind import;
    } trips[] = {{kLocalKinds[0], TxtToDbf}, {kLocalKinds[1], TxtToDb}};
    for (const auto& trip : trips) {
        SCOPED_TRACE(trip.kind.extension);
        TextImport import(trip.import, {source, ";", dir.path(), "rt"});
        EXPECT_EQ(import.readFirstLine().size(), 4u);
        EngineObjects engine{query1, tables};
        EXPECT_EQ(import.run({{"NOM", "30"}, {"PRENOM", "30"}, {"ADRESSE", "30"}, {"MONTANT", "30"}}, engine), 3);
        EXPECT_EQ(run(trip.kind, "rt"), 3);
        // dBASE drops trailing blanks, which none of these values has.
        EXPECT_EQ(slurp(out), original);
    }
}

}  // namespace
}  // namespace dbconv
