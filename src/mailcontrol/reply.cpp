#include "mailcontrol/reply.h"

namespace hurlix::mailcontrol {

namespace {

constexpr qsizetype NotificationCap = 400;

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// What the start of a line shows so far: fine (possibly incomplete) or malformed.
bool prefixIsValid(QByteArrayView line) {
    const qsizetype n = qMin<qsizetype>(line.size(), 4);
    for (qsizetype i = 0; i < n; ++i) {
        const char c = line[i];
        if (i == 0 && (c < '2' || c > '5'))
            return false;
        if (i > 0 && i < 3 && !isDigit(c))
            return false;
        if (i == 3 && c != ' ' && c != '-')
            return false;
    }
    return true;
}

} // namespace

QString Reply::text() const {
    QString text = QString::number(code);
    for (const QByteArray& line : lines) {
        if (line.isEmpty())
            continue;
        text += u' ';
        text += QString::fromUtf8(line);
    }
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    if (text.size() > NotificationCap)
        text = text.left(NotificationCap) + u"...";
    return text;
}

ParsedReply parseReply(QByteArrayView buffer, const ReplyLimits& limits) {
    ParsedReply result;
    qsizetype pos = 0;
    int code = 0;
    for (int count = 1;; ++count) {
        if (count > limits.maxLines) {
            result.status = ReplyStatus::TooLong;
            return result;
        }
        const QByteArrayView rest = buffer.sliced(pos);
        const qsizetype lf = rest.indexOf('\n');
        const QByteArrayView line = lf < 0 ? rest : rest.first(lf);
        // Without its LF, a CR last may be the first half of the line end ("250" CR, the LF in
        // the next read).
        const QByteArrayView content = line.endsWith('\r') ? line.chopped(1) : line;
        // A fault already visible ends the wait now; the start of a line is judged before its
        // length, so the verdict does not depend on how many bytes came in one read.
        if (!prefixIsValid(content)) {
            result.status = ReplyStatus::Malformed;
            return result;
        }
        if (lf < 0 ? rest.size() >= limits.maxLineOctets : lf + 1 > limits.maxLineOctets) {
            result.status = ReplyStatus::TooLong;
            return result;
        }
        if (lf < 0)
            return result; // the line is not finished
        if (content.isEmpty()) {
            result.status = count == 1 ? ReplyStatus::Empty : ReplyStatus::Malformed;
            return result;
        }
        if (content.size() < 3) {
            result.status = ReplyStatus::Malformed;
            return result;
        }
        const int lineCode = content.first(3).toInt();
        if (count > 1 && lineCode != code) {
            result.status = ReplyStatus::Malformed;
            return result;
        }
        code = lineCode;
        const bool more = content.size() > 3 && content[3] == '-';
        result.reply.lines.append(content.size() > 4 ? content.sliced(4).toByteArray()
                                                     : QByteArray());
        pos += lf + 1;
        if (!more) {
            result.status = ReplyStatus::Complete;
            result.consumed = pos;
            result.reply.code = code;
            return result;
        }
    }
}

} // namespace hurlix::mailcontrol
