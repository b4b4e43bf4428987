/*
 * Builds the fixed-size main window and turns a click on a command panel into one conversion. The
 * constructor stacks the panels and connects them to slots; a panel's slot only picks a conversion
 * code and hands it to one of three frames, for table copies, text exports or text imports. The
 * frame stores the code in state shared outside the class, collects the entries from modal
 * dialogs, packs them into a request and runs the conversion on the query and tables this window
 * owns. Exceptions from a command end in guarded(), which reports them, so the event loop goes on.
 */
#include "app/unit2.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>

#include "app/busy_run.h"
#include "app/error_report.h"
#include "app/forms.h"
#include "app/panel.h"
#include "app/unit_impression.h"
#include "convert/table_copy.h"
#include "convert/text_export.h"
#include "convert/text_import.h"
#include "dialogs/ui_font.h"
#include "dialogs/unit1.h"
#include "dialogs/unit3.h"
#include "dialogs/unit5.h"
#include "dialogs/unit4.h"

namespace dbconv {

namespace {

const QColor kHeader(0, 0, 0);
const QColor kFirstGroup(108, 0, 108);
const QColor kSecondGroup(196, 0, 196);
const QColor kThirdGroup(255, 36, 255);
const QColor kSeparator(64, 0, 64);

// The caption colour is the palette's WindowText role. The palette is copied, changed and set
// again because palette() gives no write access to the widget's own.
void setCaptionStyle(TPanel* panel, QColor color, int pixelSize, bool italic) {
    panel->setFont(uiFont(pixelSize, true, italic));
    QPalette pal = panel->palette();
    pal.setColor(QPalette::WindowText, color);
    panel->setPalette(pal);
}

}  // namespace

TForm2::TForm2(QWidget* parent) : QWidget(parent) {
    // The regional settings of the text exports are read once, when the program starts.
    systemTextLocale();
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("Conversion Mysql  <--->  (DBF, DB,TXT) + TXT local <--> (DB,DBF) +  DB <--> DBF"));
    // A fixed dialog border: title and close box, no resizing, no minimise or maximise box.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(606, 555);
    move(213, 98);
    setFont(uiFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    // The running y position of the next strip. The header takes 113 pixels, the twelve commands
    // 32 each and the two separators 16 each, so top ends at 113 + 384 + 32 = 529, which leaves 26
    // of the window's 555 pixels for the status bar. A new strip must be paid for in
    // setFixedSize().
    int top = 0;
    // Strips get their position from the order of the calls alone, so moving a call moves its
    // strip on screen.
    auto place = [&](TPanel* panel, int height) {
        panel->setGeometry(0, top, width(), height);
        top += height;
    };

    Panel1 = new TPanel(this, "Panel1", QStringLiteral("Interface de bases de données Mysql server"), kHeader);
    setCaptionStyle(Panel1, Qt::red, 19, true);
    place(Panel1, 113);

    Panel6 = new TPanel(Panel1, "Panel6", QStringLiteral("Réalisé par TIMOREL"), kHeader);
    setCaptionStyle(Panel6, Qt::red, 11, true);
    Panel6->Alignment = Qt::AlignRight | Qt::AlignVCenter;
    Panel6->setGeometry(0, Panel1->height() - 32, width(), 32);

    Button1 = new QPushButton(QStringLiteral("Aide"), Panel6);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(16, 5, 75, 25);
    Button1->setFont(uiFont(11));
    Button1->setFocusPolicy(Qt::StrongFocus);
    Button1->installEventFilter(this);
    connect(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);

    // One row of the command list below. It holds the address of the panel member, not its value,
    // because the panel is created only while the row is processed.
    struct Command {
        TPanel** panel;
        const char* name;
        const char* caption;
        QColor color;
        int pixelSize;
        void (TForm2::*handler)();
    };
    // Creates the panel, styles it, connects its click to the handler and stores it in the member
    // that the row points to. Until its row has run, that member is uninitialised and must not be
    // read.
    auto command = [&](const Command& c) {
        auto* panel = new TPanel(this, c.name, QString::fromUtf8(c.caption), c.color);
        panel->BevelWidth = 4;
        setCaptionStyle(panel, Qt::yellow, c.pixelSize, false);
        connect(panel, &TPanel::clicked, this, c.handler);
        place(panel, 32);
        *c.panel = panel;
    };
    auto separator = [&](TPanel** panel, const char* name) {
        *panel = new TPanel(this, name, QString(), kSeparator);
        place(*panel, 16);
    };

    // Top to bottom, as the window shows them.
    command({&Panel2, "Panel2", "DBF Local ---> Mysql Distant", kFirstGroup, 13, &TForm2::Panel2Click});
    command({&Panel3, "Panel3", "DB Local  --->  Mysql Distant", kFirstGroup, 13, &TForm2::Panel3Click});
    command({&Panel7, "Panel7", "TXT Local --> Mysql Distant", kFirstGroup, 13, &TForm2::Panel7Click});
    command({&Panel4, "Panel4", "Mysql Distant  --->  DBF Local", kFirstGroup, 13, &TForm2::Panel4Click});
    command({&panel5, "panel5", "Mysql  Distant  --->  DB Local", kFirstGroup, 13, &TForm2::panel5Click});
    command({&Panel8, "Panel8", "Mysql Distant ---> TXT Local", kFirstGroup, 13, &TForm2::Panel8Click});
    separator(&Panel9, "Panel9");
    command({&Panel10, "Panel10", "TXT Local  --> DBF Local", kSecondGroup, 11, &TForm2::Panel10Click});
    command({&Panel11, "Panel11", "TXT local  -->DB Local", kSecondGroup, 11, &TForm2::Panel11Click});
    command({&Panel12, "Panel12", "DBF Local  --> TXT Local", kSecondGroup, 11, &TForm2::Panel12Click});
    command({&Panel13, "Panel13", "DB Local  --> TXT Local", kSecondGroup, 11, &TForm2::Panel13Click});
    separator(&Panel14, "Panel14");
    command({&Panel15, "Panel15", "DBF --> DB", kThirdGroup, 11, &TForm2::Panel15Click});
    command({&Panel16, "Panel16", "DB --> DBF", kThirdGroup, 11, &TForm2::Panel16Click});

    StatusBar1 = new TStatusBar(this, 350);
    StatusBar1->setGeometry(0, top, 605, height() - top);
    StatusBar1->setFont(uiFont(11));

    // Focus given to the window as a whole is passed on to the help button.
    setFocusProxy(Button1);
}

TForm2::~TForm2() = default;

// The array is indexed by conversion code, which is not the order on screen: code 4 is Panel7,
// code 7 is Panel13 and code 9 is Panel8. Its order has to follow the numbering of ConversionKind;
// a code of 12 or more gives nullptr.
TPanel* TForm2::commandPanel(ConversionKind kind) const {
    TPanel* const panels[] = {Panel2, Panel3, Panel4, panel5, Panel7, Panel10,
                              Panel11, Panel13, Panel12, Panel8, Panel15, Panel16};
    return kind < std::size(panels) ? panels[kind] : nullptr;
}

// Puts the focus back on the help button whenever the window is shown, after the base class has
// handled the event.
void TForm2::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    Button1->setFocus();
}

