#pragma once

#include <QPixmap>

namespace hurlix::app {

// The main window's background bitmap, 420 x 300: BackgroundImage() rendered when the program was
// built, so starting the program costs a copy of its pixels rather than the painting.
QPixmap BackgroundPicture();

} // namespace hurlix::app
