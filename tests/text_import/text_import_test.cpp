// The text imports into real dBASE and Paradox tables, run as the window runs them (first line,
// the grid's defaults or given fields, the run), each table read back by an independent reader:
// python3-dbfread for dBASE, pxlib for Paradox. Values cut to their width, short, empty and
// final lines, a first line of spaces, Windows-1252 bytes; and every failure with its moment:
// nothing created before the fields are accepted, the records before a refused line kept.
extern "C" {
#include <paradox.h>
}

#include "import_support.h"

namespace textin {
namespace {

const char* kDbfreadScript = R"PY(
import sys, json, dbfread
t = dbfread.DBF(sys.argv[1], encoding='cp1252', char_decode_errors='strict')
print(json.dumps([f.name + ':' + str(f.length) for f in t.fields], ensure_ascii=False))
for r in t:
    print(json.dumps([('' if v is None else v) for v in r.values()], ensure_ascii=False))
)PY";

// Parses the dbfread script's output: one JSON list of strings per line.
std::vector<std::string> jsonStrings(const std::string& line) {
    std::vector<std::string> out;
    size_t k = line.find('[');
    if (k == std::string::npos) return out;
    ++k;
    while (k < line.size()) {
        while (k < line.size() && (line[k] == ' ' || line[k] == ',')) ++k;
        if (k >= line.size() || line[k] == ']') break;
        if (line[k] != '"') return {"<not a string list: " + line + ">"};
        std::string s;
        for (++k; k < line.size() && line[k] != '"'; ++k) {
            if (line[k] == '\\' && k + 1 < line.size()) {
                ++k;
                switch (line[k]) {
                    case 'n': s += '\n'; break;
                    case 'r': s += '\r'; break;
                    case 't': s += '\t'; break;
                    default: s += line[k]; break;
                }
            } else {
                s += line[k];
            }
        }
        ++k;
        out.push_back(s);
    }
    return out;
}

ReadBack readDbf(const TempDir& dir, const std::string& path) {
    writeBytes(dir.file("dump.py"), kDbfreadScript);
    int status = 0;
    const std::string out = commandOutput("/usr/bin/python3 " + dir.file("dump.py") + " '" + path + "' 2>&1", &status);
    ReadBack r;
    if (status != 0) {
        r.error = out;
        return r;
    }
    size_t start = 0;
    bool first = true;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos) end = out.size();
        const std::string line = out.substr(start, end - start);
        start = end + 1;
        if (line.empty()) continue;
        if (first) r.fields = jsonStrings(line);
        else r.rows.push_back(jsonStrings(line));
        first = false;
    }
    return r;
}

struct PxDoc {
    pxdoc_t* doc = PX_new();
    ~PxDoc() {
        PX_close(doc);
        PX_delete(doc);
    }
};

// Reads a Paradox table with pxlib, through its primary index when `keyed` (which also shows
// the .PX is one pxlib accepts), the records in the order the index gives.
ReadBack readDb(const std::string& path, bool keyed) {
    static const bool booted = (PX_boot(), true);
    (void)booted;
    ReadBack r;
    std::optional<PxDoc> index;
    PxDoc px;
    if (PX_open_file(px.doc, path.c_str()) != 0) {
        r.error = "pxlib cannot open " + path;
        return r;
    }
    PX_set_targetencoding(px.doc, "UTF-8");
    if (keyed) {
        const std::string pxPath = path.substr(0, path.size() - 3) + ".px";
        index.emplace();
        if (PX_open_file(index->doc, pxPath.c_str()) != 0 || PX_read_primary_index(index->doc) != 0 ||
            PX_add_primary_index(px.doc, index->doc) != 0) {
            r.error = "pxlib cannot use the primary index " + pxPath;
            return r;
        }
    }
    const int fields = PX_get_num_fields(px.doc);
    for (int i = 0; i < fields; ++i) {
        const pxfield_t& f = *PX_get_field(px.doc, i);
        r.fields.push_back(std::string(f.px_fname) + ":" + std::to_string(f.px_flen));
    }
    std::vector<char> buffer(size_t(px.doc->px_head->px_recordsize));
    for (int rec = 0; rec < PX_get_num_records(px.doc); ++rec) {
        if (!PX_get_record(px.doc, rec, buffer.data())) {
            r.error = "pxlib cannot read record " + std::to_string(rec + 1);
            return r;
        }
        std::vector<std::string> row;
        int offset = 0;
        for (int i = 0; i < fields; ++i) {
            const pxfield_t& f = *PX_get_field(px.doc, i);
            char* v = nullptr;
            if (PX_get_data_alpha(px.doc, buffer.data() + offset, f.px_flen, &v) > 0 && v) {
                row.emplace_back(v);
                px.doc->free(px.doc, v);
            } else {
                row.emplace_back();
            }
            offset += f.px_flen;
        }
        r.rows.push_back(row);
    }
    return r;
}

