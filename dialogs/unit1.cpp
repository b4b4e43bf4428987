#include "dialogs/unit1.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPalette>
#include <QPushButton>

#include "data/names.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/form1_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/ui_font.h"

namespace dbconv {

namespace {

const QColor kYellow(255, 255, 0);
const QColor kLightYellow(255, 255, 128);  // 8454143

// A label sized to its text, as the layout's own sizes were for its font: the stand-in font
// may be a little wider, and a caption must not be cut.
QLabel* makeLabel(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setObjectName(QString::fromLatin1(name));
    label->move(left, top);
    label->adjustSize();
    return label;
}

QLineEdit* makeEdit(QWidget* parent, const char* name, int left, int top) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromLatin1(name));
    edit->setGeometry(left, top, 121, 21);
    QPalette pal = edit->palette();
    pal.setColor(QPalette::Base, kLightYellow);
    pal.setColor(QPalette::Text, Qt::black);
    edit->setPalette(pal);
    return edit;
}

QPushButton* makeButton(QWidget* parent, const char* name, const char* text, int left, int top) {
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setObjectName(QString::fromLatin1(name));
    button->setGeometry(left, top, 75, 25);
    // Enter on a button is handled below, not by Qt's default button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedDialogFrame(this);
    setFixedSize(556, 201);
    move(245, 215);
    setFont(uiFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, kYellow);
    pal.setColor(QPalette::WindowText, Qt::black);
    setPalette(pal);

    Label1 = makeLabel(this, "Label1", "Nom du fichier source", 48, 16);
    Edit_nomfich = makeEdit(this, "Edit_nomfich", 48, 40);
    label2 = makeLabel(this, "label2", "Séparateur", 48, 88);
    Edit_separ = makeEdit(this, "Edit_separ", 48, 104);
    Edit_separ->resize(49, 21);
    Label5 = new QLabel(QStringLiteral("==>"), this);
    Label5->setObjectName(QStringLiteral("Label5"));
    Label5->setFont(uiFont(40, true));
    Label5->setGeometry(176, 56, 73, 46);
    Label3 = makeLabel(this, "Label3", "Nom de la base destination", 256, 16);
    Edit_basedest = makeEdit(this, "Edit_basedest", 256, 40);
    Label4 = makeLabel(this, "Label4", "Nom de la table destination", 256, 88);
    Edit_tabledest = makeEdit(this, "Edit_tabledest", 256, 104);
    Button1 = makeButton(this, "Button1", "Ok", 360, 160);
    Button2 = makeButton(this, "Button2", "Annuler", 456, 160);

    setTabOrder(Edit_nomfich, Edit_separ);
    setTabOrder(Edit_separ, Edit_basedest);
    setTabOrder(Edit_basedest, Edit_tabledest);
    setTabOrder(Edit_tabledest, Button1);
    setTabOrder(Button1, Button2);

    for (QWidget* w : {static_cast<QWidget*>(Edit_nomfich), static_cast<QWidget*>(Edit_separ),
                       static_cast<QWidget*>(Edit_basedest), static_cast<QWidget*>(Edit_tabledest),
                       static_cast<QWidget*>(Button1), static_cast<QWidget*>(Button2)})
        w->installEventFilter(this);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::showEvent(QShowEvent* event) {
    // A showing, not the return from one of the dialog's own message boxes.
    if (!event->spontaneous()) FormActivate();
    QDialog::showEvent(event);
}

void TForm1::FormActivate() {
    form1_cancelled = 1;
    switch (conversion_kind) {
        case TxtToMysql:
            setWindowTitle(QStringLiteral("Conversion TXT ---> Mysql"));
            Edit_basedest->setText(QString::fromLatin1(kMysqlAlias.data(), int(kMysqlAlias.size())));
            Edit_basedest->setReadOnly(true);
            break;
        case TxtToDbf:
        case TxtToDb:
            setWindowTitle(conversion_kind == TxtToDbf ? QStringLiteral("Conversion TXT ---> DBF")
                                                       : QStringLiteral("Conversion TXT ---> DB"));
            Edit_basedest->clear();
            Edit_basedest->setReadOnly(false);
            break;
        default: break;
    }
}

void TForm1::Button1Click() {
    const Form1Entries entries{Edit_nomfich->text().toStdString(), Edit_separ->text().toStdString(),
                               Edit_basedest->text().toStdString(), Edit_tabledest->text().toStdString()};
    Form1Verdict verdict = checkForm1(conversion_kind, entries);
    Edit_nomfich->setText(QString::fromStdString(verdict.fileName));
    if (verdict.outcome == Form1Verdict::Ask) {
        if (!messageBoxes().confirm(this, QString::fromStdString(verdict.message))) return;
        // The separator is checked after the question.
        verdict = checkForm1(conversion_kind, entries, true);
    }
    if (verdict.outcome == Form1Verdict::Refuse) {
        messageBoxes().error(this, QString::fromStdString(verdict.message));
        return;
    }
    form1_cancelled = 0;
    accept();
}

void TForm1::Button2Click() {
    form1_cancelled = 1;
    reject();
}

bool TForm1::keyDown(QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Escape:
            // Closes as cancelled: the flag stays at the 1 of the set-up.
            reject();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Button1Click();
            return true;
        default: return false;
    }
}

bool TForm1::Edit_nomfichKeyDown(QKeyEvent* key) { return keyDown(key); }
bool TForm1::Edit_separKeyDown(QKeyEvent* key) { return keyDown(key); }
bool TForm1::Button1KeyDown(QKeyEvent* key) { return keyDown(key); }

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    auto* key = static_cast<QKeyEvent*>(event);
    // A plain Enter on a focused button presses that button before any key handler.
    if (auto* button = qobject_cast<QPushButton*>(watched);
        button && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
        (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
        button->click();
        return true;
    }
    bool handled = false;
    if (watched == Edit_nomfich || watched == Button2)
        handled = Edit_nomfichKeyDown(key);
    else if (watched == Edit_separ || watched == Edit_basedest || watched == Edit_tabledest)
        handled = Edit_separKeyDown(key);
    else if (watched == Button1)
        handled = Button1KeyDown(key);
    return handled || QDialog::eventFilter(watched, event);
}

}  // namespace dbconv
