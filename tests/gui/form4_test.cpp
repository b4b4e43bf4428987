// Form4: the grid's defaults from the first line (1, 3 and 20 fields, none), what the user
// types in place, Ok, Annuler and the close box; and the grid's five operations numbered from 1.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "convert/program_state.h"
#include "dialogs/unit4.h"

using namespace dbconv;

namespace {

// The dialog takes its input from the globals field_count and field_widths, so the helper fills
// those and shows the form.
class Form4Test : public ::testing::Test {
protected:
    void TearDown() override { form.hide(); }

    // field_widths is used from index 1: {3, 6} gives field_widths[1] = 3 and field_widths[2] = 6.
    // Entries past the new count keep older values, so after the twenty-field case {2, 1} leaves
    // field_widths[3] at 9, and only field_count tells the form where to stop.
    void showWith(const std::vector<int>& widths) {
        field_count = static_cast<int>(widths.size());
        for (size_t k = 0; k < widths.size(); ++k) field_widths[k + 1] = widths[k];
        // Cleared so that a 1 afterwards proves the showing set it.
        form4_cancelled = 0;
        form.show();
    }

    // Reads up to MaxRow(), so comparing the result also checks the number of rows, not just their
    // texts.
    std::vector<std::pair<QString, QString>> grid() const {
        std::vector<std::pair<QString, QString>> rows;
        for (int r = 1; r <= form.F1Book1->MaxRow(); ++r)
            rows.emplace_back(form.F1Book1->cellText(r, 1), form.F1Book1->cellText(r, 2));
        return rows;
    }

    TForm4 form;
};

TEST_F(Form4Test, Layout) {
    EXPECT_EQ(form.windowTitle(), "Form4");
    EXPECT_EQ(form.pos(), QPoint(390, 142));
    EXPECT_EQ(form.F1Book1->geometry(), QRect(0, 0, 186, 401));
    // Placed relative to the form's height: the strip is 41 pixels high and ends at the bottom
    // edge.
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, form.height() - 41, form.width(), 41));
    EXPECT_EQ(form.Button1->geometry(), QRect(72, 8, 75, 25));
    EXPECT_EQ(form.Button2->geometry(), QRect(192, 8, 75, 25));
    EXPECT_EQ(form.Button1->text(), "Ok");
    EXPECT_EQ(form.Button2->text(), "Annuler");
    EXPECT_FALSE(form.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_NE(form.minimumSize(), form.maximumSize()) << "an ordinary resizable border";
    // Shown before the resize, because Qt holds back the resize event of a hidden widget. At a
    // height of 600 the strip then starts at 600 - 41 = 559.
    form.show();
    form.resize(400, 600);
    EXPECT_EQ(form.Panel1->geometry(), QRect(0, 559, 400, 41)) << "the button strip stays along the bottom edge";
}

