#include "broadcast/runhistory.h"

#include "broadcast/csv.h"

#include <QFile>

namespace hurlix::broadcast {

namespace {
const QString kCutOff = QStringLiteral("the program ended during this conversation");

// Reads the header lines up to the column titles; false when the file is not a record.
bool readHeader(csv::Reader& reader, RecordedRun& run) {
    const auto first = reader.next();
    if (!first || first->fields.value(0) != key::Record)
        return false;
    QString subject;
    while (const auto row = reader.next()) {
        const QString name = row->fields.value(0);
        const QString value = csv::unescaped(row->fields.value(1));
        if (name == key::Columns)
            return !run.messages.isEmpty();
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

std::optional<RecordedRun> read(const QString& path, bool withRows, bool headerOnly) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    csv::Reader reader(file);
    RecordedRun run;
    run.path = path;
    if (!readHeader(reader, run))
        return std::nullopt;
    run.header.subject = run.messages.front().first;
    run.header.bodyDigest = run.messages.front().second;
    if (headerOnly)
        return run;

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

std::optional<RecordedRun> ReadRecord(const QString& path, bool withRows) {
    return read(path, withRows, false);
}

} // namespace hurlix::broadcast
