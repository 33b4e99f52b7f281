#pragma once
// The program's logo, drawn by the program: the application's icon, the About button's picture
// and the About window's picture.
#include <QIcon>
#include <QPixmap>

namespace orvanel {

// The logo size device-independent pixels across, drawn at devicePixelRatio device pixels per
// pixel, so that it stays sharp on a scaled screen.
QPixmap logoPixmap(int size = 32, qreal devicePixelRatio = 1.0);
QIcon logoIcon();

}  // namespace orvanel
