// The main window and its command frame, with every window created as at start-up: the layout,
// which command each panel runs, the status panels after a cancel, a success and a failure, and
// the default error report.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest/QTest>
#include <fstream>
#include <sstream>

#include "app/error_report.h"
#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "dialogs/message_box.h"
#include "dialogs/unit1.h"
#include "dialogs/unit3.h"
#include "dialogs/unit4.h"
#include "dialogs/unit5.h"
#include "gui_fixtures.h"

using namespace dbconv;
using guitest::TempDir;

namespace {

// Each test gets its own set of program windows and its own directory, while the message boxes are
// recorded instead of being shown. The helpers drive a dialog from inside its modal loop, so a
// test reads as click, then check. Members are destroyed in reverse order of declaration, but
// TearDown has already dropped the windows by then, so no window outlives the recorder or the
// directory.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The kind and the cancel flags are globals that outlive the windows. Without this reset a
        // test would start with whatever the one before it left, and a check such as
        // form4_cancelled == 0 would depend on the order of the tests.
        conversion_kind = DbfToMysql;
        form3_cancelled = form1_cancelled = form4_cancelled = form5_cancelled = 0;
        // This has to come before any use of Form2: the global form pointers are set while the
        // ProgramWindows object lives and are null again once it is gone.
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
    }
    void TearDown() override { windows.reset(); }

    QString status(int panel) const { return Form2->StatusBar1->panelText(panel); }
    void setStatus(const char* a, const char* b) {
        Form2->StatusBar1->setPanelText(0, a);
        Form2->StatusBar1->setPanelText(1, b);
    }

    // Clicks `panel` and, inside Form3's modal loop, types the four entries (a read-only base
    // keeps its alias) and closes the dialog with `close`.
    void runThroughForm3(TPanel* panel, const std::string& sourceBase, const std::string& sourceTable,
                         const std::string& destBase, const std::string& destTable,
                         const std::function<void()>& close) {
        // The handler is queued before the click because the click does not return while the
        // dialog is open. It then runs inside the nested event loop, where Form3 is visible and
        // can be filled in.
        guitest::whenModal([=] {
            auto type = [](QLineEdit* e, const std::string& t) {
                // setText() also works on a read-only QLineEdit, since the flag stops only the
                // user's typing. The test is therefore needed to leave a fixed alias in place.
                if (!e->isReadOnly()) e->setText(QString::fromStdString(t));
            };
            type(Form3->Edit_nombase_source, sourceBase);
            type(Form3->Edit_nomtable_source, sourceTable);
            type(Form3->Edit_nombase_dest, destBase);
            type(Form3->Edit_nomtable_dest, destTable);
            close();
            // A refused entry leaves the dialog open: cancel it so the command ends.
            if (Form3->isVisible()) Form3->Button2Click();
        });
        // Control comes back only after the dialog has closed and the command has ended, so
        // callers can check the status bar, the boxes and the output file on the next line.
        QTest::mouseClick(panel, Qt::LeftButton);
    }
    // Static, so that it can be passed by name as the `close` argument and called from lambdas
    // that capture nothing.
    static void pressOk() { QTest::mouseClick(Form3->Button1, Qt::LeftButton); }

    // `shown` collects the boxes in the order they were raised and `answers` holds the replies for
    // confirmations. Nothing empties `shown` between two commands of one test, so tests that run
    // several clear it themselves.
    RecordedMessageBoxes boxes;
    std::unique_ptr<ProgramWindows> windows;
    TempDir dir;
};

