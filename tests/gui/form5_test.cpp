// Form5 and the three export commands as the user drives them: the layout, the set-up per
// conversion, every check of OK in its order with its message, ".txt" appended, the question
// before the separator check, the keys, cancelling, and the status bar after an export.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "convert/table_copy.h"
#include "dialogs/form5_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/unit5.h"
#include "gui_fixtures.h"

using namespace dbconv;
using guitest::TempDir;

namespace {

constexpr auto Refuse = Form5Verdict::Refuse;
constexpr auto Declined = Form5Verdict::Declined;
constexpr auto Accept = Form5Verdict::Accept;

// Each row is used twice: EachCheckInItsOrder hands it straight to checkForm5, and
// OkThroughTheWindowRunsEachCheck types it into the dialog. Neither test rebuilds the directory
// between rows, so "new" is accepted without a question only because no check creates new.txt.
struct Case {
    const char* what;
    ConversionKind kind;
    const char* base;  // "{dir}": the test directory; "{file}": a file in it
    const char* table;
    const char* output;  // relative names stand in the test directory
    const char* separator;
    bool yes;  // the answer to the question, when asked
    Form5Verdict::Outcome outcome;
    const char* message;       // Refuse
    const char* outputAfter;   // the output field afterwards
    bool asked;
};

// The expected fields pin down the order of the checks. A refusal before the output step leaves
// the name as typed ("x"); one after it shows the extension already added ("new" with ";;" gives
// "new.txt"). In the row with "old" and "ab", the name becomes "old.txt", which exists, so the
// question comes; after Yes the separator is refused, hence both asked and a message. A No would
// have ended in Declined without a message.
const Case kCases[] = {
    // Every field must be filled, before any other check; a blank is not empty.
    {"empty base", DbfToTxt, "", "clients", "x", ";", false, Refuse, kMsg5AllFields, "x", false},
    {"empty table", DbToTxt, "{dir}", "", "x", ";", false, Refuse, kMsg5AllFields, "x", false},
    {"empty output", MysqlToTxt, "odbc_mysql", "t", "", ";", false, Refuse, kMsg5AllFields, "", false},
    {"empty separator", MysqlToTxt, "odbc_mysql", "t", "x.csv", "", false, Refuse, kMsg5AllFields, "x.csv", false},
    {"a blank separator", DbfToTxt, "{dir}", "clients", "new", " ", false, Accept, "", "new.txt", false},
    // The base, then the table's extension, then the table file.
    {"no such base", DbfToTxt, "{dir}/nothere", "clients", "x", ";", false, Refuse, kMsg5NoSourceBase, "x", false},
    {"a file as base", DbToTxt, "{file}", "clients", "x", ";", false, Refuse, kMsg5NoSourceBase, "x", false},
    {"db for dbf", DbfToTxt, "{dir}", "clients.db", "x", ";", false, Refuse, kMsg5WantDbf, "x", false},
    {"dbf for db", DbToTxt, "{dir}", "clients.dbf", "x", ";", false, Refuse, kMsg5WantDb, "x", false},
    {"a name ending in a dot", DbfToTxt, "{dir}", "clients.", "x", ";", false, Refuse, kMsg5WantDbf, "x", false},
    {"no such table", DbToTxt, "{dir}", "nothere", "x", ";", false, Refuse, kMsg5NoSourceTable, "x", false},
    {"a directory as table", DbfToTxt, "{dir}", "folder.dbf", "x", ";", false, Refuse, kMsg5NoSourceTable, "x", false},
    {"dbf typed three ways", DbfToTxt, "{dir}", "clients.DBF", "new", ";", false, Accept, "", "new.txt", false},
    {"dbf without extension", DbfToTxt, "{dir}", "clients", "new", ";", false, Accept, "", "new.txt", false},
    {"db with extension", DbToTxt, "{dir}", "clients.db", "new.TXT", ";", false, Accept, "", "new.TXT", false},
    // Value 9: no check of base or table beyond being filled.
    {"mysql: any table name", MysqlToTxt, "odbc_mysql", "any.thing", "new", ";", false, Accept, "", "new.txt", false},
    // The output file: ".txt" added, or the extension must be ".TXT".
    {"csv output", DbfToTxt, "{dir}", "clients", "export.csv", ";", false, Refuse, kMsg5BadOutput, "export.csv", false},
    {"output ending in a dot", DbfToTxt, "{dir}", "clients", "export.", ";", false, Refuse, kMsg5BadOutput, "export.", false},
    {"a dot in a directory", DbfToTxt, "{dir}", "clients", "old.data/export", ";", false, Accept, "",
     "old.data/export.txt", false},
    {"txt added before a later refusal", DbfToTxt, "{dir}", "clients", "new", ";;", false, Refuse, kMsg5OneCharacter,
     "new.txt", false},
    // An existing output file: the question first, then the separator.
    {"existing output, No", DbToTxt, "{dir}", "clients", "old", ";", false, Declined, "", "old.txt", true},
    {"existing output, Yes", DbToTxt, "{dir}", "clients", "old.txt", ";", true, Accept, "", "old.txt", true},
    {"existing output, Yes, two characters", MysqlToTxt, "odbc_mysql", "t", "old", "ab", true, Refuse,
     kMsg5OneCharacter, "old.txt", true},
    {"one character of two bytes", MysqlToTxt, "odbc_mysql", "t", "new", "é", false, Accept, "", "new.txt", false},
};

// Lays out the files and directories that the rows of kCases name. Google Test builds a new
// fixture object for each test, so each test starts from a fresh directory.
class Form5Fixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The name has the wanted extension but is a directory, so it gets past the extension
        // check and only the check of the table file can refuse it.
        std::filesystem::create_directories(dir.path() / "folder.dbf");
        // Here the dot is in the directory part only: "old.data/export" must gain ".txt" and not
        // be refused for its extension.
        std::filesystem::create_directories(dir.path() / "old.data");
        guitest::writeDbf(dir.file("clients.dbf"), {"a"});
        // One byte is enough for the dialog, which accepts the file as a table. The export itself
        // fails on it, and the test of a failed export relies on that.
        guitest::writeFile(dir.file("clients.db"), "x");
        // The tests read this word back to show that neither the question nor a failed export has
        // changed the file.
        guitest::writeFile(dir.file("old.txt"), "keep");
        guitest::writeFile(dir.file("plain.txt"), "x");
        // Relative output names stand in the test directory.
        oldCwd = std::filesystem::current_path();
        // The whole process changes directory here, so "old" typed as output means the old.txt
        // written above.
        std::filesystem::current_path(dir.path());
    }
    // Runs before the destructor of dir, so the process has left the directory by the time it is
    // removed.
    void TearDown() override { std::filesystem::current_path(oldCwd); }

    // The placeholders are matched as whole strings, not replaced within a longer one. Everything
    // else, such as "" or "odbc_mysql", comes back unchanged, so a new form of placeholder needs
    // its own line here.
    std::string base(const char* b) const {
        const std::string s = b;
        if (s == "{dir}") return dir.str();
        if (s == "{dir}/nothere") return dir.file("nothere");
        if (s == "{file}") return dir.file("plain.txt");
        return s;
    }

    TempDir dir;
    std::filesystem::path oldCwd;
};

