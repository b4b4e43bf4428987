// Form1 driven as the user drives it: the layout, the set-up per import, Ok with every case of
// the checks typed into the real edits (in their order, with their messages), ".txt" appended,
// the replacement question before the separator check, the keys as bound, the close box, and
// the texts kept from one showing to the next.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "dialogs/form1_checks.h"
#include "dialogs/form3_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/unit1.h"
#include "gui_fixtures.h"

using namespace dbconv;

namespace {

// Google Test builds a new fixture for each test, so every test starts with a newly built form and
// its own directory. Within one test the form, the recorded boxes and the files carry over from
// one showing to the next, which is why the loops below clear the boxes and hide the form
// themselves.
class Form1Test : public ::testing::Test {
protected:
    // All these files hold the same short text, even clients.db and clients.dbf. The tests stop at
    // the dialog's verdict and convert nothing, so only names, case and existence matter here.
    void SetUp() override {
        // A directory whose name ends in .txt passes the extension check, so only a test for a
        // real file can refuse it.
        std::filesystem::create_directories(dir.path() / "folder.txt");
        // UPPER.TXT and mixed.TxT exist in that spelling only, so typing upper.txt needs a search
        // that ignores case. There is a "plain" but no plain.txt: typing "plain" must fail once
        // the extension is added.
        for (const char* f : {"data.txt", "UPPER.TXT", "mixed.TxT", "plain", "clients.db", "clients.dbf", "x.csv"})
            guitest::writeFile(dir.file(f), "a;b\r\n");
    }
    // A failed ASSERT leaves a test body early, perhaps with the form still showing; it is hidden
    // here before the members are destroyed.
    void TearDown() override { form.hide(); }

    // The kind must be set before show(), because the form chooses its caption and base while
    // being shown. The flag is cleared first so that a 1 read afterwards can only come from the
    // showing itself.
    void showFor(ConversionKind kind) {
        conversion_kind = kind;
        form1_cancelled = 0;
        form.show();
    }

    // "{dir}" stands for the test's directory, in the file name and the base alike.
    std::string expand(const std::string& s) const {
        // Replaces the first "{dir}" only; 5 is the length of that mark. With the directory
        // /tmp/x, "{dir}/data" becomes "/tmp/x/data", and a text without the mark comes back
        // unchanged.
        std::string out = s;
        const size_t at = out.find("{dir}");
        if (at != std::string::npos) out.replace(at, 5, dir.str());
        return out;
    }

    // Types the four entries; a read-only base must already hold what the case says.
    void enter(const std::string& file, const std::string& sep, const std::string& base, const std::string& table) {
        struct Field {
            QLineEdit* edit;
            std::string text;
        };
        // Only the file and the base are expanded; the separator and the table are typed exactly
        // as the case gives them.
        const Field fields[] = {{form.Edit_nomfich, expand(file)},
                                {form.Edit_separ, sep},
                                {form.Edit_basedest, expand(base)},
                                {form.Edit_tabledest, table}};
        for (const Field& f : fields) {
            // Typing cannot change a read-only edit, so the MySQL base is compared instead of
            // entered. EXPECT lets the remaining fields be filled even when this one differs.
            if (f.edit->isReadOnly()) {
                EXPECT_EQ(f.edit->text().toStdString(), f.text) << f.edit->objectName().toStdString();
                continue;
            }
            // The form keeps its texts between showings and keyClicks adds to what is there, so
            // without this a second case would type after the text of the first.
            f.edit->clear();
            QTest::keyClicks(f.edit, QString::fromStdString(f.text));
        }
    }

