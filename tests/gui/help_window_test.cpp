// The help window: what "Aide" does (created once, the file read at every click, a missing or
// unreadable file reported with no window), its layout, the read-only text, the keys and the
// ways to close it, and printing to a PDF whose text pdftotext reads back.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QTextEdit>
#include <QtTest/QTest>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "app/unit_impression.h"
#include "dialogs/message_box.h"
#include "gui_fixtures.h"

using namespace dbconv;
using guitest::TempDir;

namespace {

// Compile-time root for the shipped documents. The current directory would not do, because SetUp
// moves it into a temporary one.
const std::string kDir = DBCONV_SOURCE_DIR;

// Builds a two-paragraph document, the text in bold and then "suite", so "Premier" reads back as
// "Premier\nsuite". The text goes in unescaped: a brace or backslash in it would be taken as RTF
// markup.
std::string rtfSaying(const std::string& text) { return "{\\rtf1\\ansi{\\b " + text + "}\\par suite\\par}"; }

// The program's windows with the working directory in a fresh temporary directory, where the
// tests put "aide.rtf" or not.
class HelpWindowTest : public ::testing::Test {
protected:
    // The old directory is noted before the move so that TearDown can go back to it. If the move
    // fails, the assertion leaves SetUp with no windows built; TearDown still runs, and resetting
    // the empty pointer does no harm.
    void SetUp() override {
        m_previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(QString::fromStdString(dir.str())));
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
    }
    // Takes the windows down while their working directory still exists, then leaves that
    // directory. The TempDir member is destroyed after this, so the process is not left standing
    // in a removed directory.
    void TearDown() override {
        windows.reset();
        QDir::setCurrent(m_previous);
    }

    void writeHelp(const std::string& bytes) { guitest::writeFile(dir.file("aide.rtf"), bytes); }

    // Clicks "Aide"; `inside` runs while the help window is shown modally and must close it.
    // Returns whether the help window was shown.
    bool clickAide(const std::function<void()>& inside) {
        // Stays false when the timer callback meets no active help window, which is how callers
        // tell a refused opening from a normal one.
        bool shown = false;
        // Fires inside the modal loop of the help window, if "Aide" opens one; stopped when the
        // click returned without one.
        QTimer inModal;
        // One shot means one look: if something else is modal at that moment, the callback returns
        // and does not try again.
        inModal.setSingleShot(true);
        QObject::connect(&inModal, &QTimer::timeout, qApp, [&] {
            if (!Form_impression || QApplication::activeModalWidget() != Form_impression) return;
            shown = true;
            // Key presses and focus checks in `inside` need an active window, and showing it does
            // not make it active at once.
            EXPECT_TRUE(QTest::qWaitForWindowActive(Form_impression));
            inside();
            // A window left open would keep the click below from returning and hang the whole run,
            // so the failure is recorded and the window is closed by force. This also covers an
            // `inside` that returned early on a failed ASSERT.
            if (Form_impression->isVisible()) {
                ADD_FAILURE() << "the help window is still open";
                Form_impression->reject();
            }
        });
        // Must be started before the click: mouseClick does not return until the modal loop ends,
        // so nothing placed after it could act on the open window.
        inModal.start(0);
        QTest::mouseClick(Form2->Button1, Qt::LeftButton);
        inModal.stop();
        return shown;
    }

    // Collects the message boxes in `shown` for the tests to read. Entries pile up over a test, so
    // those that loop clear the list between rounds.
    RecordedMessageBoxes boxes;
    TempDir dir;
    // Held by pointer so that SetUp can build it after the directory change and TearDown can
    // destroy it before the change is undone.
    std::unique_ptr<ProgramWindows> windows;

private:
    QString m_previous;
};