TEST_F(MainWindowTest, StartUpShowsOnlyTheMainWindow) {
    // Fatal, because every later line dereferences these pointers.
    ASSERT_TRUE(Form2 && Form3 && Form1 && Form4 && Form5);
    EXPECT_TRUE(Form2->isVisible());
    for (QWidget* dialog : std::initializer_list<QWidget*>{Form3, Form1, Form4, Form5}) {
        EXPECT_FALSE(dialog->isVisible()) << dialog->objectName().toStdString();
        // Each dialog must be a top-level window, not a widget embedded in the main one; being
        // hidden alone would not tell the two apart.
        EXPECT_TRUE(dialog->isWindow());
    }
    // Unlike the five forms above, this one does not exist yet after start-up.
    EXPECT_EQ(Form_impression, nullptr);
    EXPECT_EQ(Form2->pos(), QPoint(213, 98));
    EXPECT_EQ(Form2->size(), QSize(606, 555));
    // Equal minimum and maximum sizes are what makes the window impossible to resize.
    EXPECT_EQ(Form2->minimumSize(), Form2->maximumSize());
    EXPECT_EQ(Form2->windowTitle(),
              QStringLiteral("Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"));
    EXPECT_FALSE(Form2->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(Form2->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(Form2->windowFlags() & Qt::WindowCloseButtonHint);

    // Destroying the owner must also clear the global pointers, otherwise they would dangle.
    // TearDown resets the same pointer again, which does nothing on an empty unique_ptr.
    windows.reset();
    EXPECT_EQ(Form2, nullptr);
    EXPECT_EQ(Form3, nullptr);
}

TEST_F(MainWindowTest, LayoutFromTopToBottom) {
    struct Row {
        // A pointer to member lets the table name a panel without an object; it is applied to the
        // current Form2 inside the loop.
        TPanel* TForm2::*panel;
        int height;
        const char* caption;
        QColor color;
        int pixelSize;  // 0: no caption
    };
    const QColor first(108, 0, 108), second(196, 0, 196), third(255, 36, 255), strip(64, 0, 64);
    const Row rows[] = {
        {&TForm2::Panel1, 113, "Interface de bases de données Mysql server", Qt::black, 19},
        {&TForm2::Panel2, 32, "DBF Local ---> Mysql Distant", first, 13},
        {&TForm2::Panel3, 32, "DB Local  --->  Mysql Distant", first, 13},
        {&TForm2::Panel7, 32, "TXT Local --> Mysql Distant", first, 13},
        {&TForm2::Panel4, 32, "Mysql Distant  --->  DBF Local", first, 13},
        {&TForm2::panel5, 32, "Mysql  Distant  --->  DB Local", first, 13},
        {&TForm2::Panel8, 32, "Mysql Distant ---> TXT Local", first, 13},
        {&TForm2::Panel9, 16, "", strip, 0},
        {&TForm2::Panel10, 32, "TXT Local  --> DBF Local", second, 11},
        {&TForm2::Panel11, 32, "TXT local  -->DB Local", second, 11},
        {&TForm2::Panel12, 32, "DBF Local  --> TXT Local", second, 11},
        {&TForm2::Panel13, 32, "DB Local  --> TXT Local", second, 11},
        {&TForm2::Panel14, 16, "", strip, 0},
        {&TForm2::Panel15, 32, "DBF --> DB", third, 11},
        {&TForm2::Panel16, 32, "DB --> DBF", third, 11},
    };
    // The rows are stacked without gaps, so each expected top is the sum of the heights above it:
    // 0 for Panel1, 113 for Panel2, 145 for Panel3, and so on. The order of `rows` is therefore
    // part of the check, and a changed height shifts every row below it.
    int top = 0;
    for (const Row& r : rows) {
        TPanel* p = Form2->*r.panel;
        SCOPED_TRACE(p->objectName().toStdString());
        EXPECT_EQ(p->geometry(), QRect(0, top, 606, r.height));
        EXPECT_EQ(p->Caption, QString::fromUtf8(r.caption));
        EXPECT_EQ(p->Color, r.color);
        // Panels react to clicks but must not take the focus, which stays on the "Aide" button.
        EXPECT_EQ(p->focusPolicy(), Qt::NoFocus);
        // The two 16-pixel strips have no text, so their font and bevel are not checked.
        if (r.pixelSize) {
            EXPECT_EQ(p->font().pixelSize(), r.pixelSize);
            EXPECT_TRUE(p->font().bold());
            // Panel1 is the only row in italics, in red and without a bevel; the command panels
            // are upright, yellow and raised by 4.
            const bool header = p == Form2->Panel1;
            EXPECT_EQ(p->font().italic(), header);
            EXPECT_EQ(p->palette().color(QPalette::WindowText), header ? QColor(Qt::red) : QColor(Qt::yellow));
            EXPECT_EQ(p->BevelWidth, header ? 0 : 4);
        }
        top += r.height;
    }
    // After the fifteen rows `top` is 529, and 529 + 26 gives the 555 of the window's height. The
    // bar is 605 wide, one less than the window, and its two panels fill it: 350 + 255.
    EXPECT_EQ(Form2->StatusBar1->geometry(), QRect(0, top, 605, 26));
    EXPECT_EQ(Form2->StatusBar1->panelRect(0).width(), 350);
    EXPECT_EQ(Form2->StatusBar1->panelRect(1), QRect(350, 0, 255, 26));

    TPanel* credit = Form2->Panel6;
    EXPECT_EQ(credit->parentWidget(), Form2->Panel1);
    // Coordinates are relative to Panel1: 81 + 32 = 113, so the credit line ends exactly at the
    // bottom edge of the header.
    EXPECT_EQ(credit->geometry(), QRect(0, 81, 606, 32));
    EXPECT_EQ(credit->Caption, QStringLiteral("Réalisé par TIMOREL"));
    EXPECT_EQ(credit->Alignment, Qt::AlignRight | Qt::AlignVCenter);
    EXPECT_EQ(credit->font().pixelSize(), 11);
    EXPECT_TRUE(credit->font().bold() && credit->font().italic());
    EXPECT_EQ(Form2->Button1->parentWidget(), credit);
    // Relative to the credit panel, not to the window.
    EXPECT_EQ(Form2->Button1->geometry(), QRect(16, 5, 75, 25));
    EXPECT_EQ(Form2->Button1->text(), QStringLiteral("Aide"));
}

TEST_F(MainWindowTest, AideIsTheOnlyControlThatTakesTheFocus) {
    for (QWidget* w : Form2->findChildren<QWidget*>())
        if (w != Form2->Button1) {
            // Testing the bit rejects every policy that includes tabbing, StrongFocus and
            // WheelFocus among them, whereas a comparison with TabFocus would let those two
            // through.
            EXPECT_FALSE(w->focusPolicy() & Qt::TabFocus) << w->objectName().toStdString();
        }
    Form2->activateWindow();
    // Activation arrives as an event, and hasFocus() is true only in the active window, so the
    // focus cannot be checked before this wait.
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    EXPECT_TRUE(Form2->Button1->hasFocus());
    // Clicking a panel leaves the focus on "Aide", once its dialog has closed.
    guitest::whenModal([] { QApplication::activeModalWidget()->close(); });
    QTest::mouseClick(Form2->Panel7, Qt::LeftButton);
    // (The offscreen platform does not give the activation back by itself, as a window system does.)
    QApplication::setActiveWindow(Form2);
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form2));
    EXPECT_TRUE(Form2->Button1->hasFocus());
    // Enter and Space press it.
    QSignalSpy pressed(Form2->Button1, &QPushButton::clicked);
    QTest::keyClick(Form2->Button1, Qt::Key_Return);
    QTest::keyClick(Form2->Button1, Qt::Key_Space);
    // The spy counts both keys together, so 2 means that neither was ignored and neither fired
    // twice.
    EXPECT_EQ(pressed.count(), 2);
}