using Form5ChecksTest = Form5Fixture;

TEST_F(Form5ChecksTest, EachCheckInItsOrder) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // Set afresh for each row, so a question asked in one row cannot count for the next.
        bool asked = false;
        const Form5Verdict v = checkForm5(c.kind, {base(c.base), c.table, c.output, c.separator},
                                          [&](const std::string& q) {
                                              EXPECT_EQ(q, kMsg5Replace);
                                              asked = true;
                                              return c.yes;
                                          });
        EXPECT_EQ(v.outcome, c.outcome);
        if (c.outcome == Refuse) {
            // Compared for refusals only; accepted and declined rows hold an empty message that is
            // not checked.
            EXPECT_EQ(v.message, c.message);
        }
        // Checked whatever the outcome: the verdict must carry the name with ".txt" even when the
        // user declined or a later check refused.
        EXPECT_EQ(v.outputFile, c.outputAfter);
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_EQ(guitest::readFile(dir.file("old.txt")), "keep");  // the question touches nothing
}

// HOME is pointed at the test directory, so "~" must find clients.dbf there and "~/old" must lead
// to the existing old.txt.
TEST_F(Form5ChecksTest, TildeIsTheHomeDirectory) {
    const char* home = std::getenv("HOME");
    // Copied into a string because the pointer from getenv may no longer be valid after setenv.
    const std::string oldHome = home ? home : "";
    setenv("HOME", dir.str().c_str(), 1);
    bool asked = false;
    const Form5Verdict v = checkForm5(DbfToTxt, {"~", "clients", "~/old", ";"}, [&](const std::string&) {
        asked = true;
        return true;
    });
    // HOME belongs to the whole process, so it is put back before the results are looked at.
    setenv("HOME", oldHome.c_str(), 1);
    EXPECT_EQ(v.outcome, Accept) << v.message;
    EXPECT_TRUE(asked);  // ~/old.txt is the existing file
    // The tilde is followed to find the file, but the name handed back keeps it as typed, with
    // only ".txt" added.
    EXPECT_EQ(v.outputFile, "~/old.txt");
}

