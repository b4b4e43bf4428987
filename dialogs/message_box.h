// The program's message boxes, behind one small interface so that a test can read what was
// shown and give the answer. The windows never call QMessageBox themselves.
#pragma once

#include <QString>
#include <deque>
#include <vector>

class QWidget;

namespace dbconv {

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // The error box of a refused entry: title "Error", error icon, one button "OK".
    virtual void error(QWidget* parent, const QString& text) = 0;
    // The confirmation box: title "Confirm", question icon, "&Yes" (the default) and "&No".
    // True only for Yes; Esc and the close box count as No.
    virtual bool confirm(QWidget* parent, const QString& text) = 0;
    // The default error report of a failure that left a command: stop icon, one OK button.
    virtual void report(QWidget* parent, const QString& title, const QString& text) = 0;
};

// The boxes in use: the real ones unless a test installed its own.
MessageBoxes& messageBoxes();
// Installs `boxes` (not owned); nullptr puts the real boxes back.
void setMessageBoxes(MessageBoxes* boxes);

// The real boxes, shown modally with QMessageBox.
class QtMessageBoxes : public MessageBoxes {
public:
    void error(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    void report(QWidget* parent, const QString& title, const QString& text) override;
};

// Records every box instead of showing it and answers the confirmations from a queue (No when
// the queue is empty). Installs itself for its lifetime.
class RecordedMessageBoxes : public MessageBoxes {
public:
    enum Kind { Error, Confirm, Report };
    struct Shown {
        Kind kind;
        QString title;
        QString text;
    };

    RecordedMessageBoxes();
    ~RecordedMessageBoxes() override;

    void error(QWidget* parent, const QString& text) override;
    bool confirm(QWidget* parent, const QString& text) override;
    void report(QWidget* parent, const QString& title, const QString& text) override;

    std::vector<Shown> shown;
    std::deque<bool> answers;
};

}  // namespace dbconv
