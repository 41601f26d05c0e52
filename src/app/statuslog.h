#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <vector>

class QPlainTextEdit;

namespace hurlix::app {

// The status box holds at most this many characters; past it the oldest ones make room.
constexpr int kStatusCapacity = 65535;
// The box is written this long after the notifications pause: a burst of them costs one layout
// and one repaint, not one per line, since the screen shows no more than that anyway. While they
// keep coming (a broadcast to a quick server), it is written about every kStatusBusyFlushMs: a
// reader follows no more than that, and each write costs the run a layout of the box.
constexpr int kStatusFlushMs = 33;
constexpr int kStatusBusyFlushMs = 500;

// Keeps the status box: appends each notification exactly as received and, when the box has no
// room, drops as many of its oldest characters as the text brings; the caret ends at the end, so
// the end of the log is in view, and a last line longer than the box shows from its start. Appends
// are gathered and written together (see kStatusFlushMs), with the same result as writing them one
// by one, whatever the user types into the box meanwhile; an append costs time in proportion to
// its own length, not to the log's.
class StatusLog : public QObject {
    Q_OBJECT
public:
    explicit StatusLog(QPlainTextEdit& box, int capacity = kStatusCapacity);

    void append(const QString& text);
    // Writes whatever is gathered now.
    void flush();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    int boxLength() const;
    void showStartOfLastLine();

    QPlainTextEdit& m_box;
    int m_capacity;
    QString m_pending;               // gathered text, line breaks as the box keeps them
    std::vector<qsizetype> m_counts; // the length of each gathered text, in order
    bool m_due = false;              // a write is due (possibly only the caret's move)
    bool m_more = false;             // appended to since the timer last ran out
    int m_deferred = 0;              // times the write was put off since the first gathered text
    QTimer m_timer;
    void due();
};

// Appends one notification and writes it at once (the same rule as StatusLog).
void AppendStatus(QPlainTextEdit& box, const QString& text, int capacity = kStatusCapacity);

} // namespace hurlix::app