using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

class TextImportTest : public ::testing::Test {
protected:
    // Imports `bytes` into table "out" of `kind` (5 or 6) with the grid's defaults, or with
    // `fields` when given. Returns the count the window shows.
    int64_t import(ConversionKind kind, const std::string& bytes, const std::string& sep = ";",
                   std::optional<std::vector<TextFieldEntry>> fields = std::nullopt) {
        writeBytes(dir.file("in.txt"), bytes);
        TextImport run(kind, {dir.file("in.txt"), sep, dir.str(), "out"});
        widths = run.readFirstLine();
        const int64_t count = run.run(fields ? *fields : defaultFields(widths), objects.engine);
        cut = run.cutCounts();
        return count;
    }

    std::string tablePath(ConversionKind kind) const { return dir.file(kind == TxtToDbf ? "out.dbf" : "out.db"); }

    ReadBack readBack(ConversionKind kind) {
        return kind == TxtToDbf ? readDbf(dir, tablePath(kind)) : readDb(tablePath(kind), true);
    }

    // The message of the failure `action` raises.
    template <class F>
    std::string failure(F action) {
        try {
            action();
        } catch (const std::exception& e) {
            return e.what();
        }
        return "<no failure>";
    }

    TempDir dir;
    Objects objects;
    std::vector<int> widths;
    std::vector<int64_t> cut;
};

// Field names as each reader shows them: dBASE upper-cases them.
std::string name(ConversionKind kind, int k, int width) {
    return (kind == TxtToDbf ? "CHAMP" : "Champ") + std::to_string(k) + ":" + std::to_string(width);
}

const ConversionKind kLocalKinds[] = {TxtToDbf, TxtToDb};

TEST_F(TextImportTest, LinesBecomeRecords) {
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<int> widths;  // the first line's, the default widths
        Rows rows;
        std::vector<int64_t> cut;
    };
    const Case cases[] = {
        {"three lines of three values, first line included", "a;bb;ccc\r\nd;ee;fff\r\ng;hh;iii\r\n", {1, 2, 3},
         {{"a", "bb", "ccc"}, {"d", "ee", "fff"}, {"g", "hh", "iii"}}, {0, 0, 0}},
        {"a later value longer than its field is cut", "ab;c\r\ncdef;xyz\r\nq;r\r\n", {2, 1},
         {{"ab", "c"}, {"cd", "x"}, {"q", "r"}}, {1, 1}},
        {"a shorter line fills the first fields only", "a;b;c\r\nd\r\ne;f\r\n", {1, 1, 1},
         {{"a", "b", "c"}, {"d", "", ""}, {"e", "f", ""}}, {0, 0, 0}},
        {"an empty line in the middle is an empty record", "a;b\r\n\r\nc;d\r\n", {1, 1},
         {{"a", "b"}, {"", ""}, {"c", "d"}}, {0, 0}},
        {"a last line without a line end", "k1;x\nk2;y", {2, 1}, {{"k1", "x"}, {"k2", "y"}}, {0, 0}},
        {"separators doubled and at the ends", ";k1;;x;\r\n;;k2;y\r\n", {2, 1}, {{"k1", "x"}, {"k2", "y"}}, {0, 0}},
        {"Windows-1252 bytes, widths in characters", "\xE9t\xE9;\x80\r\n\xC0\xE7\xE0;\x9C\r\n", {3, 1},
         {{"\u00E9t\u00E9", "\u20AC"}, {"\u00C0\u00E7\u00E0", "\u0153"}}, {0, 0}},
        {"Ctrl-Z ends the file", "k1;a\r\nk2;b\r\n\x1a" "k3;c\r\n", {2, 1}, {{"k1", "a"}, {"k2", "b"}}, {0, 0}},
    };
    for (ConversionKind kind : kLocalKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind == TxtToDbf ? "dBASE: " : "Paradox: ") + c.what);
            ASSERT_EQ(import(kind, c.bytes), static_cast<int64_t>(c.rows.size()));
            EXPECT_EQ(widths, c.widths);
            EXPECT_EQ(cut, c.cut);
            const ReadBack back = readBack(kind);
            ASSERT_EQ(back.error, "");
            Strings names;
            for (size_t k = 0; k < c.widths.size(); ++k) names.push_back(name(kind, int(k + 1), c.widths[k]));
            EXPECT_EQ(back.fields, names);
            // Paradox gives its keyed records in key order: compared as sets there.
            Rows got = back.rows, want = c.rows;
            if (kind == TxtToDb) {
                std::sort(got.begin(), got.end());
                std::sort(want.begin(), want.end());
            }
            EXPECT_EQ(got, want);
        }
    }
}

