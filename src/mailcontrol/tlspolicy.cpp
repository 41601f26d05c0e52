/*
 * Settles which port is dialled, how strictly a handshake checks the certificate and whether a
 * password may be sent. certificateCheck() picks the level from the kind of port and the peer, and
 * clientConfiguration() turns that level into Qt settings. The testing functions change one
 * process-wide Seams value, which the rules read at each call.
 */
#include "mailcontrol/tlspolicy.h"

#include "mailcontrol/tlspolicy_testing.h"

#include <QList>
#include <QMap>
#include <QSslSocket>

namespace hurlix::mailcontrol {

namespace {

struct Seams {
    QList<QSslCertificate> trusted;
    QMap<quint16, quint16> ports;
    bool loopbackIsRemote = false;
};

Seams& seams() {
    static Seams s;
    return s;
}

} // namespace

quint16 dialledPort(quint16 configured) {
    return seams().ports.value(configured, configured);
}

// Judged by the configured port, not the dialled one: with 465 redirected to 10465, 465 still
// counts as encrypted from the start.
bool encryptedFromTheStart(quint16 configured) {
    return configured == ImplicitTlsPort;
}

bool onThisComputer(const QHostAddress& peer) {
    return peer.isLoopback() && !seams().loopbackIsRemote;
}

QString verifyName(const QString& serverName, const QString& dialledHost) {
    const QString name = serverName.trimmed();
    return name.isEmpty() ? dialledHost : name;
}

CertificateCheck certificateCheck(bool fromTheStart, const QHostAddress& peer) {
    // Tested before the peer, so even a loopback server must show a valid certificate on this
    // port.
    if (fromTheStart)
        return CertificateCheck::Required;
    return onThisComputer(peer) ? CertificateCheck::Skipped : CertificateCheck::Reported;
}

bool passwordAllowed(bool verified, const QHostAddress& peer) {
    return verified || onThisComputer(peer);
}

// Works on a copy of Qt's default configuration, so the process-wide default stays as it was.
QSslConfiguration clientConfiguration(CertificateCheck check) {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    switch (check) {
    case CertificateCheck::Required:
        conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
        break;
    case CertificateCheck::Reported:
        // Verified all the same; what fails comes as sslErrors, and the handshake goes on.
        conf.setPeerVerifyMode(QSslSocket::QueryPeer);
        break;
    case CertificateCheck::Skipped:
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);
        break;
    }
    conf.setProtocol(QSsl::SecureProtocols);
    // Nothing is checked when skipped, so no certificate store is built for the handshake.
    if (check == CertificateCheck::Skipped)
        conf.setCaCertificates({});
    else if (!seams().trusted.isEmpty())
        conf.addCaCertificates(seams().trusted);
    return conf;
}

namespace testing {

void trustCertificate(const QSslCertificate& ca) {
    seams().trusted.append(ca);
}
void redirectPort(quint16 configured, quint16 dialled) {
    seams().ports.insert(configured, dialled);
}
void treatLoopbackAsRemote(bool remote) {
    seams().loopbackIsRemote = remote;
}
// A fresh value drops the certificates, the redirections and the loopback flag together.
void reset() {
    seams() = Seams{};
}

} // namespace testing

} // namespace hurlix::mailcontrol
