// Writes the program's icon into a hicolor theme folder:
//   make_icons OUT_DIR  ->  OUT_DIR/hicolor/SIZExSIZE/apps/veltrax.png
#include <QDir>
#include <cstdio>

#include "platform/qt/artwork.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icons OUT_DIR\n");
        return 2;
    }
    for (const int size : {16, 22, 32, 48, 64, 128}) {
        const QString folder =
            QString("%1/hicolor/%2x%2/apps").arg(QString::fromLocal8Bit(argv[1])).arg(size);
        if (!QDir().mkpath(folder) ||
            !veltrax::platform::qt::applicationIcon(size).save(folder + "/veltrax.png", "PNG")) {
            std::fprintf(stderr, "make_icons: cannot write %s\n", qPrintable(folder));
            return 1;
        }
    }
    return 0;
}
