// dbconv-cli's text side as a script runs it: the defaults of the field-definition dialog or
// the fields given with --field, -y for an existing table, another encoding, and the cut
// values reported on standard error; the tables read back by our own reader.
#include "import_support.h"
#include "tests/tools/cli_runner.h"
#include "tests/tools/table_texts.h"

namespace textin {
namespace {

using dbconv::testing::Outcome;
using dbconv::testing::readTableTexts;

Outcome cli(const std::vector<std::string>& args, const TempDir& dir) {
    return dbconv::testing::runCli(args, dir.str());
}

using Rows = std::vector<std::vector<std::string>>;
using Strings = std::vector<std::string>;

TEST(CliImport, DefaultsGivenFieldsAndTheCutReport) {
    TempDir dir;
    writeBytes(dir.file("in.txt"), "ab;c\r\nabcd;xyz\r\nzz;yy\r\n");
    Outcome o = cli({"-s", ";", dir.file("in.txt"), dir.file("out.dbf")}, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "3 Enregistrements transférés\n");
    EXPECT_EQ(o.err, "dbconv-cli: 3 valeurs coupées à la largeur de leur champ : Champ1 (1), Champ2 (2)\n");
    Strings fields;
    EXPECT_EQ(readTableTexts(dir.str(), "out.dbf", &fields), (Rows{{"ab", "c"}, {"ab", "x"}, {"zz", "y"}}));
    EXPECT_EQ(fields, (Strings{"CHAMP1:2", "CHAMP2:1"}));

    // An existing table only with -y; named fields with their widths.
    o = cli({"-s", ";", "--field", "Code:4", "--field", "Nom:5", dir.file("in.txt"), dir.file("out.dbf")}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("-y pour la remplacer"), std::string::npos) << o.err;
    o = cli({"-y", "-s", ";", "--field", "Code:4", "--field", "Nom:5", dir.file("in.txt"), dir.file("out.dbf")}, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "dbconv-cli: aucune valeur coupée à la largeur de son champ\n");
    fields.clear();
    EXPECT_EQ(readTableTexts(dir.str(), "out.dbf", &fields), (Rows{{"ab", "c"}, {"abcd", "xyz"}, {"zz", "yy"}}));
    EXPECT_EQ(fields, (Strings{"CODE:4", "NOM:5"}));
}

TEST(CliImport, ParadoxKeyedAndAnotherEncoding) {
    TempDir dir;
    writeBytes(dir.file("in.txt"), "\u00E9t\u00E9|\u20AC\nhiver|x\n");
    Outcome o = cli({"--encoding", "UTF-8", "-s", "|", dir.file("in.txt"), dir.file("out.db")}, dir);
    EXPECT_EQ(o.status, 0) << o.err;
    // Widths count characters: "été" is 3 wide, so "hiver" is cut.
    EXPECT_EQ(readTableTexts(dir.str(), "out.db"), (Rows{{"hiv", "x"}, {"\u00E9t\u00E9", "\u20AC"}}));
    EXPECT_EQ(o.err, "dbconv-cli: 1 valeur coupée à la largeur de leur champ : Champ1 (1)\n");

    // A repeated key stops at its line; the records before it stay and the cut report comes.
    writeBytes(dir.file("dup.txt"), "a;1\nb;2\na;3\n");
    o = cli({"-s", ";", dir.file("dup.txt"), dir.file("dup.db")}, dir);
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.err.find("Key violation"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("aucune valeur coupée"), std::string::npos) << o.err;
    EXPECT_EQ(readTableTexts(dir.str(), "dup.db"), (Rows{{"a", "1"}, {"b", "2"}}));
}

TEST(CliImport, CommandLineErrors) {
    TempDir dir;
    writeBytes(dir.file("in.txt"), "a\r\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{dir.file("in.txt"), dir.file("out.dbf")}, 2, "-s SEP"},
        {{"-s", ";;", dir.file("in.txt"), dir.file("out.dbf")}, 2, "un seul caractère"},
        {{"-s", ";", "--field", "Nom", dir.file("in.txt"), dir.file("out.dbf")}, 2, "NOM:LARGEUR"},
        {{"-s", ";", "--field", "Nom:x", dir.file("in.txt"), dir.file("out.dbf")}, 1, "'x' is not a valid integer value"},
        {{"--field", "A:1", dir.file("a.dbf"), dir.file("b.db")}, 2, "--field"},
        {{"-s", ";", dir.file("none.txt"), dir.file("out.dbf")}, 1, "n'existe pas"},
        {{"-s", ";", dir.file("in.txt"), "/nonexistent/out.dbf"}, 1, "n'existe pas"},
        {{"-s", ";", dir.file("in.txt"), dir.file("out.txt")}, 2, "non prise en charge"},
        {{"-s", ";", "--encoding", "UTF-16LE", dir.file("in.txt"), dir.file("out.dbf")}, 1, "UTF-16LE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        const Outcome o = cli(c.args, dir);
        EXPECT_EQ(o.status, c.status) << o.err;
        EXPECT_NE(o.err.find(c.says), std::string::npos) << o.err;
        EXPECT_FALSE(fs::exists(dir.file("out.dbf")));
    }
}

}  // namespace
}  // namespace textin
