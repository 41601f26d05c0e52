#include "mailcontrol/mailbox.h"

#include "mailcontrol/gmimesupport.h"

namespace hurlix::mailcontrol {

namespace {
// The last "@" counts: "a@b" passes, while "@b", "a@" and text without "@" (index -1) fail.
bool holdsAddress(const QString& address) {
    const qsizetype at = address.lastIndexOf(u'@');
    return at > 0 && at < address.size() - 1;
}
} // namespace

std::variant<Mailbox, Unsafe> parseMailbox(const QString& value) {
    const qsizetype open = value.indexOf(u'<');
    const qsizetype close = value.lastIndexOf(u'>');
    if (open < 0 && close < 0) {
        if (const Unsafe problem = unsafeAddress(value); problem != Unsafe::None)
            return problem;
        if (!holdsAddress(value))
            return Unsafe::NoAddress;
        return Mailbox{value, {}};
    }
    // "Name <address>": one pair of brackets, the address last.
    if (value.count(u'<') != 1 || value.count(u'>') != 1 || close < open)
        return Unsafe::AngleBracket;
    if (const Unsafe problem = unsafeAddress(value.mid(close + 1)); problem != Unsafe::None)
        return problem;
    if (!value.mid(close + 1).trimmed().isEmpty())
        return Unsafe::SeveralAddresses;
    // How many mailboxes the name leaves is GMime's to say.
    if (const Unsafe problem = unsafeAddress(value.left(open));
        problem != Unsafe::None && problem != Unsafe::SeveralAddresses)
        return problem;

    initGMime();
    const QByteArray utf8 = value.toUtf8();
    const Ref<InternetAddressList> list(
        internet_address_list_parse(g_mime_parser_options_get_default(), utf8.constData()));
    const int count = list ? internet_address_list_length(list.get()) : 0;
    if (count > 1)
        return Unsafe::SeveralAddresses;
    // Borrowed from list, which must outlive it; it is not to be unreferenced here.
    InternetAddress* parsed =
        count == 1 ? internet_address_list_get_address(list.get(), 0) : nullptr;
    if (!parsed)
        return Unsafe::NoAddress;
    if (!INTERNET_ADDRESS_IS_MAILBOX(parsed))
        return Unsafe::SeveralAddresses; // a group
    Mailbox mailbox{
        QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(parsed))),
        QString::fromUtf8(internet_address_get_name(parsed)).trimmed()};
    // The checks above covered only the text outside the brackets, so the address itself is first
    // checked here, as GMime read it.
    if (const Unsafe problem = unsafeAddress(mailbox.address); problem != Unsafe::None)
        return problem;
    if (!holdsAddress(mailbox.address))
        return Unsafe::NoAddress;
    return mailbox;
}

} // namespace hurlix::mailcontrol