// Drives a form of its own rather than the program's Form5. The form still shares the globals
// conversion_kind and form5_cancelled with the program, so showFor sets both before each showing.
// The recorder of message boxes is declared first and therefore outlives the form.
class Form5Test : public Form5Fixture {
protected:
    void TearDown() override {
        // A refused or declined OK leaves the form open, so it is hidden before the base class
        // leaves the test directory.
        form.hide();
        Form5Fixture::TearDown();
    }
    // The kind must be set before show(), since the form sets itself up for it while being shown.
    // The flag starts at 0 so that a test can see the showing itself turn it to 1.
    void showFor(ConversionKind kind) {
        conversion_kind = kind;
        form5_cancelled = 0;
        form.show();
    }
    void type(QLineEdit* e, const std::string& text) {
        // For MySQL the base is fixed and cannot be typed. The text is then only compared, which
        // is why the MySQL rows must name "odbc_mysql" as their base.
        if (e->isReadOnly()) {
            EXPECT_EQ(e->text().toStdString(), text);
            return;
        }
        // Three of the edits keep their text from one showing to the next, and typed keys would be
        // added to it.
        e->clear();
        // Keys for ASCII; Qt Test has no key for other characters, typed as text.
        const bool ascii = std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (ascii)
            QTest::keyClicks(e, QString::fromStdString(text));
        else
            e->setText(QString::fromStdString(text));
    }
    void enter(const std::string& b, const std::string& t, const std::string& o, const std::string& s) {
        type(form.Edit_basesource, b);
        type(form.Edit_tablesource, t);
        type(form.Edit_nomfich, o);
        type(form.Edit_separ, s);
    }

    RecordedMessageBoxes boxes;
    TForm5 form;
};

// The form is examined without being shown, so the title is still "Form5"; a showing replaces it
// with the caption of the conversion.
TEST_F(Form5Test, LayoutOfTheDialog) {
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Form5"));
    EXPECT_EQ(form.size(), QSize(563, 193));
    EXPECT_EQ(form.pos(), QPoint(225, 273));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(form.font().pixelSize(), 11);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMaximizeButtonHint);

    // An empty size marks a label whose exact size is not compared; expectLayout then only asks
    // that its caption fits.
    guitest::expectLayout({
        {form.Label1, {32, 16}, {}, "Nom de la base source"},
        {form.Edit_basesource, {32, 32}, {121, 21}, ""},
        {form.Label2, {32, 80}, {}, "Nom de la table source"},
        {form.Edit_tablesource, {32, 96}, {121, 21}, ""},
        {form.Label3, {272, 16}, {}, "Nom du fichier source"},
        {form.Edit_nomfich, {272, 32}, {121, 21}, ""},
        {form.Label4, {272, 80}, {}, "Séparateur"},
        {form.Edit_separ, {272, 96}, {49, 21}, ""},
        {form.Label5, {176, 56}, {73, 46}, "==>"},
        {form.Button1, {352, 144}, {75, 25}, "OK"},
        {form.Button2, {464, 144}, {75, 25}, "Annuler"},
    });
    EXPECT_TRUE(form.Label5->font().bold());
    EXPECT_EQ(form.Label5->font().pixelSize(), 40);
    // OK is not a default button, yet Enter in an edit runs it, as the key tests below show. That
    // behaviour therefore does not come from this button's default setting.
    EXPECT_FALSE(form.Button1->autoDefault() || form.Button1->isDefault());

    guitest::expectTabCycle({form.Edit_basesource, form.Edit_tablesource, form.Edit_nomfich,
                             form.Edit_separ, form.Button1, form.Button2});
}