// The expectations inside the callback are skipped silently if no window opens, so the returned
// flag is checked as well. Afterwards the window must still exist but be hidden, ready for another
// click.
TEST_F(HelpWindowTest, FirstClickCreatesItMaximisedWithTheFocusInTheText) {
    writeHelp(rtfSaying("Bienvenue"));
    ASSERT_EQ(Form_impression, nullptr);
    const bool shown = clickAide([] {
        EXPECT_TRUE(Form_impression->isVisible());
        EXPECT_TRUE(Form_impression->isMaximized());
        EXPECT_TRUE(Form_impression->isModal());
        EXPECT_EQ(Form_impression->windowTitle(), QStringLiteral("Compilation"));
        EXPECT_EQ(Form_impression->parentWidget(), Form2);
        EXPECT_EQ(QApplication::focusWidget(), Form_impression->RichEdit1);
        // The paragraph break reads back as one newline, and the closing \par adds no empty line
        // at the end.
        EXPECT_EQ(Form_impression->RichEdit1->toPlainText(), QStringLiteral("Bienvenue\nsuite"));
        // The main window takes no input meanwhile.
        EXPECT_EQ(QApplication::activeModalWidget(), Form_impression);
        QTest::mouseClick(Form_impression->Button2, Qt::LeftButton);
    });
    EXPECT_TRUE(shown);
    ASSERT_NE(Form_impression, nullptr);
    EXPECT_FALSE(Form_impression->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
    // The status bar is not touched.
    EXPECT_EQ(Form2->StatusBar1->panelText(0), QString());
}

TEST_F(HelpWindowTest, SecondClickReusesTheWindowAndReadsTheFileAgain) {
    writeHelp(rtfSaying("Premier"));
    ASSERT_TRUE(clickAide([] { Form_impression->Button2->click(); }));
    // Kept to compare addresses: a window created anew on the second click would show up as a
    // different pointer.
    TForm_impression* const first = Form_impression;
    // Changing the file between the two clicks tells a fresh read from a text kept since the first
    // one.
    writeHelp(rtfSaying("Second"));
    const bool shown = clickAide([&] {
        EXPECT_EQ(Form_impression, first);
        EXPECT_EQ(Form_impression->RichEdit1->toPlainText(), QStringLiteral("Second\nsuite"));
        EXPECT_TRUE(Form_impression->isMaximized());
        Form_impression->close();
    });
    EXPECT_TRUE(shown);
    EXPECT_EQ(Form_impression, first);
}

// Each row puts a different obstacle at the path of "aide.rtf" and expects one report box with the
// full path and the system's reason. A last click with a proper file shows that the failures left
// the program usable.
TEST_F(HelpWindowTest, UnreadableFileReportsNamingItAndShowsNoWindow) {
    struct Case {
        const char* what;
        std::function<void(const TempDir&)> make;
        const char* reason;
    };
    const Case cases[] = {
        {"missing", [](const TempDir&) {}, "No such file or directory."},
        {"a directory", [](const TempDir& d) { std::filesystem::create_directory(d.file("aide.rtf")); }, "Is a directory."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Copes with all that an earlier round may have left: nothing, a file or a directory.
        std::filesystem::remove_all(dir.file("aide.rtf"));
        c.make(dir);
        boxes.shown.clear();
        // The callback is a safeguard here; it runs only if a window opens by mistake, and closes
        // it so that the round can end.
        EXPECT_FALSE(clickAide([] { Form_impression->close(); }));
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Report);
        const std::string expected = "Cannot open file \"" + dir.file("aide.rtf") + "\". " + c.reason;
        EXPECT_EQ(boxes.shown[0].text.toStdString(), expected);
        // Both outcomes are accepted: no window created yet, or one that exists but stays hidden.
        EXPECT_TRUE(!Form_impression || !Form_impression->isVisible());
        EXPECT_TRUE(Form2->isEnabled());
    }
    // Once the file is there, the next click shows it.
    std::filesystem::remove_all(dir.file("aide.rtf"));
    writeHelp(rtfSaying("Enfin"));
    boxes.shown.clear();
    EXPECT_TRUE(clickAide([] {
        EXPECT_TRUE(Form_impression->RichEdit1->toPlainText().startsWith(QStringLiteral("Enfin")));
        Form_impression->close();
    }));
    EXPECT_TRUE(boxes.shown.empty());
}

// A program started from the desktop's menu runs in the home directory: with no "aide.rtf"
// there, the document installed with the program is read; one that is there, readable or not,
// comes first.
TEST_F(HelpWindowTest, WorkingDirectoryFirstThenTheInstalledDocument) {
    enum class Kind { None, File, Directory };
    struct Case {
        const char* what;
        Kind here, installed;
        const char* text;       // the document read, or nullptr for a failure
        bool namesInstalled;    // the failure names the installed file, not the working directory's
        const char* reason;
    };
    // The fourth row sets the rule apart from a plain fallback: a directory named "aide.rtf" in
    // the working directory is an error even though the installed file is good. With neither
    // present, the message names the working directory's path.
    const Case cases[] = {
        {"both there", Kind::File, Kind::File, "ici", false, nullptr},
        {"only the installed one", Kind::None, Kind::File, "installed", false, nullptr},
        {"neither", Kind::None, Kind::None, nullptr, false, "No such file or directory"},
        {"a directory here", Kind::Directory, Kind::File, nullptr, false, "Is a directory"},
        {"the installed one a directory", Kind::None, Kind::Directory, nullptr, true, "Is a directory"},
    };
    TempDir installed;
    // Clears the path before filling it, so a row does not inherit what the row before it put
    // there; Kind::None is then just the removal.
    auto make = [](const std::string& path, Kind kind, const std::string& text) {
        std::filesystem::remove_all(path);
        if (kind == Kind::File) guitest::writeFile(path, rtfSaying(text));
        if (kind == Kind::Directory) std::filesystem::create_directory(path);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        make(dir.file("aide.rtf"), c.here, "ici");
        make(installed.file("aide.rtf"), c.installed, "installed");
        const QString installedDir = QString::fromStdString(installed.str());
        // Calls the reader directly instead of clicking "Aide", because this way the installed
        // directory can be passed in.
        if (c.text) {
            TForm_impression form;
            form.loadDocument(readHelpFile(installedDir));
            EXPECT_EQ(form.RichEdit1->toPlainText(), QString::fromUtf8(c.text) + QStringLiteral("\nsuite"));
            continue;
        }
        const std::string named = (c.namesInstalled ? installed : dir).file("aide.rtf");
        try {
            readHelpFile(installedDir);
            // Reached only when no exception was thrown, that is, when a row meant to fail was
            // read after all.
            ADD_FAILURE() << "read";
        } catch (const std::runtime_error& e) {
            // The exception's text ends without a full stop, while the message box in the test
            // above ends with one. The comparison is exact, so the two tables of reasons must keep
            // this difference.
            EXPECT_EQ(std::string(e.what()), "Cannot open file \"" + named + "\". " + c.reason);
        }
    }
}

// Each way of closing is passed to clickAide as its callback. One that does not end the modal loop
// is reported there as a window still open, and the next row can still run.
TEST_F(HelpWindowTest, EveryWayOfClosingEndsTheModalShowing) {
    writeHelp(guitest::readFile(kDir + "/help/aide.rtf"));
    struct Case {
        const char* what;
        std::function<void()> close;
    };
    const Case cases[] = {
        {"Fermer", [] { QTest::mouseClick(Form_impression->Button2, Qt::LeftButton); }},
        {"Enter on Fermer", [] {
             Form_impression->Button2->setFocus();
             QTest::keyClick(Form_impression->Button2, Qt::Key_Return);
         }},
        {"Esc in the text", [] { QTest::keyClick(Form_impression->RichEdit1, Qt::Key_Escape); }},
        {"Esc on Imprimer", [] {
             Form_impression->Button1->setFocus();
             QTest::keyClick(Form_impression->Button1, Qt::Key_Escape);
         }},
        {"Esc on Fermer", [] {
             Form_impression->Button2->setFocus();
             QTest::keyClick(Form_impression->Button2, Qt::Key_Escape);
         }},
        {"Esc with no control focused", [] {
             // Focus goes to the window itself, so that Esc arrives without passing through a
             // button or the text.
             Form_impression->setFocus();
             QTest::keyClick(Form_impression, Qt::Key_Escape);
         }},
        // The close box: the window system asks the window to close.
        {"close box", [] { QApplication::postEvent(Form_impression, new QCloseEvent); QTest::qWait(20); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_TRUE(clickAide(c.close));
        EXPECT_FALSE(Form_impression->isVisible());
    }
}

// Tries typing, deleting, pasting and cutting against the text and compares it with a copy taken
// beforehand. The shipped document is used because the scrolling checks need more text than fits
// in the window.
TEST_F(HelpWindowTest, TextIsSelectableAndScrollableButTypingChangesNothing) {
    writeHelp(guitest::readFile(kDir + "/help/aide.rtf"));
    clickAide([] {
        QTextEdit* text = Form_impression->RichEdit1;
        const QString before = text->toPlainText();
        ASSERT_FALSE(before.isEmpty());
        // Gives Ctrl+V something to paste; with an empty clipboard the paste check would pass even
        // on an editable text.
        QApplication::clipboard()->setText(QStringLiteral("collé"));
        QTest::keyClicks(text, QStringLiteral("abc"));
        for (int key : {int(Qt::Key_Backspace), int(Qt::Key_Delete), int(Qt::Key_Return), int(Qt::Key_Tab)}) {
            // Tab may move the focus elsewhere, so it is brought back before each key and once
            // more after the loop.
            text->setFocus();
            QTest::keyClick(text, Qt::Key(key));
        }
        text->setFocus();
        QTest::keyClick(text, Qt::Key_V, Qt::ControlModifier);
        // With everything selected, the cut and the Delete that follow would empty an editable
        // text, which makes the comparison afterwards a strong one.
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        EXPECT_TRUE(text->textCursor().hasSelection());
        QTest::keyClick(text, Qt::Key_X, Qt::ControlModifier);
        QTest::keyClick(text, Qt::Key_Delete);
        EXPECT_EQ(text->toPlainText(), before);
        // The shipped document is longer than the window: it scrolls.
        EXPECT_GT(text->verticalScrollBar()->maximum(), 0);
        QTest::keyClick(text, Qt::Key_End, Qt::ControlModifier);
        EXPECT_GT(text->verticalScrollBar()->value(), 0);
        Form_impression->close();
    });
}

// Three presses make the full round, each sent to whatever holds the focus at that moment. The
// text must therefore pass Tab on and not keep it for itself.
TEST_F(HelpWindowTest, TabGoesFromImprimerToFermerToTheTextAndBack) {
    writeHelp(rtfSaying("Tab"));
    clickAide([] {
        Form_impression->Button1->setFocus();
        for (QWidget* next : std::initializer_list<QWidget*>{Form_impression->Button2, Form_impression->RichEdit1,
                                                              Form_impression->Button1}) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(QApplication::focusWidget(), next) << next->objectName().toStdString();
        }
        Form_impression->close();
    });
}

// Builds the form directly, neither modal nor maximised, so that its own geometry can be measured.
// Heights are tied to the form: at 365 pixels the lower panel starts at 324, and the text fills
// the 283 pixels from 41 down to it.
TEST_F(HelpWindowTest, Layout) {
    TForm_impression form;
    EXPECT_EQ(form.objectName(), QStringLiteral("Form_impression"));
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Compilation"));
    for (Qt::WindowType hint : {Qt::WindowMinimizeButtonHint, Qt::WindowMaximizeButtonHint, Qt::WindowCloseButtonHint,
                                Qt::WindowSystemMenuHint})
        EXPECT_TRUE(form.windowFlags() & hint) << hint;
    // The restored geometry, before it is shown maximised.
    EXPECT_EQ(form.pos(), QPoint(213, 216));
    EXPECT_EQ(form.size(), QSize(672, 365));
    form.show();
    QTest::qWait(10);

    EXPECT_EQ(form.Panel1->Caption, QStringLiteral("Aide"));
    EXPECT_EQ(form.Panel1->Color, QColor(244, 122, 0));
    EXPECT_EQ(form.Panel1->Alignment, Qt::AlignCenter);
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 0, form.width(), 41));
    EXPECT_TRUE(form.Panel1->font().bold());
    EXPECT_EQ(form.Panel1->font().pixelSize(), 19);
    EXPECT_EQ(form.Panel2->Color, QColor(244, 122, 0));
    EXPECT_TRUE(form.Panel2->Caption.isEmpty());
    EXPECT_EQ(form.Panel2->geometry(), QRect(0, form.height() - 41, form.width(), 41));
    EXPECT_EQ(form.RichEdit1->geometry(), QRect(0, 41, form.width(), form.height() - 82));

    EXPECT_EQ(form.Button1->parentWidget(), form.Panel2);
    // Relative to Panel2, not to the window: 8 above, 25 of button and 8 below make up the panel's
    // 41 pixels.
    EXPECT_EQ(form.Button1->geometry(), QRect(40, 8, 75, 25));
    EXPECT_EQ(form.Button1->text(), QStringLiteral("Imprimer"));
    EXPECT_EQ(form.Button1->font().pixelSize(), 11);
    EXPECT_EQ(form.Button1->palette().color(QPalette::ButtonText), QColor(0, 0, 128));
    EXPECT_EQ(form.Button2->parentWidget(), form.Panel2);
    EXPECT_EQ(form.Button2->geometry(), QRect(136, 8, 75, 25));
    EXPECT_EQ(form.Button2->text(), QStringLiteral("Fermer"));

    EXPECT_TRUE(form.RichEdit1->isReadOnly());
    EXPECT_EQ(form.RichEdit1->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    EXPECT_EQ(form.RichEdit1->palette().color(QPalette::Base), QColor(255, 230, 204));
    EXPECT_EQ(form.RichEdit1->font().pixelSize(), 15);
    // QFontInfo describes the font really found on the machine, so this fails where no fixed-pitch
    // font is installed, even if one was asked for.
    EXPECT_TRUE(QFontInfo(form.RichEdit1->font()).fixedPitch()) << form.RichEdit1->font().family().toStdString();
    // A document that names no font shows in the view's own.
    form.loadDocument("{\\rtf1 sans police}");
    QTextCursor cursor(form.RichEdit1->document());
    // Without a selection, charFormat describes the character before the cursor, so position 1
    // gives the format of the first letter.
    cursor.setPosition(1);
    EXPECT_EQ(QFontInfo(cursor.charFormat().font()).pixelSize(), 15);
}

// Prints through the program's own print step to a PDF file and reads its text back.
QString printedText(TForm_impression& form, const QString& pdf) {
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(pdf);
    form.print(printer);
    QProcess pdftotext;
    pdftotext.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    // waitForFinished is also false when the tool could not be started, so a missing pdftotext
    // ends up here as well as one that takes over 30 seconds.
    if (!pdftotext.waitForFinished(30000) || pdftotext.exitCode() != 0) {
        ADD_FAILURE() << "pdftotext failed (poppler-utils, scripts/deps.sh test): "
                      << pdftotext.readAllStandardError().toStdString();
        return {};
    }
    return QString::fromUtf8(pdftotext.readAllStandardOutput());
}

// Each phrase is searched for as one unbroken string, so it must fit on a single printed line; a
// change of margins or font size that wraps one of them fails the test.
TEST_F(HelpWindowTest, PrintsTheDocumentToAPdf) {
    TForm_impression form;
    form.loadDocument(guitest::readFile(kDir + "/help/aide.rtf"));
    const QString text = printedText(form, QString::fromStdString(dir.file("aide.pdf")));
    for (const char* part : {"dbconv : aide", "Les douze conversions", "DBF Local ---> Mysql Distant",
                             "Le répertoire de travail ~/sql_db", "[odbc_mysql]", "dbconv-cli --help",
                             "referment la fenêtre."})
        EXPECT_TRUE(text.contains(QString::fromUtf8(part))) << part;

    // Loads a second document into the same form, which must replace the first. The sample brings
    // in accents and characters outside Windows-1252, to be read back from the PDF as text.
    form.loadDocument(guitest::readFile(kDir + "/tests/data/help/libreoffice_sample.rtf"));
    const QString sample = printedText(form, QString::fromStdString(dir.file("sample.pdf")));
    for (const char* part : {"Texte gras, italique, souligné et normal.", "Accents : é è à ç ù, œ et €.",
                             "Hors de 1252 : Ω ő.", "Centré"})
        EXPECT_TRUE(sample.contains(QString::fromUtf8(part))) << part << "\n" << sample.toStdString();
}

// The parent directories do not exist, so the file cannot be created. The exception thrown here is
// the failure that a click on Imprimer turns into a report box, as the last test checks.
TEST_F(HelpWindowTest, PrintingToAnUnwritableFileFails) {
    TForm_impression form;
    form.loadDocument(rtfSaying("x"));
    QPrinter printer;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(dir.file("missing/dir/out.pdf")));
    EXPECT_THROW(form.print(printer), std::runtime_error);
}

