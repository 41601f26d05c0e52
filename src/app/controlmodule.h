#pragma once

#include <QFunctionPointer>
#include <QString>

// The mail control's module: a shared object holding the control and the network and message
// libraries it needs, loaded by the program at its first broadcast. Its entry points make a
// WindowControl (handing over its ownership) and read a mailbox as the control reads it.
#define HURLIX_CONTROL_MODULE_ENTRY "hurlix_make_window_control"
#define HURLIX_MAILBOX_ENTRY "hurlix_parse_mailbox"

namespace hurlix::app {
class WindowControl;
using MakeWindowControl = WindowControl* (*)();

// The module's entry point of that name, the module loaded for the rest of the program; null
// with the reason in *why when it cannot be had.
QFunctionPointer ControlModuleEntry(const char* name, QString* why);
} // namespace hurlix::app
