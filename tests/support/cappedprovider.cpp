#include "support/cappedprovider.h"

#include "support/smtpserver.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <csignal>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

CappedProvider::CappedProvider(const Options& o) {
    const QStringList arguments{u"--outdir"_s,        m_dir.path(),
                                u"--tls-cert"_s,      o.tlsCertificate,
                                u"--tls-key"_s,       o.tlsKey,
                                u"--auth-user"_s,     o.user,
                                u"--auth-password"_s, o.password,
                                u"--per-day"_s,       QString::number(o.perDay),
                                u"--per-minute"_s,    QString::number(o.perMinute),
                                u"--minute"_s,        QString::number(o.minuteSeconds)};
    m_port = startServerScript(m_process, u"cappedprovider.py"_s, arguments, m_error);
}

CappedProvider::~CappedProvider() {
    stopServerScript(m_process);
}

void CappedProvider::nextDay() {
    if (m_process.state() == QProcess::Running)
        ::kill(static_cast<pid_t>(m_process.processId()), SIGUSR1);
}

QList<QJsonObject> CappedProvider::events() const {
    QList<QJsonObject> list;
    QFile file(m_dir.filePath(u"events.jsonl"_s));
    if (!file.open(QIODevice::ReadOnly))
        return list;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            list.append(QJsonDocument::fromJson(line).object());
    return list;
}

int CappedProvider::count(const QString& event) const {
    int n = 0;
    for (const QJsonObject& e : events())
        n += e.value(u"event"_s).toString() == event;
    return n;
}

QStringList CappedProvider::recipients() const {
    QStringList list;
    for (const QJsonObject& e : events())
        if (e.value(u"event"_s).toString() == u"message")
            for (const auto& r : e.value(u"rcpt"_s).toArray())
                list.append(r.toString());
    return list;
}

} // namespace hurlix::testing
