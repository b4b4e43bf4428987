/*
 * Paints flat coloured panels and a two-part status bar, and turns mouse input on a panel into a
 * click signal. Both widgets share one bevel routine and draw from their fields at paint time.
 * TPanel's public fields have no setters, so changing one after the panel is shown needs an
 * update() call, while setPanelText() schedules its own repaint.
 */
#include "app/panel.h"

#include <QMouseEvent>
#include <QPainter>

namespace dbconv {

namespace {

// The classic raised or sunken edge: light on the top and left, shadow on the bottom and right
// (swapped when sunken), `width` pixels deep.
void drawBevel(QPainter& p, QRect r, int width, bool raised, const QPalette& pal) {
    const QColor light = raised ? pal.color(QPalette::Light) : pal.color(QPalette::Dark);
    const QColor shadow = raised ? pal.color(QPalette::Dark) : pal.color(QPalette::Light);
    // Each pass draws a one-pixel ring just inside the last; shadow goes second and so owns the
    // corners it shares with the light edges.
    for (int i = 0; i < width; ++i) {
        p.setPen(light);
        p.drawLine(r.left(), r.top(), r.right(), r.top());
        p.drawLine(r.left(), r.top(), r.left(), r.bottom());
        p.setPen(shadow);
        p.drawLine(r.left(), r.bottom(), r.right(), r.bottom());
        p.drawLine(r.right(), r.top(), r.right(), r.bottom());
        r.adjust(1, 1, -1, -1);
    }
}

}  // namespace

TPanel::TPanel(QWidget* parent, const char* name, const QString& caption, QColor color)
    : QWidget(parent), Caption(caption), Color(color) {
    setObjectName(QString::fromLatin1(name));
    setFocusPolicy(Qt::NoFocus);
}

void TPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Color);
    if (BevelWidth > 0) {
        QPalette pal = palette();
        // The edges derive from the panel's own colour, not the theme: a brightness of 100 gives
        // 170 for light and 40 for dark.
        pal.setColor(QPalette::Light, Color.lighter(170));
        pal.setColor(QPalette::Dark, Color.darker(250));
        drawBevel(p, rect(), BevelWidth, true, pal);
    }
    if (Caption.isEmpty()) return;
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const int margin = BevelWidth + 2;
    p.drawText(rect().adjusted(margin, margin, -margin, -margin), int(Alignment) | Qt::TextSingleLine, Caption);
}

void TPanel::mousePressEvent(QMouseEvent* event) {
    // Any other button pressed while the left is held overwrites this and cancels the click.
    m_pressed = event->button() == Qt::LeftButton;
    QWidget::mousePressEvent(event);
}

void TPanel::mouseReleaseEvent(QMouseEvent* event) {
    // A click is a press and a release of the left button over the panel.
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QWidget::mouseReleaseEvent(event);
    if (click) emit clicked();
}

TStatusBar::TStatusBar(QWidget* parent, int firstPanelWidth) : QWidget(parent), m_firstWidth(firstPanelWidth) {
    setObjectName(QStringLiteral("StatusBar1"));
    setFocusPolicy(Qt::NoFocus);
}

// `panel` indexes a two-element array, so it must be 0 or 1.
void TStatusBar::setPanelText(int panel, const QString& text) {
    m_texts[panel] = text;
    update();
}

QString TStatusBar::panelText(int panel) const { return m_texts[panel]; }

QRect TStatusBar::panelRect(int panel) const {
    if (panel == 0) return QRect(0, 0, m_firstWidth, height());
    // In a bar 300 wide with a first width of 120, this starts at 120 and is 180 wide.
    return QRect(m_firstWidth, 0, width() - m_firstWidth, height());
}

void TStatusBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), palette().color(QPalette::Button));
    p.setFont(font());
    for (int i = 0; i < 2; ++i) {
        // Two pixels between the panels and around them, as a status bar draws them.
        QRect r = panelRect(i).adjusted(i == 0 ? 0 : 2, 2, 0, 0);
        drawBevel(p, r, 1, false, palette());
        // drawBevel leaves the pen in its shadow colour, so the text needs it set again.
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(r.adjusted(3, 1, -3, -1), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_texts[i]);
    }
}

}  // namespace dbconv
