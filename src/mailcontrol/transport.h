#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <functional>

namespace hurlix::mailcontrol {

// The line a connection speaks over: the real socket, or a test's script that plays the server.
// It reports by signals, so the connection waits on it in a local event loop either way.
class Transport : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void connectToHost(const QString& host, quint16 port) = 0;
    virtual bool isConnected() const = 0;
    // Queues bytes to go out; returns how many were taken, or -1.
    virtual qint64 write(const QByteArray& bytes) = 0;
    // Sends what is queued now, without waiting for the event loop.
    virtual void flush() = 0;
    virtual QByteArray readAll() = 0;

    // Starts the TLS handshake on the open line: encrypted() or a failure follows.
    virtual void startTls(const QSslConfiguration& configuration, const QString& verifyName) = 0;
    virtual bool isEncrypted() const = 0;
    virtual QString tlsProtocol() const = 0; // "TLSv1.3"
    // The TLS session as the configuration's session ticket resumes it; empty when there is none.
    virtual QByteArray sessionTicket() const { return {}; }

    virtual QHostAddress peerAddress() const = 0;
    virtual QHostAddress localAddress() const = 0;
    virtual QString errorString() const = 0;

    // Closes after what is queued has gone; abort() drops the line at once. Either emits
    // disconnected() when the line was connected. A line closed can be dialled again.
    virtual void disconnectFromHost() = 0;
    virtual void abort() = 0;

Q_SIGNALS:
    void connected();
    void readyRead();
    void encrypted();
    void sslErrors(const QStringList& problems);
    void errorOccurred();
    void disconnected();
};

// Makes the line for one conversation, as a child of parent.
using TransportFactory = std::function<Transport*(QObject* parent)>;

} // namespace hurlix::mailcontrol
