/*
 * Lets the user edit field widths in a two-column grid, one row per field. FormActivate refills
 * the rows from field_count and field_widths at each showing, so both must be set first; Ok ends
 * an open cell edit and clears form4_cancelled. Nothing is written back to field_widths here: the
 * edited values stay in the grid as text, readable with cellText. TF1Book counts rows and columns
 * from 1 and translates to QTableWidget's 0-based indexes.
 */
#include "dialogs/unit4.h"

#include <QAbstractItemDelegate>
#include <QFrame>
#include <QHeaderView>
#include <QPushButton>
#include <QShowEvent>
#include <cmath>

#include "convert/program_state.h"
#include "dialogs/dialog_frame.h"
#include "dialogs/ui_font.h"

namespace dbconv {

TF1Book::TF1Book(QWidget* parent) : QTableWidget(1, 2, parent) {
    setObjectName(QStringLiteral("F1Book1"));
    setHorizontalHeaderLabels({QStringLiteral("A"), QStringLiteral("B")});
    // Typing into a cell starts editing it, as in a spreadsheet; so do a double click and F2.
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    // Spreadsheet-sized cells, so that both columns show within the grid's 186 pixels.
    horizontalHeader()->setDefaultSectionSize(72);
    verticalHeader()->setDefaultSectionSize(20);
}

int TF1Book::MaxRow() const { return rowCount(); }

// Keeps at least one row, so after setMaxRow(0) MaxRow() returns 1.
void TF1Book::setMaxRow(int rows) { setRowCount(std::max(rows, 1)); }

void TF1Book::setCellText(int row, int column, const QString& text) {
    // Positions below 1 are ignored; those beyond the edge grow the grid first, since a cell must
    // exist before it can hold an item.
    if (row < 1 || column < 1) return;
    if (row > rowCount()) setRowCount(row);
    if (column > columnCount()) setColumnCount(column);
    QTableWidgetItem* cell = item(row - 1, column - 1);
    // A cell that was never written has no item. setItem gives the new one to the table, which
    // then owns it.
    if (!cell) {
        setItem(row - 1, column - 1, new QTableWidgetItem(text));
        return;
    }
    cell->setText(text);
}

void TF1Book::setCellNumber(int row, int column, double value) {
    // Whole numbers without a point or an exponent; others as the shortest exact text.
    const bool whole = std::trunc(value) == value && std::fabs(value) < 1e15;
    // 12.0 gives "12" and 2.5 gives "2.5". The 1e15 limit keeps the cast to long long in range;
    // infinity and NaN fail the test and take the other branch.
    setCellText(row, column, whole ? QString::number(static_cast<long long>(value)) : QString::number(value, 'g', 17));
}

QString TF1Book::cellText(int row, int column) const {
    if (row < 1 || column < 1 || row > rowCount() || column > columnCount()) return {};
    const QTableWidgetItem* cell = item(row - 1, column - 1);
    return cell ? cell->text() : QString();
}

void TF1Book::commitEdit() {
    // Does nothing when no cell is being edited. Otherwise the text is committed before the editor
    // closes, because closing alone would drop it.
    if (state() != QAbstractItemView::EditingState) return;
    if (QWidget* editor = indexWidget(currentIndex())) {
        commitData(editor);
        closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
}

TForm4::TForm4(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Form4"));
    setResizableDialogFrame(this);
    setFont(uiFont(11));
    resize(317, 485);
    move(390, 142);

    F1Book1 = new TF1Book(this);
    F1Book1->setGeometry(0, 0, 186, 401);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setFrameShape(QFrame::Panel);
    Panel1->setFrameShadow(QFrame::Raised);
    // A strip of 41 pixels along the bottom edge: at a height of 485 its top is at 444.
    Panel1->setGeometry(0, height() - 41, width(), 41);

    auto button = [this](const char* name, const char* text, int left) {
        auto* b = new QPushButton(QString::fromUtf8(text), Panel1);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(left, 8, 75, 25);
        // Buttons in a QDialog are auto-default unless told otherwise, and Enter in the grid could
        // then press one and close the dialog.
        b->setAutoDefault(false);
        b->setDefault(false);
        return b;
    };
    Button1 = button("Button1", "Ok", 72);
    Button2 = button("Button2", "Annuler", 192);

    setTabOrder(F1Book1, Button1);
    setTabOrder(Button1, Button2);

    connect(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
}

void TForm4::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    Panel1->setGeometry(0, height() - 41, width(), 41);
}

void TForm4::showEvent(QShowEvent* event) {
    // A spontaneous show event comes from the window system, as on restoring a minimised window;
    // refilling the grid then would wipe the user's edits.
    if (!event->spontaneous()) FormActivate();
    QDialog::showEvent(event);
}

void TForm4::FormActivate() {
    form4_cancelled = 1;
    F1Book1->setMaxRow(field_count);
    const int n = F1Book1->MaxRow();
    // field_widths is read from index 1 up to 20 at most; later rows get 1. With three fields of
    // 5, 10 and 8, the rows read Champ1 5, Champ2 10 and Champ3 8.
    for (int r = 1; r <= n; ++r) {
        F1Book1->setCellText(r, 1, QStringLiteral("Champ") + QString::number(r));
        // A first line with no value still leaves row 1: it gets the smallest width a field has.
        F1Book1->setCellNumber(r, 2, r <= field_count && r < 21 ? field_widths[r] : 1);
    }
    // This is QTableWidget's own call and counts from 0, so it selects the first cell, row 1 of
    // column A.
    F1Book1->setCurrentCell(0, 0);
}

void TForm4::Button1Click() {
    // A cell still being edited keeps what was typed into it.
    F1Book1->commitEdit();
    form4_cancelled = 0;
    accept();
}

void TForm4::Button2Click() {
    form4_cancelled = 1;
    reject();
}

}  // namespace dbconv