TEST_F(MainWindowTest, ClosingTheMainWindowEndsTheProgram) {
    // The message loop of start-up ends when the main window closes, the hidden dialogs
    // notwithstanding; the second timer only keeps a broken build from hanging here.
    QTimer::singleShot(0, Form2, [] { Form2->close(); });
    QTimer::singleShot(5000, qApp, [] { QApplication::exit(99); });
    // A loop ended by the closing of the window returns 0; the fallback timer would make it return
    // 99, so the exit code tells which of the two stopped it.
    EXPECT_EQ(QApplication::exec(), 0);
}

TEST_F(MainWindowTest, EachPanelRunsItsCommand) {
    struct Command {
        TPanel* TForm2::*panel;
        ConversionKind kind;
        const char* dialogCaption;  // the caption of the dialog the command shows
    };
    const Command commands[] = {
        {&TForm2::Panel2, DbfToMysql, "Conversion DBF ---> Mysql"},
        {&TForm2::Panel3, DbToMysql, "Conversion DB ---> Mysql"},
        {&TForm2::Panel4, MysqlToDbf, "Conversion Mysql ---> DBF"},
        {&TForm2::panel5, MysqlToDb, "Conversion Mysql ---> DB"},
        {&TForm2::Panel7, TxtToMysql, "Conversion TXT ---> Mysql"},
        {&TForm2::Panel10, TxtToDbf, "Conversion TXT ---> DBF"},
        {&TForm2::Panel11, TxtToDb, "Conversion TXT ---> DB"},
        {&TForm2::Panel13, DbToTxt, "Conversion DB ---> TXT"},
        {&TForm2::Panel12, DbfToTxt, "Conversion DBF --->TXT "},
        {&TForm2::Panel8, MysqlToTxt, "Conversion Mysql --->TXT "},
        {&TForm2::Panel15, DbfToDb, "Conversion DBF ---> DB"},
        {&TForm2::Panel16, DbToDbf, "Conversion DB ---> DBF"},
    };
    for (const Command& c : commands) {
        TPanel* panel = Form2->*c.panel;
        SCOPED_TRACE(panel->objectName().toStdString());
        // The reverse lookup, from kind to panel, has to agree with what a click on the panel
        // does.
        EXPECT_EQ(Form2->commandPanel(c.kind), panel);
        setStatus("old", "old");
        // The kind is set beforehand to one the panel does not stand for: MysqlToTxt for the
        // DbfToMysql row, DbfToMysql for the others. Finding the right kind afterwards then proves
        // that the click set it.
        conversion_kind = c.kind == DbfToMysql ? MysqlToTxt : DbfToMysql;
        QString shownCaption;
        ConversionKind kindWhileShown{};
        // The lambda only takes notes and closes the dialog; the comparisons follow after the
        // click. If it never ran, `shownCaption` would still be empty and the caption check would
        // fail.
        guitest::whenModal([&] {
            QWidget* modal = QApplication::activeModalWidget();
            // A command opens Form3, Form1 or Form5 depending on its kind. Any other modal widget
            // yields "?", which matches no caption in the table.
            shownCaption = modal == Form3 || modal == Form1 || modal == Form5 ? modal->windowTitle() : "?";
            kindWhileShown = conversion_kind;
            // Esc has to be sent to a widget of the dialog that is open. The line edit does not
            // use the key, so it travels up to the dialog, which closes as cancelled.
            if (modal == Form5)
                QTest::keyClick(Form5->Edit_tablesource, Qt::Key_Escape);
            else if (modal == Form1)
                QTest::keyClick(Form1->Edit_nomfich, Qt::Key_Escape);
            else
                QTest::keyClick(Form3->Edit_nomtable_source, Qt::Key_Escape);
        });
        QTest::mouseClick(panel, Qt::LeftButton);
        EXPECT_EQ(conversion_kind, c.kind);
        EXPECT_EQ(shownCaption, QString::fromUtf8(c.dialogCaption));
        EXPECT_EQ(kindWhileShown, c.kind);
        EXPECT_FALSE(Form1->isVisible());
        EXPECT_FALSE(Form3->isVisible());
        EXPECT_FALSE(Form5->isVisible());
        // Both panels held "old" before the click, so empty texts show that the command cleared
        // them and wrote nothing after the cancel.
        EXPECT_EQ(status(0), "");
        EXPECT_EQ(status(1), "");
        EXPECT_TRUE(boxes.shown.empty());
    }
    // Form1 and Form5 closed with Esc count as cancelled; Form4 was never shown.
    EXPECT_EQ(form1_cancelled, 1);
    EXPECT_EQ(form5_cancelled, 1);
    EXPECT_EQ(form4_cancelled, 0);
}

