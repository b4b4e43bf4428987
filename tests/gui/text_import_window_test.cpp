// The text imports from the main window: Form1, the first line's defaults in Form4, names and
// widths typed into the grid, the status bar after a cancel at either dialog, a success and a
// failure, and the text file released on every path.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest/QTest>
#include <dirent.h>
#include <unistd.h>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "data/engine.h"
#include "dialogs/message_box.h"
#include "dialogs/unit1.h"
#include "dialogs/unit3.h"
#include "dialogs/unit4.h"
#include "gui_fixtures.h"
#include "tests/tools/table_texts.h"

using namespace dbconv;

namespace {

using dbconv::testing::readTableTexts;

// The files this process holds open whose path contains `part`.
int openFilesNamed(const std::string& part) {
    int n = 0;
    DIR* d = opendir("/proc/self/fd");
    // -1 rather than 0, so that a caller expecting no open file fails when the directory cannot be
    // read.
    if (!d) return -1;
    while (dirent* e = readdir(d)) {
        char target[4096];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // readlink() does not end its result with a null character, so the text is built from the
        // returned length. Entries that are not links, such as "." and "..", give -1 and are
        // skipped by the test on `len`, which comes before its conversion to size_t.
        const ssize_t len = readlink(link.c_str(), target, sizeof target - 1);
        if (len > 0 && std::string(target, size_t(len)).find(part) != std::string::npos) ++n;
    }
    closedir(d);
    return n;
}

// Runs `action` once `dialog` is the modal window (tries for two seconds).
void whenShown(QWidget* dialog, std::function<void()> action, int triesLeft = 200) {
    // Everything is captured by value because the timer fires after this call has returned. The
    // timer also runs inside a modal loop, so the wait goes on while Form1 is open and ends once
    // Form4 has replaced it as the active modal window.
    QTimer::singleShot(10, qApp, [=] {
        if (QApplication::activeModalWidget() == dialog) {
            action();
        } else if (triesLeft > 0) {
            // Each miss starts a new single-shot timer with one try fewer; 200 tries at 10 ms give
            // the two seconds.
            whenShown(dialog, action, triesLeft - 1);
        } else {
            ADD_FAILURE() << dialog->objectName().toStdString() << " was not shown";
        }
    });
}

// Every test imports a small text file through Form1 and, unless Form1 is cancelled, Form4. run()
// plays the user in both dialogs and keeps what it saw in `grid` and `inProgressWhileForm4`, since
// both dialogs have closed by the time the test can check anything.
class TextImportWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
        // \xE9 is a single byte, 'é' in Latin-1, and not valid UTF-8 here. The tests expect "Zoé"
        // when the table is read back, so they also cover the conversion of the text.
        guitest::writeFile(dir.file("clients.txt"), "Dupont;Paris;75\r\nMartin;Lyon;69\r\nZo\xE9;Nice;06\r\n");
    }
    void TearDown() override { windows.reset(); }

    QString status(int i) const { return Form2->StatusBar1->panelText(i); }

    // NotShown is for runs that end in Form1: no wait for Form4 is started, as it would report a
    // failure after two seconds.
    enum class Form4End { Ok, Annuler, CloseBox, NotShown };

    // Clicks `panel`; in Form1 types the file, ";" and the table (and the directory when the
    // base is editable) and presses Ok (closes it with `form1Close` when given); in Form4 runs
    // `edit` on the grid, notes its rows, and ends as `end` says.
    void run(TPanel* panel, const std::string& table, Form4End end,
             std::function<void(TF1Book*)> edit = {}, std::function<void()> form1Close = {}) {
        // Cleared first, so that a run in which Form4 never appears cannot pass with the rows of
        // the run before.
        grid.clear();
        inProgressWhileForm4.clear();
        guitest::whenModal([=, this] {
            // The name is typed without its extension; the first test checks that ".txt" has been
            // added to the field afterwards.
            Form1->Edit_nomfich->setText(QString::fromStdString(dir.file("clients")));
            Form1->Edit_separ->setText(";");
            if (!Form1->Edit_basedest->isReadOnly()) Form1->Edit_basedest->setText(QString::fromStdString(dir.str()));
            Form1->Edit_tabledest->setText(QString::fromStdString(table));
            if (end != Form4End::NotShown) {
                // The wait starts before Form1 is closed, because the click on Ok leads on to
                // Form4, whose own loop then has to find the timer already running.
                whenShown(Form4, [=, this] {
                    // The text is noted while Form4 is open, since it is overwritten by the end of
                    // a successful run. It shows whether a kind announces itself before or after
                    // the fields are set.
                    inProgressWhileForm4 = status(0);
                    if (edit) edit(Form4->F1Book1);
                    // Rows and columns count from 1: column 1 holds the field's name and column 2
                    // its width, joined as "Champ1:6". The rows are read after `edit`, so they
                    // include what was typed.
                    for (int r = 1; r <= Form4->F1Book1->MaxRow(); ++r)
                        grid.push_back((Form4->F1Book1->cellText(r, 1) + ":" + Form4->F1Book1->cellText(r, 2)).toStdString());
                    switch (end) {
                        case Form4End::Ok: QTest::mouseClick(Form4->Button1, Qt::LeftButton); break;
                        case Form4End::Annuler: QTest::mouseClick(Form4->Button2, Qt::LeftButton); break;
                        // In practice this is the close box, as NotShown never starts this
                        // handler.
                        default: Form4->close(); break;
                    }
                });
            }
            if (form1Close) form1Close();
            else QTest::mouseClick(Form1->Button1, Qt::LeftButton);
            // A refused entry keeps Form1 open, and the click on the panel would then never
            // return.
            if (Form1->isVisible()) Form1->Button2Click();
        });
        QTest::mouseClick(panel, Qt::LeftButton);
    }

    RecordedMessageBoxes boxes;
    std::unique_ptr<ProgramWindows> windows;
    guitest::TempDir dir;
    std::vector<std::string> grid;
    QString inProgressWhileForm4;
};

