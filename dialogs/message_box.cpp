/*
 * Routes the dialogs' boxes through one replaceable object. messageBoxes() hands out the installed
 * object, or the modal Qt boxes while the pointer is null. A RecordedMessageBoxes installs itself
 * on construction, then collects what would have been shown and answers from its queue, so its
 * calls do not block.
 */
#include "dialogs/message_box.h"

#include <QMessageBox>
#include <QPushButton>

namespace dbconv {

namespace {
QtMessageBoxes g_realBoxes;
// Not owned: an installed object has to stay alive until it is replaced or nullptr is set.
MessageBoxes* g_boxes = nullptr;
}  // namespace

MessageBoxes& messageBoxes() { return g_boxes ? *g_boxes : g_realBoxes; }

void setMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes; }

void QtMessageBoxes::error(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Error"), text, QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

bool QtMessageBoxes::confirm(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"), text, QMessageBox::NoButton, parent);
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    // Esc and the close box both press the escape button.
    box.setEscapeButton(no);
    box.exec();
    // Esc leaves No as the clicked button, so the comparison gives false.
    return box.clickedButton() == yes;
}

void QtMessageBoxes::report(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::NoButton, parent);
    box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box.exec();
}

RecordedMessageBoxes::RecordedMessageBoxes() { setMessageBoxes(this); }

RecordedMessageBoxes::~RecordedMessageBoxes() {
    // Puts the real boxes back only if this recorder is still the one in use, so that its end does
    // not remove an object installed later.
    if (&messageBoxes() == this) setMessageBoxes(nullptr);
}

void RecordedMessageBoxes::error(QWidget*, const QString& text) {
    shown.push_back({Error, QStringLiteral("Error"), text});
}

bool RecordedMessageBoxes::confirm(QWidget*, const QString& text) {
    shown.push_back({Confirm, QStringLiteral("Confirm"), text});
    // With answers {true}, the first question gets Yes and the second finds the queue empty and
    // gets No; both are recorded.
    if (answers.empty()) return false;
    const bool yes = answers.front();
    answers.pop_front();
    return yes;
}

void RecordedMessageBoxes::report(QWidget*, const QString& title, const QString& text) {
    shown.push_back({Report, title, text});
}

}  // namespace dbconv
