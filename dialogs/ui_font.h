// The windows' fonts. Their layouts name "MS Sans Serif", which a Debian machine lacks; a
// metric-close sans-serif at the same pixel size stands in for it.
#pragma once

#include <QFont>
#include <QString>

namespace dbconv {

// "MS Sans Serif" when installed, else Liberation Sans (Arial's metrics), else DejaVu Sans,
// else the platform's sans-serif.
QString uiFontFamily();

// A font of that family at `pixelSize` pixels high.
QFont uiFont(int pixelSize, bool bold = false, bool italic = false);

}  // namespace dbconv
