/*
 * Shows an RTF help document in a modal window and prints it on request. showHelp reads the bytes,
 * loadDocument has rtf::read parse them, and fillDocument rebuilds the result as Qt blocks and
 * tables in the view's QTextDocument. File errors travel as an errno up to readHelpFile, which
 * turns them into an exception before the window is shown. Key presses reach the handlers through
 * eventFilter or keyPressEvent, and a handler that sets its key to 0 ends the processing of that
 * press.
 */
#include "app/unit_impression.h"

#include <QAbstractTextDocumentLayout>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextTable>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "app/build_config.h"
#include "app/error_report.h"
#include "app/forms.h"
#include "app/panel.h"
#include "dialogs/ui_font.h"

namespace dbconv {

namespace {

const QColor kBand(244, 122, 0);
const QColor kPaper(255, 230, 204);
const QColor kNavy(0, 0, 128);

// A help document larger than this is refused rather than read: the view holds the whole
// document, a few times its size once laid out.
constexpr off_t kMaxHelpBytes = 32 << 20;

// "Courier New" when installed, else a monospaced font of the same metrics (Liberation Mono),
// else DejaVu Sans Mono, else the platform's fixed font.
QString monoFontFamily() {
    // The lambda runs once, at the first call, and the choice holds for the rest of the process: a
    // font installed later is not noticed. The font database needs the GUI application object to
    // exist by then.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* wanted : {"Courier New", "Liberation Mono", "DejaVu Sans Mono"})
            if (installed.contains(QString::fromLatin1(wanted), Qt::CaseInsensitive))
                return QString::fromLatin1(wanted);
        return QFontDatabase::systemFont(QFontDatabase::FixedFont).family();
    }();
    return family;
}

// Twips (1/1440 inch) in the document's pixels (1/96 inch).
qreal fromTwips(int twips) { return twips / 15.0; }

// Paragraph measures come in twips and leave in pixels: a spaceBefore of 240 gives a top margin of
// 16. Line spacing has three cases, told apart by lineMultiple and by the sign of lineSpacing; 0
// leaves Qt's own line height.
QTextBlockFormat blockFormat(const rtf::Paragraph& p) {
    QTextBlockFormat f;
    switch (p.align) {
        case rtf::Align::Left: f.setAlignment(Qt::AlignLeft); break;
        case rtf::Align::Center: f.setAlignment(Qt::AlignHCenter); break;
        case rtf::Align::Right: f.setAlignment(Qt::AlignRight); break;
        case rtf::Align::Justify: f.setAlignment(Qt::AlignJustify); break;
    }
    // The margins are held at 0 or more, while the first-line indent keeps its sign so that
    // hanging indents work: leftIndent 720 with firstIndent -360 gives a margin of 48 pixels and a
    // first line starting 24 pixels to its left.
    f.setLeftMargin(std::max(0.0, fromTwips(p.leftIndent)));
    f.setRightMargin(std::max(0.0, fromTwips(p.rightIndent)));
    f.setTextIndent(fromTwips(p.firstIndent));
    f.setTopMargin(fromTwips(p.spaceBefore));
    f.setBottomMargin(fromTwips(p.spaceAfter));
    if (p.lineSpacing > 0 && p.lineMultiple) {
        // As a multiple, 240 stands for single spacing, so 360 gives 150 percent. The clamp keeps
        // an extreme value from collapsing the lines onto each other or pushing them pages apart.
        f.setLineHeight(std::clamp(p.lineSpacing * 100.0 / 240.0, 50.0, 500.0), QTextBlockFormat::ProportionalHeight);
    } else if (p.lineSpacing > 0) {
        // A positive distance is a minimum, so a taller font still gets the room it needs.
        f.setLineHeight(fromTwips(p.lineSpacing), QTextBlockFormat::MinimumHeight);
    } else if (p.lineSpacing < 0) {
        // A negative distance is exact: -300 gives lines of 20 pixels whatever the font's height.
        f.setLineHeight(fromTwips(-p.lineSpacing), QTextBlockFormat::FixedHeight);
    }
    if (!p.tabs.empty()) {
        QList<QTextOption::Tab> tabs;
        for (int at : p.tabs) tabs.append(QTextOption::Tab(fromTwips(at), QTextOption::LeftTab));
        f.setTabPositions(tabs);
    }
    return f;
}

// A table's look: thin grey borders around every cell, the columns as wide as the first row's
// cells where its cell edges give their widths.
QTextTableFormat tableFormat(const rtf::Row& row, int columns) {
    QTextTableFormat f;
    f.setBorder(1);
    f.setBorderBrush(QColor(128, 128, 128));
    f.setBorderStyle(QTextFrameFormat::BorderStyle_Solid);
    f.setBorderCollapse(true);
    f.setCellPadding(3);
    f.setCellSpacing(0);
    f.setAlignment(Qt::AlignLeft);
    QList<QTextLength> widths;
    int left = 0;
    // Edges are cumulative positions, so each width is the distance from the edge before: edges
    // 1440 and 4320 give columns of 96 and 192 pixels. An edge that does not advance ends the
    // loop, since it would give a zero or negative width.
    for (int edge : row.cellEdges) {
        if (edge <= left || widths.size() >= columns) break;
        widths.append(QTextLength(QTextLength::FixedLength, fromTwips(edge - left)));
        left = edge;
    }
    // Widths are applied only when each column got one; with fewer, Qt sizes the columns from
    // their content.
    if (widths.size() == columns) f.setColumnWidthConstraints(widths);
    return f;
}

QTextCharFormat charFormat(const rtf::CharFormat& c) {
    QTextCharFormat f;
    if (c.bold) f.setFontWeight(QFont::Bold);
    if (c.italic) f.setFontItalic(true);
    if (c.underline) f.setFontUnderline(true);
    if (c.strike) f.setFontStrikeOut(true);
    if (c.script == rtf::Script::Super) f.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
    if (c.script == rtf::Script::Sub) f.setVerticalAlignment(QTextCharFormat::AlignSubScript);
    // Sizes are in half points, so 24 gives 12 pt. With no size or no font name the property stays
    // unset, and the document's default font shows through.
    if (c.halfPoints > 0) f.setFontPointSize(c.halfPoints / 2.0);
    if (!c.font.empty()) f.setFontFamilies(QStringList{QString::fromStdString(c.font)});
    if (c.color) f.setForeground(QColor(c.color->red, c.color->green, c.color->blue));
    if (c.background) f.setBackground(QColor(c.background->red, c.background->green, c.background->blue));
    return f;
}

// Each insertText moves the cursor past the text it inserted, so the runs land in order, each with
// its own format.
void insertRuns(QTextCursor& cursor, const rtf::Paragraph& p) {
    for (const rtf::Run& run : p.runs) cursor.insertText(QString::fromStdString(run.text), charFormat(run.format));
}

}  // namespace

