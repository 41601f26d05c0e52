#pragma once

#include "broadcast/runrecord.h"

#include <QHash>
#include <QList>
#include <QString>
#include <functional>
#include <optional>

namespace hurlix::broadcast {

// What a record says, read back. A row that its run did not complete (the program ended during
// its conversation) reads as uncertain.
struct RecordedRun {
    QString path;
    RecordHeader header;
    // Every (subject, body digest) the run sent, the header's first.
    QList<std::pair<QString, QString>> messages;
    std::optional<RunEnd> ended; // nothing: the run was cut off
    Tally tally;
    // Filled only when reading with rows: every row, in file order.
    QList<RecordRow> rows;

    bool sent(const QString& subject, const QString& digest) const {
        return messages.contains(std::pair(subject, digest));
    }
};

// Reads a record; nothing when the file cannot be read or is not a record. Without rows, only the
// header, the messages, the tally and the ending are kept, whatever the record's length. Only a
// regular file is read, never through a link, and none larger than any run writes; why one is not
// is said in skipped ("it is a FIFO"), for a status line.
std::optional<RecordedRun> ReadRecord(const QString& path, bool withRows,
                                      QString* skipped = nullptr);

// The path of the latest record in recordsFolder of a run from this working folder to this list
// (by the start time in the records), or an empty text when there is none.
QString LatestRecord(const QString& recordsFolder, const QString& workingFolder,
                     const QString& list);

// What the latest record of the same list from this working folder says about this very message,
// for Send Now to ask about before it sends anything: the recipients it did not reach and may
// reach now, or, when it left no one to send to, that everyone would get a second copy.
struct EarlierRun {
    QString recordPath;
    QDateTime started;
    Tally tally; // the record's rows
    // Counted only when the record could have left someone out:
    qint64 recipients = 0; // on the list now
    qint64 reached = 0;    // sent
    qint64 refused = 0;
    qint64 left = 0;              // deferred, not tried, or never come to
    QStringList uncertain;        // not sent again
    QList<RecordRow> carried;     // the rows of every recipient not sent again, in record order
    QHash<QString, Outcome> done; // address -> its outcome there, for those not sent again

    // Whether a run may send only to those it left out.
    bool resumable() const { return left > 0; }
    // The resume box's question (Yes, No, Cancel).
    QString resumeQuestion(const QString& list) const;
    // The question when it left no one out (OK, Cancel): whether to send to everyone again.
    QString sendAgainQuestion(const QString& list) const;
};

// Calls take for each recipient of the list, in list order.
using ListWalk = std::function<void(const std::function<void(const QString&)>& take)>;

// The latest record of this list from this working folder when it is of this message; nothing
// when there is none. Reads the rows only when the record could have left someone out.
std::optional<EarlierRun> FindEarlierRun(const QString& recordsFolder, const QString& workingFolder,
                                         const QString& list, const QString& subject,
                                         const QString& digest, const ListWalk& walkList);

} // namespace hurlix::broadcast