TEST_F(MainWindowTest, CancellingForm3LeavesBothStatusPanelsEmpty) {
    // The source exists, so in the first three ways the entries are valid and only the cancel
    // stops the conversion.
    guitest::writeDbf(dir.file("clients.dbf"), {"a"});
    struct Way {
        const char* what;
        std::function<void()> close;
    };
    const Way ways[] = {
        {"Annuler", [] { QTest::mouseClick(Form3->Button2, Qt::LeftButton); }},
        {"Esc", [] { QTest::keyClick(Form3->Edit_nomtable_dest, Qt::Key_Escape); }},
        {"close box", [] { Form3->close(); }},
        {"a refused entry, then Annuler", [] {
             // This overwrites the valid name typed just before. Ok then refuses the entry and
             // leaves Form3 open, and runThroughForm3 presses Annuler because the dialog is still
             // visible.
             Form3->Edit_nomtable_source->setText("nothere");
             pressOk();
         }},
    };
    for (const Way& w : ways) {
        SCOPED_TRACE(w.what);
        // The panels start with the texts of a successful run, the ones that would mislead most if
        // a cancel left them standing.
        setStatus("Traitement terminé", "5 Enregistrements transférés");
        // The count is taken before each way, so a table object that a cancelled command leaves
        // behind in the window shows up as a difference.
        const size_t tablesBefore = Form2->tables.size();
        runThroughForm3(Form2->Panel15, dir.str(), "clients", dir.str(), "new", w.close);
        EXPECT_EQ(form3_cancelled, 1);
        EXPECT_EQ(status(0), "");
        EXPECT_EQ(status(1), "");
        EXPECT_EQ(Form2->tables.size(), tablesBefore);
        EXPECT_FALSE(std::filesystem::exists(dir.file("new.db")));
    }
}

