// Form1: the modal dialog that takes the parameters of the three text imports: the text file,
// the separator, the destination base and table. Its four edits keep their texts after it
// closed; the import reads them.
#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbconv {

class TForm1 : public QDialog {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit_nomfich;
    QLabel* label2;
    QLineEdit* Edit_separ;
    QLabel* Label5;  // the arrow
    QLabel* Label3;
    QLineEdit* Edit_basedest;
    QLabel* Label4;
    QLineEdit* Edit_tabledest;
    QPushButton* Button1;  // Ok
    QPushButton* Button2;  // Annuler

    // Set-up at each showing: flag to 1, caption and destination base by conversion_kind.
    void FormActivate();
    // Ok: the checks in their order; accepts only when all pass (and Yes to a replacement).
    void Button1Click();
    // Annuler.
    void Button2Click();
    // The three key handlers, bound as the dialog's table of controls says; all do the same:
    // Esc closes as cancelled, Enter runs Ok, whatever modifiers are held. True when handled.
    bool Edit_nomfichKeyDown(QKeyEvent* key);
    bool Edit_separKeyDown(QKeyEvent* key);
    bool Button1KeyDown(QKeyEvent* key);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool keyDown(QKeyEvent* key);
};

}  // namespace dbconv
