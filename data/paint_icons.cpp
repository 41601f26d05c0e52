// Paints the program's icon for the desktop's icon theme: paint_icons SIZE FILE.png
#include "app/pictures.h"

#include <QString>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: paint_icons SIZE FILE.png\n", stderr);
        return 2;
    }
    bool ok = false;
    const int size = QString::fromLocal8Bit(argv[1]).toInt(&ok);
    // A word such as "48px" fails the conversion and clears ok; the bounds themselves, 16 and
    // 1024, pass.
    if (!ok || size < 16 || size > 1024) {
        std::fprintf(stderr, "paint_icons: not an icon size: %s\n", argv[1]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[2]);
    // Naming the format keeps the file's suffix from choosing it. A failed save exits with 1,
    // wrong arguments with 2.
    if (!hurlix::app::ActionImage(hurlix::app::ActionPicture::SendNow, size).save(file, "PNG")) {
        std::fprintf(stderr, "paint_icons: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
