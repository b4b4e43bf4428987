/*
 * Shows the text-export dialog at a fixed size and turns its four edits into an accepted or
 * cancelled export. Each showing runs FormActivate, which reads conversion_kind, so that global
 * must be set before the dialog is shown. OK passes the texts to checkForm5 and closes the dialog
 * only on an Accept verdict; the caller learns the result from form5_cancelled. Key presses reach
 * the same two outcomes through the event filter.
 */
#include "dialogs/unit5.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/names.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/form5_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/ui_font.h"

namespace dbconv {

TForm5::TForm5(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form5"));
    setWindowTitle(QStringLiteral("Form5"));
    // A fixed dialog border: a title and a close box, no resizing, no minimising.
    setFixedDialogFrame(this);
    setFixedSize(563, 193);
    move(225, 273);
    setFont(uiFont(11));
    paintDialogYellow(this);

    Label1 = dialogLabel(this, "Label1", "Nom de la base source", 32, 16);
    Edit_basesource = dialogEdit(this, "Edit_basesource", 32, 32, 121);
    Label2 = dialogLabel(this, "Label2", "Nom de la table source", 32, 80);
    Edit_tablesource = dialogEdit(this, "Edit_tablesource", 32, 96, 121);
    Label3 = dialogLabel(this, "Label3", "Nom du fichier source", 272, 16);
    Edit_nomfich = dialogEdit(this, "Edit_nomfich", 272, 32, 121);
    Label4 = dialogLabel(this, "Label4", "Séparateur", 272, 80);
    Edit_separ = dialogEdit(this, "Edit_separ", 272, 96, 49);
    Label5 = dialogArrow(this);
    Button1 = dialogButton(this, "Button1", "OK", 352, 144);
    Button2 = dialogButton(this, "Button2", "Annuler", 464, 144);

    chainDialogControls(this, {Edit_basesource, Edit_tablesource, Edit_nomfich, Edit_separ, Button1, Button2});

    connect(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
}

void TForm5::showEvent(QShowEvent* event) {
    // A showing, not the return from one of the dialog's own message boxes: that is an
    // activation, which sends no show event.
    if (!event->spontaneous()) FormActivate();
    QDialog::showEvent(event);
}

void TForm5::FormActivate() {
    // Starting from 1 makes every way out count as cancelled, the close box included; only an
    // accepted OK sets it to 0.
    form5_cancelled = 1;
    const char* caption = "Form5";
    bool alias = false;
    switch (conversion_kind) {
        case DbToTxt: caption = "Conversion DB ---> TXT"; break;
        case DbfToTxt: caption = "Conversion DBF --->TXT "; break;
        case MysqlToTxt:
            caption = "Conversion Mysql --->TXT ";
            alias = true;
            break;
        default: break;
    }
    setWindowTitle(QString::fromUtf8(caption));
    // The base name is rewritten at each showing: the fixed MySQL alias, locked, or an empty
    // editable field. The other three edits are only unlocked, so their texts from an earlier
    // showing remain.
    Edit_basesource->setText(alias ? QString::fromLatin1(kMysqlAlias.data(), int(kMysqlAlias.size())) : QString());
    Edit_basesource->setReadOnly(alias);
    for (QLineEdit* e : {Edit_tablesource, Edit_nomfich, Edit_separ}) e->setReadOnly(false);
}

void TForm5::Button1Click() {
    const Form5Entries entries{Edit_basesource->text().toStdString(), Edit_tablesource->text().toStdString(),
                               Edit_nomfich->text().toStdString(), Edit_separ->text().toStdString()};
    const Form5Verdict verdict = checkForm5(conversion_kind, entries, [this](const std::string& question) {
        return messageBoxes().confirm(this, QString::fromStdString(question));
    });
    // The name with ".txt" shows from now on, whatever the outcome.
    if (verdict.outputFile != entries.outputFile) Edit_nomfich->setText(QString::fromStdString(verdict.outputFile));
    // Refuse and Declined return with the dialog still open and the flag still 1, so the user can
    // correct an entry and press OK again.
    switch (verdict.outcome) {
        case Form5Verdict::Refuse: messageBoxes().error(this, QString::fromStdString(verdict.message)); return;
        case Form5Verdict::Declined: return;
        case Form5Verdict::Accept: break;
    }
    form5_cancelled = 0;
    accept();
}

void TForm5::Button2Click() {
    form5_cancelled = 1;
    reject();
}

// Returning true stops the key there, so QDialog's own handling of Enter and Escape does not act
// on it a second time.
bool TForm5::Edit_basesourceKeyDown(QObject* sender, const QKeyEvent* key) {
    switch (key->key()) {
        case Qt::Key_Escape:
            // Closes as cancelled: the flag stays at the 1 of the set-up.
            reject();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter on a focused button presses that button, so on Annuler it cancels; from an
            // edit it acts as OK.
            if (auto* button = qobject_cast<QPushButton*>(sender))
                button->click();
            else
                Button1Click();
            return true;
        default: return false;
    }
}

bool TForm5::eventFilter(QObject* watched, QEvent* event) {
    // The type test must come first: the cast to QKeyEvent is valid only for key events.
    if (event->type() == QEvent::KeyPress && Edit_basesourceKeyDown(watched, static_cast<QKeyEvent*>(event)))
        return true;
    return QDialog::eventFilter(watched, event);
}

}  // namespace dbconv
