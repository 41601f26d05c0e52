#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

namespace hurlix::mailcontrol {

// One complete server reply: its code and the text of each line, without code and separator.
struct Reply {
    int code = 0;
    QList<QByteArray> lines;

    // The reply as a notification shows it: "550 5.1.1 No such user", lines joined by blanks,
    // control characters made blanks, capped in length.
    QString text() const;
    // 2xx success, 3xx intermediate, 4xx temporary, 5xx permanent: decided here only.
    bool positive() const { return code >= 200 && code < 300; }
    bool intermediate() const { return code >= 300 && code < 400; }
    bool temporary() const { return code >= 400 && code < 500; }
    bool permanent() const { return code >= 500 && code < 600; }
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
