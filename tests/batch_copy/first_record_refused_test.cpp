// A destination that refuses the first record it is given, whichever conversion gives it: the
// old table or text file is left exactly as it was. Refused at the second record, the new one
// has replaced it, holding the first, and every one of its files has the mode of the old table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sys/stat.h>

#include "convert/text_export.h"
#include "convert/text_import.h"
#include "copy_fixture.h"
#include "data/engine_options.h"
#include "data/table_store.h"
#include "data/error.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every file of `dir` with its bytes and its mode.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const std::string& dir) {
    std::map<std::string, std::pair<std::string, unsigned>> out;
    for (const auto& e : fs::directory_iterator(dir)) {
        struct stat st {};
        ::lstat(e.path().c_str(), &st);
        out[e.path().filename().string()] = {e.is_regular_file() ? slurp(e.path()) : "", st.st_mode & 07777};
    }
    return out;
}

struct Refusal {
    const char* name;
    ConversionKind kind;
    const char* destEncoding;  // of the new table
    const char* oldName;       // the destination that is there before, "kept" + its extension
    int newFiles;              // of the new table: its own and its companions
    // Writes the source "src" in `dir`, of two records (or lines), record `bad` refused by the
    // destination.
    void (*makeSource)(const std::string& dir, int bad);
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.name; }

const std::vector<FieldDef> kSourceFields = {{"ID", ftInteger}, {"NAME", ftString, 20}, {"NOTE", ftMemo}};

// A euro sign in record `bad`: DOS code page 437 and KOI8-R have none.
void localWithEuro(const std::string& path, int bad) {
    std::vector<Record> records;
    for (int k = 1; k <= 2; ++k) {
        Record r(3);
        r[0].setInt(k);
        r[1].setText(k == bad ? "€ " + std::to_string(k) : "nom " + std::to_string(k));
        r[2].setText(std::string(600, 'm'));  // in the memo or blob file
        records.push_back(r);
    }
    writeTable({"", path}, kSourceFields, records);
}

void writeLines(const std::string& path, const std::string& bad, int at) {
    std::ofstream out(path, std::ios::binary);
    for (int k = 1; k <= 2; ++k) out << k << ";" << (k == at ? bad : "ligne") << "\r\n";
}

std::vector<Refusal> refusals() {
    return {
        {"DbfToParadox437", DbfToDb, "437", "kept.db", 2, [](const std::string& d, int bad) { localWithEuro(d + "/src.dbf", bad); }},
        {"ParadoxToDbfKoi8", DbToDbf, "KOI8-R", "kept.dbf", 3, [](const std::string& d, int bad) { localWithEuro(d + "/src.db", bad); }},
        {"TextWithNulToParadox", TxtToDb, "", "kept.db", 2,
         [](const std::string& d, int bad) { writeLines(d + "/src.txt", std::string("a\0b", 3), bad); }},
        {"TextWithEuroToDbf437", TxtToDbf, "437", "kept.dbf", 1,
         [](const std::string& d, int bad) { writeLines(d + "/src.txt", "\x80", bad); }},
        // A Cyrillic table into a Windows-1252 text file.
        {"CyrillicDbfToText", DbfToTxt, "", "kept.txt", 1,
         [](const std::string& d, int bad) {
             std::vector<Record> records;
             for (int k = 1; k <= 2; ++k) {
                 Record r(3);
                 r[0].setInt(k);
                 r[1].setText(k == bad ? "Номер" : "nom");
                 r[2].setText("note");
                 records.push_back(r);
             }
             const TableRef ref{d, "src.dbf"};
             storeFor(ref).create(ref, TableSchema{kSourceFields, {}}, EngineOptions{.destEncoding = "866"});
             std::unique_ptr<RecordWriter> w = storeFor(ref).openAppend(ref);
             for (const Record& r : records) w->append(r);
             w->finish();
         }},
    };
}

class FirstRecordRefused : public ::testing::TestWithParam<Refusal> {
protected:
    // Runs the conversion from "src" in `dir` into "kept"; returns the record its error names.
    int64_t run(const std::string& dir) {
        const Refusal& c = GetParam();
        WindowObjects objects;
        const EngineOptions options{.destEncoding = c.destEncoding};
        try {
            if (c.kind == TxtToDb || c.kind == TxtToDbf) {
                TextImport import(c.kind, {dir + "/src.txt", ";", dir, "kept", options}, "WINDOWS-1252");
                std::vector<TextFieldEntry> fields;
                for (int w : import.readFirstLine())
                    fields.push_back({"Champ" + std::to_string(fields.size() + 1), std::to_string(std::max(w, 5))});
                import.run(fields, objects.engine);
            } else if (c.kind == DbfToTxt) {
                TTable reader;
                TextExportObjects exportObjects{objects.query1, reader, objects.tables};
                runTextExport(c.kind, {dir, "src", dir + "/kept.txt", ";"}, exportObjects);
            } else {
                runTableCopy(c.kind, {dir, "src", dir, "kept", options}, objects);
            }
        } catch (const DbError& e) {
            return e.context().record;
        }
        ADD_FAILURE() << "the refused record was stored";
        return 0;
    }

    void makeOld(const std::string& dir) {
        const std::string old = dir + "/" + GetParam().oldName;
        if (GetParam().kind == DbfToTxt) {
            std::ofstream(old, std::ios::binary) << "ancien;fichier\r\n";
        } else {
            std::vector<Record> records(3, Record(1));
            for (int k = 0; k < 3; ++k) records[k][0].setText("ancien " + std::to_string(k));
            writeTable({dir, GetParam().oldName}, {{"OLD", ftString, 20}}, records);
        }
        // A private table: its files readable by its owner alone.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().stem() == "kept") fs::permissions(e.path(), fs::perms::owner_read | fs::perms::owner_write);
    }
};

TEST_P(FirstRecordRefused, LeavesTheOldDestinationAsItWas) {
    TempDir dir;
    GetParam().makeSource(dir.path(), 1);
    makeOld(dir.path());
    const auto before = snapshot(dir.path());
    EXPECT_EQ(run(dir.path()), 1);
    EXPECT_EQ(snapshot(dir.path()), before) << "a file of the directory was created, removed or changed";
}

TEST_P(FirstRecordRefused, AtTheSecondRecordTheNewOneHoldsTheFirstWithTheOldMode) {
    TempDir dir;
    GetParam().makeSource(dir.path(), 2);
    makeOld(dir.path());
    EXPECT_EQ(run(dir.path()), 2);
    const std::string kept = dir.path() + "/" + GetParam().oldName;
    if (GetParam().kind == DbfToTxt) {
        EXPECT_EQ(slurp(kept), "1;nom;note\r\n");
    } else {
        const Contents got = readTable({dir.path(), GetParam().oldName});
        ASSERT_EQ(got.records.size(), 1u);
        EXPECT_NE(got.fields[0].name, "OLD");
    }
    // The new table's companions (a memo or blob file, a primary index, a code page file) too.
    int files = 0;
    for (const auto& [name, content] : snapshot(dir.path())) {
        if (fs::path(name).stem() != "kept") continue;
        ++files;
        EXPECT_EQ(content.second, 0600u) << name;
    }
    EXPECT_EQ(files, GetParam().newFiles);
}

INSTANTIATE_TEST_SUITE_P(Conversions, FirstRecordRefused, ::testing::ValuesIn(refusals()),
                         [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace dbconv
