#include "mailcontrol/sockettransport.h"

#include <QSslCertificate>
#include <QSslCipher>
#include <QSslSocket>

#ifdef Q_OS_LINUX
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#endif

namespace hurlix::mailcontrol {

namespace {

// Over TLS a server may send data the client has no answer to (TLS 1.3 session tickets, right
// after the handshake) and then its reply in a small write of its own, which its Nagle's algorithm
// holds until that data is acknowledged; a delayed ACK keeps the reply back some 40 ms a
// conversation. After each write the next segments the server sends are acknowledged at once.
void acknowledgeAtOnce(qintptr descriptor) {
#ifdef Q_OS_LINUX
    const int on = 1;
    if (descriptor >= 0)
        ::setsockopt(static_cast<int>(descriptor), IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#else
    Q_UNUSED(descriptor);
#endif
}

} // namespace

SocketTransport::SocketTransport(QObject* parent)
    : Transport(parent)
    , m_socket(new QSslSocket(this)) {
    connect(m_socket, &QAbstractSocket::connected, this, [this] {
        m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        Q_EMIT connected();
    });
    connect(m_socket, &QIODevice::readyRead, this, &Transport::readyRead);
    connect(m_socket, &QSslSocket::encrypted, this, [this] {
        // A handshake that does not insist on a valid certificate goes on without any.
        if (m_socket->peerCertificate().isNull() &&
            m_socket->peerVerifyMode() != QSslSocket::VerifyNone)
            Q_EMIT sslErrors({u"the server presented no certificate"_qs});
        Q_EMIT encrypted();
    });
    connect(m_socket, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList problems;
        for (const QSslError& e : errors)
            problems.append(e.errorString());
        Q_EMIT sslErrors(problems);
    });
    connect(m_socket, &QSslSocket::encryptedBytesWritten, this,
            [this] { acknowledgeAtOnce(m_socket->socketDescriptor()); });
    connect(m_socket, &QAbstractSocket::errorOccurred, this, [this] { Q_EMIT errorOccurred(); });
    connect(m_socket, &QAbstractSocket::disconnected, this, &Transport::disconnected);
}

void SocketTransport::connectToHost(const QString& host, quint16 port) {
    m_socket->connectToHost(host, port);
}
bool SocketTransport::isConnected() const {
    return m_socket->state() == QAbstractSocket::ConnectedState;
}
qint64 SocketTransport::write(const QByteArray& bytes) {
    return m_socket->write(bytes);
}
void SocketTransport::flush() {
    m_socket->flush();
}
QByteArray SocketTransport::readAll() {
    return m_socket->readAll();
}
void SocketTransport::startTls(const QSslConfiguration& configuration, const QString& verifyName) {
    m_socket->setSslConfiguration(configuration);
    m_socket->setPeerVerifyName(verifyName);
    m_socket->startClientEncryption();
}
bool SocketTransport::isEncrypted() const {
    return m_socket->isEncrypted();
}
QString SocketTransport::tlsProtocol() const {
    return m_socket->sessionCipher().protocolString();
}
QByteArray SocketTransport::sessionTicket() const {
    return m_socket->isEncrypted() ? m_socket->sslConfiguration().sessionTicket() : QByteArray();
}
QHostAddress SocketTransport::peerAddress() const {
    return m_socket->peerAddress();
}
QHostAddress SocketTransport::localAddress() const {
    return m_socket->localAddress();
}
QString SocketTransport::errorString() const {
    return m_socket->errorString();
}
void SocketTransport::disconnectFromHost() {
    m_socket->disconnectFromHost();
}
void SocketTransport::abort() {
    m_socket->abort();
}

} // namespace hurlix::mailcontrol
