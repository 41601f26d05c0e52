// The module's entry point: the control linked into the module, made for the program.
#include "app/controlmodule.h"
#include "app/windowcontrol.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT hurlix::app::WindowControl* hurlix_make_window_control() {
    return hurlix::app::MakeMailControl(nullptr).release();
}