TEST_F(Form4Test, DefaultsFromTheFirstLine) {
    using Rows = std::vector<std::pair<QString, QString>>;
    struct Case {
        const char* what;
        std::vector<int> widths;
        Rows rows;
    };
    Rows twenty;
    std::vector<int> twentyWidths;
    // Widths run from 3 to 60 in steps of 3, all different, so a row that took its neighbour's
    // width would show.
    for (int k = 1; k <= 20; ++k) {
        twentyWidths.push_back(k * 3);
        twenty.emplace_back("Champ" + QString::number(k), QString::number(k * 3));
    }
    // The order matters: the two-field case must follow the twenty-field one to show that the
    // surplus rows go.
    const Case cases[] = {
        {"one field", {7}, {{"Champ1", "7"}}},
        {"three fields", {3, 6, 3}, {{"Champ1", "3"}, {"Champ2", "6"}, {"Champ3", "3"}}},
        {"twenty fields", twentyWidths, twenty},
        // A second import with fewer fields shows only its own rows.
        {"fewer fields than the last time", {2, 1}, {{"Champ1", "2"}, {"Champ2", "1"}}},
        // A first line with no value: the grid keeps row 1, with the smallest width.
        {"no field", {}, {{"Champ1", "1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Stands for a name typed at an earlier import, which the showing must replace with
        // "Champ1".
        form.F1Book1->setCellText(1, 1, "typed last time");
        showWith(c.widths);
        EXPECT_EQ(form4_cancelled, 1);
        EXPECT_EQ(grid(), c.rows);
        form.hide();
    }
}

TEST_F(Form4Test, TypedNamesAndWidthsAreKeptOnOk) {
    showWith({3, 6});
    // Editing in place: the grid's own editor over a cell; the second edit is still open when
    // Ok is pressed.
    QTableWidget* grid = form.F1Book1;
    // QTableWidget counts rows and columns from 0 and cellText() from 1, so typeInto(1, 1, ...)
    // changes what cellText(2, 2) returns. A failed ASSERT leaves only this lambda, not the test.
    auto typeInto = [grid](int row, int column, const char* text, bool finish) {
        grid->editItem(grid->item(row, column));
        auto* editor = qobject_cast<QLineEdit*>(grid->indexWidget(grid->model()->index(row, column)));
        ASSERT_NE(editor, nullptr);
        // Replaces the old text: without it "12" could be added to the "6" already there.
        editor->selectAll();
        QTest::keyClicks(editor, text);
        if (finish) {
            QTest::keyClick(editor, Qt::Key_Return);
            QCoreApplication::processEvents();  // the closed editor goes
        }
    };
    typeInto(0, 0, "Code", true);
    // Left without Return, so Ok itself has to take over the text of the open editor.
    typeInto(1, 1, "12", false);
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form4_cancelled, 0);
    EXPECT_EQ(form.F1Book1->cellText(1, 1), "Code");
    // The neighbour of the edited name keeps its default, as does "Champ2" below.
    EXPECT_EQ(form.F1Book1->cellText(1, 2), "3");
    EXPECT_EQ(form.F1Book1->cellText(2, 1), "Champ2");
    // Would still be "6" if Ok had dropped the unfinished edit.
    EXPECT_EQ(form.F1Book1->cellText(2, 2), "12");
}

TEST_F(Form4Test, AnnulerAndTheCloseBoxCancel) {
    for (bool closeBox : {false, true}) {
        SCOPED_TRACE(closeBox ? "close box" : "Annuler");
        showWith({1});
        if (closeBox) form.close();
        else QTest::mouseClick(form.Button2, Qt::LeftButton);
        EXPECT_FALSE(form.isVisible());
        // showWith() put 0 here. Both ways out must leave the 1 set by the showing.
        EXPECT_EQ(form4_cancelled, 1);
    }
}

TEST(TF1Book, OperationsNumberedFromOne) {
    TF1Book grid;
    grid.setMaxRow(3);
    EXPECT_EQ(grid.MaxRow(), 3);
    // Zero rows are raised to one, which agrees with the single row the dialog shows for a first
    // line with no value.
    grid.setMaxRow(0);
    EXPECT_EQ(grid.MaxRow(), 1) << "a spreadsheet keeps its first row";
    grid.setMaxRow(2);
    grid.setCellText(1, 1, "a");
    grid.setCellText(2, 2, "b");
    EXPECT_EQ(grid.cellText(1, 1), "a");
    EXPECT_EQ(grid.cellText(2, 2), "b");
    EXPECT_EQ(grid.cellText(1, 2), "");
    // Only two rows are left, so row 3 lies past the end. Reading there, or at row 0 below the
    // first, gives an empty text.
    EXPECT_EQ(grid.cellText(3, 1), "") << "outside the grid";
    EXPECT_EQ(grid.cellText(0, 1), "");
    // A number's text converts back to the same number.
    for (double v : {0.0, 7.0, 254.0, 100000.0, -3.0}) {
        grid.setCellNumber(1, 2, v);
        EXPECT_EQ(grid.cellText(1, 2).toDouble(), v);
        // "7.0" would pass the comparison above as well, so the missing decimal point is checked
        // separately.
        EXPECT_FALSE(grid.cellText(1, 2).contains('.')) << grid.cellText(1, 2).toStdString();
    }
}

}  // namespace
