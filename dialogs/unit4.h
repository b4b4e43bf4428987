// Form4: the field-definition dialog of the text imports. An editable two-column grid with one
// row per field of the new table: column 1 the field's name, column 2 its width. The import
// fills field_count and field_widths from the text file's first line before it shows the
// dialog, and reads the names and widths back from the grid once the user pressed Ok.
#pragma once

#include <QDialog>
#include <QTableWidget>

class QFrame;
class QPushButton;

namespace dbconv {



// The spreadsheet grid of the dialog. Rows and columns are numbered from 1; the import and the
// dialog reach the cells only through these operations.
class TF1Book : public QTableWidget {
    Q_OBJECT
public:
    explicit TF1Book(QWidget* parent = nullptr);

    // The number of rows. Like a spreadsheet, the grid keeps at least one row: setting 0 leaves
    // row 1 in place.
    int MaxRow() const;
    void setMaxRow(int rows);
    void setCellText(int row, int column, const QString& text);
    // The number as the grid shows it: an integer without decimals, so that its text converts
    // back to the same integer.
    void setCellNumber(int row, int column, double value);
    // The text of the cell; empty for a cell never written.
    QString cellText(int row, int column) const;
    // Ends an edit in progress, keeping what was typed (as leaving the cell does).
    void commitEdit();
};

class TForm4 : public QDialog {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    TF1Book* F1Book1;
    QFrame* Panel1;  // the button strip along the bottom edge
    QPushButton* Button1;  // Ok
    QPushButton* Button2;  // Annuler

    // At each showing: flag to 1, one row per field, "Champ" and the row number, and the
    // default widths.
    void FormActivate();
    void Button1Click();
    void Button2Click();

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
};

}  // namespace dbconv
