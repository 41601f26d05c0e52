#include "mailcontrol/tlspolicy.h"

#include "mailcontrol/tlspolicy_testing.h"

#include <QList>
#include <QMap>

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

PlainText plainTextPolicy(quint16 configuredPort, const QHostAddress& peer) {
    if (onThisComputer(peer))
        return PlainText::Allowed;
    return configuredPort == RelayPort ? PlainText::AllowedToRelay : PlainText::Refused;
}

bool passwordAllowed(bool encrypted, const QHostAddress& peer) {
    return encrypted || onThisComputer(peer);
}

QSslConfiguration clientConfiguration() {
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    conf.setPeerVerifyMode(QSslSocket::VerifyPeer);
    conf.setProtocol(QSsl::SecureProtocols);
    if (!seams().trusted.isEmpty())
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
void reset() {
    seams() = Seams{};
}

} // namespace testing

} // namespace hurlix::mailcontrol
