// Form3: the modal dialog that names the source and the destination of the six table-to-table
// conversions. Its four edits keep their texts after it closed; the conversion reads them.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;

namespace dbconv {

class TForm3 : public QDialog {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    QLabel* Label_database;
    QLineEdit* Edit_nombase_source;
    QLabel* Label1;
    QLineEdit* Edit_nomtable_source;
    QLabel* Label2;
    QLineEdit* Edit_nombase_dest;
    QLabel* Label3;
    QLineEdit* Edit_nomtable_dest;
    QLabel* Label4;
    QPushButton* Button1;  // Ok
    QPushButton* Button2;  // Annuler

    // Set-up at each showing: flag to 1, caption and base fields by conversion_kind.
    void FormActivate();
    // Ok: the checks in their order; accepts only when all pass (and Yes to a replacement).
    void Button1Click();
    // Annuler.
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    // The one key handler of the four edits and both buttons.
    bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace dbconv
