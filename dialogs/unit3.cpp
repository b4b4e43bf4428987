/*
 * Collects the source and destination of a table-to-table conversion. At each showing
 * conversion_kind picks a Setup, which fills or empties the base fields; on Ok the four texts go
 * to checkForm3, whose verdict becomes an error box, a question or acceptance. The result is left
 * in form3_cancelled, 1 since the showing and 0 only after a successful Ok. conversion_kind is
 * read at both moments, so it must be set before the showing and stay the same until the dialog
 * closes.
 */
#include "dialogs/unit3.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "data/names.h"
#include "dialogs/dialog_controls.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/form3_checks.h"
#include "dialogs/message_box.h"
#include "dialogs/ui_font.h"

namespace dbconv {

namespace {

// What a kind changes in the dialog: the caption, and for each end whether its base is the fixed
// MySQL alias or a directory to type.
struct Setup {
    const char* caption;
    bool sourceIsAlias;
    bool destIsAlias;
};

Setup setupFor(ConversionKind kind) {
    switch (kind) {
        case DbfToMysql: return {"Conversion DBF ---> Mysql", false, true};
        case DbToMysql: return {"Conversion DB ---> Mysql", false, true};
        case MysqlToDbf: return {"Conversion Mysql ---> DBF", true, false};
        case MysqlToDb: return {"Conversion Mysql ---> DB", true, false};
        case DbfToDb: return {"Conversion DBF ---> DB", false, false};
        case DbToDbf: return {"Conversion DB ---> DBF", false, false};
        // Any other kind gets the neutral caption of the constructor and two editable bases.
        default: return {"Paramètres Source et Destination", false, false};
    }
}

// Resets the base either way: the alias goes in read-only, otherwise the field is emptied, so a
// directory typed for an earlier conversion is not kept. Read-only blocks the user's typing, not
// setText.
void setBase(QLineEdit* edit, bool alias) {
    edit->setText(alias ? QString::fromLatin1(kMysqlAlias.data(), int(kMysqlAlias.size())) : QString());
    edit->setReadOnly(alias);
}

}  // namespace

TForm3::TForm3(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("Paramètres Source et Destination"));
    // A fixed dialog border: a title and a close box, no resizing, no minimising.
    setFixedDialogFrame(this);
    setFixedSize(537, 233);
    move(321, 237);
    setFont(uiFont(11));
    paintDialogYellow(this);

    Label_database = dialogLabel(this, nullptr, "Nom de la base source", 32, 8);
    Edit_nombase_source = dialogEdit(this, "Edit_nombase_source", 32, 24);
    Label1 = dialogLabel(this, nullptr, "Nom de la table source", 32, 88);
    Edit_nomtable_source = dialogEdit(this, "Edit_nomtable_source", 32, 104);
    Label2 = dialogLabel(this, nullptr, "Nom de la base destination", 240, 8);
    Edit_nombase_dest = dialogEdit(this, "Edit_nombase_dest", 240, 24);
    Label3 = dialogLabel(this, nullptr, "Nom de la table destination", 240, 88);
    Edit_nomtable_dest = dialogEdit(this, "Edit_nomtable_dest", 240, 104);
    // Built directly rather than with dialogLabel, as the arrow has its own 40-pixel bold font and
    // a set size.
    Label4 = new QLabel(QStringLiteral("==>"), this);
    Label4->setFont(uiFont(40, true));
    Label4->setGeometry(160, 56, 73, 46);
    Button1 = dialogButton(this, "Button1", "Ok", 352, 184);
    Button2 = dialogButton(this, "Button2", "Annuler", 448, 184);

    // The dialogLabel calls above passed a null name, so the labels get their object names here.
    Label_database->setObjectName(QStringLiteral("Label_database"));
    Label1->setObjectName(QStringLiteral("Label1"));
    Label2->setObjectName(QStringLiteral("Label2"));
    Label3->setObjectName(QStringLiteral("Label3"));
    Label4->setObjectName(QStringLiteral("Label4"));

    // Both bases come before both tables, unlike the creation order above.
    chainDialogControls(this, {Edit_nombase_source, Edit_nombase_dest, Edit_nomtable_source,
                               Edit_nomtable_dest, Button1, Button2});

    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

void TForm3::showEvent(QShowEvent* event) {
    // A showing, not the return from one of the dialog's own message boxes: that is an
    // activation, which sends no show event.
    if (!event->spontaneous()) FormActivate();
    QDialog::showEvent(event);
}

void TForm3::FormActivate() {
    form3_cancelled = 1;
    const Setup setup = setupFor(conversion_kind);
    // The default caption holds an accented letter, so the bytes are read as UTF-8.
    setWindowTitle(QString::fromUtf8(setup.caption));
    setBase(Edit_nombase_source, setup.sourceIsAlias);
    setBase(Edit_nombase_dest, setup.destIsAlias);
    // The table fields are only made editable; their texts from the last showing stay.
    Edit_nomtable_source->setReadOnly(false);
    Edit_nomtable_dest->setReadOnly(false);
}

void TForm3::Button1Click() {
    const Form3Entries entries{
        Edit_nombase_source->text().toStdString(), Edit_nomtable_source->text().toStdString(),
        Edit_nombase_dest->text().toStdString(), Edit_nomtable_dest->text().toStdString()};
    // One pass is enough here: checkForm3 puts its question last, so a Yes leads straight to
    // acceptance.
    const Form3Verdict verdict = checkForm3(conversion_kind, entries);
    switch (verdict.outcome) {
        case Form3Verdict::Refuse:
            messageBoxes().error(this, QString::fromStdString(verdict.message));
            return;
        case Form3Verdict::Ask:
            if (!messageBoxes().confirm(this, QString::fromStdString(verdict.message))) return;
            break;
        case Form3Verdict::Accept:
            break;
    }
    form3_cancelled = 0;
    accept();
}

void TForm3::Button2Click() {
    form3_cancelled = 1;
    reject();
}

bool TForm3::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const auto* key = static_cast<QKeyEvent*>(event);
    switch (key->key()) {
        case Qt::Key_Escape:
            // Closes as cancelled: the flag stays at the 1 of the set-up.
            reject();
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            // Enter presses the focused button, so on Annuler it cancels; from an edit it runs Ok.
            // Modifiers are not looked at.
            if (auto* button = qobject_cast<QPushButton*>(watched)) {
                button->click();
            } else {
                Button1Click();
            }
            return true;
        default:
            return QDialog::eventFilter(watched, event);
    }
}

}  // namespace dbconv