TEST_F(TextImportTest, FirstLineOfSpacesGivesItsWidth) {
    // The blanks count in the width; dBASE keeps no trailing blanks, so its value reads back
    // empty, while Paradox keeps them.
    for (ConversionKind kind : kLocalKinds) {
        SCOPED_TRACE(kind == TxtToDbf ? "dBASE" : "Paradox");
        ASSERT_EQ(import(kind, "k; \r\nl;x\r\n"), 2);
        EXPECT_EQ(widths, (std::vector<int>{1, 1}));
        ASSERT_EQ(import(kind, "   ;x\r\nabc;y\r\n"), 2);
        EXPECT_EQ(widths, (std::vector<int>{3, 1}));
        const ReadBack back = readBack(kind);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.fields[0], name(kind, 1, 3));
        const Rows rows = back.rows;
        ASSERT_EQ(rows.size(), 2u);
        EXPECT_EQ(rows[kind == TxtToDbf ? 1 : 1], (Strings{"abc", "y"}));
        EXPECT_EQ(rows[0][0], kind == TxtToDbf ? "" : "   ");
    }
}

TEST_F(TextImportTest, NamesAndWidthsAsTheUserTypedThem) {
    const std::vector<TextFieldEntry> fields = {{"Code", "4"}, {"Libelle", " 12"}, {"Note", "+2"}};
    for (ConversionKind kind : kLocalKinds) {
        SCOPED_TRACE(kind == TxtToDbf ? "dBASE" : "Paradox");
        ASSERT_EQ(import(kind, "A1;un libell\xE9 long;xyz\r\nB2;court\r\n", ";", fields), 2);
        const ReadBack back = readBack(kind);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.fields, kind == TxtToDbf ? (Strings{"CODE:4", "LIBELLE:12", "NOTE:2"})
                                                : (Strings{"Code:4", "Libelle:12", "Note:2"}));
        EXPECT_EQ(back.rows, (Rows{{"A1", "un libell\u00E9 l", "xy"}, {"B2", "court", ""}}));
        EXPECT_EQ(cut, (std::vector<int64_t>{0, 1, 1}));
    }
}

TEST_F(TextImportTest, TableTypedWithItsExtensionAndInAnotherCase) {
    // out, out.dbf and OUT.DBF name one file; the existing OUT.DBF is the one replaced.
    writeBytes(dir.file("in.txt"), "a\r\n");
    for (const char* typed : {"out", "out.dbf", "OUT.DBF"}) {
        SCOPED_TRACE(typed);
        TextImport run(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), typed});
        run.run(defaultFields(run.readFirstLine()), objects.engine);
    }
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(dir.str())) files.push_back(e.path().filename().string());
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files, (Strings{"in.txt", "out.dbf"}));
}

