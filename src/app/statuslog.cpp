#include "app/statuslog.h"

#include <QScrollBar>
#include <QTextBlock>

#include <QEvent>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextDocument>
#include <utility>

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
    connect(&m_timer, &QTimer::timeout, this, &StatusLog::due);
    // What the user does in the box acts on the box as it would stand with every text written at
    // once, so the gathered text goes in first. Mouse events arrive at the viewport.
    m_box.installEventFilter(this);
    m_box.viewport()->installEventFilter(this);
}

bool StatusLog::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::ContextMenu:
    case QEvent::DragEnter:
    case QEvent::Drop:
        flush();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

int StatusLog::boxLength() const {
    return m_box.document()->characterCount() - 1; // without the closing paragraph mark
}

void StatusLog::append(const QString& text) {
    if (!m_due) {
        m_due = true;
        m_more = false;
        m_deferred = 0;
        m_timer.start();
    } else {
        m_more = true;
    }
    const QString plain = asBoxText(text);
    m_counts.push_back(plain.size());
    m_pending += plain;
    // Text more than a box-full back can never be shown; dropping it in large steps keeps
    // each append's cost in proportion to its own length.
    if (m_pending.size() > 2 * qsizetype(m_capacity))
        m_pending = m_pending.right(m_capacity);
}

// Once the notifications pause, or after about kStatusBusyFlushMs of them, the box is written;
// one timer, restarted only when it runs out, whatever the number of appends.
void StatusLog::due() {
    if (std::exchange(m_more, false) && ++m_deferred < kStatusBusyFlushMs / kStatusFlushMs) {
        m_timer.start();
        return;
    }
    flush();
}

void StatusLog::flush() {
    m_timer.stop();
    if (!m_due)
        return;
    m_due = false;
    // Where the box would stand after each text written at once, from its length now: when one
    // does not fit, its first n characters go (all of them when the text is longer), so the
    // length becomes the larger of the two; a text longer than the whole box keeps its last
    // characters.
    int length = boxLength();
    for (const qsizetype count : m_counts) {
        const int n = int(qMin<qsizetype>(count, m_capacity));
        length = length + n > m_capacity ? qMax(length, n) : length + n;
    }
    m_counts.clear();
    QTextCursor cursor(m_box.document());
    // The box ends as the last `length` characters of its text followed by the gathered text.
    const qsizetype fromPending = qMin<qsizetype>(m_pending.size(), length);
    const int keep = qMax(0, qMin(boxLength(), length - int(fromPending)));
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
    showStartOfLastLine();
}

void StatusLog::showStartOfLastLine() {
    // The text ends with a line break, so the last line is the block before the empty one. When
    // it wraps to more lines than the box shows, its beginning says what happened: that stays in
    // view rather than its tail.
    const QTextBlock last = m_box.document()->lastBlock().previous();
    QScrollBar* bar = m_box.verticalScrollBar();
    if (last.isValid() && last.firstLineNumber() < bar->value())
        bar->setValue(last.firstLineNumber());
}

void AppendStatus(QPlainTextEdit& box, const QString& text, int capacity) {
    StatusLog log(box, capacity);
    log.append(text);
    log.flush();
}

} // namespace hurlix::app
