/*
 * Runs the text-import dialog from set-up to verdict. FormActivate takes conversion_kind at each
 * showing, so the kind has to be set before the dialog is shown. Ok passes the four texts to
 * checkForm1 and acts on the verdict through messageBoxes(). The result is left in
 * form1_cancelled, which is 1 from the showing on and becomes 0 only just before accept(). Key
 * presses that reach eventFilter end in the same Ok and cancel paths as the mouse.
 */
#include "dialogs/unit1.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/names.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/form1_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/ui_font.h"

namespace dbconv {

TForm1::TForm1(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFixedDialogFrame(this);
    setFixedSize(556, 201);
    move(245, 215);
    setFont(uiFont(11));
    paintDialogYellow(this);

    Label1 = dialogLabel(this, "Label1", "Nom du fichier source", 48, 16);
    Edit_nomfich = dialogEdit(this, "Edit_nomfich", 48, 40);
    label2 = dialogLabel(this, "label2", "Séparateur", 48, 88);
    Edit_separ = dialogEdit(this, "Edit_separ", 48, 104, 49);
    Label5 = dialogArrow(this);
    Label3 = dialogLabel(this, "Label3", "Nom de la base destination", 256, 16);
    Edit_basedest = dialogEdit(this, "Edit_basedest", 256, 40);
    Label4 = dialogLabel(this, "Label4", "Nom de la table destination", 256, 88);
    Edit_tabledest = dialogEdit(this, "Edit_tabledest", 256, 104);
    Button1 = dialogButton(this, "Button1", "Ok", 360, 160);
    Button2 = dialogButton(this, "Button2", "Annuler", 456, 160);

    chainDialogControls(this, {Edit_nomfich, Edit_separ, Edit_basedest, Edit_tabledest, Button1, Button2});

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
}

void TForm1::showEvent(QShowEvent* event) {
    // A showing, not the return from one of the dialog's own message boxes.
    if (!event->spontaneous()) FormActivate();
    QDialog::showEvent(event);
}

void TForm1::FormActivate() {
    // Set first, so that closing in another way than by a successful Ok, the title bar's close box
    // included, counts as cancelled.
    form1_cancelled = 1;
    switch (conversion_kind) {
        case TxtToMysql:
            setWindowTitle(QStringLiteral("Conversion TXT ---> Mysql"));
            // The alias is passed with its length, so it needs no terminating null. The field is
            // locked because the base is fixed for this kind.
            Edit_basedest->setText(QString::fromLatin1(kMysqlAlias.data(), int(kMysqlAlias.size())));
            Edit_basedest->setReadOnly(true);
            break;
        case TxtToDbf:
        case TxtToDb:
            setWindowTitle(conversion_kind == TxtToDbf ? QStringLiteral("Conversion TXT ---> DBF")
                                                       : QStringLiteral("Conversion TXT ---> DB"));
            // Removes the alias a MySQL import may have left; the other three fields keep their
            // texts from one showing to the next.
            Edit_basedest->clear();
            Edit_basedest->setReadOnly(false);
            break;
        default: break;
    }
}

void TForm1::Button1Click() {
    // A snapshot of what was typed. Both passes start from it, so "clients" is completed to
    // "clients.txt" afresh in each, although the field already shows the completed name.
    const Form1Entries entries{Edit_nomfich->text().toStdString(), Edit_separ->text().toStdString(),
                               Edit_basedest->text().toStdString(), Edit_tabledest->text().toStdString()};
    Form1Verdict verdict = checkForm1(conversion_kind, entries);
    // Done before the outcome is looked at, so the completed name appears even after a refusal or
    // a No.
    Edit_nomfich->setText(QString::fromStdString(verdict.fileName));
    if (verdict.outcome == Form1Verdict::Ask) {
        if (!messageBoxes().confirm(this, QString::fromStdString(verdict.message))) return;
        // The separator is checked after the question.
        verdict = checkForm1(conversion_kind, entries, true);
    }
    // Catches a refusal from either pass; with the replacement agreed, the second can only refuse
    // or accept.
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
    // A true result makes eventFilter swallow the key, so that neither the control nor QDialog's
    // own Enter and Esc handling acts on it again.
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
        // Enter on Annuler therefore cancels, while Ctrl+Enter on it falls through to keyDown and
        // runs Ok. The keypad flag is masked out above because the keypad's Enter carries it.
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