TEST_F(Form5Test, SetUpAtEachShowingFollowsTheConversion) {
    struct SetUp {
        ConversionKind kind;
        const char* caption;
        bool alias;
    };
    // MySQL comes first on purpose of the check: the next showing, for DB, must lift the read-only
    // state and empty the base again.
    const SetUp cases[] = {
        {MysqlToTxt, "Conversion Mysql --->TXT ", true},
        {DbToTxt, "Conversion DB ---> TXT", false},
        {DbfToTxt, "Conversion DBF --->TXT ", false},
    };
    for (const SetUp& c : cases) {
        SCOPED_TRACE(c.caption);
        // Text that no showing may keep: it must give way to the alias for MySQL and to an empty
        // field for the other two.
        form.Edit_basesource->setText("left");
        form.Edit_tablesource->setText("src");
        form.Edit_nomfich->setText("out.txt");
        form.Edit_separ->setText(";");
        showFor(c.kind);
        // The dialog counts as cancelled from the moment it is shown, and only an accepted OK
        // clears the flag. Every other way of closing it can then leave the flag alone.
        EXPECT_EQ(form5_cancelled, 1);
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(form.Edit_basesource->text(), c.alias ? "odbc_mysql" : "");
        EXPECT_EQ(form.Edit_basesource->isReadOnly(), c.alias);
        // The other three keep what the last showing left, and stay editable.
        EXPECT_EQ(form.Edit_tablesource->text(), "src");
        EXPECT_EQ(form.Edit_nomfich->text(), "out.txt");
        EXPECT_EQ(form.Edit_separ->text(), ";");
        EXPECT_FALSE(form.Edit_tablesource->isReadOnly());
        form.hide();
    }
}

// Runs the same rows as EachCheckInItsOrder through real keys and a click, to show that the dialog
// passes its fields on, writes the name back and shows the right boxes.
TEST_F(Form5Test, OkThroughTheWindowRunsEachCheck) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        showFor(c.kind);
        enter(base(c.base), c.table, c.output, c.separator);
        boxes.shown.clear();
        // Replaces what is left of the answers, since a row without a question does not use the
        // one it was given.
        boxes.answers.assign(1, c.yes);
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        // Only Accept clears the flag and closes the form; after a refusal or a No the user stays
        // in the dialog.
        EXPECT_EQ(form5_cancelled, c.outcome == Accept ? 0 : 1);
        EXPECT_EQ(form.isVisible(), c.outcome != Accept);
        EXPECT_EQ(form.Edit_nomfich->text().toStdString(), c.outputAfter);
        // The boxes are expected in the order they must appear. The row with "old" and "ab" needs
        // both, the question first and then the error.
        std::vector<std::pair<RecordedMessageBoxes::Kind, std::string>> want;
        if (c.asked) want.push_back({RecordedMessageBoxes::Confirm, kMsg5Replace});
        if (c.outcome == Refuse) want.push_back({RecordedMessageBoxes::Error, c.message});
        // Fatal, because the loop below indexes the recorded boxes by the expected count.
        ASSERT_EQ(boxes.shown.size(), want.size());
        for (size_t k = 0; k < want.size(); ++k) {
            EXPECT_EQ(boxes.shown[k].kind, want[k].first);
            EXPECT_EQ(boxes.shown[k].text.toStdString(), want[k].second);
        }
        // A refused row leaves the form open, and show() on a visible window would not count as a
        // new showing for the next row.
        form.hide();
    }
}

// No answer is prepared for the first question, which must then work as a No: the form stays open
// with "old.txt" in its field. The second OK starts from that name and must not turn it into
// "old.txt.txt".
TEST_F(Form5Test, NoToTheQuestionThenOkAgainAsksAgainWithoutASecondTxt) {
    showFor(DbToTxt);
    enter(dir.str(), "clients", "old", ";");
    QTest::keyClick(form.Edit_separ, Qt::Key_Return);  // Enter in an edit runs OK
    EXPECT_EQ(form.Edit_nomfich->text(), "old.txt");
    EXPECT_TRUE(form.isVisible());
    boxes.answers.assign(1, true);
    // Key_Enter is the key of the numeric keypad, Key_Return the main one used above; both must
    // run OK.
    QTest::keyClick(form.Edit_nomfich, Qt::Key_Enter);
    EXPECT_EQ(form.Edit_nomfich->text(), "old.txt");
    // Two questions and no error: the first No is not remembered, so the second OK asks again.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].text.toStdString(), kMsg5Replace);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form5_cancelled, 0);
    // Accepting in the dialog writes nothing; the file is touched only by the export that follows
    // it.
    EXPECT_EQ(guitest::readFile(dir.file("old.txt")), "keep");
}

