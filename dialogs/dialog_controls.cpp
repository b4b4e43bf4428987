/*
 * Creates the controls of the parameter dialogs at fixed pixel positions and gives them their
 * colours. Each new control belongs to its parent widget, which deletes it, so callers must not.
 * Chaining comes after creation, because it links existing controls that must already share one
 * window.
 */
#include "dialogs/dialog_controls.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "dialogs/ui_font.h"

namespace dbconv {

void paintDialogYellow(QDialog* dialog) {
    dialog->setAutoFillBackground(true);
    QPalette pal = dialog->palette();
    pal.setColor(QPalette::Window, QColor(255, 255, 0));
    pal.setColor(QPalette::WindowText, Qt::black);
    dialog->setPalette(pal);
}

QLabel* dialogLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    if (name) label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    // No layout sizes this label, so a later change of text or font needs another adjustSize.
    label->adjustSize();
    return label;
}

QLineEdit* dialogEdit(QWidget* parent, const char* name, int left, int top, int width) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, width, 21);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, QColor(255, 255, 128));
    pal.setColor(QPalette::Text, Qt::black);
    edit->setPalette(pal);
    return edit;
}

QPushButton* dialogButton(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 75, 25);
    // Buttons inside a QDialog start out auto-default, and Enter would then click the focused one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QLabel* dialogArrow(QWidget* parent) {
    auto* arrow = new QLabel(QStringLiteral("==>"), parent);
    arrow->setObjectName(QStringLiteral("Label5"));
    arrow->setFont(uiFont(40, true));
    arrow->setGeometry(176, 56, 73, 46);
    return arrow;
}

void chainDialogControls(QDialog* dialog, std::initializer_list<QWidget*> controls) {
    QWidget* previous = nullptr;
    for (QWidget* w : controls) {
        // Each call places w right after previous, so the pairs must run forwards: A, B, C gives
        // (A, B), then (B, C). Null entries are not allowed.
        if (previous) QWidget::setTabOrder(previous, w);
        w->installEventFilter(dialog);
        previous = w;
    }
}

}  // namespace dbconv
