#include "app/busy_run.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QEvent>

#include "app/panel.h"

namespace dbconv {

int BusyRun::intervalMs = 100;

namespace {

bool isUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

BusyRun::BusyRun(TStatusBar* status) : m_status(status), m_uncaught(std::uncaught_exceptions()) {
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    m_sincePump.start();
}

BusyRun::~BusyRun() {
    // Input that arrived since the last pump is discarded too, before the window takes input
    // again; a failure leaves panel 1 empty, as it is after any failed command.
    try {
        if (std::uncaught_exceptions() > m_uncaught) m_status->setPanelText(1, QString());
        pump();
    } catch (...) {
    }
    qApp->removeEventFilter(this);
    QApplication::restoreOverrideCursor();
}

ProgressFn BusyRun::progress() {
    return [this](int64_t done, int64_t expected) {
        if (m_sincePump.elapsed() < intervalMs) return;
        // A server's count may be an estimate: once passed, only the records done show.
        m_status->setPanelText(1, expected >= done ? QStringLiteral("%1 / %2").arg(done).arg(expected)
                                                   : QString::number(done));
        pump();
    };
}

void BusyRun::pump() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    m_sincePump.restart();
}

bool BusyRun::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Close) {
        // The close box of any window: refused while the run goes on.
        event->ignore();
        return true;
    }
    if (isUserInput(event->type())) return true;
    return QObject::eventFilter(watched, event);
}

}  // namespace dbconv