    // Members are built in this order and destroyed in reverse, so the recorder is in place before
    // the form exists and until after it is gone.
    RecordedMessageBoxes boxes;
    TForm1 form;
    guitest::TempDir dir;
};

TEST_F(Form1Test, LayoutOfTheDialog) {
    EXPECT_EQ(form.size(), QSize(556, 201));
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    EXPECT_EQ(form.minimumSize(), form.maximumSize());
    EXPECT_EQ(form.pos(), QPoint(245, 215));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(form.windowFlags() & Qt::WindowCloseButtonHint);

    guitest::expectLayout({
        {form.Label1, {48, 16}, {}, "Nom du fichier source"},
        {form.Edit_nomfich, {48, 40}, {121, 21}, ""},
        {form.label2, {48, 88}, {}, "Séparateur"},
        {form.Edit_separ, {48, 104}, {49, 21}, ""},
        {form.Label5, {176, 56}, {73, 46}, "==>"},
        {form.Label3, {256, 16}, {}, "Nom de la base destination"},
        {form.Edit_basedest, {256, 40}, {121, 21}, ""},
        {form.Label4, {256, 88}, {}, "Nom de la table destination"},
        {form.Edit_tabledest, {256, 104}, {121, 21}, ""},
        {form.Button1, {360, 160}, {75, 25}, "Ok"},
        {form.Button2, {456, 160}, {75, 25}, "Annuler"},
    });
    EXPECT_TRUE(form.Label5->font().bold());
    EXPECT_EQ(form.Label5->font().pixelSize(), 40);

    // The focus goes down the left column (file, separator), then down the right one (base,
    // table), and ends with the two buttons.
    guitest::expectTabCycle({form.Edit_nomfich, form.Edit_separ, form.Edit_basedest,
                             form.Edit_tabledest, form.Button1, form.Button2});
}

TEST_F(Form1Test, SetUpAtEachShowing) {
    struct SetUp {
        ConversionKind kind;
        const char* caption;
        const char* base;
        bool readOnly;
    };
    // The order matters: MySQL comes first and makes the base read-only, so the DBF case also
    // shows that the next set-up makes it writable again.
    const SetUp cases[] = {
        {TxtToMysql, "Conversion TXT ---> Mysql", "odbc_mysql", true},
        {TxtToDbf, "Conversion TXT ---> DBF", "", false},
        {TxtToDb, "Conversion TXT ---> DB", "", false},
    };
    for (const SetUp& c : cases) {
        SCOPED_TRACE(c.caption);
        form.Edit_nomfich->setText("f.txt");
        form.Edit_separ->setText(";");
        // A text that no set-up produces, so that an emptied or replaced base can be told from one
        // left alone. setText works on a read-only edit too.
        form.Edit_basedest->setText("left");
        form.Edit_tabledest->setText("t");
        showFor(c.kind);
        // showFor has just stored 0, so the form itself sets 1 on showing: the dialog counts as
        // cancelled until Ok accepts the entries.
        EXPECT_EQ(form1_cancelled, 1);
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(form.Edit_basedest->text(), c.base);
        EXPECT_EQ(form.Edit_basedest->isReadOnly(), c.readOnly);
        EXPECT_EQ(form.Edit_nomfich->text(), "f.txt");
        EXPECT_EQ(form.Edit_separ->text(), ";");
        EXPECT_EQ(form.Edit_tabledest->text(), "t");
        form.hide();
    }
}

TEST_F(Form1Test, OkRunsEachCheckInItsOrder) {
    using V = Form1Verdict;
    struct Case {
        const char* what;
        ConversionKind kind;
        const char* file;
        const char* sep;
        const char* base;
        const char* table;
        V::Outcome outcome;
        const char* message;
        // It is expanded like the typed name. It differs from that name only where .txt was
        // appended.
        const char* fileAfter;  // what Edit_nomfich shows afterwards
    };
    // Cases with several faults fix the order of the checks. "empty separator" also has a missing
    // file and a missing base, yet gets the message about empty fields, and "nothere" stays
    // without .txt because that check comes before the appending. The table "new" is accepted
    // again and again without a question, so Ok must not create it.
    const Case cases[] = {
        // Empty fields, in the order base, table, file, separator: one message for all.
        {"all empty", TxtToDbf, "", "", "", "", V::Refuse, kMsgAllFields, ""},
        {"empty base", TxtToDbf, "{dir}/data.txt", ";", "", "t", V::Refuse, kMsgAllFields, "{dir}/data.txt"},
        {"empty table", TxtToDb, "{dir}/data.txt", ";", "{dir}", "", V::Refuse, kMsgAllFields, "{dir}/data.txt"},
        {"empty file", TxtToDbf, "", ";", "{dir}", "t", V::Refuse, kMsgAllFields, ""},
        {"empty separator", TxtToDbf, "nothere", "", "/nonexistent", "t", V::Refuse, kMsgAllFields, "nothere"},
        // The file name.
        {"no extension: .txt appended", TxtToDbf, "{dir}/data", ";", "{dir}", "new", V::Accept, "", "{dir}/data.txt"},
        {".txt appended even when a later check fails", TxtToDbf, "{dir}/data", ";;", "{dir}", "new", V::Refuse,
         kForm1MsgSeparator, "{dir}/data.txt"},
        {"UPPER.TXT", TxtToDbf, "{dir}/UPPER.TXT", ";", "{dir}", "new", V::Accept, "", "{dir}/UPPER.TXT"},
        {".TxT in any case", TxtToDb, "{dir}/mixed.TxT", ";", "{dir}", "new", V::Accept, "", "{dir}/mixed.TxT"},
        {"upper-case name typed in lower case finds its file", TxtToDbf, "{dir}/upper.txt", ";", "{dir}", "new",
         V::Accept, "", "{dir}/upper.txt"},
        {"another extension", TxtToDbf, "{dir}/x.csv", ";", "{dir}", "new", V::Refuse, kForm1MsgBadInputFile,
         "{dir}/x.csv"},
        {"a bare dot", TxtToDbf, "{dir}/data.", ";", "{dir}", "new", V::Refuse, kForm1MsgBadInputFile, "{dir}/data."},
        {"a missing file", TxtToDbf, "{dir}/nothere.txt", ";", "{dir}", "new", V::Refuse, kForm1MsgNoInputFile,
         "{dir}/nothere.txt"},
        {"a directory is no file", TxtToDbf, "{dir}/folder.txt", ";", "{dir}", "new", V::Refuse, kForm1MsgNoInputFile,
         "{dir}/folder.txt"},
        {"plain without .txt is another file", TxtToDbf, "{dir}/plain", ";", "{dir}", "new", V::Refuse,
         kForm1MsgNoInputFile, "{dir}/plain.txt"},
        // The destination.
        {"missing directory", TxtToDbf, "{dir}/data.txt", ";", "/nonexistent", "new", V::Refuse, kMsgNoDestBase,
         "{dir}/data.txt"},
        {"base is a file", TxtToDb, "{dir}/data.txt", ";", "{dir}/data.txt", "new", V::Refuse, kMsgNoDestBase,
         "{dir}/data.txt"},
        {"MySQL: no directory check, any extension refused", TxtToMysql, "{dir}/data.txt", ";", "odbc_mysql", "t.x",
         V::Refuse, kMsgDestNoExt, "{dir}/data.txt"},
        {"MySQL: a bare dot", TxtToMysql, "{dir}/data.txt", ";", "odbc_mysql", "t.", V::Refuse, kMsgDestNoExt,
         "{dir}/data.txt"},
        {"MySQL: accepted", TxtToMysql, "{dir}/data", ";", "odbc_mysql", "clients", V::Accept, "", "{dir}/data.txt"},
        {"DBF: a .db table", TxtToDbf, "{dir}/data.txt", ";", "{dir}", "new.db", V::Refuse, kMsgWantDbf,
         "{dir}/data.txt"},
        {"DB: a .dbf table", TxtToDb, "{dir}/data.txt", ";", "{dir}", "new.dbf", V::Refuse, kMsgWantDb,
         "{dir}/data.txt"},
        {"DBF: .DBF accepted", TxtToDbf, "{dir}/data.txt", ";", "{dir}", "new.DBF", V::Accept, "", "{dir}/data.txt"},
        {"DB: an existing table is asked about", TxtToDb, "{dir}/data.txt", ";", "{dir}", "clients", V::Ask,
         kMsgReplace, "{dir}/data.txt"},
        {"DBF: an existing table typed in another case", TxtToDbf, "{dir}/data.txt", ";", "{dir}", "CLIENTS.DBF",
         V::Ask, kMsgReplace, "{dir}/data.txt"},
        // The separator.
        {"two characters", TxtToDbf, "{dir}/data.txt", ";;", "{dir}", "new", V::Refuse, kForm1MsgSeparator,
         "{dir}/data.txt"},
        {"a blank is a separator", TxtToDbf, "{dir}/data.txt", " ", "{dir}", "new", V::Accept, "", "{dir}/data.txt"},
        {"one non-ASCII character", TxtToDbf, "{dir}/data.txt", "\u00A7", "{dir}", "new", V::Accept, "",
         "{dir}/data.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The recorder serves the whole test; without this the count of one box below would
        // include those of earlier cases.
        boxes.shown.clear();
        showFor(c.kind);
        enter(c.file, c.sep, c.base, c.table);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        // Checked for every outcome, since the appended .txt stays in the edit even when a later
        // check refuses the entries.
        EXPECT_EQ(form.Edit_nomfich->text().toStdString(), expand(c.fileAfter));
        if (c.outcome == V::Accept) {
            EXPECT_TRUE(boxes.shown.empty()) << (boxes.shown.empty() ? "" : boxes.shown[0].text.toStdString());
            EXPECT_FALSE(form.isVisible());
            EXPECT_EQ(form1_cancelled, 0);
        } else {
            // ASSERT, because the next lines index the first box; it ends the whole test, not only
            // this case.
            ASSERT_EQ(boxes.shown.size(), 1u);
            EXPECT_EQ(boxes.shown[0].kind,
                      c.outcome == V::Refuse ? RecordedMessageBoxes::Error : RecordedMessageBoxes::Confirm);
            EXPECT_EQ(boxes.shown[0].text.toStdString(), c.message);
            EXPECT_TRUE(form.isVisible());
            // A refusal, or a question with no answer queued, must leave the dialog open and the
            // flag as the showing set it.
            EXPECT_EQ(form1_cancelled, 1);
        }
        // A refused case leaves the form visible, and show() on a visible form would not run the
        // set-up for the next kind.
        form.hide();
    }
}

// The entries have two faults at once, an existing table and a separator of two characters, so the
// boxes that appear reveal which check runs first.
TEST_F(Form1Test, ReplacementQuestionComesBeforeTheSeparatorCheck) {
    showFor(TxtToDb);
    enter("{dir}/data.txt", "ab", "{dir}", "clients");
    boxes.answers = {false};
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.isVisible());
    // One box only: after No, the separator is not looked at.
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Confirm);

