#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace hurlix::mailcontrol {

// What one message is made of.
struct MessageFields {
    QString from; // the addresses, each with its display name when it has one
    QString fromName;
    QString to;
    QString toName;
    QString subject; // line breaks in it become blanks: they never reach the header
    QString body;    // sent exactly: CR LF pairs are its line ends
    // In both, half a surrogate pair, which no UTF-8 can carry, goes as U+FFFD.
    QString idDomain; // the right-hand side of the Message-ID
    QString mailer;   // X-Mailer; left out when empty
    QDateTime date;   // the Date header; now when invalid
};

struct ComposedMessage {
    QByteArray bytes;      // the whole message with CR LF line ends, not yet dot-stuffed
    bool eightBit = false; // holds octets over 127 (only UTF-8 addresses put them there)
};

// The text with every half of a surrogate pair, which has no UTF-8 form (Qt would write "?"),
// made U+FFFD, the character that says a character was lost.
QString wholeCharacters(QString text);

// Composes a MIME message: Date, Message-ID, From, To, Subject (see subjectHeader),
// MIME-Version, text/plain; charset=UTF-8. The body goes 7bit when it can (ASCII, every line
// within 998 octets), quoted-printable otherwise, and base64 when it holds a lone CR or LF or a
// NUL, or does not end in a line break: GMime's quoted-printable would not carry those back
// exactly.
ComposedMessage composeMessage(const MessageFields& fields);

// The message as it goes after DATA: dot-stuffed, ended by CR LF "." CR LF.
QByteArray smtpDataBytes(const QByteArray& message);

} // namespace hurlix::mailcontrol
