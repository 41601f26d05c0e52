#pragma once

#include <QImage>
#include <QPixmap>

namespace hurlix::app {

enum class ActionPicture { SendNow, SetupHost, SetupLists, ImportText, Exit };

// The 32 x 32 icon of an action; the Send Now icon is also the program's icon.
QPixmap ActionIcon(ActionPicture action);

// The same pictures as images, which need no running application: the desktop icons are made
// from them at build time. Up to 32 pixels an icon keeps to the 16-colour palette and hard edges;
// larger ones are the same drawing, smoothed.
QImage ActionImage(ActionPicture action, int size = 32);
// The 420 x 300 background bitmap shown stretched behind the main window's controls; the window
// shows it as rendered when the program was built (app/background.h).
QImage BackgroundImage();

} // namespace hurlix::app
