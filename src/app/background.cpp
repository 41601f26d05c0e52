#include "app/background.h"

#include <QImage>

namespace hurlix::app {

namespace {
// kBackgroundWidth, kBackgroundHeight and kBackgroundPixels (RGB32, one row after the other).
#include "background_pixels.inc"
} // namespace

QPixmap BackgroundPicture() {
    const QImage image(reinterpret_cast<const uchar*>(kBackgroundPixels), kBackgroundWidth,
                       kBackgroundHeight, kBackgroundWidth * 4, QImage::Format_RGB32);
    return QPixmap::fromImage(image);
}

} // namespace hurlix::app
