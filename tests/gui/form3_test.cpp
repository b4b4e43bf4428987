// Form3 driven as the user drives it: the set-up per conversion, Ok with every case of the
// checks typed into the real edits, the replacement question, keys, the close box, and the
// texts kept from one showing to the next.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>

#include "dialogs/message_box.h"
#include "dialogs/unit3.h"
#include "form3_cases.h"

using namespace dbconv;
using guitest::Case;
using guitest::kCases;

namespace {

// Adds a recorder of message boxes and one dialog to the directories of the check test. Tests with
// several showings reuse that dialog, so they also cover what one showing leaves behind for the
// next.
class Form3Test : public guitest::Form3ChecksTest {
protected:
    // A test can end with the dialog still open, for instance when an ASSERT leaves it early, so
    // it is hidden before the members are destroyed.
    void TearDown() override { form.hide(); }

    // The kind is set first because the dialog's set-up reads it when shown. The flag is put to 0
    // so that a 1 seen afterwards proves that the showing itself marked the dialog as cancelled
    // until Ok is accepted.
    void showFor(ConversionKind kind) {
        conversion_kind = kind;
        form3_cancelled = 0;
        form.show();
    }

    // Types into the editable fields; a read-only base must already hold what the case says.
    void enter(const Case& c) {
        // Call showFor() before enter(): the showing decides which bases are read-only and empties
        // or fills them, so anything typed earlier would be lost from the bases.
        struct Field {
            QLineEdit* edit;
            std::string text;
        };
        const Field fields[] = {{form.Edit_nombase_source, expand(c.sourceBase)},
                                {form.Edit_nomtable_source, c.sourceTable},
                                {form.Edit_nombase_dest, expand(c.destBase)},
                                {form.Edit_nomtable_dest, c.destTable}};
        for (const Field& f : fields) {
            // Typing would leave a read-only edit as it is, so its text is compared with the case.
            // A row whose MySQL base is not the alias fails here instead of silently testing other
            // values.
            if (f.edit->isReadOnly()) {
                EXPECT_EQ(f.edit->text().toStdString(), f.text) << f.edit->objectName().toStdString();
                continue;
            }
            // Table names survive from one showing to the next. Without this, "t" typed after
            // "clients" could give "clientst".
            f.edit->clear();
            // Real key events are used rather than setText(). An empty text sends no key, which
            // leaves the field empty for the cases of a missing entry.
            QTest::keyClicks(f.edit, QString::fromStdString(f.text));
        }
    }

    // A snapshot in the order source base, source table, destination base, destination table. The
    // expected lists in the tests follow the same order.
    QStringList texts() const {
        return {form.Edit_nombase_source->text(), form.Edit_nomtable_source->text(), form.Edit_nombase_dest->text(),
                form.Edit_nomtable_dest->text()};
    }

