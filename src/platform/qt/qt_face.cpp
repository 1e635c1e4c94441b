#include "platform/qt/qt_face.h"

#include <QApplication>
#include <QCoreApplication>

namespace veltrax::platform::qt {

int QtFace::runLoop() {
    return QApplication::exec();
}

void QtFace::leaveLoop() {
    // Every loop ends, also one that a handler below us runs (it stops at its
    // next step).
    QCoreApplication::exit(0);
}

}  // namespace veltrax::platform::qt
