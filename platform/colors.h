/*
 * Gives fixed RGB colours as inline constants, so that the files including them share one object
 * per colour; unlike ChartPalette's, they stay the same whatever palette the window has.
 */
#pragma once
// The named colours the windows use.
#include <QColor>

namespace orvanel::colors {
inline const QColor clLime{0, 255, 0};
inline const QColor clRed{255, 0, 0};
inline const QColor clFuchsia{255, 0, 255};
inline const QColor clYellow{255, 255, 0};
inline const QColor clAqua{0, 255, 255};
inline const QColor clWhite{255, 255, 255};
inline const QColor clBlue{0, 0, 255};
inline const QColor clMaroon{128, 0, 0};
inline const QColor clNavy{0, 0, 128};
inline const QColor clTeal{0, 128, 128};
inline const QColor clGray{128, 128, 128};
inline const QColor clSilver{192, 192, 192};
inline const QColor clBlack{0, 0, 0};
}  // namespace orvanel::colors
