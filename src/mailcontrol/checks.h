#pragma once

#include "store/generalvalue.h"

#include <QString>
#include <optional>

namespace hurlix::mailcontrol {

// Why a property's value may not go into a command line or a header.
enum class Unsafe {
    None,
    LineBreak,
    Nul,
    AngleBracket,
    Control,          // an address: another C0 control character, or DEL
    SeveralAddresses, // an address: more than one ("a@x, b@x" would go as one RCPT)
    NoAddress,        // an address: none at all ("John Doe")
};

// CR, LF and NUL never go on the wire; an address holds no "<" or ">" either, which would end
// the bracket it is sent in.
Unsafe unsafe(const QString& value, bool address);
// What keeps an address (the sender or a recipient) from MAIL, RCPT and the headers: the checks
// of unsafe(), every other C0 control and DEL, and more than one address in the value (a second
// "@", or a "," or ";" between addresses, outside a quoted local part).
Unsafe unsafeAddress(const QString& address);
bool isAscii(const QString& text);
// The port as set: a whole number from 1 to 65535, blanks around it allowed.
std::optional<quint16> portNumber(const store::GeneralValue& value);
// A value as a notification line may show it: every control character made a blank.
QString printable(QString text);

} // namespace hurlix::mailcontrol