    // Yes, and then the separator of two characters is refused all the same.
    boxes.answers = {true};
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // The boxes are not cleared between the clicks: one from the first, then a question and an
    // error from the second, make 3.
    ASSERT_EQ(boxes.shown.size(), 3u);
    EXPECT_EQ(boxes.shown[1].kind, RecordedMessageBoxes::Confirm);
    EXPECT_EQ(boxes.shown[2].kind, RecordedMessageBoxes::Error);
    EXPECT_EQ(boxes.shown[2].text.toStdString(), kForm1MsgSeparator);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form1_cancelled, 1);

    form.Edit_separ->setText(";");
    // An earlier Yes is not remembered by the form: each Ok asks again while the table exists, so
    // an answer is queued before each click.
    boxes.answers = {true};
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form1_cancelled, 0);
}

TEST_F(Form1Test, KeysCloseBoxAndAnnuler) {
    using enum guitest::DialogAction;
    struct KeyCase {
        const char* what;
        QWidget* (*target)(TForm1&);  // nullptr: the window itself
        guitest::DialogAction action;
        // False types the name of a missing file, the one fault in otherwise good entries, so
        // running the checks gives exactly one box.
        bool valid;
        bool staysOpen;
        uint8_t flag;
        size_t boxes;
    };
    using W = QWidget* (*)(TForm1&);
    // The return type is spelled out because a lambda returning QLineEdit* would not convert to a
    // pointer to a function returning QWidget*.
    const W file = [](TForm1& f) -> QWidget* { return f.Edit_nomfich; };
    const W sep = [](TForm1& f) -> QWidget* { return f.Edit_separ; };
    const W base = [](TForm1& f) -> QWidget* { return f.Edit_basedest; };
    const W table = [](TForm1& f) -> QWidget* { return f.Edit_tabledest; };
    const W ok = [](TForm1& f) -> QWidget* { return f.Button1; };
    const W cancel = [](TForm1& f) -> QWidget* { return f.Button2; };
    // The flag tells the two ways of closing apart: 0 after Ok, 1 after a cancel. The entries are
    // valid in all rows but one, so a cancel that ran Ok by mistake would show as 0.
    const KeyCase cases[] = {
        {"Esc in the file name", file, Esc, true, false, 1, 0},
        {"Esc in the separator", sep, Esc, true, false, 1, 0},
        {"Esc in the base", base, Esc, true, false, 1, 0},
        {"Esc in the table", table, Esc, true, false, 1, 0},
        {"Esc on Ok", ok, Esc, true, false, 1, 0},
        {"Esc on Annuler", cancel, Esc, true, false, 1, 0},
        {"Enter in the file name runs Ok", file, Enter, true, false, 0, 0},
        {"Enter in the separator runs Ok", sep, Enter, true, false, 0, 0},
        {"Enter in the base runs Ok", base, Enter, true, false, 0, 0},
        {"Enter in the table runs Ok", table, Enter, true, false, 0, 0},
        {"Enter in an edit runs the checks", table, Enter, false, true, 1,
         1},
        {"Shift+Enter runs Ok too", sep, ShiftEnter, true, false, 0, 0},
        {"Enter on Ok presses Ok", ok, Enter, true, false, 0, 0},
        {"Enter on Annuler cancels", cancel, Enter, true, false, 1, 0},
        {"Annuler cancels valid entries", cancel, Click, true, false, 1, 0},
        {"the close box cancels", nullptr, CloseBox, true, false, 1, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        showFor(TxtToDbf);
        enter(c.valid ? "{dir}/data.txt" : "{dir}/nothere.txt", ";", "{dir}", "new");
        QWidget* target = c.target ? c.target(form) : &form;
        guitest::actOn(&form, target, c.action);
        EXPECT_EQ(form.isVisible(), c.staysOpen);
        EXPECT_EQ(form1_cancelled, c.flag);
        EXPECT_EQ(boxes.shown.size(), c.boxes);
        form.hide();
    }
}

TEST_F(Form1Test, TextsKeptBetweenShowingsAndTildeIsHome) {
    const char* saved = std::getenv("HOME");
    // Copied into a string because the setenv below may invalidate the pointer that getenv
    // returned.
    const std::string home = saved ? saved : "";
    ::setenv("HOME", dir.str().c_str(), 1);
    showFor(TxtToDb);
    // The tilde is typed as it stands, since expand() knows only "{dir}"; finding ~/data.txt is
    // left to the form, with HOME pointing at the test's directory.
    enter("~/data", "|", "~", "clients.DB");
    boxes.answers = {true};
    QTest::keyClick(form.Edit_tabledest, Qt::Key_Return);
    ::setenv("HOME", home.c_str(), 1);
    // HOME has been put back before this line, because a failed ASSERT would return at once and
    // leave the changed value to later tests.
    ASSERT_EQ(form1_cancelled, 0);
    ASSERT_EQ(boxes.shown.size(), 1u);  // ~/clients.DB is the existing clients.db
    // The edit gains .txt but keeps the tilde: the resolved path is not written back.
    EXPECT_EQ(form.Edit_nomfich->text(), "~/data.txt");

    // Shown for another kind, the form empties the base but leaves the other texts, even a table
    // name ending in .DB that a DBF import would refuse at Ok.
    showFor(TxtToDbf);
    EXPECT_EQ(form.Edit_basedest->text(), "");
    EXPECT_EQ(form.Edit_nomfich->text(), "~/data.txt");
    EXPECT_EQ(form.Edit_separ->text(), "|");
    EXPECT_EQ(form.Edit_tabledest->text(), "clients.DB");
}

}  // namespace
