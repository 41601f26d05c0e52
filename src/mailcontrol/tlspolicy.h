#pragma once

#include <QHostAddress>
#include <QSslConfiguration>
#include <QtGlobal>

namespace hurlix::mailcontrol {

// Where the control meets TLS: which port starts encrypted, which server may go without
// encryption, and the configuration each connection verifies its server with.

// The submission port whose conversation is encrypted from the first byte (RFC 8314).
constexpr quint16 ImplicitTlsPort = 465;
// The relay port: mail relays on it often offer no TLS, so without STARTTLS it is used in plain
// text, though never with a password.
constexpr quint16 RelayPort = 25;

// The port actually dialled for the configured one (the same, unless a test redirects it).
quint16 dialledPort(quint16 configured);

// A server on this computer: the connection never leaves it, so it may go unencrypted.
bool onThisComputer(const QHostAddress& peer);

// Peer verification on, modern protocols only, the system's trusted roots (and a test's own).
QSslConfiguration clientConfiguration();

} // namespace hurlix::mailcontrol