TEST_F(TextImportTest, EmptyFileAndEmptyFirstLine) {
    for (ConversionKind kind : kLocalKinds) {
        SCOPED_TRACE(kind == TxtToDbf ? "dBASE" : "Paradox");
        // No line at all: no record (none is made up); the grid's one row defines the table.
        EXPECT_EQ(import(kind, ""), 0);
        EXPECT_TRUE(widths.empty());
        ReadBack back = readBack(kind);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.fields, (Strings{name(kind, 1, 1)}));
        EXPECT_TRUE(back.rows.empty());
        // An empty first line is a record with no value, and counts.
        if (kind == TxtToDbf) {
            EXPECT_EQ(import(kind, "\r\nab\r\n"), 2);
            back = readBack(kind);
            EXPECT_EQ(back.rows, (Rows{{""}, {"a"}}));
        }
    }
}

TEST_F(TextImportTest, RefusedBeforeAnythingIsCreated) {
    struct Case {
        const char* what;
        std::vector<TextFieldEntry> fields;
        const char* message;
    };
    const Case cases[] = {
        {"a width that is not a number", {{"A", "1"}, {"B", "abc"}}, "'abc' is not a valid integer value"},
        {"an empty width", {{"A", ""}, {"B", "1"}}, "'' is not a valid integer value"},
        {"a width with a decimal point", {{"A", "1.0"}, {"B", "1"}}, "'1.0' is not a valid integer value"},
        {"a width with a blank after it", {{"A", "1 "}, {"B", "1"}}, "'1 ' is not a valid integer value"},
        {"an empty name", {{"A", "1"}, {"", "1"}}, "Field name missing"},
        {"a name repeated in another case", {{"Nom", "1"}, {"NOM", "1"}}, "Duplicate field name"},
        {"a first line of more values than fields", {{"A", "1"}}, "Line 1 holds 2 values, more than the 1 fields"},
    };
    for (ConversionKind kind : kLocalKinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(kind == TxtToDbf ? "dBASE: " : "Paradox: ") + c.what);
            writeBytes(tablePath(kind), "the user's table");
            const std::string shown = failure([&] { import(kind, "a;b\r\n", ";", c.fields); });
            EXPECT_EQ(shown.rfind(c.message, 0), 0u) << shown;
            EXPECT_EQ(readBytes(tablePath(kind)), "the user's table");
            EXPECT_TRUE(objects.tables.empty() || !objects.tables.back()->Active());
        }
    }
}