// Walks the flat paragraph list once. A negative row marks body text; otherwise row must be a
// valid index into document.rows, and consecutive paragraphs with the same row form one table row,
// spread over its cells by their cell number.
void fillDocument(QTextDocument& target, const rtf::Document& document) {
    target.setUndoRedoEnabled(false);
    target.clear();
    QTextOption option = target.defaultTextOption();
    // The floor of 1 pixel keeps a zero or negative default tab from giving a useless tab
    // distance; 720 twips give 48 pixels.
    option.setTabStopDistance(std::max(1.0, fromTwips(document.defaultTab)));
    target.setDefaultTextOption(option);
    QTextCursor cursor(&target);
    // Grouping the edits lets the document report them as one change at the end, rather than
    // laying itself out again for each insertion.
    cursor.beginEditBlock();
    bool fresh = true;  // the cursor stands in an empty block that no paragraph took yet
    const std::vector<rtf::Paragraph>& paragraphs = document.paragraphs;
    for (size_t i = 0; i < paragraphs.size();) {
        const rtf::Paragraph& p = paragraphs[i];
        if (p.row < 0) {
            // An empty QTextDocument already holds one block. Reformatting that block instead of
            // inserting another avoids a blank line above the first paragraph, or after a table.
            if (fresh) cursor.setBlockFormat(blockFormat(p));
            else cursor.insertBlock(blockFormat(p), QTextCharFormat());
            fresh = false;
            insertRuns(cursor, p);
            ++i;
            continue;
        }
        // A table: the rows that follow one another with the same number of cells (another
        // number starts another table, so that no row gets more cells than it has).
        struct Span {
            size_t begin, end;
        };
        std::vector<Span> rows;
        int columns = 0;
        size_t j = i;
        while (j < paragraphs.size() && paragraphs[j].row >= 0) {
            const size_t begin = j;
            int cells = 0;
            while (j < paragraphs.size() && paragraphs[j].row == paragraphs[begin].row) {
                // Cell numbers start at 0, so the highest one plus 1 is the row's cell count, even
                // where a cell in between has no paragraph.
                cells = std::max(cells, paragraphs[j].cell + 1);
                ++j;
            }
            // With rows of 2, 2 and 3 cells, the third row sends j back to its first paragraph,
            // the table closes with two rows, and the outer loop starts another there. The first
            // row is accepted whatever its count, so j ends beyond i and the outer loop advances.
            if (!rows.empty() && cells != columns) {
                j = begin;
                break;
            }
            columns = cells;
            rows.push_back({begin, j});
        }
        // The table starts after the current block (Qt keeps an empty one before a table that
        // opens the document).
        QTextTable* table = cursor.insertTable(int(rows.size()), columns, tableFormat(document.rows[size_t(p.row)], columns));
        for (size_t r = 0; r < rows.size(); ++r) {
            // Reset for each row, so that the first paragraph of a cell reuses the empty block Qt
            // creates in it and only further paragraphs of that cell insert a block.
            int lastCell = -1;
            for (size_t k = rows[r].begin; k < rows[r].end; ++k) {
                const rtf::Paragraph& cellParagraph = paragraphs[k];
                // Taking the end of the cell afresh for each paragraph appends it after the ones
                // already there.
                QTextCursor inCell = table->cellAt(int(r), cellParagraph.cell).lastCursorPosition();
                if (cellParagraph.cell != lastCell) inCell.setBlockFormat(blockFormat(cellParagraph));
                else inCell.insertBlock(blockFormat(cellParagraph), QTextCharFormat());
                lastCell = cellParagraph.cell;
                insertRuns(inCell, cellParagraph);
            }
        }
        // Qt keeps a block after every table: the next paragraph takes it.
        cursor = QTextCursor(&target);
        // insertTable leaves the cursor inside the table's first cell, so text inserted without
        // this move would go into the table.
        cursor.movePosition(QTextCursor::End);
        fresh = true;
        i = j;
    }
    // The edit block is counted by the document, not by the cursor object, so this closes the one
    // opened above even though cursor has been replaced after a table.
    cursor.endEditBlock();
}

