// The main window's coloured panels and its two-panel status bar, drawn with plain QWidgets so
// that colours, bevels and caption placement are exactly those of the window's layout.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

namespace dbconv {

// A panel with a background colour, a raised bevel of `bevelWidth` pixels (0: none) and a
// one-line caption. It takes no keyboard focus; a mouse click on it emits clicked().
class TPanel : public QWidget {
    Q_OBJECT
public:
    TPanel(QWidget* parent, const char* name, const QString& caption, QColor color);

    QString Caption;
    QColor Color;
    Qt::Alignment Alignment = Qt::AlignCenter;
    int BevelWidth = 0;

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

// A status bar of two sunken panels: panel 0 of a fixed width, panel 1 the rest.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, int firstPanelWidth);

    void setPanelText(int panel, const QString& text);
    QString panelText(int panel) const;
    // Panel `panel`'s rectangle in the bar's coordinates.
    QRect panelRect(int panel) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_firstWidth;
    QString m_texts[2];
};

}  // namespace dbconv
