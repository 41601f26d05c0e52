/*
 * Writes and reads quoted comma-separated text. Writing builds up from single fields to a line
 * ended by CR LF; reading takes one record per next() call, moving the device on as it goes. The
 * reader gives fields as stored, so a caller passes each through unescaped() to drop the added
 * apostrophe. Control characters blanked in writing do not come back.
 */
#include "broadcast/csv.h"

namespace hurlix::broadcast::csv {

namespace {
bool formulaStart(QChar c) {
    return c == u'=' || c == u'+' || c == u'-' || c == u'@' || c == u'\'';
}
} // namespace

QByteArray field(const QString& text) {
    QString safe = text;
    for (QChar& c : safe)
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator)
            c = u' ';
    if (!safe.isEmpty() && formulaStart(safe.front()))
        safe.prepend(u'\'');
    safe.replace(u'"', QStringLiteral("\"\""));
    return '"' + safe.toUtf8() + '"';
}

QByteArray fields(const QStringList& texts) {
    QByteArray out;
    for (const QString& text : texts) {
        // field() yields at least its two quotes, so out is empty only before the first field,
        // even when that text is empty.
        if (!out.isEmpty())
            out += ',';
        out += field(text);
    }
    return out;
}

QByteArray row(const QStringList& texts) {
    return fields(texts) + "\r\n";
}

QString unescaped(const QString& text) {
    // Both characters must match: '-5 gives back -5, while 'tis stays whole, since field() would
    // have stored it as ''tis.
    if (text.size() >= 2 && text.front() == u'\'' && formulaStart(text[1]))
        return text.mid(1);
    return text;
}

std::optional<Row> Reader::next() {
    QByteArray line = m_device.readLine();
    if (line.isEmpty())
        return std::nullopt;
    // Left in place, the byte order mark would make current non-empty, and the opening quote after
    // it would be taken as text.
    if (m_first && line.startsWith("\xEF\xBB\xBF"))
        line.remove(0, 3);
    m_first = false;

    Row row;
    QByteArray current;
    bool quoted = false; // inside a quoted field
    bool wasQuoted = false;
    for (;;) {
        qsizetype i = 0;
        for (; i < line.size(); ++i) {
            const char c = line[i];
            if (quoted) {
                if (c == '"' && i + 1 < line.size() && line[i + 1] == '"') {
                    current += '"';
                    ++i;
                } else if (c == '"') {
                    quoted = false;
                } else {
                    current += c;
                }
            } else if (c == '"' && current.isEmpty() && !wasQuoted) {
                quoted = wasQuoted = true;
            } else if (c == ',') {
                row.fields.append(QString::fromUtf8(current));
                current.clear();
                wasQuoted = false;
            } else if (c == '\r' || c == '\n') {
                break;
            } else {
                current += c;
            }
        }
        if (quoted) {
            // A line break inside quotes belongs to the field: read on.
            const QByteArray more = m_device.readLine();
            if (more.isEmpty()) {
                row.closed = false;
                break;
            }
            line = more;
            continue;
        }
        // The scan stops short of the line's size only at a line end, so a last line without one
        // counts as unclosed.
        row.closed = i < line.size();
        break;
    }
    row.fields.append(QString::fromUtf8(current));
    return row;
}

} // namespace hurlix::broadcast::csv
