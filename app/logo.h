#pragma once
// The program's logo, drawn by the program: the application's icon, the About button's picture
// and the About window's picture.
#include <QIcon>
#include <QPixmap>

namespace orvanel {

QPixmap logoPixmap(int size = 32);
QIcon logoIcon();

}  // namespace orvanel
