// Shows the program's real windows on the current X display for the screenshot check:
//   gui_showcase main    the main window as at start-up
//   gui_showcase form3   the same, then the DBF-to-MySQL command with its Form3 open
// Prints, once the windows are up, one line per caption of the main window: the control's
// name, its caption's width in pixels in its own font, and the caption. Quits by itself after
// 60 seconds in case the caller died.
#include <QApplication>
#include <QFontMetrics>
#include <QTimer>
#include <cstdio>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"

using namespace dbconv;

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
        std::printf("ready\n");
        std::fflush(stdout);
        if (mode == QStringLiteral("form3")) Form2->Panel2Click();
    });
    QTimer::singleShot(60000, [] { QApplication::exit(0); });
    return app.exec();
}