    // Declared before the form, so it is destroyed after it and outlives the dialog that reports
    // to it.
    RecordedMessageBoxes boxes;
    TForm3 form;
};

TEST_F(Form3Test, LayoutOfTheDialog) {
    // The dialog has not been shown yet, so this is its initial title. A showing replaces it with
    // the caption of the conversion.
    EXPECT_EQ(form.windowTitle(), QStringLiteral("Paramètres Source et Destination"));
    EXPECT_EQ(form.size(), QSize(537, 233));
    EXPECT_EQ(form.pos(), QPoint(321, 237));
    EXPECT_EQ(form.palette().color(QPalette::Window), QColor(255, 255, 0));
    EXPECT_EQ(form.font().pixelSize(), 11);

    guitest::expectLayout({
        {form.Label_database, {32, 8}, {}, "Nom de la base source"},
        {form.Edit_nombase_source, {32, 24}, {121, 21}, ""},
        {form.Label1, {32, 88}, {}, "Nom de la table source"},
        {form.Edit_nomtable_source, {32, 104}, {121, 21}, ""},
        {form.Label2, {240, 8}, {}, "Nom de la base destination"},
        {form.Edit_nombase_dest, {240, 24}, {121, 21}, ""},
        {form.Label3, {240, 88}, {}, "Nom de la table destination"},
        {form.Edit_nomtable_dest, {240, 104}, {121, 21}, ""},
        {form.Label4, {160, 56}, {73, 46}, "==>"},
        {form.Button1, {352, 184}, {75, 25}, "Ok"},
        {form.Button2, {448, 184}, {75, 25}, "Annuler"},
    });
    // The arrow has its own font, 40 pixels and bold against the form's 11, so a change to the
    // form's font must not carry over to it.
    EXPECT_TRUE(form.Label4->font().bold());
    EXPECT_EQ(form.Label4->font().pixelSize(), 40);

    // Tab order: source base, destination base, source table, destination table, Ok, Annuler.
    guitest::expectTabCycle({form.Edit_nombase_source, form.Edit_nombase_dest, form.Edit_nomtable_source,
                             form.Edit_nomtable_dest, form.Button1, form.Button2});
}

// Each field is first put in a state the showing has to undo, so a value that merely happened to
// be right beforehand cannot pass.
TEST_F(Form3Test, SetUpAtEachShowingFollowsTheConversion) {
    struct SetUp {
        ConversionKind kind;
        const char* caption;
        bool sourceIsAlias;
        bool destIsAlias;
    };
    // The order makes the read-only state change hands: from DbToMysql to MysqlToDbf it moves from
    // destination to source, and from MysqlToDb to DbfToDb it must be lifted altogether.
    const SetUp cases[] = {
        {DbfToMysql, "Conversion DBF ---> Mysql", false, true},
        {DbToMysql, "Conversion DB ---> Mysql", false, true},
        {MysqlToDbf, "Conversion Mysql ---> DBF", true, false},
        {MysqlToDb, "Conversion Mysql ---> DB", true, false},
        {DbfToDb, "Conversion DBF ---> DB", false, false},
        {DbToDbf, "Conversion DB ---> DBF", false, false},
    };
    for (const SetUp& c : cases) {
        SCOPED_TRACE(c.caption);
        // Stale text in both bases, which the showing must replace with the alias or with nothing.
        // setText() also works on an edit the previous round left read-only.
        form.Edit_nombase_source->setText("left");
        form.Edit_nombase_dest->setText("left");
        form.Edit_nomtable_source->setText("src");
        form.Edit_nomtable_dest->setText("dst");
        // Locked on purpose, so that the editable state checked below can only come from the
        // showing.
        form.Edit_nomtable_source->setReadOnly(true);
        form.Edit_nomtable_dest->setReadOnly(true);
        showFor(c.kind);
        // showFor() left 0 here, so the 1 comes from the showing.
        EXPECT_EQ(form3_cancelled, 1);
        EXPECT_EQ(form.windowTitle(), QString::fromUtf8(c.caption));
        EXPECT_EQ(form.Edit_nombase_source->text(), c.sourceIsAlias ? "odbc_mysql" : "");
        EXPECT_EQ(form.Edit_nombase_source->isReadOnly(), c.sourceIsAlias);
        EXPECT_EQ(form.Edit_nombase_dest->text(), c.destIsAlias ? "odbc_mysql" : "");
        EXPECT_EQ(form.Edit_nombase_dest->isReadOnly(), c.destIsAlias);
        // The table names stay as the last showing left them, and are editable again.
        EXPECT_EQ(form.Edit_nomtable_source->text(), "src");
        EXPECT_EQ(form.Edit_nomtable_dest->text(), "dst");
        EXPECT_FALSE(form.Edit_nomtable_source->isReadOnly());
        EXPECT_FALSE(form.Edit_nomtable_dest->isReadOnly());
        // Calling show() on a visible window brings no new show event, so without this the next
        // round would keep the set-up of this one.
        form.hide();
    }
}

// Runs the shared table through the window to prove that Ok passes the four fields to the checks
// in the right places and acts on each verdict.
TEST_F(Form3Test, OkThroughTheWindowRunsEachCheck) {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        // The recorder lives for the whole test, and the count below is per case.
        boxes.shown.clear();
        showFor(c.kind);
        enter(c);
        // Taken after typing and before Ok, to show that a refusal or a No leaves the entries as
        // they were.
        const QStringList typed = texts();
        QTest::mouseClick(form.Button1, Qt::LeftButton);
        switch (c.outcome) {
            case Form3Verdict::Accept:
                EXPECT_TRUE(boxes.shown.empty());
                EXPECT_FALSE(form.isVisible());
                // The showing set the flag to 1, and only an accepted Ok brings it back to 0.
                EXPECT_EQ(form3_cancelled, 0);
                EXPECT_EQ(form.result(), QDialog::Accepted);
                break;
            case Form3Verdict::Refuse:
            case Form3Verdict::Ask:  // answered No: nothing changes either
                // An ASSERT rather than an EXPECT, because the next lines read element 0.
                ASSERT_EQ(boxes.shown.size(), 1u);
                EXPECT_EQ(boxes.shown[0].kind, c.outcome == Form3Verdict::Refuse ? RecordedMessageBoxes::Error
                                                                                 : RecordedMessageBoxes::Confirm);
                EXPECT_EQ(boxes.shown[0].text.toStdString(), c.message);
                EXPECT_TRUE(form.isVisible());
                EXPECT_EQ(form3_cancelled, 1);
                EXPECT_EQ(texts(), typed);
                break;
        }
        // After a refusal the dialog is still open and must be closed for the next case to get its
        // own set-up.
        form.hide();
    }
}

