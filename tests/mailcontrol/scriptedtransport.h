#pragma once

#include "mailcontrol/transport.h"

#include <QByteArray>
#include <QList>
#include <QSslSocket>
#include <QString>
#include <memory>

namespace hurlix::testing {

// One turn of the server's part in a scripted conversation.
struct Turn {
    enum Kind { Send, Pause, Read, Tls, Close } kind = Send;
    QByteArray bytes; // Send: what arrives, as one read of its own; Tls: why the handshake fails
    int ms = 0;       // Pause: how long

    static Turn send(const QByteArray& bytes) { return {Send, bytes, 0}; }
    static Turn pause(int ms) { return {Pause, {}, ms}; }
    // Waits for the client's next write: one command, or the whole message.
    static Turn read() { return {Read, {}, 0}; }
    // Waits for the client to start TLS, then lets the handshake succeed, or fail with error.
    static Turn tls(const QByteArray& error = {}) { return {Tls, error, 0}; }
    static Turn close() { return {Close, {}, 0}; }
};
using Script = QList<Turn>;

// Sends bytes one at a time, interval ms apart.
Script trickle(const QByteArray& bytes, int interval);

// What the client did on the line, kept when the line is gone.
struct Wire {
    QList<QByteArray> writes; // each write as the client made it
    QString dialled;          // host and port, "127.0.0.1:25"
    QString verifyName;       // the name the certificate was to carry
    QSslSocket::PeerVerifyMode verifyMode = QSslSocket::AutoVerifyPeer;
    QList<bool> encryptedWrites; // for each write, whether TLS was up
};

// A line that plays the server from a script, in-process and in order: each Send arrives as one
// read on a later turn of the event loop, as bytes from a socket do, so a reply can be split
// anywhere or several can come in one read. After the script the line stays open and silent.
class ScriptedTransport final : public mailcontrol::Transport {
    Q_OBJECT
public:
    ScriptedTransport(Script script, std::shared_ptr<Wire> wire, QObject* parent);

    // A factory for Mervox that plays script on every connection, recording into wire.
    static mailcontrol::TransportFactory factory(const Script& script,
                                                 const std::shared_ptr<Wire>& wire);

    void connectToHost(const QString& host, quint16 port) override;
    bool isConnected() const override { return m_connected; }
    qint64 write(const QByteArray& bytes) override;
    void flush() override {}
    QByteArray readAll() override;
    void startTls(const QSslConfiguration& configuration, const QString& verifyName) override;
    bool isEncrypted() const override { return m_encrypted; }
    QString tlsProtocol() const override;
    QHostAddress peerAddress() const override;
    QHostAddress localAddress() const override;
    QString errorString() const override;
    void disconnectFromHost() override { abort(); }
    void abort() override;

private:
    void play();
    void later(int ms = 0);

    Script m_script;
    std::shared_ptr<Wire> m_wire;
    qsizetype m_next = 0;
    bool m_connected = false;
    bool m_encrypted = false;
    bool m_tlsAsked = false;
    bool m_playing = false;
    bool m_paused = false;
    qsizetype m_written = 0; // writes on this line, and how many of them the script has read
    qsizetype m_read = 0;
    QByteArray m_unread;
    QString m_error;
};

} // namespace hurlix::testing