TEST_F(TextImportWindowTest, DefaultsThenTheTableAndTheCount) {
    run(Form2->Panel10, "clients", Form4End::Ok);
    // The streamed text is evaluated only when the assertion fails, that is, when there is a first
    // box to index.
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    // The widths are the lengths in the first line of the file: "Dupont" 6, "Paris" 5, "75" 2.
    EXPECT_EQ(grid, (std::vector<std::string>{"Champ1:6", "Champ2:5", "Champ3:2"}));
    EXPECT_EQ(inProgressWhileForm4, "") << "kinds 5 and 6 announce once the fields are set";
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("3 Enregistrements transférés"));
    EXPECT_EQ(readTableTexts(dir.str(), "clients.dbf"),
              (std::vector<std::vector<std::string>>{{"Dupont", "Paris", "75"}, {"Martin", "Lyon", "69"},
                                                     {"Zoé", "Nice", "06"}}));
    EXPECT_EQ(openFilesNamed("clients.txt"), 0);
    EXPECT_EQ(Form1->Edit_nomfich->text().toStdString(), dir.file("clients.txt"));
}

TEST_F(TextImportWindowTest, NamesAndWidthsTypedIntoTheGrid) {
    run(Form2->Panel11, "villes.db", Form4End::Ok, [](TF1Book* g) {
        g->setCellText(1, 1, "Nom");
        g->setCellText(2, 1, "Ville");
        // Only this width is changed; the other two fields keep the defaults 6 and 2, wide enough
        // for all their values.
        g->setCellText(2, 2, "3");
        g->setCellText(3, 1, "Dept");
    });
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(1), QStringLiteral("3 Enregistrements transférés"));
    // A separate table object reads the file from disk, so the check does not rely on anything the
    // window still holds.
    TTable t;
    t.setDatabaseName(dir.str());
    t.setTableName("villes.db");
    t.Open();
    EXPECT_EQ(t.fieldDef(0).name, "Nom");
    EXPECT_EQ(t.fieldDef(1).name, "Ville");
    EXPECT_EQ(t.fieldDef(1).size, 3);
    t.Close();
    // Keyed on the first field: key order; "Par" and "Lyo" cut to the width typed.
    EXPECT_EQ(readTableTexts(dir.str(), "villes.db"),
              (std::vector<std::vector<std::string>>{{"Dupont", "Par", "75"}, {"Martin", "Lyo", "69"},
                                                     {"Zoé", "Nic", "06"}}));
}

