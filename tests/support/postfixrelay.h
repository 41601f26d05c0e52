#pragma once

#include <QProcess>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hurlix::testing {

// The relay of scripts/relay.sh, a private Postfix instance in a temporary folder of its own,
// relaying to a next hop on 127.0.0.1. It listens on a free loopback port below the ephemeral
// range (an ephemeral one may be taken by an outgoing connection before Postfix binds it), runs
// as this test's child and is stopped by its process id when the helper goes.
class PostfixRelay {
public:
    struct Options {
        quint16 nextHopPort = 0;
        QString nextHopName = QStringLiteral("127.0.0.1");
        QStringList settings;            // further main.cf settings, NAME=VALUE each
        QString login, password, caFile; // a login to the next hop, over TLS verified with caFile
        QStringList arguments;           // further options of relay.sh configure
        // A second relay.sh configure before the relay runs, with these options alone.
        QStringList reconfigure;
    };
    explicit PostfixRelay(const Options& options);
    ~PostfixRelay();
    PostfixRelay(const PostfixRelay&) = delete;
    PostfixRelay& operator=(const PostfixRelay&) = delete;

    bool isRunning() const { return m_port != 0; }
    // Why it did not start, with the end of its log.
    QString error() const { return m_error; }
    quint16 port() const { return m_port; }
    QString log() const;
    // Messages in the queue: received and not yet delivered, or deferred.
    int queued() const;
    // The relay's folder, and what "relay.sh COMMAND arguments" says there (its exit code in
    // *code).
    QString folder() const;
    QString run(const QString& command, const QStringList& arguments = {},
                int* code = nullptr) const;

private:
    bool start(quint16 port, const Options& options);
    QSet<QString> queueIds() const;
    QString tail() const;

    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

} // namespace hurlix::testing