TEST_F(MainWindowTest, SuccessShowsTheCount) {
    struct Run {
        const char* what;
        std::vector<std::string> records;
        const char* count;
    };
    const Run runs[] = {
        {"an empty table", {}, "0 Enregistrements transférés"},
        {"three records", {"Dupont", "Müller", "Zoé"}, "3 Enregistrements transférés"},
    };
    for (const Run& r : runs) {
        SCOPED_TRACE(r.what);
        guitest::writeDbf(dir.file("clients.dbf"), r.records);
        // An existing out.db would raise the question about replacing it, and this test expects no
        // box at all. On the first pass there is nothing to delete, and remove() then just returns
        // false.
        std::filesystem::remove(dir.file("out.db"));
        runThroughForm3(Form2->Panel15, dir.str(), "clients", dir.str(), "out", pressOk);
        EXPECT_TRUE(boxes.shown.empty()) << (boxes.shown.empty() ? "" : boxes.shown[0].text.toStdString());
        EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
        EXPECT_EQ(status(1), QString::fromUtf8(r.count));
        // The texts alone could be right without any output, so the file is checked as well.
        EXPECT_TRUE(std::filesystem::is_regular_file(dir.file("out.db")));
        boxes.shown.clear();
    }
}

TEST_F(MainWindowTest, FailureShowsTheReportAndTheNextCommandWorks) {
    // A file that passes the dialog's checks but is no dBASE table.
    guitest::writeFile(dir.file("broken.dbf"), "this is not a table");
    runThroughForm3(Form2->Panel15, dir.str(), "broken", dir.str(), "out", pressOk);
    // Fatal, because the next line takes the first element.
    ASSERT_EQ(boxes.shown.size(), 1u);
    const auto& report = boxes.shown[0];
    EXPECT_EQ(report.kind, RecordedMessageBoxes::Report);
    EXPECT_EQ(report.title, reportTitle(QCoreApplication::applicationFilePath()));
    EXPECT_EQ(report.title, QStringLiteral("test_gui"));  // the first character keeps its case
    EXPECT_FALSE(report.text.isEmpty());
    // Applying the rule to a text that already follows it changes nothing: "Fin." stays "Fin.".
    // Equality here therefore shows that the rule was applied, without fixing the wording of the
    // message.
    EXPECT_EQ(report.text, reportText(report.text)) << "the full stop rule holds for the text shown";
    // A failure leaves the in-progress text standing and the count empty, so the bar still names
    // the conversion that failed. A cancel, in contrast, empties both panels.
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"DBF --> DB\" en cours ..."));
    EXPECT_EQ(status(1), "");
    // The main window must accept input again once the report is closed, otherwise the second half
    // of this test could not click anything.
    EXPECT_TRUE(Form2->isEnabled());

    // The next command runs normally and clears the panels first.
    boxes.shown.clear();
    guitest::writeDbf(dir.file("clients.dbf"), {"a", "b"});
    runThroughForm3(Form2->Panel15, dir.str(), "clients", dir.str(), "out", pressOk);
    // An out.db left over from the failed run would have raised the question about replacing it,
    // so the empty list also shows that the failure left no such file.
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("2 Enregistrements transférés"));
}

TEST_F(MainWindowTest, UnreadableSourceLeavesTheReplacedTableUntouched) {
    // A first, successful run creates the table that the second run will be asked to replace.
    guitest::writeDbf(dir.file("clients.dbf"), {"kept"});
    runThroughForm3(Form2->Panel15, dir.str(), "clients", dir.str(), "out", pressOk);
    ASSERT_EQ(status(1), QStringLiteral("1 Enregistrements transférés"));
    const std::string before = guitest::readFile(dir.file("out.db"));

    guitest::writeFile(dir.file("broken.dbf"), "garbage");
    // The answer has to be in place before the command starts, because the confirmation comes up
    // while the click is still running.
    boxes.answers = {true};  // yes, replace out.db
    runThroughForm3(Form2->Panel15, dir.str(), "broken", dir.str(), "out", pressOk);
    // The order matters: the question comes first, while Form3 checks the entries, and the report
    // follows once the conversion has started and failed.
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Confirm);
    EXPECT_EQ(boxes.shown[1].kind, RecordedMessageBoxes::Report);
    // The comparison is byte for byte, so a table emptied and recreated would fail it too. Saying
    // yes must not cost the old table when the new source cannot be read.
    EXPECT_EQ(guitest::readFile(dir.file("out.db")), before);
}