// Presses Ok twice on the same entries, first answering No and then Yes, so the answer is the only
// difference between staying open and closing.
TEST_F(Form3Test, ReplacementQuestionGoesOnOnlyOnYes) {
    showFor(DbfToDb);
    // enter() reads just the bases and table names, so the other members are filler. "out"
    // resolves to the existing out.db, which raises the question.
    enter({"", DbfToDb, "{src}", "clients", "{dst}", "out", Form3Verdict::Ask, ""});
    const QStringList typed = texts();

    boxes.answers = {false};
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form3_cancelled, 1);
    EXPECT_EQ(texts(), typed);

    boxes.answers = {true};
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form3_cancelled, 0);
    // The recorder was not cleared between the presses: one question for the No and one for the
    // Yes.
    ASSERT_EQ(boxes.shown.size(), 2u);
    for (const auto& shown : boxes.shown) {
        EXPECT_EQ(shown.kind, RecordedMessageBoxes::Confirm);
        // Spelled out here, while the case table compares with the shared constant and would
        // follow a change of wording.
        EXPECT_EQ(shown.text, QStringLiteral("La table de sortie existe. L'écraser ?"));
    }
}

TEST_F(Form3Test, KeysCloseBoxAndAnnuler) {
    using enum guitest::DialogAction;
    // The last three members are expectations: whether the window stays open, the value of
    // form3_cancelled and the number of boxes shown. validEntries picks the source table,
    // "clients" which exists or "nothere" which is refused.
    struct KeyCase {
        const char* what;
        // A function instead of a widget pointer, so the table names a member of whichever form it
        // is given. The lambdas below capture nothing and therefore convert to this type.
        QWidget* (*target)(TForm3&);  // nullptr: the window itself
        guitest::DialogAction action;
        bool validEntries;
        bool staysOpen;
        uint8_t flag;
        size_t boxes;
    };
    using W = QWidget* (*)(TForm3&);
    const W srcBase = [](TForm3& f) -> QWidget* { return f.Edit_nombase_source; };
    const W srcTable = [](TForm3& f) -> QWidget* { return f.Edit_nomtable_source; };
    const W dstBase = [](TForm3& f) -> QWidget* { return f.Edit_nombase_dest; };
    const W dstTable = [](TForm3& f) -> QWidget* { return f.Edit_nomtable_dest; };
    const W ok = [](TForm3& f) -> QWidget* { return f.Button1; };
    const W cancel = [](TForm3& f) -> QWidget* { return f.Button2; };
    // The cancelling rows use valid entries on purpose: if Esc, Annuler or the close box ran Ok by
    // mistake, the flag would be 0 instead of 1.
    const KeyCase cases[] = {
        {"Esc in the source base", srcBase, Esc, true, false, 1, 0},
        {"Esc in the source table", srcTable, Esc, true, false, 1, 0},
        {"Esc in the destination base", dstBase, Esc, true, false, 1, 0},
        {"Esc in the destination table", dstTable, Esc, true, false, 1, 0},
        {"Esc on Ok", ok, Esc, true, false, 1, 0},
        {"Esc on Annuler", cancel, Esc, true, false, 1, 0},
        {"Enter in the source base runs Ok", srcBase, Enter, true, false, 0, 0},
        {"Enter in the source table runs Ok", srcTable, Enter, true, false, 0, 0},
        {"Enter in the destination base runs Ok", dstBase, Enter, true, false, 0, 0},
        {"Enter in the destination table runs Ok", dstTable, Enter, true, false, 0, 0},
        {"Enter in an edit runs the checks too", dstTable, Enter, false, true, 1, 1},
        {"Enter on Ok presses Ok", ok, Enter, true, false, 0, 0},
        {"Enter on Ok with a refused entry", ok, Enter, false, true, 1, 1},
        {"Enter on Annuler cancels", cancel, Enter, true, false, 1, 0},
        {"Annuler cancels even valid entries", cancel, Click, true, false, 1, 0},
        {"the close box cancels", nullptr, CloseBox, true, false, 1, 0},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        // DbfToDb has two local sides, so all four edits are editable and can take the keys.
        showFor(DbfToDb);
        enter({"", DbfToDb, "{src}", c.validEntries ? "clients" : "nothere", "{dst}", "new", Form3Verdict::Accept,
               ""});
        QWidget* target = c.target ? c.target(form) : &form;
        guitest::actOn(&form, target, c.action);
        EXPECT_EQ(form.isVisible(), c.staysOpen);
        EXPECT_EQ(form3_cancelled, c.flag);
        EXPECT_EQ(boxes.shown.size(), c.boxes);
        form.hide();
    }
}

