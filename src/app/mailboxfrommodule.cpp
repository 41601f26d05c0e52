// The program's parseMailbox: the mail control module's, so that the program starts without GMime,
// whose address parser it is. Linked into the program as an object of its own, ahead of the mail
// control's library, whose parseMailbox then stays out of it.
#include "app/controlmodule.h"
#include "mailcontrol/mailbox.h"

namespace hurlix::mailcontrol {

std::variant<Mailbox, Unsafe> parseMailbox(const QString& value) {
    using Parse = void (*)(const QString&, std::variant<Mailbox, Unsafe>*);
    static const auto parse =
        reinterpret_cast<Parse>(app::ControlModuleEntry(HURLIX_MAILBOX_ENTRY, nullptr));
    if (!parse) // no broadcast can go without the module: each connect says why
        return Mailbox{value, {}};
    std::variant<Mailbox, Unsafe> parsed;
    parse(value, &parsed);
    return parsed;
}

} // namespace hurlix::mailcontrol
