#pragma once

#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "platform/desktop.h"

namespace veltrax::platform::qt {

// Veltrax's own pictures, drawn at 16, 22, 32 and 48 pixels.
QIcon trayImage(TrayImage image);
// The donation button's picture, 110 by 23 pixels.
QPixmap donationPicture();
// The program's own icon (menus, the window list) at size by size pixels:
// a browser window whose pop-up is struck through. data/icons/veltrax.svg
// is the same drawing; keep the two alike. Needs no application object.
QImage applicationIcon(int size);

}  // namespace veltrax::platform::qt
