#pragma once

#include "broadcast/runrecord.h"

#include <QList>
#include <QString>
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
    // ... and for each row, the index in messages of what its recipient was sent.
    QList<qsizetype> rowMessages;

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

} // namespace hurlix::broadcast
