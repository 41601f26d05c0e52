/*
 * Runs a scripted mail server as a child process and learns what it did from files in a temporary
 * folder. The options become command-line arguments, and the port the script reports decides
 * whether the object counts as running. Each query rereads a file of JSON lines, so its answer is
 * the state at that moment. One more file there steers the server's clock.
 */
#include "support/providerserver.h"

#include "support/smtpserver.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

#include <cmath>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

namespace {
// A file that can't be opened gives an empty list, so a log that does not exist yet reads as no
// events. The piece after the last line end is empty and is skipped.
QList<QJsonObject> jsonLines(const QString& path) {
    QList<QJsonObject> objects;
    QFile file(path);
    if (file.open(QIODevice::ReadOnly))
        for (const QByteArray& line : file.readAll().split('\n'))
            if (!line.isEmpty())
                objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}
} // namespace

ProviderServer::ProviderServer(const Options& o) {
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder for the server"_s;
        return;
    }
    // From a day's first second: a test's minutes and days turn where it expects them to.
    nextDay();
    QStringList a{u"--outdir"_s, m_dir.path(), u"--clock"_s, m_dir.filePath(u"clock"_s)};
    if (!o.tlsCertificate.isEmpty())
        a << u"--tls-cert"_s << o.tlsCertificate << u"--tls-key"_s << o.tlsKey;
    if (!o.authUser.isEmpty())
        a << u"--auth-user"_s << o.authUser << u"--auth-password"_s << o.authPassword;
    if (o.perMinute > 0)
        a << u"--per-minute"_s << QString::number(o.perMinute) << u"--rate-at"_s << o.rateAt;
    if (!o.rateReply.isEmpty())
        a << u"--rate-reply"_s << o.rateReply;
    if (o.perDay > 0)
        a << u"--per-day"_s << QString::number(o.perDay) << u"--quota-at"_s << o.quotaAt;
    if (!o.quotaReply.isEmpty())
        a << u"--quota-reply"_s << o.quotaReply;
    if (o.minuteSeconds > 0)
        a << u"--minute-seconds"_s << QString::number(o.minuteSeconds);
    if (o.countMail)
        a << u"--count-mail"_s;
    m_port = startServerScript(m_process, u"providerserver.py"_s, a, m_error);
}

// This body runs before the members are destroyed, so the server is stopped while its folder still
// exists.
ProviderServer::~ProviderServer() {
    stopServerScript(m_process);
}

void ProviderServer::advance(double seconds) {
    m_offset += seconds;
    // Whole or not at all: the server reads it at every command.
    QSaveFile file(m_dir.filePath(u"clock"_s));
    if (file.open(QIODevice::WriteOnly)) {
        file.write(QByteArray::number(m_offset, 'f', 3));
        file.commit();
    }
}

void ProviderServer::nextDay() {
    // Days are UTC days on the clock as already moved. At 86000 s into a day the step is 400.5 s,
    // which lands half a second into the next; exactly at midnight it is a whole day and half a
    // second.
    const double now = double(QDateTime::currentMSecsSinceEpoch()) / 1000 + m_offset;
    advance(86400 - std::fmod(now, 86400) + 0.5);
}

QList<QJsonObject> ProviderServer::messages() const {
    return jsonLines(m_dir.filePath(u"taken.jsonl"_s));
}

int ProviderServer::connections() const {
    int n = 0;
    for (const QJsonObject& o : jsonLines(m_dir.filePath(u"sessions.jsonl"_s)))
        n += o.value(u"event"_s).toString() == u"connect";
    return n;
}

int ProviderServer::logins() const {
    int n = 0;
    for (const QJsonObject& o : jsonLines(m_dir.filePath(u"sessions.jsonl"_s)))
        n += o.value(u"event"_s).toString() == u"login";
    return n;
}

// One entry per recipient, not per message: a message to two addresses adds two.
QStringList ProviderServer::taken() const {
    QStringList list;
    for (const QJsonObject& o : jsonLines(m_dir.filePath(u"taken.jsonl"_s)))
        for (const auto& r : o.value(u"rcpt"_s).toArray())
            list << r.toString();
    return list;
}

QStringList ProviderServer::limits() const {
    QStringList list;
    for (const QJsonObject& o : jsonLines(m_dir.filePath(u"limits.jsonl"_s)))
        list << o.value(u"step"_s).toString() + u' ' + o.value(u"reply"_s).toString();
    return list;
}

} // namespace hurlix::testing