// Qt reports the keypad's key as Key_Enter and the main one as Key_Return, so a handler for one
// alone would miss the other.
TEST_F(Form3Test, KeypadEnterRunsOkAsWell) {
    showFor(DbfToDb);
    enter({"", DbfToDb, "{src}", "clients", "{dst}", "new", Form3Verdict::Accept, ""});
    QTest::keyClick(form.Edit_nomtable_source, Qt::Key_Enter, Qt::KeypadModifier);
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(form3_cancelled, 0);
}

// Follows one dialog through four showings, each starting from what the one before left.
TEST_F(Form3Test, TextsKeptAndBasesResetBetweenShowings) {
    showFor(DbfToDb);
    enter({"", DbfToDb, "{src}", "clients", "{dst}", "new", Form3Verdict::Accept, ""});
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    ASSERT_EQ(form3_cancelled, 0);
    // Closed, the dialog still holds the parameters the conversion reads.
    EXPECT_EQ(texts(), (QStringList{QString::fromStdString(src.str()), "clients",
                                    QString::fromStdString(dst.str()), "new"}));

    // An accepted dialog closed with its close box at the next command counts as cancelled.
    showFor(DbToDbf);
    // Both bases are emptied, though the accepted run had filled them, while the table names stay.
    EXPECT_EQ(texts(), (QStringList{"", "clients", "", "new"}));
    form.close();
    // The accepted run left 0. The new showing has to set 1, since closing without Ok must not
    // pass for the earlier acceptance.
    EXPECT_EQ(form3_cancelled, 1);

    showFor(MysqlToDbf);
    EXPECT_EQ(texts(), (QStringList{"odbc_mysql", "clients", "", "new"}));
    form.hide();
    showFor(DbfToMysql);
    // The alias changes sides: the source base that held it is emptied and the destination base
    // receives it.
    EXPECT_EQ(texts(), (QStringList{"", "clients", "odbc_mysql", "new"}));
}

TEST_F(Form3Test, OwnMessageBoxDoesNotRunTheSetUpAgain) {
    // With the real boxes: the error box closes and the dialog keeps what was typed in its
    // source base, which a second set-up would have emptied.
    setMessageBoxes(nullptr);
    // The recorder is out of use from here until it is set again, so the refusal below opens a
    // real modal box.
    showFor(DbfToDb);
    enter({"", DbfToDb, "{src}", "nothere", "{dst}", "new", Form3Verdict::Refuse, ""});
    QString title;
    // Arranged before the click, because the click does not return until the modal box has been
    // closed. The title is copied out while the box still exists.
    guitest::whenModal([&] {
        QWidget* box = QApplication::activeModalWidget();
        title = box->windowTitle();
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(form.Button1, Qt::LeftButton);
    // The setting lies outside the fixture, so the recorder is put back once the real box is done
    // with.
    setMessageBoxes(&boxes);
    EXPECT_EQ(title, QStringLiteral("Error"));
    EXPECT_TRUE(form.isVisible());
    // "nothere" was refused, so the dialog stays open. An emptied source base here would mean that
    // the return from the box had counted as a new showing.
    EXPECT_EQ(form.Edit_nombase_source->text().toStdString(), src.str());
    EXPECT_EQ(form3_cancelled, 1);
}

}  // namespace
