#include "app/statuslog.h"

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>

namespace hurlix::app {

namespace {
// The box keeps each line break as one character, whatever form it arrived in.
QString asBoxText(const QString& text) {
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(u'\r', u'\n');
    return plain;
}
} // namespace

StatusLog::StatusLog(QPlainTextEdit& box, int capacity)
    : m_box(box)
    , m_capacity(capacity) {
    // An undo history would keep every dropped character alive.
    m_box.setUndoRedoEnabled(false);
    m_timer.setSingleShot(true);
    m_timer.setInterval(kStatusFlushMs);
    connect(&m_timer, &QTimer::timeout, this, &StatusLog::flush);
}

int StatusLog::boxLength() const {
    return m_box.document()->characterCount() - 1; // without the closing paragraph mark
}

void StatusLog::append(const QString& text) {
    if (!m_due) {
        m_due = true;
        m_length = boxLength();
        m_timer.start();
    }
    const QString plain = asBoxText(text);
    // Where the box would stand after this text alone: when it does not fit, the first n
    // characters go (all of them when the text is longer), so the length becomes the larger of
    // the two; a text longer than the whole box keeps its last characters.
    const int n = int(qMin<qsizetype>(plain.size(), m_capacity));
    m_length = m_length + n > m_capacity ? qMax(m_length, n) : m_length + n;
    m_pending += plain;
    // Text more than a box-full back can never be shown; dropping it in large steps keeps
    // each append's cost in proportion to its own length.
    if (m_pending.size() > 2 * qsizetype(m_capacity))
        m_pending = m_pending.right(m_capacity);
}

void StatusLog::flush() {
    m_timer.stop();
    if (!m_due)
        return;
    m_due = false;
    QTextCursor cursor(m_box.document());
    // The box ends as the last m_length characters of its text followed by the gathered text.
    const qsizetype fromPending = qMin<qsizetype>(m_pending.size(), m_length);
    const int keep = qMax(0, qMin(boxLength(), m_length - int(fromPending)));
    const int drop = boxLength() - keep;
    if (drop > 0) {
        cursor.setPosition(0);
        cursor.setPosition(drop, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(m_pending.right(fromPending));
    m_pending.clear();
    m_box.setTextCursor(cursor);
}

void AppendStatus(QPlainTextEdit& box, const QString& text, int capacity) {
    StatusLog log(box, capacity);
    log.append(text);
    log.flush();
}

} // namespace hurlix::app
