#pragma once

#include <QIcon>
#include <QPixmap>

#include "platform/desktop.h"

namespace veltrax::platform::qt {

// Veltrax's own pictures, drawn at 16, 22, 32 and 48 pixels.
QIcon trayImage(TrayImage image);
// The donation button's picture, 110 by 23 pixels.
QPixmap donationPicture();

}  // namespace veltrax::platform::qt