bool TForm2::eventFilter(QObject* watched, QEvent* event) {
    // "Aide" holds the focus: Enter presses it as Space does.
    if (watched == Button1 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            Button1->click();
            // Returning true consumes the key press, so the button does not get it a second time.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm2::clearStatus() {
    StatusBar1->setPanelText(0, QString());
    StatusBar1->setPanelText(1, QString());
}

// Exceptions must not travel through Qt's event loop, so every slot runs its work inside this
// call. By the time the report opens, unwinding has already destroyed the command's locals, its
// BusyRun included; whatever was added to the member tables remains. The message text is taken as
// UTF-8.
void TForm2::guarded(const std::function<void()>& command) {
    try {
        command();
    } catch (const std::exception& e) {
        showErrorReport(this, QString::fromUtf8(e.what()));
    } catch (...) {
        showErrorReport(this, QStringLiteral("Unknown error"));
    }
}

void TForm2::tableCopyCommand(ConversionKind kind) {
    guarded([&] {
        clearStatus();
        // Set before the dialog opens, so the shared code already names this command while the
        // dialog is up. It stays set after a cancel.
        conversion_kind = kind;
        Form3->exec();
        // The dialog's own flag decides, not the result of exec(). A cancel leaves the status bar
        // cleared and touches no table.
        if (form3_cancelled != 0) return;

        showInProgress(kind);

        // The entries are copied out of the dialog as UTF-8 strings, so the conversion works on
        // values that later edits in the dialog cannot change.
        const TableCopyRequest request{
            Form3->Edit_nombase_source->text().toStdString(), Form3->Edit_nomtable_source->text().toStdString(),
            Form3->Edit_nombase_dest->text().toStdString(), Form3->Edit_nomtable_dest->text().toStdString()};
        EngineObjects objects{Query1, tables};
        // Created after the announcement and alive until the lambda ends, so it still exists while
        // showFinished() writes the count.
        BusyRun busy(StatusBar1);
        showFinished(runTableCopy(kind, request, objects, busy.progress()));
    });
}

void TForm2::textExportCommand(ConversionKind kind) {
    guarded([&] {
        clearStatus();
        conversion_kind = kind;
        Form5->exec();
        if (form5_cancelled != 0) return;

        showInProgress(kind);

        const TextExportRequest request{Form5->Edit_basesource->text().toStdString(),
                                        Form5->Edit_tablesource->text().toStdString(),
                                        Form5->Edit_nomfich->text().toStdString(),
                                        Form5->Edit_separ->text().toStdString()};
        // Besides the query and the table list used by the copies, an export is handed the
        // window's one Table_dbf_entree object.
        TextExportObjects objects{Query1, Table_dbf_entree, tables};
        BusyRun busy(StatusBar1);
        showFinished(runTextExport(kind, request, objects, busy.progress()));
    });
}

void TForm2::showInProgress(ConversionKind kind) {
    StatusBar1->setPanelText(
        0, QStringLiteral("Conversion \"%1\" en cours ...").arg(QString::fromUtf8(conversionLabel(kind))));
    // repaint() draws at once, where update() would wait for the event loop, which the conversion
    // about to start keeps from running normally.
    repaint();
}

void TForm2::showFinished(int64_t count) {
    StatusBar1->setPanelText(0, QStringLiteral("Traitement terminé"));
    StatusBar1->setPanelText(1, QString::number(count) + QStringLiteral(" Enregistrements transférés"));
    repaint();
}

// Two dialogs with a read of the file between them: Form1 names the file and the target, the first
// line gives the field widths, and Form4 opens only when field_count and field_widths are filled.
// The same TextImport object lives through both halves, so its first-line read must come before
// run().
void TForm2::textImportCommand(ConversionKind kind) {
    guarded([&] {
        clearStatus();
        conversion_kind = kind;
        Form1->exec();
        if (form1_cancelled != 0) return;

        const TextImportRequest request{Form1->Edit_nomfich->text().toStdString(),
                                        Form1->Edit_separ->text().toStdString(),
                                        Form1->Edit_basedest->text().toStdString(),
                                        Form1->Edit_tabledest->text().toStdString()};
        // MySQL: announced before the file is opened; the local tables once the fields are set.
        if (kind == TxtToMysql) showInProgress(kind);

        TextImport import(kind, request);
        const std::vector<int> widths = import.readFirstLine();
        field_count = static_cast<int>(widths.size());
        // field_widths counts from 1: widths of 5 and 8 set field_count to 2, field_widths[1] to 5
        // and field_widths[2] to 8. Entries above field_count keep what an earlier import left
        // there.
        for (int i = 1; i <= field_count; ++i) field_widths[i] = widths[i - 1];

        Form4->exec();
        if (form4_cancelled != 0) {
            import.close();
            return;
        }
        if (kind != TxtToMysql) showInProgress(kind);

        // The grid's rows as they stand: row 1 even when the first line had no value.
        std::vector<TextFieldEntry> fields;
        for (int row = 1; row <= std::max(field_count, 1); ++row)
            fields.push_back({Form4->F1Book1->cellText(row, 1).toStdString(),
                              Form4->F1Book1->cellText(row, 2).toStdString()});
        EngineObjects objects{Query1, tables};
        BusyRun busy(StatusBar1);
        showFinished(import.run(fields, objects, busy.progress()));
    });
}

void TForm2::Panel2Click() { tableCopyCommand(DbfToMysql); }
void TForm2::Panel3Click() { tableCopyCommand(DbToMysql); }
void TForm2::Panel4Click() { tableCopyCommand(MysqlToDbf); }
void TForm2::panel5Click() { tableCopyCommand(MysqlToDb); }
void TForm2::Panel7Click() { textImportCommand(TxtToMysql); }
void TForm2::Panel10Click() { textImportCommand(TxtToDbf); }
void TForm2::Panel11Click() { textImportCommand(TxtToDb); }
void TForm2::Panel13Click() { textExportCommand(DbToTxt); }
void TForm2::Panel12Click() { textExportCommand(DbfToTxt); }
void TForm2::Panel8Click() { textExportCommand(MysqlToTxt); }
void TForm2::Panel15Click() { tableCopyCommand(DbfToDb); }
void TForm2::Panel16Click() { tableCopyCommand(DbToDbf); }

// showHelp() throws when the help file cannot be read; guarded() turns that into a report over
// this window.
void TForm2::Button1Click() {
    guarded([this] { showHelp(this); });
}

}  // namespace dbconv
