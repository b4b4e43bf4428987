// dbconv-cli moving a whole folder of real tables at once: to MySQL, to dBASE, to Paradox,
// several tables at a time, each destination read back by Debian's pxlib or python3-dbfread;
// refusals before anything starts, dry runs, verification, same-store repairs, and two runs
// of one folder at the same time.
extern "C" {
#include <paradox.h>
}

#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdlib>
#include <fstream>
#include <set>

#include "data/batch_move.h"
#include "data/mysql_store.h"
#include "tests/batch_copy/copy_fixture.h"
#include "tests/test_data.h"
#include "tests/tools/cli_runner.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

const std::string kData = DBCONV_CORPUS_DIR;

Value integer(int64_t v) {
    Value x;
    x.setInt(v);
    return x;
}
Value text(const std::string& v) {
    Value x;
    x.setText(v);
    return x;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at < text.size()) {
        const size_t end = text.find('\n', at);
        out.push_back(text.substr(at, end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return out;
}

// The report's line for the source whose label ends with `file`.
std::string lineOf(const std::string& out, const std::string& file) {
    for (const std::string& l : lines(out))
        if (l.find("/" + file + " -> ") != std::string::npos || l.rfind(file + " -> ", 0) == 0) return l;
    return {};
}

void copyFile(const std::string& from, const std::string& to) {
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// What an independent reader finds in a table we wrote: its record count and, per record, each
// value as text ("<null>" for a null; pxlib: only the text fields, the others empty).
struct Readback {
    int64_t records = -1;
    std::vector<std::vector<std::string>> text;
    std::string error;
};

// python3-dbfread, strict about the text of the table's code page; each record as the list of
// its fields (a table may repeat a name).
Readback dbfread(const std::string& path) {
    const std::string script =
        "import dbfread, json, sys\n"
        "def text(v):\n"
        "    if v is None: return '<null>'\n"
        "    if isinstance(v, bool): return 'true' if v else 'false'\n"
        "    if isinstance(v, float): return repr(v)\n"
        "    if isinstance(v, (str, int)): return str(v)\n"
        "    if hasattr(v, 'isoformat'): return v.isoformat()\n"
        "    return ''\n"
        "t = dbfread.DBF(sys.argv[1], char_decode_errors='strict', recfactory=list)\n"
        "rows = [[text(v) for _, v in r] for r in t]\n"
        "print(json.dumps({'n': len(rows), 'rows': rows}))\n";
    const std::string file = path + ".py";
    std::ofstream(file) << script;
    int status = -1;
    const std::string out = commandOutput("/usr/bin/python3 " + quoted(file) + " " + quoted(path) + " 2>&1", &status);
    fs::remove(file);
    Readback r;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out));
    if (status != 0 || !doc.isObject()) {
        r.error = out;
        return r;
    }
    r.records = doc.object()["n"].toInt();
    for (const QJsonValue row : doc.object()["rows"].toArray()) {
        std::vector<std::string> values;
        for (const QJsonValue v : row.toArray()) values.push_back(v.toString().toStdString());
        r.text.push_back(values);
    }
    return r;
}

// Debian's pxlib: every record read, its alpha fields as the bytes stored.
Readback pxlib(const std::string& path) {
    Readback r;
    PX_boot();
    pxdoc_t* doc = PX_new();
    if (PX_open_file(doc, path.c_str()) != 0) {
        PX_delete(doc);
        r.error = "pxlib cannot open " + path;
        return r;
    }
    r.records = PX_get_num_records(doc);
    std::vector<char> buffer(static_cast<size_t>(doc->px_head->px_recordsize) + 16);
    for (int k = 0; k < r.records; ++k) {
        if (!PX_get_record(doc, k, buffer.data())) {
            r.error = "pxlib cannot read record " + std::to_string(k + 1);
            break;
        }
        std::vector<std::string> values;
        int offset = 0;
        for (int i = 0; i < PX_get_num_fields(doc); ++i) {
            const pxfield_t& f = *PX_get_field(doc, i);
            std::string text;
            char* v = nullptr;
            if (f.px_ftype == pxfAlpha && PX_get_data_alpha(doc, buffer.data() + offset, f.px_flen, &v) > 0 && v) {
                text = v;
                doc->free(doc, v);
            }
            values.push_back(text);
            offset += f.px_flen;
        }
        r.text.push_back(values);
    }
    PX_close(doc);
    PX_delete(doc);
    return r;
}

bool ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

std::string trimmed(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The independent reader's values against the source's, as our reader of the source gives
// them: dbfread's every text, memo, number, date and logical (`textOnly`: pxlib's texts of
// ASCII only, the one kind it reads right whatever the code page).
void expectAgrees(const Contents& source, const Readback& got, bool textOnly) {
    ASSERT_EQ(got.error, "");
    ASSERT_EQ(got.records, static_cast<int64_t>(source.records.size()));
    int compared = 0;
    for (size_t r = 0; r < source.records.size(); ++r) {
        ASSERT_EQ(got.text[r].size(), source.fields.size()) << "record " << r + 1;
        for (size_t f = 0; f < source.fields.size(); ++f) {
            const Value& v = source.records[r][f];
            const TFieldType type = source.fields[f].type;
            const std::string& have = got.text[r][f];
            const std::string where = "record " + std::to_string(r + 1) + " field " + source.fields[f].name;
            if (type == ftString || (type == ftMemo && !textOnly)) {
                const std::string want = v.isNull() ? "" : type == ftString ? trimmed(v.s) : v.s;
                if (textOnly && !ascii(want)) continue;
                EXPECT_EQ(have == "<null>" ? "" : type == ftString ? trimmed(have) : have, want) << where;
            } else if (textOnly || type == ftTime || type == ftDateTime || kindOf(type) == Value::Kind::Bytes) {
                continue;  // a time and a timestamp are marked texts in a dBASE table
            } else if (v.isNull()) {
                EXPECT_EQ(have, "<null>") << where;
            } else if (v.kind == Value::Kind::Int || v.kind == Value::Kind::Decimal || v.kind == Value::Kind::Float) {
                EXPECT_EQ(std::strtod(have.c_str(), nullptr), std::strtod(debugText(v).c_str(), nullptr))
                    << where << ": " << have << " for " << debugText(v);
            } else if (v.kind == Value::Kind::Date || v.kind == Value::Kind::Bool) {
                EXPECT_EQ(have, debugText(v)) << where;
            } else {
                continue;
            }
            ++compared;
        }
    }
    EXPECT_GT(compared, 0);
}

// A folder of real tables of tests/data, under names of their own (MySQL tables are shared by
// every test): dBASE III with memos, Visual FoxPro with memos, Paradox with blobs and a key,
// Paradox with a key, and a dBASE table cut short.
struct Folder {
    TempDir dir;
    std::string src = dir.path() + "/src";
    std::string prefix;
    std::vector<std::string> good;  // file names
    std::string damaged;

    Folder() {
        static int serial = 0;
        prefix = "mt" + std::to_string(::getpid()) + "_" + std::to_string(++serial) + "_";
        fs::create_directories(src);
        auto take = [&](const std::string& sub, const std::string& stem, const std::vector<std::string>& exts,
                        const std::string& as) {
            for (const std::string& e : exts) copyFile(kData + "/" + sub + "/" + stem + e, src + "/" + prefix + as + e);
            good.push_back(prefix + as + exts[0]);
        };
        take("dbf", "dbase_83", {".dbf", ".dbt"}, "memos");
        take("dbf", "dbase_30", {".dbf", ".fpt"}, "fox");
        take("paradox", "CUSTOMER", {".DB", ".MB", ".PX"}, "CUSTOMER");
        take("paradox", "ORDERS", {".DB", ".PX"}, "ORDERS");
        damaged = prefix + "cut.dbf";
        copyFile(kData + "/dbf/dbase_03.dbf", src + "/" + damaged);
        fs::resize_file(src + "/" + damaged, fs::file_size(src + "/" + damaged) - 700);
    }
    static std::string stem(const std::string& file) { return fs::path(file).stem().string(); }
};

// Every good table of the folder arrives whole in each store, four at a time, verified; the
// damaged one is named with its reason, fails the run, and stops nothing else.
TEST(CliBatch, FolderToEachStoreFourAtATime) {
    Folder folder;
    for (const std::string& file : folder.good)
        ASSERT_TRUE(fixtureExists(folder.src + "/" + file));
    struct Case {
        const char* what;
        StoreKind to;
    } cases[] = {{"MySQL", StoreKind::Mysql}, {"dBASE", StoreKind::Dbase}, {"Paradox", StoreKind::Paradox}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = folder.dir.path() + "/out-" + c.what;
        fs::create_directories(out);
        std::vector<std::string> args = {"-j", "4", "--verify", folder.src + "/"};
        if (c.to == StoreKind::Mysql)
            args.push_back("odbc_mysql:");
        else
            args.insert(args.end(), {"--to", c.to == StoreKind::Dbase ? "dbf" : "db", out + "/"});
        const Outcome o = runCli(args, folder.dir.path());
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(lineOf(o.out, folder.damaged).find("échec : Damaged table"), std::string::npos) << o.out;
        EXPECT_NE(o.err.find(folder.damaged), std::string::npos) << o.err;
        EXPECT_NE(o.out.find("Total : 5 tables, 4 réussies, 1 en échec"), std::string::npos) << o.out;
        for (const std::string& file : folder.good) {
            SCOPED_TRACE(file);
            const Contents source = readTable({folder.src, file});
            EXPECT_NE(lineOf(o.out, file).find(std::to_string(source.records.size()) + " enregistrements"),
                      std::string::npos) << o.out;
            EXPECT_NE(lineOf(o.out, file).find("vérifié"), std::string::npos) << o.out;
            const std::string stem = Folder::stem(file);
            if (c.to == StoreKind::Mysql) {
                EXPECT_EQ(readTable({std::string(kMysqlAlias), stem}).records.size(), source.records.size());
            } else if (c.to == StoreKind::Dbase) {
                expectAgrees(source, dbfread(out + "/" + stem + ".dbf"), false);
            } else {
                expectAgrees(source, pxlib(out + "/" + stem + ".db"), true);
            }
        }
        if (c.to == StoreKind::Mysql)
            EXPECT_FALSE(mysqlStore().exists({std::string(kMysqlAlias), Folder::stem(folder.damaged)}));
        else
            EXPECT_FALSE(fs::exists(out + "/" + Folder::stem(folder.damaged) + (c.to == StoreKind::Dbase ? ".dbf" : ".db")));
    }
}

// A table that fails half-way is reported with the records its destination kept, which the
// independent reader finds there.
TEST(CliBatch, FailureHalfWayReportsTheRecordsKept) {
    TempDir dir;
    const std::string src = dir.path() + "/src", out = dir.path() + "/out";
    fs::create_directories(src);
    fs::create_directories(out);
    std::vector<Record> rows;
    for (int k = 1; k <= 5000; ++k) rows.push_back({integer(k), text(k == 4321 ? "Иван" : "Ivan " + std::to_string(k))});
    TableSchema schema{{{"ID", ftInteger}, {"NAME", ftString, 20}}, {}};
    schema.codePage = 866;
    const TableRef ru{src, "ru.dbf"};
    storeFor(ru).create(ru, schema);
    {
        auto w = storeFor(ru).openAppend(ru);
        for (const Record& r : rows) w->append(r);
        w->finish();
    }
    const Outcome o = runCli({"--dest-encoding", "1252", src + "/", "--to", "db", out + "/"}, dir.path());
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(lineOf(o.out, "ru.dbf").find(": 4320 enregistrements, "), std::string::npos) << o.out;
    EXPECT_NE(o.err.find("Record: 4321"), std::string::npos) << o.err;
    EXPECT_EQ(pxlib(out + "/ru.db").records, 4320);
}

// --stop-on-error: once a table failed no other starts, and they are reported as not started.
// The largest table starts first, so that a large one never ends the run alone.
TEST(CliBatch, StopOnErrorStartsNoOtherTable) {
    TempDir dir;
    const std::string src = dir.path() + "/src", out = dir.path() + "/out";
    fs::create_directories(src);
    fs::create_directories(out);
    std::vector<Record> rows;
    for (int k = 1; k <= 2000; ++k) rows.push_back({integer(k), text("ligne " + std::to_string(k))});
    const std::vector<FieldDef> fields = {{"ID", ftInteger}, {"NAME", ftString, 20}};
    writeTable({src, "a.dbf"}, fields, {rows[0]});
    writeTable({src, "big.dbf"}, fields, rows);
    writeTable({src, "c.dbf"}, fields, {rows[0], rows[1]});
    fs::resize_file(src + "/big.dbf", fs::file_size(src + "/big.dbf") - 100);  // cut short
    const Outcome o = runCli({"-j", "1", "--stop-on-error", src + "/", "--to", "db", out + "/"}, dir.path());
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    const std::vector<std::string> report = lines(o.out);
    ASSERT_EQ(report.size(), 4u) << o.out;
    EXPECT_NE(report[0].find("a.dbf -> " + out + "/a.db : non commencée"), std::string::npos) << o.out;
    EXPECT_NE(report[1].find("big.dbf -> " + out + "/big.db : 0 enregistrements"), std::string::npos) << o.out;
    EXPECT_NE(report[1].find("échec : Damaged table"), std::string::npos) << o.out;
    EXPECT_NE(report[2].find("c.dbf -> " + out + "/c.db : non commencée"), std::string::npos) << o.out;
    EXPECT_EQ(report[3].rfind("Total : 3 tables, 0 réussies, 1 en échec, 2 non commencées, 0 enregistrements", 0), 0u)
        << o.out;
    EXPECT_TRUE(fs::is_empty(out));
}

// Two sources that would give one destination stop the run before anything is created,
// whichever store it goes to, and the message names both.
TEST(CliBatch, NameClashIsRefusedBeforeAnythingStarts) {
    TempDir dir;
    const std::string name = "clash" + std::to_string(::getpid());
    writeTable({dir.path(), "a.dbf"}, {{"ID", ftInteger}}, {{integer(1)}});
    writeTable({dir.path(), name + ".dbf"}, {{"ID", ftInteger}}, {{integer(1)}});
    fs::create_directories(dir.path() + "/p");
    std::string upper = name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    writeTable({dir.path() + "/p", upper + ".db"}, {{"ID", ftInteger}}, {{integer(2)}});
    fs::create_directories(dir.path() + "/out");
    const std::vector<std::vector<std::string>> runs = {
        {dir.path() + "/", dir.path() + "/p/", "odbc_mysql:"},
        {"-r", dir.path() + "/", "--to", "db", dir.path() + "/out/"},
        {dir.path() + "/" + name + ".dbf", dir.path() + "/" + name + ".dbf", "--to", "dbf", dir.path() + "/out/"},
    };
    for (const auto& args : runs) {
        SCOPED_TRACE(args.back());
        const Outcome o = runCli(args, dir.path());
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find(name + ".dbf et "), std::string::npos) << o.err;
        EXPECT_NE(o.err.find("même table de destination"), std::string::npos) << o.err;
        EXPECT_EQ(o.out, "");
    }
    EXPECT_TRUE(fs::is_empty(dir.path() + "/out"));
    EXPECT_FALSE(mysqlStore().exists({std::string(kMysqlAlias), name}));
}

// A dry run reads and converts everything, says what each copy would do, and leaves no table,
// lock or scratch file anywhere.
TEST(CliBatch, DryRunCreatesNothingAndNamesWhatWouldStop) {
    Folder folder;
    // A table whose third record the destination's code page cannot hold.
    std::vector<Record> names = {{integer(1), text("Ivan")}, {integer(2), text("Piotr")}, {integer(3), text("Иван")}};
    TableSchema schema{{{"ID", ftInteger}, {"NAME", ftString, 20}}, {}};
    schema.codePage = 866;
    const TableRef ru{folder.src, folder.prefix + "ru.dbf"};
    storeFor(ru).create(ru, schema);
    {
        auto w = storeFor(ru).openAppend(ru);
        for (const Record& r : names) w->append(r);
        w->finish();
    }
    const std::string out = folder.dir.path() + "/out", scratch = folder.dir.path() + "/tmp";
    fs::create_directories(out);
    fs::create_directories(scratch);
    const std::string env = "TMPDIR=" + quoted(scratch) + " ";
    struct Case {
        std::vector<std::string> destination;
    } cases[] = {{{"odbc_mysql:"}}, {{"--to", "db", out + "/"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.destination.back());
        std::vector<std::string> args = {"--dry-run", "-j", "3", "--dest-encoding", "1252", folder.src + "/"};
        if (c.destination.size() == 1) args = {"--dry-run", "-j", "3", folder.src + "/"};
        args.insert(args.end(), c.destination.begin(), c.destination.end());
        const Outcome o = runCli(args, folder.dir.path(), env);
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        for (const std::string& file : folder.good) {
            const std::string line = lineOf(o.out, file);
            EXPECT_NE(line.find("la copie réussirait"), std::string::npos) << o.out;
            EXPECT_NE(line.find(std::to_string(readTable({folder.src, file}).records.size()) + " enregistrements"),
                      std::string::npos) << line;
        }
        EXPECT_NE(lineOf(o.out, folder.damaged).find("la copie s'arrêterait : Damaged table"), std::string::npos)
            << o.out;
        EXPECT_NE(o.out.find("  champs : ID ftInteger"), std::string::npos) << o.out;
        EXPECT_NE(o.out.find("page de code : 850 (CP850), détectée"), std::string::npos) << o.out;
        const std::string ruLine = lineOf(o.out, folder.prefix + "ru.dbf");
        if (c.destination.size() == 1) {
            EXPECT_NE(ruLine.find("la copie réussirait"), std::string::npos) << o.out;
        } else {
            // Windows-1252 has no Cyrillic: the copy would stop at record 3, field NAME.
            EXPECT_NE(ruLine.find("s'arrêterait : Character not in the table's code page"), std::string::npos) << o.out;
            const std::string after = o.out.substr(o.out.find(ruLine));
            EXPECT_NE(after.find("  champ : NAME\n  enregistrement : 3\n"), std::string::npos) << after;
            EXPECT_NE(after.find("2 enregistrements") , std::string::npos) << ruLine;
        }
        EXPECT_TRUE(fs::is_empty(out));
        EXPECT_TRUE(fs::is_empty(scratch));
        for (const std::string& file : folder.good)
            EXPECT_FALSE(mysqlStore().exists({std::string(kMysqlAlias), Folder::stem(file)})) << file;
    }
}

// A damaged dBASE table repaired in its own format: refused without --salvage, salvaged into a
// table the independent reader reads whole, holding exactly the records the file still had;
// never into itself.
TEST(CliBatch, SalvageRepairsADamagedTableInItsOwnFormat) {
    Folder folder;
    const std::string cut = folder.src + "/" + folder.damaged, fixed = folder.dir.path() + "/fixed.dbf";
    const std::string before = Folder::stem(cut);
    const auto cutBytes = fs::file_size(cut);

    Outcome o = runCli({cut, fixed}, folder.dir.path());
    EXPECT_EQ(o.status, 1) << o.out << o.err;
    EXPECT_NE(o.err.find("Damaged table"), std::string::npos) << o.err;
    EXPECT_FALSE(fs::exists(fixed));

    o = runCli({"--salvage", "--verify", cut, fixed}, folder.dir.path());
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_NE(o.err.find("dbconv-cli: réparation : The table was cut short"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("--salvage : 1 réparation"), std::string::npos) << o.err;
    const Readback original = dbfread(kData + "/dbf/dbase_03.dbf");
    const Readback repaired = dbfread(fixed);
    ASSERT_EQ(repaired.error, "");
    ASSERT_GT(repaired.records, 0);
    ASSERT_LT(repaired.records, original.records);
    EXPECT_NE(o.out.find(std::to_string(repaired.records) + " enregistrements"), std::string::npos) << o.out;
    EXPECT_NE(o.out.find("vérifié"), std::string::npos) << o.out;
    for (int64_t r = 0; r < repaired.records; ++r) EXPECT_EQ(repaired.text[r], original.text[r]) << "record " << r + 1;

    for (const std::string& itself : {cut, folder.src + "/../src/" + before + ".DBF"}) {
        o = runCli({"-y", "--salvage", cut, itself}, folder.dir.path());
        EXPECT_EQ(o.status, 1) << o.out << o.err;
        EXPECT_NE(o.err.find("La destination est la table source elle-même"), std::string::npos) << o.err;
        EXPECT_EQ(fs::file_size(cut), cutBytes);
    }
}

// Two runs of one folder into one directory at the same time: a table the other run is writing
// fails at once in this one, naming the lock, the others go on; in the end every table is whole.
TEST(CliBatch, TwoRunsOfOneFolderAtOnceLoseNothing) {
    TempDir dir;
    const std::string src = dir.path() + "/src", out = dir.path() + "/out";
    fs::create_directories(src);
    fs::create_directories(out);
    constexpr int kTables = 3, kRecords = 500000;
    const std::vector<FieldDef> fields = {{"ID", ftInteger}, {"NAME", ftString, 30}};
    for (int t = 1; t <= kTables; ++t) {
        const TableRef ref{src, "t" + std::to_string(t) + ".dbf"};
        storeFor(ref).create(ref, {fields, {}});
        auto w = storeFor(ref).openAppend(ref);
        Record r = {integer(0), text("")};
        for (int k = 1; k <= kRecords; ++k) {
            r[0].setInt(k);
            r[1].setText("client " + std::to_string(k));
            w->append(r);
        }
        w->finish();
    }
    std::string cmd;
    for (int run = 1; run <= 2; ++run)
        cmd += "(" + quoted(DBCONV_CLI) + " -y -j 1 " + quoted(src + "/") + " --to db " + quoted(out + "/") + " >" +
               quoted(dir.path() + "/out" + std::to_string(run)) + " 2>&1; echo $? >" +
               quoted(dir.path() + "/status" + std::to_string(run)) + ") & ";
    commandOutput(cmd + "wait");
    auto slurp = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    int lockFailures = 0;
    std::set<std::string> copied;
    for (int run = 1; run <= 2; ++run) {
        const std::string report = slurp(dir.path() + "/out" + std::to_string(run));
        SCOPED_TRACE(report);
        for (int t = 1; t <= kTables; ++t) {
            const std::string line = lineOf(report, "t" + std::to_string(t) + ".dbf");
            if (line.find(", copiée") != std::string::npos) {
                copied.insert(line.substr(0, line.find(" -> ")));
            } else {
                EXPECT_NE(line.find("échec : Table is being written by another copy"), std::string::npos) << line;
                ++lockFailures;
            }
        }
        EXPECT_EQ(slurp(dir.path() + "/status" + std::to_string(run)), report.find(", échec : ") == std::string::npos ? "0\n" : "1\n");
    }
    EXPECT_GE(lockFailures, 1);
    EXPECT_EQ(copied.size(), static_cast<size_t>(kTables));
    for (int t = 1; t <= kTables; ++t) {
        const Readback back = pxlib(out + "/t" + std::to_string(t) + ".db");
        EXPECT_EQ(back.error, "");
        EXPECT_EQ(back.records, kRecords);
        if (back.records == kRecords) {
            EXPECT_EQ(back.text[kRecords - 1][1], "client " + std::to_string(kRecords));
        }
    }
}

}  // namespace
}  // namespace dbconv
