#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QString>
#include <QtGlobal>

namespace hurlix::mailcontrol {

// Where the control meets TLS: which port starts encrypted, how each handshake treats the
// server's certificate, and where a password may go. A conversation always goes on in plain text
// when the server offers no STARTTLS, as mail servers send to one another; only the password is
// held back.

// The submission port whose conversation is encrypted from the first byte (RFC 8314).
constexpr quint16 ImplicitTlsPort = 465;

// The port actually dialled for the configured one (the same, unless a test redirects it).
quint16 dialledPort(quint16 configured);
bool encryptedFromTheStart(quint16 configured);

// A server on this computer: the connection never leaves it.
bool onThisComputer(const QHostAddress& peer);

// How a handshake treats the server's certificate.
enum class CertificateCheck {
    Required, // verified against the server name, or the conversation ends: TLS from the start
    Reported, // verified, but one that fails only keeps the password back and is told: STARTTLS
              // to a server elsewhere
    Skipped,  // not checked: STARTTLS to a server on this computer
};
CertificateCheck certificateCheck(bool fromTheStart, const QHostAddress& peer);

// Modern protocols only, the system's trusted roots (and a test's own), and the check asked for.
QSslConfiguration clientConfiguration(CertificateCheck check);
// The name the certificate must carry: the server name, even when the address is dialled.
QString verifyName(const QString& serverName, const QString& dialledHost);

// A password goes only over TLS whose certificate was verified against the server name, or to a
// server on this computer.
bool passwordAllowed(bool verified, const QHostAddress& peer);

} // namespace hurlix::mailcontrol
