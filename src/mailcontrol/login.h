#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace hurlix::mailcontrol {

// The SASL mechanisms the control logs in with (RFC 4954), in the order it prefers them.
enum class Mechanism { None, Plain, Login };

// The best mechanism among those an EHLO reply's AUTH line offers ("AUTH LOGIN PLAIN").
Mechanism chooseMechanism(const QList<QByteArray>& offered);
QByteArray mechanismName(Mechanism mechanism);

// PLAIN's initial response: base64 of NUL, login, NUL, password (RFC 4616), UTF-8 throughout.
QByteArray plainResponse(const QString& login, const QString& password);
// One LOGIN answer: the login or the password, base64.
QByteArray loginAnswer(const QString& value);

} // namespace hurlix::mailcontrol
