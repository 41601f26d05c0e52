#include "broadcast/runrecord.h"

#include "broadcast/csv.h"
#include "store/statefolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

namespace hurlix::broadcast {

namespace {
// Shared by all records in the program; negative means no limit.
qint64 g_writeBudget = -1;

constexpr std::array<const char16_t*, kOutcomes> kOutcomeNames = {u"sent",
                                                                  u"refused",
                                                                  u"deferred",
                                                                  u"uncertain",
                                                                  u"not tried",
                                                                  u"duplicate",
                                                                  u"queued at the relay",
                                                                  u"bounced"};
constexpr std::array<const char16_t*, 9> kRunEndNames = {
    u"finished",        u"stopped",     u"gave up",      u"window closed", u"ended by Exit",
    u"list file error", u"no password", u"ledger error", u"daily limit"};

// The list name as a part of a file name: letters, digits, ".", "-" and "_" only, not leading
// with a dot, and at most 200 bytes of UTF-8, so that with the time and a counter it stays within
// the 255 bytes of a file name. A name cut short ends in a digest of the whole name, so that two
// long names that begin alike never share one.
QString pathSafe(const QString& name) {
    constexpr qsizetype kMaxBytes = 200;
    // Half a surrogate pair is no letter: every character kept is one UTF-16 unit.
    const auto utf8Size = [](QChar c) {
        return c.unicode() < 0x80 ? 1 : c.unicode() < 0x800 ? 2 : 3;
    };
    QString safe;
    qsizetype bytes = 0;
    for (const QChar c : name) {
        safe += c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'_' ? c : u'_';
        bytes += utf8Size(safe.back());
    }
    if (safe.startsWith(u'.'))
        safe[0] = u'_';
    if (bytes <= kMaxBytes)
        return safe;
    const QString digest =
        u'_' +
        QString::fromLatin1(
            QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha256).toHex().left(12));
    qsizetype kept = 0;
    bytes = digest.size();
    for (const QChar c : std::as_const(safe)) {
        bytes += utf8Size(c);
        if (bytes > kMaxBytes)
            break;
        ++kept;
    }
    return safe.left(kept) + digest;
}

QString describe(const QFileDevice& file) {
    const QString text = file.errorString();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
} // namespace

void testing::failRecordWritesAfter(qint64 bytes) {
    g_writeBudget = bytes;
}

QString outcomeName(Outcome outcome) {
    return QString::fromUtf16(kOutcomeNames[static_cast<int>(outcome)]);
}

std::optional<Outcome> outcomeNamed(const QString& name) {
    for (int i = 0; i < kOutcomes; ++i)
        if (name == QStringView(kOutcomeNames[i]))
            return static_cast<Outcome>(i);
    return std::nullopt;
}

qint64 Tally::total() const {
    qint64 sum = 0;
    for (const qint64 n : counts)
        sum += n;
    return sum;
}

QString runEndName(RunEnd end) {
    return QString::fromUtf16(kRunEndNames[static_cast<int>(end)]);
}

std::optional<RunEnd> runEndNamed(const QString& name) {
    for (std::size_t i = 0; i < kRunEndNames.size(); ++i)
        if (name == QStringView(kRunEndNames[i]))
            return static_cast<RunEnd>(i);
    return std::nullopt;
}

QString bodyDigest(const QString& body) {
    return QString::fromLatin1(
        QCryptographicHash::hash(body.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QDateTime localNow() {
    // Carrying its offset, so that a time written out says which local time it is.
    const QDateTime now = QDateTime::currentDateTime();
    return now.toOffsetFromUtc(now.offsetFromUtc());
}

QString rowTime() {
    return localNow().toString(Qt::ISODate);
}

QString DefaultRecordsFolder() {
    return store::StateFolder() + QStringLiteral("/runs");
}

RunRecord::RunRecord(const QString& folder, const RecordHeader& header) {
    QDir dir(folder);
    // Records name the recipients: for the user's eyes only.
    m_error = store::MakePrivateFolder(folder);
    if (!m_error.isEmpty())
        return;
    const QString stem =
        header.started.toString(QStringLiteral("yyyy-MM-dd_HH-mm-ss_")) + pathSafe(header.list);
    for (int n = 1; n < 100; ++n) {
        const QString name =
            stem + (n == 1 ? QString() : u'_' + QString::number(n)) + QStringLiteral(".csv");
        m_file.setFileName(dir.filePath(name));
        if (m_file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            break;
        if (!m_file.exists()) {
            m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), describe(m_file));
            return;
        }
    }
    if (!m_file.isOpen()) {
        m_error = QStringLiteral("%1: the file exists already").arg(m_file.fileName());
        return;
    }
    m_file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);

    // A byte-order mark, so that a spreadsheet reads the file as UTF-8.
    QByteArray head = "\xEF\xBB\xBF" + csv::row({key::Record, QStringLiteral("1")});
    head += csv::row({key::Folder, header.folder});
    head += csv::row({key::List, header.list});
    head += csv::row({key::Subject, header.subject});
    head += csv::row({key::BodyDigest, header.bodyDigest});
    head += csv::row({key::Started, header.started.toString(Qt::ISODateWithMs)});
    if (!header.resumes.isEmpty())
        head += csv::row({key::Resumes, header.resumes});
    head += csv::row({key::Columns, QStringLiteral("Address"), QStringLiteral("Outcome"),
                      QStringLiteral("Step"), QStringLiteral("Server reply")});
    write(head);
}

void RunRecord::write(const QByteArray& bytes, bool through) {
    // After an error nothing more is added, so the file has no gap in the middle. A record in
    // memory only stops here too, without counting as failed.
    if (failed() || !m_file.isOpen())
        return;
    qint64 allowed = bytes.size();
    // With a budget of 100, a first write of 60 bytes leaves 40; a second one of 60 then puts 40
    // in the file and sets the error.
    if (g_writeBudget >= 0) {
        allowed = qMin(allowed, g_writeBudget);
        g_writeBudget -= allowed;
    }
    // A row's pieces go to the system at once, and whatever was gathered before them: a program
    // killed later loses none of it.
    if (m_file.write(bytes.constData(), allowed) != allowed || (through && !m_file.flush()))
        m_error = QStringLiteral("%1: %2").arg(m_file.fileName(), describe(m_file));
    else if (allowed < bytes.size())
        m_error = QStringLiteral("%1: No space left on device").arg(m_file.fileName());
}

// The trailing comma leaves the line open for endRow to complete. The row is not tallied until
// then.
void RunRecord::beginRow(const QString& time, const QString& address) {
    write(csv::fields({time, address}) + ',');
    m_rowOpen = true;
}

void RunRecord::endRow(Outcome outcome, const QString& step, const QString& reply) {
    // Without an open row nothing is counted or written, so a second call cannot tally a recipient
    // twice.
    if (!m_rowOpen)
        return;
    m_rowOpen = false;
    m_tally.add(outcome);
    write(csv::row({outcomeName(outcome), step, reply}));
}

// Not to be called between beginRow and endRow, as this row would land inside the open one.
void RunRecord::writeRow(const RecordRow& row, Write how) {
    m_tally.add(row.outcome);
    write(csv::row({row.time, row.address, outcomeName(row.outcome), row.step, row.reply}),
          how == Write::Through);
}

// The subject is written even if only the body changed, and both lines go out in one write.
void RunRecord::noteMessage(const QString& subject, const QString& digest) {
    write(csv::row({key::Subject, subject}) + csv::row({key::BodyDigest, digest}));
}

// The empty address is how the reader tells this row from a recipient's. Rows written after the
// file is closed are still tallied but go nowhere.
void RunRecord::close(RunEnd end, const QString& summary) {
    write(csv::row({rowTime(), QString(), key::RunEnded, runEndName(end), summary}));
    m_file.close();
}

} // namespace hurlix::broadcast
