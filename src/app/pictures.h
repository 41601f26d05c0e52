#pragma once

#include <QPixmap>

namespace hurlix::app {

enum class ActionPicture { SendNow, SetupHost, SetupLists, ImportText, Exit };

// The 32 x 32 icon of an action; the Send Now icon is also the program's icon.
QPixmap ActionIcon(ActionPicture action);
// The 420 x 300 background bitmap shown stretched behind the main window's controls.
QPixmap BackgroundPicture();

} // namespace hurlix::app
