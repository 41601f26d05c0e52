/*
 * Checks values before they go into SMTP commands, headers or notices. The tests only report what
 * they find and leave the value unchanged, while printable() returns an altered copy;
 * unsafeAddress() builds on unsafe(), whose findings come first.
 */
#include "mailcontrol/checks.h"

namespace hurlix::mailcontrol {

Unsafe unsafe(const QString& value, bool address) {
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n')
            return Unsafe::LineBreak;
        if (c == QChar(0))
            return Unsafe::Nul;
        if (address && (c == u'<' || c == u'>'))
            return Unsafe::AngleBracket;
    }
    return Unsafe::None;
}

Unsafe unsafeAddress(const QString& address) {
    if (const Unsafe line = unsafe(address, true); line != Unsafe::None)
        return line;
    int ats = 0;
    bool quoted = false;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address[i];
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            return Unsafe::Control;
        // Separators count only outside quotes: "a@b"@x has one "@" that counts and passes, while
        // a@x@y brings ats to 2 and is refused.
        if (c == u'"')
            quoted = !quoted;
        else if (quoted && c == u'\\')
            ++i; // a quoted pair
        else if (!quoted && (c == u',' || c == u';' || (c == u'@' && ++ats > 1)))
            return Unsafe::SeveralAddresses;
    }
    return Unsafe::None;
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 127)
            return false;
    return true;
}

std::optional<quint16> portNumber(const store::GeneralValue& value) {
    const QString text = value.toText().trimmed();
    // Five digits at most keep toInt() from overflowing; 99999 still converts and then fails the
    // range check.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    // Rules out signs, which toInt() would accept, as in "+25".
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

QString printable(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

} // namespace hurlix::mailcontrol
