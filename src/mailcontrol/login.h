#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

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

// The text with every part of a secret that it holds made marker ("(password)"): a secret whole,
// and any run of at least six of its characters (or the whole of a shorter one), in any letter
// case, so that a server echoing what it was sent, even cut off, shows none of it.
QString scrubbed(const QString& text, const QStringList& secrets, const QString& marker);

// Asks the user for a login's password: takes the prompt and returns the password, or an empty
// text for Cancel.
using PasswordProvider = std::function<QString(const QString& prompt)>;

// How often a conversation asks again for a password the server refused, before the recipient
// fails.
constexpr int PasswordRetries = 3;

// The password a login uses: asked for once per login (a user on a server), kept in memory only,
// and forgotten when the server refuses it. A Cancel is not kept: whoever answers the prompts
// decides how long it holds.
class Passwords {
public:
    void setProvider(PasswordProvider provider) { m_provide = std::move(provider); }
    bool canAsk() const { return static_cast<bool>(m_provide); }
    // The password given for this login before, or else the provider's answer to the prompt;
    // empty when the user cancelled.
    QString forLogin(const QString& login, const QString& prompt);
    void forget() { m_password.reset(); }

private:
    PasswordProvider m_provide;
    QString m_login;
    std::optional<QString> m_password;
};

} // namespace hurlix::mailcontrol
