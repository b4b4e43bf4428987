// Tables the store writes, read back by readers that share no code with it: Debian's
// python3-dbfread and GDAL's ogrinfo (installed by the test command).
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>

#include "data/dbf_store.h"
#include "dbf_test_util.h"
#include "tests/tools/cli_runner.h"

namespace dbconv {
namespace {

using namespace dbconv::testing;

// The command's output, and its exit status after it when that is not 0.
std::string run(const std::string& command) {
    int status = 0;
    std::string out = commandOutput(command, &status);
    if (status != 0) out += "\n[exit status " + std::to_string(status) + "]";
    return out;
}

// One line per record, values separated by " | ", in a form that shows type and content:
// strings quoted with \r \n escaped, numbers as Python prints them, dates ISO, bytes hex.
const char* kDbfreadScript = R"PY(
import sys, dbfread
t = dbfread.DBF(sys.argv[1], char_decode_errors='strict')
def show(v):
    if v is None: return 'None'
    if isinstance(v, bool): return str(v)
    if isinstance(v, str): return '"' + v.replace('\r', '\\r').replace('\n', '\\n') + '"'
    if isinstance(v, (bytes, bytearray)): return 'hex:' + bytes(v).hex()
    if hasattr(v, 'isoformat'): return v.isoformat()
    return repr(v)
print(t.encoding)
for r in t:
    print(' | '.join(show(v) for v in r.values()))
)PY";

FieldDef field(std::string name, TFieldType type, int size = 0, int decimals = 0) {
    FieldDef f;
    f.name = std::move(name);
    f.type = type;
    f.size = size;
    f.decimals = decimals;
    return f;
}

// dbfread reads a dBASE IV memo for the stored length counted after the 8-byte block header,
// that is 8 bytes too far (see dbase_8b in the corpus), and then cuts text at the 0x1F filler
// that dBASE (and this store) puts there; it cuts binary memos there too, so a binary value
// holding 0x1F would look shorter to it.
struct ReaderCase {
    std::string name;
    int codePage;
    std::string encoding;  // as dbfread names what the language-driver byte says
    std::vector<FieldDef> fields;
    std::vector<Record> records;
    std::vector<std::string> dbfread;  // expected lines
};

std::vector<ReaderCase> readerCases() {
    const std::vector<FieldDef> people = {field("NOM", ftString, 20), field("MONTANT", ftBCD, 10, 2),
                                          field("QTE", ftInteger),    field("NE", ftDate),
                                          field("ACTIF", ftBoolean),  field("NOTE", ftMemo)};
    const Record zoe = {textValue("Zoé Müller-Çà"), decimalValue("-1234.50"), intValue(-42), dateValue(1961, 4, 12),
                        boolValue(true), textValue("première ligne\r\ndeuxième ligne")};
    const Record blanks = {textValue(""), nullValue(), nullValue(), nullValue(), nullValue(), nullValue()};
    const Record max = {textValue("ÀÉÎÕÜ àéîõü ñ ß"), decimalValue("99999999.99"), intValue(2147483647),
                        dateValue(2024, 2, 29), boolValue(false), textValue(std::string(700, 'z'))};
    return {
        {"Cp1252",
         1252,
         "cp1252",
         people,
         {zoe, blanks, max},
         {R"("Zoé Müller-Çà" | -1234.5 | -42 | 1961-04-12 | True | "première ligne\r\ndeuxième ligne")",
          R"("" | None | None | None | None | None)",
          std::string(R"("ÀÉÎÕÜ àéîõü ñ ß" | 99999999.99 | 2147483647 | 2024-02-29 | False | ")") +
              std::string(700, 'z') + "\""}},
        {"Cp850",
         850,
         "cp850",
         people,
         {{textValue("Éléonore Ñúñez"), decimalValue("0.05"), intValue(0), dateValue(1900, 1, 1), boolValue(false),
           textValue("déjà vu ½")}},
         {R"("Éléonore Ñúñez" | 0.05 | 0 | 1900-01-01 | False | "déjà vu ½")"}},
        {"TimesAndBinary",
         1252,
         "cp1252",
         {field("DT", ftDateTime), field("T", ftTime), field("BIG", ftLargeint), field("X", ftFloat), field("BIN", ftBlob),
          field("NOTE", ftMemo)},
         {{dateTimeValue(2001, 9, 9, 1, 46, 40, 5), timeValue(7, 8, 9, 0), intValue(INT64_MIN), floatValue(-0.1),
           bytesValue(std::string("\x00\x1a\xff", 3)), textValue("texte \x1a é")}},
         {"\"2001-09-09 01:46:40.000005\" | \"07:08:09.000000\" | -9223372036854775808 | -0.1 | hex:001aff | \"texte \x1a é\""}},
        // Text memos holding 0x1A, and one that fills its block exactly (504 bytes and the 8 of
        // the block header), which a reader that overshoots its length must still see whole.
        {"MemosOfEveryLength",
         1252,
         "cp1252",
         {field("NOTE", ftMemo)},
         {{textValue("a\x1a\x1a b")}, {textValue(std::string(504, 'y'))}, {textValue(std::string(505, 'w'))}, {textValue("fin")}},
         {"\"a\x1a\x1a b\"", "\"" + std::string(504, 'y') + "\"", "\"" + std::string(505, 'w') + "\"", "\"fin\""}},
        {"Cp866",
         866,
         "cp866",
         {field("S", ftString, 20)},
         {{textValue("Привет мир")}},
         {"\"Привет мир\""}},
    };
}

TEST(DbfIndependentReader, DbfreadReadsWhatTheStoreWrote) {
    TempDir dir;
    writeFile(dir.file("dump.py"), kDbfreadScript);
    for (const ReaderCase& tc : readerCases()) {
        SCOPED_TRACE(tc.name);
        const TableRef ref{dir.path(), "ind.dbf"};
        createDbfTable(ref, {tc.fields, {}}, tc.codePage);
        auto writer = dbfStore().openAppend(ref);
        for (const Record& r : tc.records) writer->append(r);
        writer->finish();
        const std::string out = run("/usr/bin/python3 " + dir.file("dump.py") + " " + ref.localPath() + " 2>&1");
        std::istringstream lines(out);
        std::string line;
        std::getline(lines, line);
        EXPECT_EQ(line, tc.encoding) << out;
        for (const std::string& expected : tc.dbfread) {
            ASSERT_TRUE(std::getline(lines, line)) << out;
            EXPECT_EQ(line, expected);
        }
        EXPECT_FALSE(std::getline(lines, line)) << "extra output: " << line;
    }
}

TEST(DbfIndependentReader, OgrinfoReadsWhatTheStoreWrote) {
    TempDir dir;
    const TableRef ref{dir.path(), "gdal.dbf"};
    createDbfTable(ref,
                   {{field("NOM", ftString, 12), field("MONTANT", ftBCD, 10, 2), field("QTE", ftInteger), field("NE", ftDate),
                     field("ACTIF", ftBoolean)},
                    {}},
                   850);
    auto writer = dbfStore().openAppend(ref);
    writer->append({textValue("Grâce"), decimalValue("-0.75"), intValue(-7), dateValue(1999, 12, 31), boolValue(true)});
    writer->append({textValue("x"), nullValue(), nullValue(), nullValue(), nullValue()});
    writer->finish();
    const std::string out = run("ogrinfo -ro -al -q " + ref.localPath() + " 2>&1");
    for (const char* expected : {"NOM (String) = Grâce", "MONTANT (Real) = -0.75", "QTE (Integer64) = -7",
                                 "NE (Date) = 1999/12/31", "ACTIF (String) = T", "MONTANT (Real) = (null)",
                                 "QTE (Integer64) = (null)", "ACTIF (String) = (null)"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
    // GDAL leaves a blank date out of the feature: one date in all.
    EXPECT_EQ(out.find("NE (Date)"), out.rfind("NE (Date)")) << out;

    // A code page without a language-driver byte is named by a .cpg file, which GDAL reads.
    const TableRef utf8{dir.path(), "utf8.dbf"};
    createDbfTable(utf8, {{field("NOM", ftString, 20)}, {}}, 65001);
    auto w = dbfStore().openAppend(utf8);
    w->append({textValue("Привет 设计")});
    w->finish();
    const std::string utf8Out = run("ogrinfo -ro -al -q " + utf8.localPath() + " 2>&1");
    EXPECT_NE(utf8Out.find("NOM (String) = Привет 设计"), std::string::npos) << utf8Out;
}

}  // namespace
}  // namespace dbconv
