// The whole road of one conversion against the MySQL test server: a dBASE table typed into
// Form3 after a click on "DBF Local ---> Mysql Distant", the status bar's result, the records in
// MySQL; then back to a dBASE table through "Mysql Distant  --->  DBF Local".
// Needs the server of tests/tools/mysql_server.sh (scripts/test.sh starts it).
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QtTest/QTest>
#include <cstdlib>
#include <unistd.h>

#include "app/forms.h"
#include "app/panel.h"
#include "app/unit2.h"
#include "data/engine.h"
#include "dialogs/message_box.h"
#include "dialogs/unit3.h"
#include "gui_fixtures.h"

using namespace dbconv;

namespace {

std::vector<std::string> readNames(const std::string& database, const std::string& table) {
    TTable t;
    t.setDatabaseName(database);
    t.setTableName(table);
    t.Open();
    std::vector<std::string> names;
    for (t.First(); !t.Eof(); t.Next()) names.push_back(t.fieldAsText(0));
    t.Close();
    return names;
}

class EndToEndMysql : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("ODBCINI"), nullptr)
            << "no odbc_mysql: start the test server (. tests/tools/mysql_server.sh && mysql_test_server_start DIR)";
        windows = std::make_unique<ProgramWindows>();
        Form2->show();
    }

    // Clicks `panel`, types the two table names and the local directory into Form3, presses Ok.
    void run(TPanel* panel, const std::string& directory, const std::string& sourceTable,
             const std::string& destTable) {
        guitest::whenModal([=] {
            for (QLineEdit* base : {Form3->Edit_nombase_source, Form3->Edit_nombase_dest})
                if (!base->isReadOnly()) base->setText(QString::fromStdString(directory));
            Form3->Edit_nomtable_source->setText(QString::fromStdString(sourceTable));
            Form3->Edit_nomtable_dest->setText(QString::fromStdString(destTable));
            QTest::keyClick(Form3->Edit_nomtable_dest, Qt::Key_Return);
            if (Form3->isVisible()) Form3->Button2Click();
        });
        QTest::mouseClick(panel, Qt::LeftButton);
    }

    QString status(int i) const { return Form2->StatusBar1->panelText(i); }

    RecordedMessageBoxes boxes;
    std::unique_ptr<ProgramWindows> windows;
    guitest::TempDir dir;
};

TEST_F(EndToEndMysql, DbfToMysqlAndBack) {
    const std::vector<std::string> names = {"Dupont", "Müller", "Zoé", "O'Hara"};
    guitest::writeDbf(dir.file("clients.dbf"), names);
    const std::string remote = "gui_road_" + std::to_string(::getpid());

    run(Form2->Panel2, dir.str(), "clients", remote);
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(form3_cancelled, 0);
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("4 Enregistrements transférés"));
    EXPECT_EQ(readNames("odbc_mysql", remote), names);
    EXPECT_EQ(dest_table, Form2->tables.back().get());

    // A second run replaces the MySQL table without a question.
    guitest::writeDbf(dir.file("clients.dbf"), {"Seul"});
    run(Form2->Panel2, dir.str(), "clients.dbf", remote);
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(1), QStringLiteral("1 Enregistrements transférés"));
    EXPECT_EQ(readNames("odbc_mysql", remote), std::vector<std::string>{"Seul"});

    run(Form2->Panel4, dir.str(), remote, "back");
    ASSERT_TRUE(boxes.shown.empty()) << boxes.shown[0].text.toStdString();
    EXPECT_EQ(status(0), QStringLiteral("Traitement terminé"));
    EXPECT_EQ(status(1), QStringLiteral("1 Enregistrements transférés"));
    EXPECT_EQ(readNames(dir.str(), "back.dbf"), std::vector<std::string>{"Seul"});
    EXPECT_EQ(local_table, Form2->tables.back().get());
}

TEST_F(EndToEndMysql, MissingMysqlTableIsReportedAndKeepsTheLocalTable) {
    guitest::writeDbf(dir.file("kept.dbf"), {"a"});
    boxes.answers = {true};  // replace kept.dbf
    run(Form2->Panel4, dir.str(), "gui_no_such_table", "kept");
    ASSERT_EQ(boxes.shown.size(), 2u);
    EXPECT_EQ(boxes.shown[1].kind, RecordedMessageBoxes::Report);
    EXPECT_EQ(status(0), QStringLiteral("Conversion \"Mysql Distant --> DBF Local\" en cours ..."));
    EXPECT_EQ(status(1), "");
    EXPECT_EQ(readNames(dir.str(), "kept.dbf"), std::vector<std::string>{"a"});
}

}  // namespace