TEST_F(TextImportWindowTest, CancelAtEitherDialog) {
    struct Case {
        const char* what;
        TPanel* TForm2::*panel;
        Form4End end;
        std::function<void()> form1Close;
        // The expected form1_cancelled: 1 when Form1 itself was cancelled, 0 when it was accepted
        // and Form4 was cancelled instead.
        uint8_t form1Flag;
        const char* panel0;
    };
    const Case cases[] = {
        {"Form1 Annuler", &TForm2::Panel10, Form4End::NotShown,
         [] { QTest::mouseClick(Form1->Button2, Qt::LeftButton); }, 1, ""},
        {"Form1 Esc", &TForm2::Panel11, Form4End::NotShown,
         [] { QTest::keyClick(Form1->Edit_separ, Qt::Key_Escape); }, 1, ""},
        {"Form1 close box", &TForm2::Panel7, Form4End::NotShown, [] { Form1->close(); }, 1, ""},
        {"Form4 Annuler, DBF", &TForm2::Panel10, Form4End::Annuler, {}, 0, ""},
        {"Form4 close box, DB", &TForm2::Panel11, Form4End::CloseBox, {}, 0, ""},
        // MySQL announces before the file is read: the text stays when Form4 is cancelled.
        {"Form4 Annuler, MySQL", &TForm2::Panel7, Form4End::Annuler, {}, 0,
         "Conversion \"TXT --> Mysql Distant\" en cours ..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Form2->StatusBar1->setPanelText(0, "old");
        Form2->StatusBar1->setPanelText(1, "old");
        const size_t tablesBefore = Form2->tables.size();
        run(Form2->*c.panel, "nouvelle", c.end, {}, c.form1Close);
        EXPECT_TRUE(boxes.shown.empty());
        // The first three cases leave the flag at 1, so the 0 expected from the fourth on shows
        // that accepting Form1 resets it.
        EXPECT_EQ(form1_cancelled, c.form1Flag);
        if (c.end != Form4End::NotShown) {
            EXPECT_EQ(form4_cancelled, 1);
            // The same text is expected during Form4 and after it: cancelling there does not touch
            // the first panel.
            EXPECT_EQ(inProgressWhileForm4, QString::fromUtf8(c.panel0));
        }
        EXPECT_EQ(status(0), QString::fromUtf8(c.panel0));
        EXPECT_EQ(status(1), "");
        EXPECT_EQ(Form2->tables.size(), tablesBefore);
        EXPECT_FALSE(std::filesystem::exists(dir.file("nouvelle.dbf")));
        EXPECT_FALSE(std::filesystem::exists(dir.file("nouvelle.db")));
        // A file still open after a cancel would stay locked to the program for as long as it
        // runs, so each way out is checked.
        EXPECT_EQ(openFilesNamed("clients.txt"), 0);
    }
}

TEST_F(TextImportWindowTest, FailureKeepsTheInProgressTextAndTheNextRunWorks) {
    // The width is not a number, which comes to light only after Ok in Form4. The run therefore
    // fails later than a cancel would, with the in-progress text already shown.
    run(Form2->Panel10, "clients", Form4End::Ok, [](TF1Book* g) { g->setCellText(2, 2, "cinq"); });
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Report);
    // Only the start is compared, because the shown text goes on at least with the full stop that
    // the report rule adds after a letter.
    EXPECT_TRUE(boxes.shown[0].text.startsWith("'cinq' is not a valid integer value")) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"TXT --> DBF\" en cours ..."));
    EXPECT_EQ(status(1), "");
    EXPECT_FALSE(std::filesystem::exists(dir.file("clients.dbf")));
    EXPECT_EQ(openFilesNamed("clients.txt"), 0);

    boxes.shown.clear();
    // The second run leaves the grid as it comes up, so it succeeds only if the bad width was
    // replaced by fresh defaults.
    run(Form2->Panel10, "clients", Form4End::Ok);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("3 Enregistrements transférés"));
}

