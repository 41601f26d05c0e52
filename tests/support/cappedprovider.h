#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hurlix::testing {

// A provider's submission server with a daily cap and a per-minute limit
// (tests/servers/cappedprovider.py): STARTTLS and a login required, on a free loopback port, and
// stopped by its process id when the helper goes.
class CappedProvider {
public:
    struct Options {
        QString tlsCertificate, tlsKey; // PEM files the test made
        QString user, password;         // the one login it takes
        int perDay = 0;                 // messages a day (0: no cap), then 550 5.4.5 at MAIL
        int perMinute = 0;              // MAILs in any "minute" (0: no limit), then 421 at MAIL
        double minuteSeconds = 60;      // how long its minute is
    };
    explicit CappedProvider(const Options& options);
    ~CappedProvider();
    CappedProvider(const CappedProvider&) = delete;
    CappedProvider& operator=(const CappedProvider&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

    // Starts its next day: the daily count begins again.
    void nextDay();
    // What it saw, in order: connect, login, refused (reply), message (rcpt, from, login, tls).
    QList<QJsonObject> events() const;
    int count(const QString& event) const;
    // The recipient of every message it took, in order.
    QStringList recipients() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace hurlix::testing
