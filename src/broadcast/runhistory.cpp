#include "broadcast/runhistory.h"

#include "broadcast/csv.h"
#include "store/statefolder.h"

#include <QDir>
#include <QFile>
#include <QLocale>

namespace hurlix::broadcast {

namespace {
constexpr int kUncertainNamed = 10; // named in the box; the record has the rest
// About a million recipients' rows: more than any run writes, less than would exhaust memory.
constexpr qint64 kMaxRecordBytes = qint64(256) * 1024 * 1024;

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

std::optional<RecordedRun> read(const QString& path, bool withRows, bool headerOnly,
                                QString* skipped = nullptr) {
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
        if (withRows)
            run.rows.append(std::move(r));
    }
    return run;
}

// When a run started, as the boxes say it.
QString when(const QDateTime& started) {
    return QLocale(QLocale::English)
        .toString(started.toLocalTime(), QStringLiteral("d MMMM yyyy 'at' HH:mm"));
}

QString counted(qint64 n, const char* one, const char* many) {
    return QLocale(QLocale::English).toString(n) + u' ' + QString::fromLatin1(n == 1 ? one : many);
}
} // namespace

std::optional<RecordedRun> ReadRecord(const QString& path, bool withRows, QString* skipped) {
    return read(path, withRows, false, skipped);
}

QString LatestRecord(const QString& recordsFolder, const QString& workingFolder,
                     const QString& list) {
    QString latest;
    QDateTime latestStart;
    const QDir dir(recordsFolder);
    for (const QString& name : dir.entryList({QStringLiteral("*.csv")}, QDir::Files)) {
        const auto run = read(dir.filePath(name), false, true);
        if (!run || run->header.folder != workingFolder || run->header.list != list)
            continue;
        if (latest.isEmpty() || run->header.started > latestStart) {
            latest = run->path;
            latestStart = run->header.started;
        }
    }
    return latest;
}

std::optional<EarlierRun> FindEarlierRun(const QString& recordsFolder, const QString& workingFolder,
                                         const QString& list, const QString& subject,
                                         const QString& digest, const ListWalk& walkList) {
    const QString path = LatestRecord(recordsFolder, workingFolder, list);
    if (path.isEmpty())
        return std::nullopt;
    // A first pass without rows: a long record of another message, or of a run that reached
    // everyone, costs no memory.
    const auto summary = ReadRecord(path, false);
    if (!summary || !summary->sent(subject, digest))
        return std::nullopt;
    EarlierRun earlier;
    earlier.recordPath = path;
    earlier.started = summary->header.started;
    earlier.tally = summary->tally;
    const Tally& t = summary->tally;
    if (summary->ended == RunEnd::Finished &&
        t.of(Outcome::Deferred) + t.of(Outcome::NotTried) == 0)
        return earlier;
    // Gone since the first pass: still a run of this message, so nobody is left out unasked.
    const auto run = ReadRecord(path, true);
    if (!run)
        return earlier;

    for (const RecordRow& row : run->rows) {
        if (leftToSend(row.outcome) || earlier.done.contains(row.address))
            continue;
        earlier.done.insert(row.address, row.outcome);
        earlier.carried.append(row);
    }
    walkList([&](const QString& address) {
        ++earlier.recipients;
        const auto found = earlier.done.constFind(address);
        if (found == earlier.done.cend()) {
            ++earlier.left;
            return;
        }
        switch (*found) {
        case Outcome::Sent:
            ++earlier.reached;
            break;
        case Outcome::Refused:
            ++earlier.refused;
            break;
        default:
            if (!earlier.uncertain.contains(address))
                earlier.uncertain.append(address);
            break;
        }
    });
    return earlier;
}

QString EarlierRun::resumeQuestion(const QString& list) const {
    const QLocale english(QLocale::English);
    QString text =
        QStringLiteral("The broadcast of this message to '%1' on %2 reached %3 of %4. Send only "
                       "to the %5 it did not reach?")
            .arg(list, when(started), english.toString(reached),
                 counted(recipients, "recipient", "recipients"), english.toString(left));
    if (refused > 0)
        text += QStringLiteral("\r\n\r\n%1 refused it and %2 left out.")
                    .arg(counted(refused, "recipient", "recipients"),
                         QString::fromLatin1(refused == 1 ? "is" : "are"));
    if (!uncertain.isEmpty()) {
        QString names = uncertain.mid(0, kUncertainNamed).join(QStringLiteral(", "));
        if (uncertain.size() > kUncertainNamed)
            names += QStringLiteral(" and %1 more").arg(uncertain.size() - kUncertainNamed);
        text += QStringLiteral("\r\n\r\nIt is uncertain whether %1 got it (the program or the "
                               "connection ended before the server confirmed it), so the message "
                               "is not sent to them again: %2.")
                    .arg(uncertain.size() == 1
                             ? QStringLiteral("this recipient")
                             : QStringLiteral("these %1 recipients")
                                   .arg(QLocale(QLocale::English).toString(uncertain.size())),
                         names);
    }
    text += QStringLiteral("\r\n\r\nYes sends only to those %1, No sends to everyone on the list "
                           "again, Cancel sends nothing.\r\nRecord: %2")
                .arg(english.toString(left), recordPath);
    return text;
}

QString EarlierRun::sendAgainQuestion(const QString& list) const {
    const QLocale english(QLocale::English);
    QStringList others;
    if (const qint64 n = tally.of(Outcome::Refused); n > 0)
        others << english.toString(n) + QStringLiteral(" refused it");
    for (const Outcome o : {Outcome::Uncertain, Outcome::Deferred, Outcome::NotTried}) {
        if (const qint64 n = tally.of(o); n > 0)
            others << english.toString(n) + u' ' + outcomeName(o);
    }
    return QStringLiteral("This message was already sent to '%1' on %2: %3 of %4 got it%5. Send "
                          "it to everyone on the list again?\r\n\r\nOK sends it to everyone "
                          "again, Cancel sends nothing.\r\nRecord: %6")
        .arg(list, when(started), english.toString(tally.of(Outcome::Sent)),
             counted(tally.total(), "recipient", "recipients"),
             others.isEmpty() ? QString()
                              : QStringLiteral(" (") + others.join(QStringLiteral(", ")) + u')',
             recordPath);
}

} // namespace hurlix::broadcast
