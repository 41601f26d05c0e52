#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace hurlix::mailcontrol {

// What a reply code says, by its first digit (RFC 5321 4.2.1): decided here and nowhere else.
enum class ReplyClass {
    Positive,     // 2xx: done
    Intermediate, // 3xx: go on (354 after DATA, 334 during a login)
    Transient,    // 4xx: not now; the same may work later
    Permanent,    // 5xx: not this
};

// The parser takes only codes from 200 to 599, so every reply falls in one of the four.
constexpr ReplyClass classOf(int code) {
    return code < 300   ? ReplyClass::Positive
           : code < 400 ? ReplyClass::Intermediate
           : code < 500 ? ReplyClass::Transient
                        : ReplyClass::Permanent;
}

// The few codes that say more than their class.
constexpr bool closesConversation(int code) {
    return code == 421; // the server is ending the conversation
}
constexpr bool unknownCommand(int code) {
    return code == 500 || code == 502; // not recognised, or not implemented
}
constexpr bool loginRequired(int code) {
    return code == 530; // RFC 4954
}
constexpr bool credentialsRefused(int code) {
    return code == 535; // RFC 4954
}

// One complete server reply: its code and the text of each line, without code and separator.
struct Reply {
    int code = 0;
    QList<QByteArray> lines;

    // The reply as a notification shows it: "550 5.1.1 No such user", lines joined by blanks,
    // control characters made blanks, capped in length.
    QString text() const;
    ReplyClass kind() const { return classOf(code); }
};

struct ReplyLimits {
    qsizetype maxLineOctets = 1024; // with its CR LF
    int maxLines = 50;
};

enum class ReplyStatus {
    Incomplete, // more bytes are needed
    Complete,   // reply holds the reply, consumed says how many bytes it took
    Empty,      // an empty line where a reply should be
    Malformed,  // not three digits and a separator, or codes that differ between lines
    TooLong,    // a line or a line count over the limits
};

struct ParsedReply {
    ReplyStatus status = ReplyStatus::Incomplete;
    qsizetype consumed = 0;
    Reply reply;
};

// Reads one reply from the front of buffer. Lines end in CR LF (a lone LF is taken too); each is
// three digits, then "-" for a line that more lines follow or a blank (or nothing) for the last.
// A fault is reported as soon as the bytes show it, without waiting for the line to end.
ParsedReply parseReply(QByteArrayView buffer, const ReplyLimits& limits = {});

} // namespace hurlix::mailcontrol
