// Form5: the modal dialog that names the source table, the output text file and the separator
// of the three text exports. Its four edits keep their texts after it closed; the export reads
// them.
#pragma once

#include <QDialog>

class QKeyEvent;
class QLabel;
class QLineEdit;
class QPushButton;

namespace dbconv {

class TForm5 : public QDialog {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);

    QLabel* Label1;
    QLineEdit* Edit_basesource;
    QLabel* Label2;
    QLineEdit* Edit_tablesource;
    QLabel* Label3;
    QLineEdit* Edit_nomfich;
    QLabel* Label4;
    QLineEdit* Edit_separ;
    QLabel* Label5;
    QPushButton* Button1;  // OK
    QPushButton* Button2;  // Annuler

    // Set-up at each showing: flag to 1, caption and base field by conversion_kind.
    void FormActivate();
    // OK: the checks in their order; accepts only when all pass (and Yes to a replacement).
    void Button1Click();
    // Annuler.
    void Button2Click();
    // The one key handler of the four edits and both buttons: true when it took the key.
    bool Edit_basesourceKeyDown(QObject* sender, const QKeyEvent* key);

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace dbconv
