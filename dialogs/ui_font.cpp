/*
 * Builds the windows' fonts from one sans-serif family, which uiFontFamily looks up once and the
 * later uiFont calls share.
 */
#include "dialogs/ui_font.h"

#include <QFontDatabase>
#include <QStringList>

namespace dbconv {

QString uiFontFamily() {
    // Initialised on the first call, which must come after the QGuiApplication exists because the
    // font database needs it; a font installed later is not noticed.
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* wanted : {"MS Sans Serif", "Liberation Sans", "DejaVu Sans"})
            if (installed.contains(QString::fromLatin1(wanted), Qt::CaseInsensitive))
                return QString::fromLatin1(wanted);
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont uiFont(int pixelSize, bool bold, bool italic) {
    QFont font(uiFontFamily());
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    font.setItalic(italic);
    font.setStyleHint(QFont::SansSerif);
    return font;
}

}  // namespace dbconv