// TxtToMysql from the window against the MySQL test server (tests/tools/mysql_server.sh): run
// right after a MySQL-to-local copy, which pointed the window's Query1 at MySQL, and twice in a
// row; Temp.dbf lies in ~/sql_db, here a home of the test's own.
class TextImportWindowMysql : public TextImportWindowTest {
protected:
    void SetUp() override {
        // A failed assertion in SetUp makes googletest skip the test body, so nothing runs without
        // the server.
        ASSERT_NE(std::getenv("ODBCINI"), nullptr)
            << "no odbc_mysql: start the test server (. tests/tools/mysql_server.sh && mysql_test_server_start DIR)";
        TextImportWindowTest::SetUp();
        const char* home = std::getenv("HOME");
        // Copied into a string at once, because the setenv() that follows may invalidate the
        // pointer from getenv().
        oldHome = home ? home : "";
        ::setenv("HOME", dir.str().c_str(), 1);
        // The import puts Temp.dbf in this directory, so it has to exist under the new HOME before
        // the first run.
        std::filesystem::create_directories(dir.file("sql_db"));
    }
    void TearDown() override {
        ::setenv("HOME", oldHome.c_str(), 1);
        TextImportWindowTest::TearDown();
    }

    std::string oldHome;
    // The process id keeps test runs that share one server from writing to the same table.
    const std::string remote = "gui_textin_" + std::to_string(::getpid());
};

TEST_F(TextImportWindowMysql, AfterAMysqlCopyAndTwiceInARow) {
    run(Form2->Panel7, remote, Form4End::Ok);
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(1), QStringLiteral("3 Enregistrements transférés"));
    EXPECT_EQ(readTableTexts("odbc_mysql", remote).size(), 3u);

    // Mysql Distant ---> DBF Local leaves Query1 on the alias.
    guitest::whenModal([this] {
        // The source base is not typed: for this command it is the MySQL alias.
        Form3->Edit_nombase_dest->setText(QString::fromStdString(dir.str()));
        Form3->Edit_nomtable_source->setText(QString::fromStdString(remote));
        Form3->Edit_nomtable_dest->setText("back");
        QTest::mouseClick(Form3->Button1, Qt::LeftButton);
        if (Form3->isVisible()) Form3->Button2Click();
    });
    QTest::mouseClick(Form2->Panel4, Qt::LeftButton);
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    // The precondition for the second half: if Query1 did not point at MySQL here, the next import
    // would not cover the case this test is about.
    ASSERT_EQ(Form2->Query1.DatabaseName, "odbc_mysql");

    guitest::writeFile(dir.file("clients.txt"), "un;deux\r\ntrois;quatre\r\n");
    run(Form2->Panel7, remote, Form4End::Ok);
    // The remote table already exists at this point, so the empty list also shows that it is
    // replaced without a question.
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("2 Enregistrements transférés"));
    // The new file's own first line gave the widths (2 and 4): the second line is cut to them.
    EXPECT_EQ(readTableTexts("odbc_mysql", remote),
              (std::vector<std::vector<std::string>>{{"un", "deux"}, {"tr", "quat"}}));
    // Two records, not three: the intermediate table was rebuilt for the second file and kept
    // nothing from the first.
    EXPECT_EQ(readTableTexts(dir.file("sql_db"), "Temp.dbf").size(), 2u);
    EXPECT_EQ(dest_table, Form2->tables.back().get());
}

}  // namespace
