#include "app/error_report.h"

#include <QCoreApplication>
#include <algorithm>

#include "dialogs/message_box.h"

namespace dbconv {

QString reportText(const QString& message) {
    if (message.isEmpty()) return message;
    // The last character, not the last UTF-16 unit: a character beyond the BMP ends in a
    // low surrogate, whose code is above the full stop's as well.
    if (message.back().unicode() > u'.') return message + u'.';
    return message;
}

QString reportTitle(const QString& programPath) {
    QString name = programPath;
    const qsizetype slash = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (slash >= 0) name = name.mid(slash + 1);
    const qsizetype dot = name.indexOf(u'.');
    if (dot >= 0) name.truncate(dot);
    if (name.size() > 1) name = name.left(1) + name.mid(1).toLower();
    return name;
}

void showErrorReport(QWidget* parent, const QString& message) {
    messageBoxes().report(parent, reportTitle(QCoreApplication::applicationFilePath()), reportText(message));
}

}  // namespace dbconv
