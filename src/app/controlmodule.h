#pragma once

// The mail control's module: a shared object holding the control and the network and message
// libraries it needs, loaded by the program at its first broadcast. Its one entry point makes a
// WindowControl and hands over its ownership.
#define HURLIX_CONTROL_MODULE_ENTRY "hurlix_make_window_control"

namespace hurlix::app {
class WindowControl;
using MakeWindowControl = WindowControl* (*)();
} // namespace hurlix::app
