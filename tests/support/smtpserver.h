#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hurlix::testing {

// The path of one of the scripted test servers in tests/servers.
QString serverScriptPath(const QString& name);
// Starts that server script in process (run by /usr/bin/python3 or HURLIX_PYTHON) and waits for
// the "PORT <n>" line it prints once it listens on a free loopback port; 0, and error said, when
// it does not.
quint16 startServerScript(QProcess& process, const QString& script, const QStringList& arguments,
                          QString& error);
// Stops a server the test started, by that process's own id.
void stopServerScript(QProcess& process);

// A scripted SMTP server on a free loopback port: aiosmtpd with fault switches, run by the test's
// own Python process and stopped by that process's id when the helper goes.
class SmtpServer {
public:
    // Fault switches of the aiosmtpd server. Commands are SMTP verbs, plus GREETING for the
    // server's first reply and DOT for the reply after the final dot.
    struct Options {
        QMap<QString, QString> reject; // command -> reply ("\n" separates the lines of a reply)
        QStringList drop;              // close the connection when the command arrives
        QStringList silent;            // never answer the command
        int delayMs = 0;               // delay every reply
        bool heloOnly = false;         // refuse EHLO with 502
        qint64 sizeLimit = -1;         // announce and enforce SIZE (-1: aiosmtpd's default)
        bool smtpUtf8 = false;         // announce SMTPUTF8
        bool pipelining = false;       // announce PIPELINING
        int faultConnections = 0;      // the switches above hold for this many connections (0: all)

        // TLS with a certificate and key the test made (PEM files), and a login to accept.
        QString tlsCertificate, tlsKey;
        bool startTls = false;          // offer STARTTLS
        bool implicitTls = false;       // TLS from the first byte, as on port 465
        bool refuseStartTls = false;    // offer STARTTLS, then answer it with 454
        bool tlsLegacyOnly = false;     // TLS 1.0 at most: the handshake fails, certificate aside
        QString injectBeforeTls;        // sent with the 220 to STARTTLS, before the handshake
        QString authUser, authPassword; // offer AUTH and accept only these
        QStringList authMechanisms;     // offer only these (empty: PLAIN and LOGIN)
        bool authWithoutTls = false;    // offer AUTH on an unencrypted connection too
        QString plainTextExtension;     // an EHLO keyword offered before TLS only
        // Offer XOAUTH2 and OAUTHBEARER (after TLS), taking the bearer tokens for oauthUser that
        // the test authorization server's tokens file lists as issued and not expired.
        QString oauthTokens, oauthUser;
        bool refuseFirstToken = false; // refuse the first valid token, as if revoked early
    };

    // A message as the server accepted it, with what Python's email package decoded from it.
    struct Message {
        QByteArray raw; // as received, after the server removed the dot-stuffing
        QString mailFrom;
        QStringList mailOptions;
        QStringList rcptTos;
        QStringList headers; // header names in order
        QString subject, from, to, contentType, charset, encoding;
        int longestLine = 0; // octets, without CR LF
        QStringList defects;
        QByteArray body;        // the decoded body
        bool encrypted = false; // came over TLS
        QString login;          // who had logged in, if anyone
        QString mechanism;      // ... with a bearer token: XOAUTH2 or OAUTHBEARER
    };

    explicit SmtpServer(const Options& options);
    SmtpServer()
        : SmtpServer(Options{}) {}
    ~SmtpServer();
    SmtpServer(const SmtpServer&) = delete;
    SmtpServer& operator=(const SmtpServer&) = delete;

    bool isRunning() const { return m_port != 0; }
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }

    // The command lines the server saw, in order; "(connect)" marks each new connection.
    QStringList commands() const;
    // The command lines that came over TLS, in order; over a TLS session resumed from an
    // earlier connection.
    QStringList encryptedCommands() const;
    QStringList resumedCommands() const;
    QList<Message> messages() const;
    // How many messages the server has accepted so far.
    qsizetype messageCount() const;

private:
    void start(const QString& script, const QStringList& arguments);
    QStringList commandsWith(const QString& flag) const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace hurlix::testing
