// Shows the program's real windows on the current X display for the screenshot check:
//   gui_showcase main    the main window as at start-up
//   gui_showcase form3   the same, then the DBF-to-MySQL command with its Form3 open
//   gui_showcase busy    the same, during a long DBF-to-DB copy (slowed down on purpose)
//   gui_showcase help    the same, then "Aide" with its help window open (aide.rtf read from
//                        the working directory); prints the help header's caption too
// Prints, once the windows are up, one line per caption of the main window: the control's
// name, its caption's width in pixels in its own font, and the caption. Quits by itself after
// 60 seconds in case the caller died.
#include <QApplication>
#include <QDir>
#include <QFontMetrics>
#include <QLineEdit>
#include <QTimer>
#include <QWindow>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "app/unit_impression.h"
#include "app/busy_run.h"
#include "data/engine.h"
#include "dialogs/unit3.h"

using namespace dbconv;

namespace {

// A DBF-to-DB copy through Form3 that lasts several seconds: the window is brought up to date
// every 1,000 records, and each time the run pauses 20 ms. "ready" is printed once panel 1
// shows a count.
void startLongCopy() {
    const std::string dir = QDir::tempPath().toStdString() + "/dbconv-showcase-" + std::to_string(QCoreApplication::applicationPid());
    // The screenshot script kills the showcase, so an earlier run under the same process id may
    // have left its tables here; its "copy" would make the dialog ask before replacing it.
    QDir(QString::fromStdString(dir)).removeRecursively();
    QDir().mkpath(QString::fromStdString(dir));
    TTable source;
    source.setDatabaseName(dir);
    source.setTableName("many.dbf");
    source.FieldDefs = {FieldDef{.name = "NAME", .type = ftString, .size = 10}};
    source.CreateTable();
    for (int k = 0; k < 400000; ++k) {
        source.Append();
        source.setFieldText(0, "n" + std::to_string(k));
        source.Post();
    }
    source.Close();

    BusyRun::intervalMs = 0;
    auto* slow = new QTimer(qApp);
    slow->setInterval(0);
    QObject::connect(slow, &QTimer::timeout, [] {
        static bool announced = false;
        const QString count = Form2->StatusBar1->panelText(1);
        if (!count.contains(" / ")) return;
        if (!announced) {
            std::printf("ready\nstatus1 %s\n", count.toUtf8().constData());
            std::fflush(stdout);
            announced = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    });
    slow->start();
    QTimer::singleShot(0, [dir] {
        Form3->Edit_nombase_source->setText(QString::fromStdString(dir));
        Form3->Edit_nomtable_source->setText("many");
        Form3->Edit_nombase_dest->setText(QString::fromStdString(dir));
        Form3->Edit_nomtable_dest->setText("copy");
        Form3->Button1Click();
    });
    Form2->Panel15Click();
    QDir(QString::fromStdString(dir)).removeRecursively();
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QString mode = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("main");
    ProgramWindows windows;
    Form2->show();

    QTimer::singleShot(300, [&] {
        for (TPanel* panel : Form2->findChildren<TPanel*>()) {
            if (panel->Caption.isEmpty()) continue;
            const int width = QFontMetrics(panel->font()).horizontalAdvance(panel->Caption);
            std::printf("caption %s %d %s\n", qPrintable(panel->objectName()), width, panel->Caption.toUtf8().constData());
        }
        if (mode != QStringLiteral("busy") && mode != QStringLiteral("help")) std::printf("ready\n");
        std::fflush(stdout);
        if (mode == QStringLiteral("form3")) Form2->Panel2Click();
        if (mode == QStringLiteral("busy")) startLongCopy();
        if (mode == QStringLiteral("help")) {
            // Inside the help window's modal loop, once it shows on the screen and was painted.
            auto* shown = new QTimer(qApp);
            QObject::connect(shown, &QTimer::timeout, [shown] {
                if (!Form_impression || !Form_impression->windowHandle() || !Form_impression->windowHandle()->isExposed())
                    return;
                shown->stop();
                Form_impression->repaint();
                TPanel* header = Form_impression->Panel1;
                std::printf("caption help.Panel1 %d %s\nready\n",
                            QFontMetrics(header->font()).horizontalAdvance(header->Caption),
                            header->Caption.toUtf8().constData());
                std::fflush(stdout);
            });
            shown->start(100);
            Form2->Button1Click();
        }
    });
    QTimer::singleShot(60000, [] { QApplication::exit(0); });
    return app.exec();
}
