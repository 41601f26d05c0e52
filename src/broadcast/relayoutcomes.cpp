#include "broadcast/relayoutcomes.h"

#include "broadcast/csv.h"
#include "store/statefolder.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

namespace hurlix::broadcast {

namespace {
constexpr qint64 kMaxRelayLogBytes = qint64(256) * 1024 * 1024;
const QString kMarker = QStringLiteral(" at the relay on this computer (log ");

// "; queued as ID at the relay on this computer (log PATH)" ends every reply of such a row.
const QRegularExpression& taggedQueue() {
    static const QRegularExpression re(QStringLiteral(
        "queued as ([0-9A-Za-z]+) at the relay on this computer \\(log (/[^()]*)\\)$"));
    return re;
}

QString tag(const QString& id, const QString& log) {
    return QStringLiteral("queued as ") + id + kMarker + log + u')';
}

// The record's rows of these queue ids get the new outcome, step and reply; the file is replaced
// whole, as the run that wrote it has ended.
bool rewriteRecord(const QString& path, const QHash<QString, std::pair<Outcome, QString>>& news) {
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QList<csv::Row> rows;
    csv::Reader reader(in);
    while (auto row = reader.next())
        rows.append(*row);
    in.close();
    bool changed = false;
    for (csv::Row& row : rows) {
        if (row.fields.size() < 5)
            continue;
        const auto m = taggedQueue().match(csv::unescaped(row.fields[4]));
        const auto found = m.hasMatch() ? news.constFind(m.captured(1)) : news.cend();
        if (found == news.cend())
            continue;
        row.fields[2] = outcomeName(found->first);
        row.fields[3] = QStringLiteral("relay");
        row.fields[4] = found->second;
        changed = true;
    }
    if (!changed)
        return true;
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const csv::Row& row : std::as_const(rows)) {
        QStringList texts;
        for (const QString& f : row.fields)
            texts << csv::unescaped(f);
        out.write(row.closed ? csv::row(texts) : csv::fields(texts));
    }
    out.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    return out.commit();
}
} // namespace

bool OnThisComputer(const QString& host) {
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0 || host == u"::1" ||
        host == u"[::1]")
        return true;
    static const QRegularExpression loopback(
        QStringLiteral("^127\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?[0-9])(\\.(25[0-5]|2[0-4][0-9]|1?[0-9]?"
                       "[0-9])){2}$"));
    return loopback.match(host).hasMatch();
}

QString RelayLogNamed(const QString& greeting) {
    static const QRegularExpression re(
        QStringLiteral("^220[ -]\\S+ ESMTP Hurlix relay, log (/[A-Za-z0-9._/+-]+)$"));
    const auto m = re.match(greeting.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

QString QueueIdIn(const QString& reply) {
    static const QRegularExpression re(QStringLiteral("^250 .*\\bqueued as ([0-9A-Za-z]+)\\s*$"));
    const auto m = re.match(reply.trimmed());
    return m.hasMatch() ? m.captured(1) : QString();
}

void MarkQueuedAtRelay(const QString& relayLog, Outcome& outcome, QString& reply) {
    const QString id = QueueIdIn(reply);
    if (relayLog.isEmpty() || outcome != Outcome::Sent || id.isEmpty())
        return;
    outcome = Outcome::Queued;
    reply = reply.trimmed().chopped(QStringLiteral("queued as ").size() + id.size()) +
            tag(id, relayLog);
}

QHash<QString, RelayNews> ReadRelayLog(const QString& relayLog, const QSet<QString>& ids) {
    // "postfix/smtp[12]: 4C7AB40E9: to=<a@example.com>, relay=..., status=sent (250 Ok)", and
    // the policy's "4C7AB40E9: hold: END-OF-MESSAGE ... past today's figure ...".
    static const QRegularExpression status(QStringLiteral(
        ": ([0-9A-Za-z]+): (?:to=<[^>]*>, .*status=(sent|deferred|bounced|expired)(?:, [^(]*)? "
        "\\((.*)\\)|from=<[^>]*>, status=(expired), (.*)|hold: .*: End-of-data (.*); from=)"));
    QHash<QString, RelayNews> news;
    QFile file(relayLog);
    // Never a FIFO or a device (the read would not end), nor a link to one; a log beyond the
    // bound is left unread, its messages still queued as far as Hurlix knows.
    QString problem;
    if (ids.isEmpty() || !store::OpenStateFile(file, relayLog, kMaxRelayLogBytes, problem))
        return news;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const auto m = status.match(line);
        if (!m.hasMatch() || !ids.contains(m.captured(1)))
            continue;
        const QString kind = m.captured(2).isEmpty() ? m.captured(4) : m.captured(2);
        RelayNews n;
        if (kind == u"sent")
            n = {Outcome::Sent, QStringLiteral("delivered by the relay: ") + m.captured(3)};
        else if (kind == u"deferred")
            // Still the relay's to deliver: it tries again by itself, so sending it anew would
            // give a second copy once it gets through.
            n = {Outcome::Queued, QStringLiteral("deferred at the relay: ") + m.captured(3)};
        else if (kind == u"bounced")
            n = {Outcome::Bounced, QStringLiteral("bounced at the relay: ") + m.captured(3)};
        else if (kind == u"expired")
            n = {Outcome::Bounced, QStringLiteral("bounced at the relay: it gave up trying (") +
                                       (m.captured(3).isEmpty() ? m.captured(5) : m.captured(3)) +
                                       u')'};
        else
            n = {Outcome::Queued, QStringLiteral("held at the relay: ") + m.captured(6)};
        news.insert(m.captured(1), n);
    }
    return news;
}

std::optional<int> RefreshRelayOutcomes(Ledger& ledger, const QString& folder, const QString& list,
                                        const QString& subject) {
    // Delivered and bounced are the relay's last word; queued and deferred may still change.
    const auto rows =
        ledger.marked(folder, list, subject, kMarker, {Outcome::Queued, Outcome::Deferred});
    if (!rows)
        return std::nullopt;
    QHash<QString, QSet<QString>> idsByLog;
    for (const Ledger::Marked& r : *rows)
        if (const auto m = taggedQueue().match(r.reply); m.hasMatch())
            idsByLog[m.captured(2)].insert(m.captured(1));
    QHash<QString, RelayNews> news;
    for (auto it = idsByLog.cbegin(); it != idsByLog.cend(); ++it)
        news.insert(ReadRelayLog(it.key(), it.value()));

    int changed = 0;
    QHash<QString, QHash<QString, std::pair<Outcome, QString>>> byRecord;
    for (const Ledger::Marked& r : *rows) {
        const auto m = taggedQueue().match(r.reply);
        const auto found = m.hasMatch() ? news.constFind(m.captured(1)) : news.cend();
        if (found == news.cend())
            continue;
        const QString reply =
            found->said + QStringLiteral("; ") + tag(m.captured(1), m.captured(2));
        if (found->outcome == r.outcome && reply == r.reply)
            continue;
        if (!ledger.update(r.row, found->outcome, QStringLiteral("relay"), reply))
            return std::nullopt;
        ++changed;
        if (!r.record.isEmpty())
            byRecord[r.record].insert(m.captured(1), {found->outcome, reply});
    }
    // The record is the readable account: one that cannot be rewritten keeps what it said.
    for (auto it = byRecord.cbegin(); it != byRecord.cend(); ++it)
        rewriteRecord(it.key(), it.value());
    return changed;
}

} // namespace hurlix::broadcast
