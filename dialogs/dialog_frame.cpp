#include "dialogs/dialog_frame.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <QWindow>

namespace dbconv {

namespace {

class StayVisible : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        auto* dialog = static_cast<QDialog*>(watched);
        if (event->type() == QEvent::Show) {
            // Transient for the window that showed it, so that window managers keep it in
            // front and do not offer to minimise it on its own.
            QWidget* owner = QApplication::activeWindow();
            if (owner && owner != dialog && dialog->windowHandle() && owner->windowHandle() &&
                !dialog->windowHandle()->transientParent())
                dialog->windowHandle()->setTransientParent(owner->windowHandle());
        } else if (event->type() == QEvent::WindowStateChange && (dialog->windowState() & Qt::WindowMinimized)) {
            // After the state change has been handled, not inside it.
            QTimer::singleShot(0, dialog, [dialog] {
                if (dialog->isVisible()) {
                    dialog->setWindowState(dialog->windowState() & ~Qt::WindowMinimized);
                    dialog->raise();
                    dialog->activateWindow();
                }
            });
        }
        return false;
    }
};

void keepVisible(QDialog* dialog) { dialog->installEventFilter(new StayVisible(dialog)); }

}  // namespace

void setFixedDialogFrame(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    keepVisible(dialog);
}

void setResizableDialogFrame(QDialog* dialog) {
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    keepVisible(dialog);
}

}  // namespace dbconv