namespace {

// Reads the whole file `path` into `bytes`; 0, or the errno of the failure.
int readWholeFile(const char* path, std::string& bytes) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    struct stat info {};
    int error = 0;
    // A directory can be opened for reading without an error, hence the test of its mode. An error
    // found here skips the read loop but still reaches the close.
    if (::fstat(fd, &info) != 0) error = errno;
    else if (S_ISDIR(info.st_mode)) error = EISDIR;
    else if (info.st_size > kMaxHelpBytes) error = EFBIG;
    char buffer[65536];
    while (error == 0) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            // A signal interrupted the read before any data came; error is still 0, so the loop
            // simply tries again.
            if (errno == EINTR) continue;
            // errno is saved at once because the close below may change it.
            error = errno;
        } else if (bytes.size() + size_t(n) > size_t(kMaxHelpBytes)) {
            error = EFBIG;  // grown since fstat, or not a regular file
        } else {
            bytes.append(buffer, size_t(n));
        }
    }
    ::close(fd);
    return error;
}

// Being noreturn, this lets readHelpFile end on a call to it with no return statement after.
[[noreturn]] void failToOpen(const QString& path, int error) {
    throw std::runtime_error("Cannot open file \"" + path.toStdString() + "\". " + std::strerror(error));
}

}  // namespace

// Built from the program's own directory, not the working one, so the result does not depend on
// where the program was started. cleanPath folds any ".." steps.
QString installedHelpDir() {
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + QLatin1Char('/') +
                           QString::fromLatin1(kInstalledHelpDir));
}

