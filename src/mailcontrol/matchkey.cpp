// Apart from parseMailbox, so that the program, whose parseMailbox is the control module's,
// links these without GMime.
#include "mailcontrol/mailbox.h"

namespace hurlix::mailcontrol {

QString addressOf(const QString& value) {
    const auto parsed = parseMailbox(value);
    const Mailbox* mailbox = std::get_if<Mailbox>(&parsed);
    return mailbox ? mailbox->address : value;
}

QString matchKey(const QString& value) {
    // As the control reads it, so that the key is the address the envelope carries.
    return addressOf(value).toLower();
}

} // namespace hurlix::mailcontrol
