#include "broadcast/runhistory.h"

#include "broadcast/csv.h"
#include "store/statefolder.h"

#include <QFile>

namespace hurlix::broadcast {

namespace {
// About a million recipients' rows: more than any run writes, less than would exhaust memory.
constexpr qint64 kMaxRecordBytes = qint64(256) * 1024 * 1024;

const QString kCutOff = QStringLiteral("the program ended during this conversation");

// Reads the header lines up to the column titles; false when the file is not a record.
bool readHeader(csv::Reader& reader, RecordedRun& run) {
    const auto first = reader.next();
    // value() gives an empty text for a field that is not there, so a short or empty row fails
    // this test instead of reading out of range.
    if (!first || first->fields.value(0) != key::Record)
        return false;
    QString subject;
    while (const auto row = reader.next()) {
        const QString name = row->fields.value(0);
        const QString value = csv::unescaped(row->fields.value(1));
        // The column titles end the header. It counts only if a digest came before them, so read()
        // can take messages.front(); a file that stops earlier is no record.
        if (name == key::Columns)
            return !run.messages.isEmpty();
        // A digest is paired with the subject read so far, so the subject line has to come first.
        // Names that match nothing here are skipped.
        if (name == key::Folder)
            run.header.folder = value;
        else if (name == key::List)
            run.header.list = value;
        else if (name == key::Subject)
            subject = value;
        else if (name == key::BodyDigest && run.messages.isEmpty())
            run.messages.append({subject, value});
        else if (name == key::Started)
            run.header.started = QDateTime::fromString(value, Qt::ISODateWithMs);
        else if (name == key::Resumes)
            run.header.resumes = value;
    }
    return false;
}

std::optional<RecordedRun> read(const QString& path, bool withRows, QString* skipped) {
    // Only a regular file, never through a link: a FIFO among the records would block Send Now
    // for good, and /dev/zero would never end.
    QFile file;
    QString problem;
    if (!store::OpenStateFile(file, path, kMaxRecordBytes, problem)) {
        if (skipped)
            *skipped = problem;
        return std::nullopt;
    }
    csv::Reader reader(file);
    RecordedRun run;
    run.path = path;
    if (!readHeader(reader, run))
        return std::nullopt;
    run.header.subject = run.messages.front().first;
    run.header.bodyDigest = run.messages.front().second;

    QString subject = run.header.subject;
    while (const auto row = reader.next()) {
        const QStringList& f = row->fields;
        if (f.value(0) == key::Subject) {
            subject = csv::unescaped(f.value(1));
            continue;
        }
        if (f.value(0) == key::BodyDigest) {
            run.messages.append({subject, f.value(1)});
            continue;
        }
        const QString address = csv::unescaped(f.value(1));
        if (address.isEmpty()) {
            if (f.value(2) == key::RunEnded)
                run.ended = runEndNamed(f.value(3));
            continue;
        }
        RecordRow r{f.value(0), address, Outcome::Uncertain, csv::unescaped(f.value(3)),
                    csv::unescaped(f.value(4))};
        const auto outcome = outcomeNamed(f.value(2));
        if (row->closed && outcome && f.size() >= 5)
            r.outcome = *outcome;
        else
            r.reply = kCutOff;
        run.tally.add(r.outcome);
        if (withRows) {
            run.rows.append(std::move(r));
            run.rowMessages.append(run.messages.size() - 1);
        }
    }
    return run;
}

} // namespace

std::optional<RecordedRun> ReadRecord(const QString& path, bool withRows, QString* skipped) {
    return read(path, withRows, skipped);
}

} // namespace hurlix::broadcast