TEST_F(HelpWindowTest, ImprimerOpensThePrintDialogAndCancellingPrintsNothing) {
    writeHelp(rtfSaying("Imprimer"));
    clickAide([] {
        bool dialogShown = false;
        // Armed before the click, which blocks until the print dialog closes. The captured flag is
        // still alive when this runs for the same reason.
        QTimer::singleShot(0, qApp, [&] {
            // Waits up to about two seconds, 200 turns of 10 ms, for another modal window to take
            // over from the help window. If none does, the cast below gives null and the flag
            // stays false.
            for (int i = 0; i < 200 && QApplication::activeModalWidget() == Form_impression; ++i) QTest::qWait(10);
            if (auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget())) {
                dialogShown = true;
                dialog->reject();
            }
        });
        QTest::mouseClick(Form_impression->Button1, Qt::LeftButton);
        EXPECT_TRUE(dialogShown);
        // Cancelling must close the print dialog alone and leave the help window up.
        EXPECT_TRUE(Form_impression->isVisible());
        Form_impression->close();
    });
    EXPECT_TRUE(boxes.shown.empty());
}

// Imprimer through the print dialog, to a PDF file chosen in it; then to a file that cannot be
// written, which reaches the error report and leaves the window open.
TEST_F(HelpWindowTest, ImprimerAcceptedPrintsOnTheChosenPrinter) {
    writeHelp(rtfSaying("Par la boite d'impression"));
    const QString pdf = QString::fromStdString(dir.file("choisi.pdf"));
    clickAide([&] {
        QTimer::singleShot(0, qApp, [&] {
            for (int i = 0; i < 200 && QApplication::activeModalWidget() == Form_impression; ++i) QTest::qWait(10);
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            // A failed ASSERT leaves this callback only, with the dialog still open; the click
            // below then waits until that dialog is closed.
            ASSERT_NE(dialog, nullptr);
            // The system's dialog with no printer installed prints to a file it names itself.
            auto* file = dialog->findChild<QLineEdit*>(QStringLiteral("filename"));
            ASSERT_NE(file, nullptr);
            file->setText(pdf);
            dialog->accept();
        });
        QTest::mouseClick(Form_impression->Button1, Qt::LeftButton);
        EXPECT_TRUE(boxes.shown.empty());
        // The click has returned by now, so the dialog is closed and the printing is over; no
        // waiting is needed.
        EXPECT_TRUE(QFile::exists(pdf));

        // The first callback is spent, so the second click needs its own, again armed beforehand.
        QTimer::singleShot(0, qApp, [&] {
            for (int i = 0; i < 200 && QApplication::activeModalWidget() == Form_impression; ++i) QTest::qWait(10);
            auto* dialog = qobject_cast<QPrintDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit*>(QStringLiteral("filename"))->setText(QString::fromStdString(dir.file("no/such/dir/x.pdf")));
            dialog->accept();
        });
        QTest::mouseClick(Form_impression->Button1, Qt::LeftButton);
        // The list was empty after the first printing, so this single entry belongs to the second
        // one.
        ASSERT_EQ(boxes.shown.size(), 1u);
        EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Report);
        EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("no/such/dir/x.pdf")));
        EXPECT_TRUE(Form_impression->isVisible());
        Form_impression->close();
    });
    // Reads the first PDF back after the failed second attempt. The exit code must be 0, and the
    // text file is written beside the PDF, so it goes away with the temporary directory.
    EXPECT_TRUE(QProcess::execute(QStringLiteral("pdftotext"), {pdf, QString::fromStdString(dir.file("choisi.txt"))}) == 0);
    EXPECT_TRUE(QString::fromUtf8(guitest::readFile(dir.file("choisi.txt"))).contains(QStringLiteral("Par la boite d'impression")));
}

}  // namespace
