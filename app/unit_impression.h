// Form_impression, the help window: the document "aide.rtf" in a read-only rich-text view
// between an orange header and a footer holding "Imprimer" and "Fermer". Modal; created at the
// first click on "Aide" and kept, the document read anew at every click.
#pragma once

#include <QDialog>
#include <string>

#include "app/rtf_reader.h"

class QKeyEvent;
class QPrinter;
class QPushButton;
class QTextDocument;
class QTextEdit;

namespace dbconv {

class TPanel;

class TForm_impression : public QDialog {
    Q_OBJECT
public:
    explicit TForm_impression(QWidget* parent = nullptr);

    TPanel* Panel1;         // header, "Aide"
    QTextEdit* RichEdit1;   // the document, read-only
    TPanel* Panel2;         // footer
    QPushButton* Button1;   // "Imprimer"
    QPushButton* Button2;   // "Fermer"

    // Replaces the view's content with the RTF document `bytes`.
    void loadDocument(const std::string& bytes);

    // Key handlers in the manner of the window's events: each gets the key and its modifiers
    // and sets `key` to 0 when it took the key. Esc closes the window from anywhere; Enter on
    // a button presses it.
    void FormKeyDown(int& key, Qt::KeyboardModifiers shift);
    void Button1KeyDown(int& key, Qt::KeyboardModifiers shift);
    void Button2KeyDown(int& key, Qt::KeyboardModifiers shift);
    void RichEdit1KeyDown(int& key, Qt::KeyboardModifiers shift);
    // "Imprimer": the system's print dialog, then the document (or the selection, when the
    // dialog was asked for it) on the chosen printer. A printer that fails reaches the error
    // report.
    void Button1Click();
    // "Fermer".
    void Button2Click();

    // Prints the document on `printer` as it is set up; throws std::runtime_error when the
    // printer could not be started.
    void print(QPrinter& printer);

protected:
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// Fills `target` with `document`, in the target's default font where the document names no
// font or size.
void fillDocument(QTextDocument& target, const rtf::Document& document);

// The help document's name, looked up in the current working directory.
inline constexpr const char* kHelpFile = "aide.rtf";

// The directory the help document is installed in: share/dbconv/ of the installation the
// running program belongs to.
QString installedHelpDir();

// The bytes of the help file: "aide.rtf" of the working directory; when there is none there,
// the one of `installedDir` (a program started from the desktop's menu runs in the home
// directory). std::runtime_error naming the file when neither can be read: the working
// directory's, unless the installed one is there but unreadable.
std::string readHelpFile(const QString& installedDir = installedHelpDir());

// What "Aide" does: creates the help window at the first call (owned by `owner`), reads the
// help file into it and shows it modally, maximised. A file that cannot be read throws before
// the window shows; the next call tries again.
void showHelp(QWidget* owner);

}  // namespace dbconv
