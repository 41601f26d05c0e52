// Placeholder until the SMTP client lands: every step fails.
#include "broadcast/mervox.h"

namespace hurlix::broadcast {
struct Mervox::Private {};
Mervox::Mervox(QObject* parent) : QObject(parent), d(std::make_unique<Private>()) {}
Mervox::~Mervox() = default;
// The setters drop their values, so no result below depends on what was set or in which order.
void Mervox::SetDomainName(const Value&) {}
void Mervox::SetServerName(const Value&) {}
void Mervox::SetServerAddress(const Value&) {}
void Mervox::SetPort(const Value&) {}
void Mervox::SetSender(const Value&) {}
void Mervox::SetRecipient(const Value&) {}
void Mervox::SetSubject(const Value&) {}
void Mervox::SetBody(const Value&) {}
// Differs from the result of the later steps, so a caller can tell that no session ever began.
qint16 Mervox::ConnectToSMTPServer() { return Result::NotConnected; }
qint16 Mervox::HELO() { return Result::ConnectionClosed; }
qint16 Mervox::MAIL() { return Result::ConnectionClosed; }
qint16 Mervox::RCPT() { return Result::ConnectionClosed; }
qint16 Mervox::DATA() { return Result::ConnectionClosed; }
// With no connection to end this reports Ok, even after a failed step or when called twice.
qint16 Mervox::Disconnect() { return Result::Ok; }
} // namespace hurlix::broadcast