TEST_F(Form5Test, KeysCloseBoxAndAnnuler) {
    // One way of leaving the dialog, with the value form5_cancelled must have afterwards.
    struct Way {
        const char* what;
        std::function<void(TForm5&)> act;
        int flag;
    };
    // Enter follows the focus: on Annuler it cancels, although the same key in an edit or on OK
    // accepts.
    const Way ways[] = {
        {"Esc in an edit", [](TForm5& f) { QTest::keyClick(f.Edit_separ, Qt::Key_Escape); }, 1},
        {"Esc on OK", [](TForm5& f) { QTest::keyClick(f.Button1, Qt::Key_Escape); }, 1},
        {"close box", [](TForm5& f) { f.close(); }, 1},
        {"Annuler", [](TForm5& f) { QTest::mouseClick(f.Button2, Qt::LeftButton); }, 1},
        {"Enter on Annuler", [](TForm5& f) { QTest::keyClick(f.Button2, Qt::Key_Return); }, 1},
        {"Enter on OK", [](TForm5& f) { QTest::keyClick(f.Button1, Qt::Key_Return); }, 0},
        {"Enter in the separator", [](TForm5& f) { QTest::keyClick(f.Edit_separ, Qt::Key_Return); }, 0},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        showFor(DbfToTxt);
        // The fields are valid each time, so a flag of 1 can only come from the way of closing and
        // not from a refused check.
        enter(dir.str(), "clients", "new", ";");
        w.act(form);
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form5_cancelled, w.flag);
        // No question comes even after an earlier way was accepted, because the dialog alone does
        // not create new.txt.
        EXPECT_TRUE(boxes.shown.empty());
    }
}

// The export commands through the main window and Form5.
class ExportCommandTest : public Form5Fixture {
protected:
    void SetUp() override {
        Form5Fixture::SetUp();
        // Form2 and Form5 are used only while this object lives; it is made once the test
        // directory is current and destroyed before that directory is left.
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
    }
    void TearDown() override {
        windows.reset();
        Form5Fixture::TearDown();
    }
    QString status(int panel) const { return Form2->StatusBar1->panelText(panel); }

    // Clicks `panel`, fills Form5 in its modal loop and closes it with `close`.
    void run(TPanel* panel, const std::string& b, const std::string& t, const std::string& o,
             const std::function<void()>& close) {
        // Queued before the click, because the click does not return until the dialog is closed.
        // The lambda copies the arguments and runs inside the dialog's own loop.
        guitest::whenModal([=] {
            // For MySQL the base is read-only and keeps its alias, so `b` has no effect there.
            if (!Form5->Edit_basesource->isReadOnly()) Form5->Edit_basesource->setText(QString::fromStdString(b));
            Form5->Edit_tablesource->setText(QString::fromStdString(t));
            Form5->Edit_nomfich->setText(QString::fromStdString(o));
            Form5->Edit_separ->setText(";");
            close();
            // If `close` was refused, the dialog would stay open and the test would hang in its
            // loop. Cancelling lets the command return, and the expectations then report the
            // failure.
            if (Form5->isVisible()) Form5->Button2Click();
        });
        // Returns only after the dialog has closed and the command has ended, so callers can check
        // the status and the files at once.
        QTest::mouseClick(panel, Qt::LeftButton);
    }
    static void pressOk() { QTest::mouseClick(Form5->Button1, Qt::LeftButton); }

    RecordedMessageBoxes boxes;
    std::unique_ptr<ProgramWindows> windows;
};

