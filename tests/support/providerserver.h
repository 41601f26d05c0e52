#pragma once

#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hurlix::testing {

// A provider's submission server stand-in (tests/servers/providerserver.py) on a free loopback
// port: STARTTLS and a login required, and a minute's and a day's limit answered as providers
// answer them. Its clock is the system's plus an offset the test moves on, so that a minute or a
// day passes without anybody waiting for it.
class ProviderServer {
public:
    struct Options {
        QString tlsCertificate, tlsKey; // offer STARTTLS with them
        QString authUser, authPassword; // a login required before MAIL
        int perMinute = 0;              // messages taken a minute; 0: any number
        QString rateAt = QStringLiteral("MAIL");
        QString rateReply; // empty: Exchange Online's 421 4.4.2
        int perDay = 0;
        QString quotaAt = QStringLiteral("MAIL"); // MAIL, RCPT or DOT
        QString quotaReply;                       // empty: Gmail's 550 5.4.5
        double minuteSeconds = 0; // a shorter minute (a relay's test runs on it); 0: 60 s
        bool countMail = false;   // count at MAIL, over a rolling minute (see the script)
    };

    explicit ProviderServer(const Options& options);
    ~ProviderServer();
    ProviderServer(const ProviderServer&) = delete;
    ProviderServer& operator=(const ProviderServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

    // Moves the stand-in's clock on; to the first second of its next day.
    void advance(double seconds);
    void nextDay();
    // The recipients of each message taken, in order; the limit replies given, as "STEP reply".
    QStringList taken() const;
    QStringList limits() const;
    // Each message taken: rcpt, from, tls, login.
    QList<QJsonObject> messages() const;
    int connections() const;
    int logins() const;

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
    double m_offset = 0;
};

} // namespace hurlix::testing