std::string readHelpFile(const QString& installedDir) {
    std::string bytes;
    // The bare name is resolved by open against the working directory; the absolute path made
    // below serves only the error message.
    const int error = readWholeFile(kHelpFile, bytes);
    if (error == 0) return bytes;
    const QString path = QDir::current().absoluteFilePath(QString::fromLatin1(kHelpFile));
    // Only a working directory with no help document at all falls back on the installed one:
    // one that is there but cannot be read is reported, as it always was.
    if (error != ENOENT || installedDir.isEmpty()) failToOpen(path, error);
    const QString installed = QDir(installedDir).absoluteFilePath(QString::fromLatin1(kHelpFile));
    // readWholeFile appends to its argument, so it has to start empty.
    bytes.clear();
    // The encoded name is a temporary that lives until the end of this statement, long enough for
    // the call that uses its pointer.
    const int installedError = readWholeFile(QFile::encodeName(installed).constData(), bytes);
    if (installedError == 0) return bytes;
    // No help installed either: the working directory's file is the one missing.
    if (installedError == ENOENT) failToOpen(path, error);
    failToOpen(installed, installedError);
}

// Builds the window in code: two bands of fixed height with the view between them taking the
// remaining height. The widgets are children of the dialog or of Panel2, so Qt deletes them with
// it.
TForm_impression::TForm_impression(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("Form_impression"));
    setWindowTitle(QStringLiteral("Compilation"));
    // A normal resizable frame with system menu, minimise, maximise and close boxes.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    // The restored geometry; showHelp() shows it maximised.
    move(213, 216);
    resize(672, 365);
    setFont(uiFont(11));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, pal.color(QPalette::Button));
    setPalette(pal);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    Panel1 = new TPanel(this, "Panel1", QStringLiteral("Aide"), kBand);
    Panel1->setFont(uiFont(19, true));
    Panel1->setFixedHeight(41);
    layout->addWidget(Panel1);

    RichEdit1 = new QTextEdit(this);
    RichEdit1->setObjectName(QStringLiteral("RichEdit1"));
    RichEdit1->setReadOnly(true);
    // Read-only, but the text can be selected and the view moved with the keys too.
    RichEdit1->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Tab leaves the view instead of being handled as text input, which the tab ring set up below
    // relies on.
    RichEdit1->setTabChangesFocus(true);
    RichEdit1->setUndoRedoEnabled(false);
    // This is the font for runs that name no family or size, as charFormat leaves those properties
    // unset.
    QFont mono(monoFontFamily());
    mono.setPixelSize(15);
    mono.setStyleHint(QFont::TypeWriter);
    RichEdit1->setFont(mono);
    QPalette paper = RichEdit1->palette();
    paper.setColor(QPalette::Base, kPaper);
    paper.setColor(QPalette::Text, pal.color(QPalette::WindowText));
    RichEdit1->setPalette(paper);
    layout->addWidget(RichEdit1, 1);

    Panel2 = new TPanel(this, "Panel2", QString(), kBand);
    Panel2->setFixedHeight(41);
    layout->addWidget(Panel2);

    Button1 = new QPushButton(QStringLiteral("Imprimer"), Panel2);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(40, 8, 75, 25);
    Button1->setFont(uiFont(11));
    QPalette navy = Button1->palette();
    navy.setColor(QPalette::ButtonText, kNavy);
    Button1->setPalette(navy);

    Button2 = new QPushButton(QStringLiteral("Fermer"), Panel2);
    Button2->setObjectName(QStringLiteral("Button2"));
    Button2->setGeometry(136, 8, 75, 25);
    Button2->setFont(uiFont(11));

    for (QPushButton* b : {Button1, Button2}) {
        b->setFocusPolicy(Qt::StrongFocus);
        // Enter presses the focused button through its own handler, not a dialog default.
        b->setAutoDefault(false);
        b->setDefault(false);
        // The filter lets the dialog see a key press before the button does, so Enter and Esc can
        // be taken ahead of Qt's own handling.
        b->installEventFilter(this);
    }
    RichEdit1->installEventFilter(this);
    // The three calls close a ring: Button1, Button2, RichEdit1 and back to Button1.
    setTabOrder(Button1, Button2);
    setTabOrder(Button2, RichEdit1);
    setTabOrder(RichEdit1, Button1);

    connect(Button1, &QPushButton::clicked, this, &TForm_impression::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm_impression::Button2Click);
}

