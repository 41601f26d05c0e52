#pragma once

#include "mailcontrol/transport.h"

class QSslSocket;

namespace hurlix::mailcontrol {

// The real line: a QSslSocket with no delay (a command left to Nagle's algorithm waits for a
// delayed ACK, about 40 ms a conversation), and over TLS no delayed ACK of its own either.
class SocketTransport final : public Transport {
    Q_OBJECT
public:
    explicit SocketTransport(QObject* parent);
    static Transport* make(QObject* parent) { return new SocketTransport(parent); }

    void connectToHost(const QString& host, quint16 port) override;
    bool isConnected() const override;
    qint64 write(const QByteArray& bytes) override;
    void flush() override;
    QByteArray readAll() override;
    void startTls(const QSslConfiguration& configuration, const QString& verifyName) override;
    bool isEncrypted() const override;
    QString tlsProtocol() const override;
    QByteArray sessionTicket() const override;
    QHostAddress peerAddress() const override;
    QHostAddress localAddress() const override;
    QString errorString() const override;
    void disconnectFromHost() override;
    void abort() override;

private:
    QSslSocket* m_socket;
};

} // namespace hurlix::mailcontrol
