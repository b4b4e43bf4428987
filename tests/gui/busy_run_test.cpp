// The window while a conversion runs: it repaints, shows the records done in status panel 1,
// and discards the clicks, keys and close box of the user instead of running them afterwards.
// The input is queued as events, as a real user's arrives between two looks at the queue.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QWindow>
#include <QtTest/QTest>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "app/busy_run.h"
#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "data/engine.h"
#include "dialogs/message_box.h"
#include "dialogs/unit3.h"
#include "gui_fixtures.h"

using namespace dbconv;

namespace {

// Counts the events of one type that reach a widget.
class EventCounter : public QObject {
public:
    EventCounter(QObject* target, QEvent::Type type) : m_type(type) { target->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == m_type) ++count;
        return false;
    }

private:
    QEvent::Type m_type;
};

class BusyRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form2));
        // Bring the window up to date at every report, so that a short copy shows several.
        BusyRun::intervalMs = 0;
    }
    void TearDown() override {
        BusyRun::intervalMs = 100;
        windows.reset();
    }

    QString status(int i) const { return Form2->StatusBar1->panelText(i); }
    bool running() const { return status(0).startsWith("Conversion ") && !Form3->isVisible(); }

    // Clicks `panel` and fills Form3 with the four entries (a read-only base keeps its alias).
    void run(TPanel* panel, const std::string& base, const std::string& source, const std::string& dest) {
        guitest::whenModal([=] {
            for (QLineEdit* e : {Form3->Edit_nombase_source, Form3->Edit_nombase_dest})
                if (!e->isReadOnly()) e->setText(QString::fromStdString(base));
            Form3->Edit_nomtable_source->setText(QString::fromStdString(source));
            Form3->Edit_nomtable_dest->setText(QString::fromStdString(dest));
            QTest::mouseClick(Form3->Button1, Qt::LeftButton);
            if (Form3->isVisible()) Form3->Button2Click();
        });
        QTest::mouseClick(panel, Qt::LeftButton);
    }

    // While a run goes on, at each turn of the event loop: notes panel 1 and, the first time,
    // queues a click on another panel, a key for "Aide" and the close box of the main window.
    void watchTheRun() {
        probe.setInterval(0);
        QObject::connect(&probe, &QTimer::timeout, [this] {
            if (!running()) return;
            if (seen.isEmpty() || seen.back() != status(1)) seen.push_back(status(1));
            if (injected) return;
            injected = true;
            const QPointF at(20, 10);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease})
                QCoreApplication::postEvent(
                    Form2->Panel2, new QMouseEvent(type, at, Form2->Panel2->mapToGlobal(at), Qt::LeftButton,
                                                   type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                                   Qt::NoModifier));
            for (QEvent::Type type : {QEvent::KeyPress, QEvent::KeyRelease})
                QCoreApplication::postEvent(Form2->Button1, new QKeyEvent(type, Qt::Key_Space, Qt::NoModifier, " "));
            QCoreApplication::postEvent(Form2->windowHandle(), new QCloseEvent);
        });
        probe.start();
    }

    RecordedMessageBoxes boxes;
    std::unique_ptr<ProgramWindows> windows;
    guitest::TempDir dir;
    QTimer probe;
    QStringList seen;  // the texts of panel 1 during the run, in order, without repeats
    bool injected = false;
};

TEST_F(BusyRunTest, WindowStaysAliveAndDiscardsInputDuringACopy) {
    std::vector<std::string> names(30000);
    for (size_t k = 0; k < names.size(); ++k) names[k] = "n" + std::to_string(k);
    guitest::writeDbf(dir.file("many.dbf"), names);

    EventCounter paints(Form2->StatusBar1, QEvent::Paint);
    EventCounter form3Shown(Form3, QEvent::Show);
    QObject::connect(Form2->Panel2, &TPanel::clicked, [] { ADD_FAILURE() << "a click made during the run ran"; });
    int aideClicks = 0;
    QObject::connect(Form2->Button1, &QPushButton::clicked, [&] { ++aideClicks; });
    watchTheRun();
    run(Form2->Panel15, dir.str(), "many", "copy");
    const int paintsAfterRun = paints.count;
    probe.stop();

    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(injected);
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("30000 Enregistrements transférés"));
    // A growing count, with the total the dBASE header gives.
    ASSERT_GE(seen.size(), 3) << seen.join(" | ").toStdString();
    int64_t previous = 0;
    for (const QString& text : seen) {
        const QStringList parts = text.split(" / ");
        ASSERT_EQ(parts.size(), 2) << text.toStdString();
        EXPECT_EQ(parts[1], "30000");
        EXPECT_GT(parts[0].toLongLong(), previous);
        previous = parts[0].toLongLong();
    }
    EXPECT_GT(paintsAfterRun, 2) << "the status bar was repainted while the copy ran";

    // Nothing of what was typed or clicked meanwhile acts now that the window takes input.
    QTest::qWait(50);
    EXPECT_EQ(form3Shown.count, 1) << "only the command's own showing of Form3";
    EXPECT_EQ(aideClicks, 0);
    EXPECT_TRUE(Form2->isVisible()) << "the close box pressed during the run was refused";
    EXPECT_FALSE(QApplication::overrideCursor());

    // And the window takes input again afterwards.
    QCoreApplication::postEvent(Form2->windowHandle(), new QCloseEvent);
    QTest::qWait(20);
    EXPECT_FALSE(Form2->isVisible());
}

TEST_F(BusyRunTest, AFailureAfterSomeProgressLeavesPanelOneEmpty) {
    ASSERT_NE(std::getenv("ODBCINI"), nullptr)
        << "no odbc_mysql: start the test server (. tests/tools/mysql_server.sh && mysql_test_server_start DIR)";
    // The last record holds text that a new dBASE table, in Windows-1252, cannot keep.
    const std::string remote = "gui_busy_" + std::to_string(::getpid());
    {
        TTable t;
        t.setDatabaseName("odbc_mysql");
        t.setTableName(remote);
        t.FieldDefs = {FieldDef{.name = "NAME", .type = ftString, .size = 10}};
        t.CreateTable();
        for (int k = 1; k <= 2500; ++k) {
            t.Append();
            t.setFieldText(0, k < 2500 ? "n" + std::to_string(k) : std::string("日本"));
            t.Post();
        }
        t.Close();
    }
    watchTheRun();
    run(Form2->Panel4, dir.str(), remote, "out");
    probe.stop();

    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].kind, RecordedMessageBoxes::Report);
    EXPECT_TRUE(boxes.shown[0].text.contains("2500")) << boxes.shown[0].text.toStdString();
    // The server's count is its estimate of the table's rows: only the records done are sure.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const QString& t) { return t.startsWith("1000"); }))
        << seen.join(" | ").toStdString();
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"Mysql Distant --> DBF Local\" en cours ..."));
    EXPECT_EQ(status(1), QString());
    EXPECT_FALSE(QApplication::overrideCursor());
}

}  // namespace
