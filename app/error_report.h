// The default error report of a failure that leaves a command handler: the message with a
// full stop added by the rule below, titled after the program's own file.
#pragma once

#include <QString>

class QWidget;

namespace dbconv {

// The message with "." added when it is not empty and its last character's code is above
// that of the full stop (so "x" gets one, "x." or "x!" or "x)" ... keep theirs).
QString reportText(const QString& message);

// The program file's name without directory and without anything from its first "." on,
// every character after the first in lower case: "/usr/bin/DbConv.bin" -> "Dbconv".
QString reportTitle(const QString& programPath);

// Shows the report for `message` through the message box interface, titled after the running
// program's file.
void showErrorReport(QWidget* parent, const QString& message);

}  // namespace dbconv
