#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <QtGlobal>

namespace hurlix::mailcontrol {

// Where the control meets TLS: which port starts encrypted, which server is verified and how,
// when a conversation may go on in plain text, and where a password may go.

// The submission port whose conversation is encrypted from the first byte (RFC 8314).
constexpr quint16 ImplicitTlsPort = 465;
// The relay port: mail relays on it often offer no TLS, so without STARTTLS it is used in plain
// text, though never with a password.
constexpr quint16 RelayPort = 25;

// The port actually dialled for the configured one (the same, unless a test redirects it).
quint16 dialledPort(quint16 configured);
bool encryptedFromTheStart(quint16 configured);

// A server on this computer: the connection never leaves it, so it may go unencrypted.
bool onThisComputer(const QHostAddress& peer);

// Peer verification on, modern protocols only, the system's trusted roots (and a test's own).
QSslConfiguration clientConfiguration();
// The name the certificate must carry: the server name, even when the address is dialled.
QString verifyName(const QString& serverName, const QString& dialledHost);

// What may follow a greeting that brought no TLS.
enum class PlainText {
    Allowed,        // the line does not leave this computer
    AllowedToRelay, // a relay on port 25: the message goes, unencrypted and without a login
    Refused,        // any other server is used only with TLS
};
PlainText plainTextPolicy(quint16 configuredPort, const QHostAddress& peer);

// A password goes only over an encrypted line, or one that never leaves this computer.
bool passwordAllowed(bool encrypted, const QHostAddress& peer);

} // namespace hurlix::mailcontrol