TEST(ErrorReport, FullStopRule) {
    struct Case {
        const char* message;
        const char* shown;
    };
    // The rule compares the code of the last character with that of '.', 46, and appends a stop
    // when it is greater. '/' is 47 and 'é' is 233, so both get one; '-' is 45, ',' is 44 and '!'
    // is 33, so they do not. An empty message stays empty.
    const Case cases[] = {
        {"", ""},
        {"Table introuvable", "Table introuvable."},
        {"Fin.", "Fin."},
        {"Quoi ?", "Quoi ?."},       // '?' is above '.': a stop is added after it
        {"Erreur !", "Erreur !"},    // '!' is below '.'
        {"code 42", "code 42."},     // digits are above '.'
        {"a,", "a,"},                // ',' is below '.'
        {"a-", "a-"},                // '-' too
        {"a/", "a/."},               // '/' is just above
        {"écrit é", "écrit é."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(reportText(QString::fromUtf8(c.message)), QString::fromUtf8(c.shown));
    }
}

TEST(ErrorReport, TitleFromTheProgramFile) {
    struct Case {
        const char* path;
        const char* title;
    };
    // The title is the part after the last slash or backslash, up to its first dot, with all but
    // the first character in lower case. "/a.b/MyTool.v2.bin" gives "MyTool.v2.bin", then
    // "MyTool", then "Mytool"; the dot in the directory plays no part. A name that begins with a
    // dot leaves nothing.
    const Case cases[] = {
        {"/usr/bin/dbconv", "dbconv"},
        {"/opt/x/DBCONV", "Dbconv"},
        {"C:\\Prog\\Project1.exe", "Project1"},
        {"/a.b/MyTool.v2.bin", "Mytool"},
        {"x", "x"},
        {"/usr/bin/.hidden", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(reportTitle(QString::fromUtf8(c.path)), QString::fromUtf8(c.title));
    }
}

TEST(RealMessageBoxes, LookAndAnswers) {
    // The fixture's recorder is not used here: these are the boxes the user sees, answered from
    // inside their own modal loop.
    QtMessageBoxes real;
    struct Case {
        const char* what;
        std::function<void(QWidget* box)> answer;
        bool yes;
    };
    const Case cases[] = {
        {"Enter takes the default Yes", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
        {"Esc is No", [](QWidget* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
        {"the close box is No", [](QWidget* b) { b->close(); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString title, buttons;
        bool questionIcon = false;
        guitest::whenModal([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            // ASSERT_NE returns from the lambda alone, not from the test, which is why the lambda
            // must return void.
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            questionIcon = box->icon() == QMessageBox::Question;
            // A "*" marks the default button, so a single string checks the labels and the default
            // together.
            for (QAbstractButton* b : box->buttons()) buttons += b->text() + (b == box->defaultButton() ? "*" : "") + ";";
            // The answer comes last because it closes the box, and its title, icon and buttons
            // have to be read while it is open.
            c.answer(box);
        });
        EXPECT_EQ(real.confirm(nullptr, "La table de sortie existe. L'écraser ?"), c.yes);
        EXPECT_EQ(title, "Confirm");
        EXPECT_TRUE(questionIcon);
        // The order of the buttons depends on the platform's style, so both are accepted; Yes has
        // to be the default in either.
        EXPECT_TRUE(buttons == "&Yes*;&No;" || buttons == "&No;&Yes*;") << buttons.toStdString();
    }

    struct Shown {
        std::function<void()> show;
        const char* title;
    };
    // Both boxes are critical with a single OK. They differ in the title: error() brings its own,
    // while report() shows the one it is given.
    const Shown others[] = {
        {[&] { real.error(nullptr, "Base source inexistante"); }, "Error"},
        {[&] { real.report(nullptr, "Dbconv", "Table introuvable."); }, "Dbconv"},
    };
    for (const Shown& s : others) {
        QString title, buttons;
        bool critical = false;
        guitest::whenModal([&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            ASSERT_NE(box, nullptr);
            title = box->windowTitle();
            critical = box->icon() == QMessageBox::Critical;
            for (QAbstractButton* b : box->buttons()) buttons += b->text() + ";";
            // Return presses OK, which ends the modal loop and lets the call to show() return.
            QTest::keyClick(box, Qt::Key_Return);
        });
        s.show();
        EXPECT_EQ(title, QString::fromUtf8(s.title));
        EXPECT_TRUE(critical);
        EXPECT_EQ(buttons, "OK;");
    }
}

}  // namespace