TEST_F(TextImportTest, NameOrWidthTheStoreRefusesAtCreate) {
    struct Case {
        ConversionKind kind;
        std::vector<TextFieldEntry> fields;
        const char* says;
    };
    const Case cases[] = {
        {TxtToDbf, {{"Nom trop long", "5"}}, "dBASE name"},
        {TxtToDbf, {{"A", "0"}}, "1 to 254"},
        {TxtToDbf, {{"A", "255"}}, "1 to 254"},
        {TxtToDb, {{"A", "256"}}, "1 to 255"},
        {TxtToDb, {{"A", "-3"}}, "1 to 255"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        writeBytes(tablePath(c.kind), "the user's table");
        const std::string shown = failure([&] { import(c.kind, "a\r\n", ";", c.fields); });
        EXPECT_NE(shown.find(c.says), std::string::npos) << shown;
        EXPECT_EQ(readBytes(tablePath(c.kind)), "the user's table");
    }
}

TEST_F(TextImportTest, RefusedLineStopsTheRunAndKeepsTheRecordsBefore) {
    std::string line21;
    for (int k = 1; k <= 21; ++k) line21 += "v" + std::to_string(k) + ";";
    struct Case {
        const char* what;
        ConversionKind kind;
        std::string bytes;
        std::vector<std::string> says;
        Rows kept;
    };
    const Case cases[] = {
        {"more values than fields", TxtToDbf, "k1;a\r\nk2;b\r\nk3;c;d\r\nk4;e\r\n",
         {"Line 3 holds 3 values, more than the 2 fields", "Record: 3"}, {{"k1", "a"}, {"k2", "b"}}},
        {"more values than fields", TxtToDb, "k1;a\r\nk2;b;x\r\n", {"Line 2 holds 3 values"}, {{"k1", "a"}}},
        {"more than 20 values", TxtToDbf, "k1;a\r\nk2;b\r\n" + line21 + "\r\nk4;e\r\n",
         {"Line 3 holds 21 values; a line may hold at most 20"}, {{"k1", "a"}, {"k2", "b"}}},
        {"a repeated key", TxtToDb, "k1;a\r\nk2;b\r\nk1;c\r\nk4;d\r\n", {"Key violation", "Record: 3"},
         {{"k1", "a"}, {"k2", "b"}}},
        {"a repeated key differing in case is another key", TxtToDb, "k1;a\r\nK1;b\r\n", {"<no failure>"},
         {{"K1", "b"}, {"k1", "a"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.kind == TxtToDbf ? "dBASE: " : "Paradox: ") + c.what);
        const std::string shown = failure([&] { import(c.kind, c.bytes); });
        for (const std::string& part : c.says) EXPECT_NE(shown.find(part), std::string::npos) << shown;
        const ReadBack back = readBack(c.kind);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.rows, c.kept);
        EXPECT_FALSE(objects.tables.back()->Active());
    }
}

TEST_F(TextImportTest, RepeatedKeyFoundOnlyWhenTheKeyedTableIsFinished) {
    // Enough keys for the Paradox writer to send the first ones to disk, where a repeat of one
    // of them is found only as the table is finished. A later line refused in the meantime
    // must not hide it: the table stops at the repeat, and that is what the message says.
    std::string bytes;
    const int lines = 120000;
    for (int k = 1; k <= lines; ++k) {
        char key[16];
        std::snprintf(key, sizeof key, "k%07d", (k == 100000 ? 5 : k) * 7919 % 1000003);
        bytes += std::string(key) + (k == 110000 ? ";x;extra\r\n" : ";x\r\n");
    }
    const std::string shown = failure([&] { import(TxtToDb, bytes); });
    EXPECT_NE(shown.find("Key violation"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Record: 100000"), std::string::npos) << shown;
    const ReadBack back = readBack(TxtToDb);
    ASSERT_EQ(back.error, "");
    EXPECT_EQ(back.rows.size(), 99999u);
    EXPECT_FALSE(objects.tables.back()->Active());
}

TEST_F(TextImportTest, SecondRunIntoTheSameTableFailsAtOnce) {
    // While one run writes out.dbf or out.db, another into the same table, started from the
    // first one's progress, fails before it replaces anything; the first keeps its records.
    std::string first, second = "other;y\r\n";
    for (int k = 1000; k < 4000; ++k) first += "a" + std::to_string(k) + ";x\r\n";
    writeBytes(dir.file("first.txt"), first);
    writeBytes(dir.file("second.txt"), second);
    for (ConversionKind kind : kLocalKinds) {
        SCOPED_TRACE(kind == TxtToDbf ? "dBASE" : "Paradox");
        std::string secondShown;
        TextImport run(kind, {dir.file("first.txt"), ";", dir.str(), "out"});
        const auto progress = [&](int64_t, int64_t) {
            if (!secondShown.empty()) return;
            Objects others;
            TextImport other(kind, {dir.file("second.txt"), ";", dir.str(), "OUT"});
            secondShown = failure([&] { other.run(defaultFields(other.readFirstLine()), others.engine); });
        };
        EXPECT_EQ(run.run(defaultFields(run.readFirstLine()), objects.engine, progress), 3000);
        EXPECT_NE(secondShown.find("being written by another"), std::string::npos) << secondShown;
        const ReadBack back = readBack(kind);
        ASSERT_EQ(back.error, "");
        EXPECT_EQ(back.rows.size(), 3000u);
        // Released at the end: the next run goes.
        EXPECT_EQ(import(kind, second), 1);
    }
}

TEST_F(TextImportTest, FirstLineOfMoreThanTwentyValues) {
    std::string line;
    for (int k = 1; k <= 25; ++k) line += std::to_string(k) + ";";
    writeBytes(dir.file("in.txt"), line + "\r\n");
    TextImport run(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), "out"});
    const std::string shown = failure([&] { run.readFirstLine(); });
    EXPECT_NE(shown.find("Line 1 holds 25 values; a line may hold at most 20"), std::string::npos) << shown;
    EXPECT_FALSE(fs::exists(tablePath(TxtToDbf)));
}

TEST_F(TextImportTest, TextFileErrors) {
    TextImport missing(TxtToDbf, {dir.file("none.txt"), ";", dir.str(), "out"});
    EXPECT_EQ(failure([&] { missing.readFirstLine(); }).rfind("File not found", 0), 0u);

    writeBytes(dir.file("locked.txt"), "a\r\n");
    fs::permissions(dir.file("locked.txt"), fs::perms::none);
    if (::access(dir.file("locked.txt").c_str(), R_OK) != 0) {  // root reads it all the same
        TextImport locked(TxtToDbf, {dir.file("locked.txt"), ";", dir.str(), "out"});
        EXPECT_EQ(failure([&] { locked.readFirstLine(); }).rfind("File access denied", 0), 0u);
    }

    // "~/" is the home directory, in the file name and the destination alike.
    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    ::setenv("HOME", dir.str().c_str(), 1);
    writeBytes(dir.file("home.txt"), "h\r\n");
    TextImport fromHome(TxtToDbf, {"~/home.txt", ";", "~", "fromhome"});
    const int64_t lines = fromHome.run(defaultFields(fromHome.readFirstLine()), objects.engine);
    ::setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(lines, 1);
    EXPECT_TRUE(fs::exists(dir.file("fromhome.dbf")));
}

TEST_F(TextImportTest, OtherEncodingOfTheFile) {
    // UTF-8 text read as such; a character Windows-1252 lacks stops the dBASE table by name.
    writeBytes(dir.file("in.txt"), "\u00E9t\u00E9;\u20AC\r\nb;\u4E2D\u6587\r\n");
    TextImport run(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), "out"}, "UTF-8");
    EXPECT_EQ(run.readFirstLine(), (std::vector<int>{3, 1}));
    const std::string shown = failure([&] { run.run(defaultFields({3, 1}), objects.engine); });
    EXPECT_NE(shown.find("Record: 2"), std::string::npos) << shown;
    const ReadBack back = readDbf(dir, tablePath(TxtToDbf));
    EXPECT_EQ(back.rows, (Rows{{"\u00E9t\u00E9", "\u20AC"}}));
    // The refused record's value was cut, but it is not in the table: no cut is reported.
    EXPECT_EQ(run.cutCounts(), (std::vector<int64_t>{0, 0}));

    // The signature a UTF-8 file may start with is not text of its first value.
    writeBytes(dir.file("in.txt"), "\xEF\xBB\xBF" "abc;d\r\n");
    TextImport signed8(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), "out"}, "UTF-8");
    EXPECT_EQ(signed8.readFirstLine(), (std::vector<int>{3, 1}));
    signed8.run(defaultFields({3, 1}), objects.engine);
    EXPECT_EQ(readDbf(dir, tablePath(TxtToDbf)).rows, (Rows{{"abc", "d"}}));

    // An encoding whose text may be all ASCII bytes: the line is read as text, not as its
    // bytes, and Japanese has no place in a Windows-1252 table.
    writeBytes(dir.file("in.txt"), "ab;x\r\n\x1b$BF|K\\\x1b(B;x\r\n");
    TextImport jis(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), "out"}, "ISO-2022-JP");
    jis.readFirstLine();
    const std::string notStored = failure([&] { jis.run(defaultFields({8, 1}), objects.engine); });
    EXPECT_NE(notStored.find("Record: 2"), std::string::npos) << notStored;
    EXPECT_EQ(readDbf(dir, tablePath(TxtToDbf)).rows, (Rows{{"ab", "x"}}));

    // Bytes that are no UTF-8 are refused, naming the line.
    writeBytes(dir.file("in.txt"), "ok\r\n\xE9t\xE9\r\n");
    TextImport bad(TxtToDbf, {dir.file("in.txt"), ";", dir.str(), "out"}, "UTF-8");
    bad.readFirstLine();
    const std::string refused = failure([&] { bad.run(defaultFields({2}), objects.engine); });
    EXPECT_NE(refused.find("not valid UTF-8"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Line: 2"), std::string::npos) << refused;
}

}  // namespace
}  // namespace textin
