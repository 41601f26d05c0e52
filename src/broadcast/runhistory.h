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
// header, the messages, the tally and the ending are kept, whatever the record's length.
std::optional<RecordedRun> ReadRecord(const QString& path, bool withRows);

// The path of the latest record in recordsFolder of a run from this working folder to this list
// (by the start time in the records), or an empty text when there is none.
QString LatestRecord(const QString& recordsFolder, const QString& workingFolder,
                     const QString& list);

// What a Send Now could resume: the latest record of the same list from this working folder,
// for this very message, with recipients it did not reach and may reach now.
struct ResumeOffer {
    QString recordPath;
    QDateTime started;
    qint64 recipients = 0; // on the list now
    qint64 reached = 0;    // sent
    qint64 refused = 0;
    qint64 left = 0;              // deferred, not tried, or never come to
    QStringList uncertain;        // not sent again
    QList<RecordRow> carried;     // the rows of every recipient not sent again, in record order
    QHash<QString, Outcome> done; // address -> its outcome there, for those not sent again

    // The box's question.
    QString question(const QString& list) const;
};

// Calls take for each recipient of the list, in list order.
using ListWalk = std::function<void(const std::function<void(const QString&)>& take)>;

// Whether to offer a resume for this message, and what it would do; nothing when there is no
// record to resume from or nothing left to send. Reads the rows only when the record is of this
// message and could have left someone out.
std::optional<ResumeOffer> OfferResume(const QString& recordsFolder, const QString& workingFolder,
                                       const QString& list, const QString& subject,
                                       const QString& digest, const ListWalk& walkList);

} // namespace hurlix::broadcast