// rtf::read finishes before fillDocument clears the view, so an exception from parsing would leave
// the previous content in place.
void TForm_impression::loadDocument(const std::string& bytes) {
    fillDocument(*RichEdit1->document(), rtf::read(bytes));
    // The window is kept between calls, so the cursor and scroll bar are put back to the top for
    // each document loaded.
    RichEdit1->moveCursor(QTextCursor::Start);
    RichEdit1->verticalScrollBar()->setValue(0);
}

void TForm_impression::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Each showing puts the focus on the text, whichever button had it when the window was last
    // closed, so the arrow and page keys work at once.
    RichEdit1->setFocus(Qt::OtherFocusReason);
}

// Gets the presses that the focused child did not consume. A key taken by FormKeyDown is accepted
// here and never reaches QDialog, which has its own handling of Esc.
void TForm_impression::keyPressEvent(QKeyEvent* event) {
    int key = event->key();
    FormKeyDown(key, event->modifiers());
    if (key == 0) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Passes a press to the handler of the widget it was meant for, with a local copy of the key. A
// copy that comes back as 0 makes this return true, so the widget itself never sees the press.
bool TForm_impression::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* keyEvent = static_cast<QKeyEvent*>(event);
        int key = keyEvent->key();
        if (watched == Button1) Button1KeyDown(key, keyEvent->modifiers());
        else if (watched == Button2) Button2KeyDown(key, keyEvent->modifiers());
        else if (watched == RichEdit1) RichEdit1KeyDown(key, keyEvent->modifiers());
        if (key == 0) return true;
    }
    return QDialog::eventFilter(watched, event);
}

void TForm_impression::FormKeyDown(int& key, Qt::KeyboardModifiers) {
    if (key == Qt::Key_Escape) {
        key = 0;
        // close() ends the exec() loop in showHelp and hides the window without deleting it.
        close();
    }
}

void TForm_impression::Button1KeyDown(int& key, Qt::KeyboardModifiers shift) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        // click() runs Button1Click before it returns, so this key press is still being handled
        // until the print dialog has closed.
        Button1->click();
        return;
    }
    FormKeyDown(key, shift);
}

void TForm_impression::Button2KeyDown(int& key, Qt::KeyboardModifiers shift) {
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        key = 0;
        Button2->click();
        return;
    }
    FormKeyDown(key, shift);
}

// Only Esc is taken from the view; Enter, arrows and the rest go on to the QTextEdit.
void TForm_impression::RichEdit1KeyDown(int& key, Qt::KeyboardModifiers shift) { FormKeyDown(key, shift); }

void TForm_impression::print(QPrinter& printer) {
    // QTextEdit prints just the selected text when the printer's range is set to the selection, so
    // that choice needs no code here. The call returns nothing, which is why the printer's state
    // is read afterwards.
    RichEdit1->print(&printer);
    if (printer.printerState() == QPrinter::Error)
        throw std::runtime_error("Cannot print on \"" +
                                 (printer.outputFileName().isEmpty() ? printer.printerName() : printer.outputFileName())
                                     .toStdString() +
                                 "\"");
}

void TForm_impression::Button1Click() {
    // Failures are caught inside the slot because an exception must not pass through Qt's event
    // loop.
    try {
        QPrinter printer(QPrinter::HighResolution);
        QPrintDialog dialog(&printer, this);
        // The selection choice is offered only when some text is selected.
        if (RichEdit1->textCursor().hasSelection()) dialog.setOption(QAbstractPrintDialog::PrintSelection);
        if (dialog.exec() != QDialog::Accepted) return;
        print(printer);
    } catch (const std::exception& e) {
        showErrorReport(this, QString::fromUtf8(e.what()));
    }
}

void TForm_impression::Button2Click() { close(); }

void showHelp(QWidget* owner) {
    // owner counts only at the first call; later calls reuse the window with the parent it already
    // has.
    if (!Form_impression) Form_impression = new TForm_impression(owner);
    Form_impression->loadDocument(readHelpFile());
    // Only the minimised and maximised bits change; other state bits are kept.
    Form_impression->setWindowState((Form_impression->windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
    Form_impression->exec();
}

}  // namespace dbconv
