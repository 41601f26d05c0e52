// Renders the main window's background at build time: bake_background FILE.inc writes its pixels
// as C++ constants, which app/background.cpp compiles in.
#include "app/pictures.h"

#include <QFile>
#include <QImage>
#include <QString>

#include <cstdio>

// Builds the whole text in memory before opening the file, so a wrong argument count returns 2
// with nothing written, and a failed open or write returns 1.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bake_background FILE.inc\n", stderr);
        return 2;
    }
    // Fixes four bytes a pixel, which the QRgb cast below and the width * 4 stride in
    // BackgroundPicture() both rely on.
    const QImage image = hurlix::app::BackgroundImage().convertToFormat(QImage::Format_RGB32);
    QByteArray text = "// Made by bake_background from BackgroundImage(); not to be edited.\n"
                      "constexpr int kBackgroundWidth = " +
                      QByteArray::number(image.width()) +
                      ";\n"
                      "constexpr int kBackgroundHeight = " +
                      QByteArray::number(image.height()) +
                      ";\n"
                      "alignas(16) constexpr quint32 kBackgroundPixels[] = {\n";
    // Rows run top to bottom without gaps: at width 420, pixel (5, 2) is element 2 * 420 + 5 =
    // 845.
    for (int y = 0; y < image.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            text += "0x" + QByteArray::number(row[x], 16) + "u,";
        text += '\n';
    }
    // C++ allows the comma left after the last pixel.
    text += "};\n";
    QFile out(QString::fromLocal8Bit(argv[1]));
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(text) != text.size()) {
        std::fprintf(stderr, "bake_background: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