TEST_F(ExportCommandTest, AnExportShowsItsCount) {
    guitest::writeDbf(dir.file("three.dbf"), {"Dupont", "Müller", "Zoé"});
    guitest::writeDbf(dir.file("none.dbf"), {});
    struct Run {
        const char* table;
        const char* bytes;
        const char* count;
    };
    // The expected bytes show the format: one byte per accented letter ("ü" is FC), the padding of
    // the ten-character field removed, and CR LF after each record. A table without records gives
    // an empty file.
    const Run runs[] = {{"three", "Dupont\r\nM\xFCller\r\nZo\xE9\r\n", "3 Enregistrements transférés"},
                        {"none", "", "0 Enregistrements transférés"}};
    for (const Run& r : runs) {
        SCOPED_TRACE(r.table);
        // Needed by the second run, which finds the out.txt of the first and is asked about it;
        // the first run leaves the answer unused.
        boxes.answers.assign(1, true);
        run(Form2->Panel12, dir.str(), r.table, "out", pressOk);
        // The text after << is evaluated only when the expectation fails, and then there is at
        // least one box for back() to return.
        EXPECT_TRUE(boxes.shown.size() <= 1) << boxes.shown.back().text.toStdString();
        EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
        EXPECT_EQ(status(1), QString::fromUtf8(r.count));
        // For the second run this also shows that the three lines of the first were replaced.
        EXPECT_EQ(guitest::readFile(dir.file("out.txt")), r.bytes);
        boxes.shown.clear();
    }
}

TEST_F(ExportCommandTest, CancelLeavesTheStatusEmptyAndAFailureKeepsTheInProgressText) {
    // Escape ends the command before any work: neither status panel is written and no output file
    // appears.
    run(Form2->Panel13, dir.str(), "clients", "new", [] { QTest::keyClick(Form5->Edit_nomfich, Qt::Key_Escape); });
    EXPECT_EQ(status(0), "");
    EXPECT_EQ(status(1), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("new.txt")));

    // clients.db passes the dialog but is no Paradox table: the confirmed file stays as it was.
    boxes.answers.assign(1, true);
    run(Form2->Panel13, dir.str(), "clients", "old", pressOk);
    // The first box is the question, answered Yes; the second reports that the export failed.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, RecordedMessageBoxes::Report);
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"DB --> TXT\" en cours ..."));
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(guitest::readFile(dir.file("old.txt")), "keep");
}

// Panel8 against the test server: the MySQL table is made by the program's own copy.
TEST_F(ExportCommandTest, MysqlToTxtThroughTheWorkDirectory) {
    // Fatal and placed before HOME is changed, so leaving the test here has nothing to put back.
    ASSERT_NE(std::getenv("ODBCINI"), nullptr) << "no odbc_mysql: start tests/tools/mysql_server.sh";
    const char* home = std::getenv("HOME");
    const std::string oldHome = home ? home : "";
    // The export goes through sql_db in the home directory, so HOME is moved to keep that work
    // directory inside the test directory.
    setenv("HOME", dir.str().c_str(), 1);
    std::filesystem::create_directory(dir.file("sql_db"));

    guitest::writeDbf(dir.file("names.dbf"), {"Dupont", "Zoé", "Li"});
    // The process number keeps test runs that share a server from using the same table.
    const std::string table = "form5_export_" + std::to_string(::getpid());
    TQuery query;
    std::vector<std::unique_ptr<TTable>> tables;
    EngineObjects objects{query, tables};
    // Calls the copy directly, without a dialog, so the export below has a MySQL table with known
    // records.
    runTableCopy(DbfToMysql, {dir.str(), "names", "odbc_mysql", table}, objects);

    run(Form2->Panel8, "", table, "fromsql", pressOk);
    EXPECT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("3 Enregistrements transférés"));
    // The order, the accented byte and the line ends must survive the way from DBF to MySQL, back
    // to a DBF and out to text.
    EXPECT_EQ(guitest::readFile(dir.file("fromsql.txt")), "Dupont\r\nZo\xE9\r\nLi\r\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("sql_db/temp.dbf")));

    // No such table: the copy fails, and the confirmed file keeps its lines.
    boxes.answers.assign(1, true);
    // The temp.dbf of the first export is still in sql_db. The report, the empty count and the
    // unfinished status show that it was not exported in place of the missing table.
    run(Form2->Panel8, "", table + "_none", "fromsql", pressOk);
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, RecordedMessageBoxes::Report);
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"Mysql Distant --> TXT\" en cours ..."));
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(guitest::readFile(dir.file("fromsql.txt")), "Dupont\r\nZo\xE9\r\nLi\r\n");
    setenv("HOME", oldHome.c_str(), 1);
}

}  // namespace
