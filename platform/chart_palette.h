#pragma once
// The colours the program's charts draw with, taken from the window's palette, so that titles,
// tick labels, grids and plot areas stay readable on a dark desktop as on a light one.
#include <QColor>
#include <QPalette>

namespace orvanel {

// a moved towards b by t (0: a, 1: b).
inline QColor blend(const QColor& a, const QColor& b, double t) {
    const auto mix = [t](int x, int y) { return static_cast<int>(x + (y - x) * t + 0.5); };
    return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()));
}

struct ChartPalette {
    QColor window;  // around the plot areas
    QColor plot;    // a plot area's background
    QColor text;    // titles and tick labels
    QColor muted;   // captions of less weight
    QColor grid;
    QColor frame;  // a plot area's border
    bool dark = false;

    explicit ChartPalette(const QPalette& palette)
        : window(palette.color(QPalette::Window)),
          plot(palette.color(QPalette::Base)),
          text(palette.color(QPalette::WindowText)),
          muted(blend(window, text, 0.6)),
          grid(blend(plot, palette.color(QPalette::Text), 0.13)),
          frame(blend(plot, palette.color(QPalette::Text), 0.45)),
          dark(plot.lightness() < 128) {}

    // A line colour made for a light plot area, or a lighter one of the same hue on a dark one.
    QColor line(const QColor& onLight, const QColor& onDark) const { return dark ? onDark : onLight; }
};

}  // namespace orvanel
