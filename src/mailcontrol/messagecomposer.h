#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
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
    QByteArray id;    // the Message-ID without its angle brackets; a new one when empty
};

struct ComposedMessage {
    QByteArray bytes;      // the whole message with CR LF line ends, not yet dot-stuffed
    QByteArray data;       // the same as it goes after DATA (smtpDataBytes)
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

// A new Message-ID for a message from this domain ("hurlix.invalid" when empty).
QByteArray newMessageId(const QString& domain);

// One message for many recipients: what every copy shares (sender, subject, body, mailer, the
// domain of its Message-ID) is composed once, and each copy gets its own To, Date and Message-ID
// (now, in the local time offset that held when the template was made).
// Every copy is byte for byte what composeMessage makes of the same fields; a recipient whose To
// line GMime would write otherwise than plainly (a display name, a quoted or non-ASCII address, a
// line long enough to fold) gets a copy composed whole.
class MessageTemplate {
public:
    explicit MessageTemplate(MessageFields shared); // shared.to, toName, date, id are not used

    ComposedMessage forRecipient(const QString& to, const QString& toName = {},
                                 const QDateTime& date = {}, const QByteArray& id = {}) const;
    // Whether a copy for this recipient is made from the shared parts.
    bool sharesFor(const QString& to, const QString& toName = {}) const;

private:
    enum class Part { Date, Id, To };
    struct Slot {
        Part part;
        qsizetype at = -1;         // where its line starts, in the composed header
        qsizetype size = 0;        // the whole line, CR LF included
        QByteArray prefix, suffix; // what the line holds around the value
    };

    MessageFields m_shared;
    bool m_shares = false;
    QList<Slot> m_slots;        // in the order the header holds them
    QList<QByteArray> m_before; // the bytes before each slot, from the end of the one before
    QByteArray m_restBytes;     // after the last slot: as composed, and as it goes after DATA
    QByteArray m_restData;
    bool m_eightBit = false;
    int m_utcOffset = 0; // seconds east of UTC where the template was made: each copy's Date
};

} // namespace hurlix::mailcontrol
