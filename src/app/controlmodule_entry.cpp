// The module's entry points: the control linked into the module, made for the program, and the
// control's reading of a mailbox.
#include "app/controlmodule.h"
#include "app/windowcontrol.h"
#include "mailcontrol/mailbox.h"

#include <QtGlobal>

extern "C" Q_DECL_EXPORT hurlix::app::WindowControl* hurlix_make_window_control() {
    return hurlix::app::MakeMailControl(nullptr).release();
}

extern "C" Q_DECL_EXPORT void
hurlix_parse_mailbox(const QString& value,
                     std::variant<hurlix::mailcontrol::Mailbox, hurlix::mailcontrol::Unsafe>* out) {
    *out = hurlix::mailcontrol::parseMailbox(value);
}
