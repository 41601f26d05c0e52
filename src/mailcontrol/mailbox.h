#pragma once

#include "mailcontrol/checks.h"

#include <QString>
#include <variant>

namespace hurlix::mailcontrol {

// A sender or a recipient as a message carries it: the address alone in MAIL FROM and RCPT TO,
// with its display name in the From and To headers.
struct Mailbox {
    QString address;
    QString name; // empty when the value held the address alone
};

// The mailbox a property's value holds: an address as it stands ("john@example.org"), or a
// display name and an address in angle brackets ("John Doe <john@example.org>"), read by GMime's
// address parser. Otherwise why it may not be sent: what unsafeAddress() finds in the address or
// in the value around it (a display name may hold the commas an address may not), more than one
// mailbox, or no address at all (nothing with an "@" between two parts).
std::variant<Mailbox, Unsafe> parseMailbox(const QString& value);

// The address to send for a value: its mailbox's, or the value itself when it holds none (the
// step that sends it then refuses it).
QString addressOf(const QString& value);

// The match key of a list value: its address alone (no display name), in lower case, read from
// the value exactly as the list holds it. A value holding no address is its own key, in lower case.
// The one rule by which a broadcast tells one person from another and Remove Recipient finds them.
QString matchKey(const QString& value);

} // namespace hurlix::mailcontrol
