#include "mailcontrol/login.h"

#include "mailcontrol/checks.h"
#include "mailcontrol/session.h"
#include "mailcontrol/tlspolicy.h"

#include <algorithm>

namespace hurlix::mailcontrol {

Mechanism chooseMechanism(const QList<QByteArray>& offered) {
    // PLAIN takes one round trip where LOGIN takes three; both go only over a protected line.
    bool login = false;
    for (const QByteArray& name : offered) {
        const QByteArray upper = name.toUpper();
        if (upper == "PLAIN")
            return Mechanism::Plain;
        if (upper == "LOGIN")
            login = true;
    }
    return login ? Mechanism::Login : Mechanism::None;
}

QByteArray mechanismName(Mechanism mechanism) {
    switch (mechanism) {
    case Mechanism::Plain:
        return "PLAIN";
    case Mechanism::Login:
        return "LOGIN";
    case Mechanism::None:
        break;
    }
    return {};
}

QByteArray plainResponse(const QString& login, const QString& password) {
    const QByteArray message = QByteArray(1, '\0') + login.toUtf8() + '\0' + password.toUtf8();
    return message.toBase64();
}

QByteArray loginAnswer(const QString& value) {
    return value.toUtf8().toBase64();
}

namespace {

QString scrubbedPiece(const QString& text, const QStringList& secrets, const QString& marker) {
    constexpr qsizetype Least = 6;
    // hidden[i]: character i is part of a secret. For each secret, run[j] is the length of the
    // common run of text and secret ending at text[i] and secret[j] (longest common substring).
    QList<bool> hidden(text.size(), false);
    for (const QString& secret : secrets) {
        const qsizetype least = std::min(Least, secret.size());
        if (least == 0)
            continue;
        QList<qsizetype> run(secret.size() + 1, 0);
        for (qsizetype i = 0; i < text.size(); ++i) {
            qsizetype longest = 0;
            for (qsizetype j = secret.size(); j > 0; --j) {
                run[j] =
                    text[i].toCaseFolded() == secret[j - 1].toCaseFolded() ? run[j - 1] + 1 : 0;
                longest = std::max(longest, run[j]);
            }
            if (longest >= least)
                std::fill(hidden.begin() + (i + 1 - longest), hidden.begin() + i + 1, true);
        }
    }
    QString result;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (!hidden[i])
            result += text[i];
        else if (i == 0 || !hidden[i - 1])
            result += marker;
    }
    return result;
}

} // namespace

QString scrubbed(const QString& text, const QStringList& secrets, const QString& marker) {
    // Marks made before stay as they are, so a text can go through twice.
    QStringList pieces = text.split(marker);
    for (QString& piece : pieces)
        piece = scrubbedPiece(piece, secrets, marker);
    return pieces.join(marker);
}

QString Passwords::forLogin(const QString& login, const QString& prompt) {
    if (m_password && m_login == login)
        return *m_password;
    const QString answer = m_provide ? m_provide(prompt) : QString();
    if (!answer.isEmpty()) {
        m_login = login;
        m_password = answer;
    }
    return answer;
}

StepResult Session::loginOutcome(const Heard& heard, bool& refused) {
    refused = false;
    if (accepted(Step::Auth, heard))
        return result(Step::Auth, Result::Ok, heard);
    if (!heard.replied() || closesConversation(heard.reply.code))
        return failed(Step::Auth, heard);
    refused = true;
    return result(Step::Auth, Result::SecurityFailed, heard);
}

// Logs in with the sender address as the login, when the line is safe for a password and a
// password is given; otherwise the message goes without a login. Again after the server refused
// the password: the prompt says so.
StepResult Session::login(const QString& user, Passwords& passwords, bool again) {
    const QList<QByteArray> offered = m_offered.mechanisms.value_or(QList<QByteArray>());
    if (!passwordAllowed(m_verified, m_line.peerAddress()))
        return decided(Step::Auth, Result::Ok, Why::LoginUnprotected);
    const Mechanism mechanism = chooseMechanism(offered);
    if (mechanism == Mechanism::None) {
        StepResult r = decided(Step::Auth, Result::Ok, Why::LoginUnknownMechanism);
        r.detail.value = scrub(QString::fromLatin1(offered.join(' ')));
        return r;
    }
    if (auto refused = refuseAddress(Step::Auth, user))
        return *refused;
    if (!passwords.canAsk())
        return decided(Step::Auth, Result::Ok, Why::LoginNoProvider);
    const QString server = m_serverName.trimmed().isEmpty() ? m_dialledHost : m_serverName;
    const QString login =
        u"Password for '"_qs + printable(user) + u"' on " + printable(server.trimmed()) + u':';
    const QString password =
        passwords.forLogin(login, again ? u"The server refused the password for '"_qs +
                                              printable(user) + u"'. " + login
                                        : login);
    if (password.isEmpty())
        return decided(Step::Auth, Result::Ok, Why::LoginNoPassword);

    m_secrets = {password, QString::fromLatin1(plainResponse(user, password)),
                 QString::fromLatin1(loginAnswer(password))};
    const int timeout = timeouts.of(Step::Auth);
    auto goesOn = [](const Heard& heard) {
        return heard.replied() && heard.reply.kind() == ReplyClass::Intermediate;
    };
    Heard heard;
    if (mechanism == Mechanism::Plain) {
        heard = m_line.exchange("AUTH PLAIN " + plainResponse(user, password) + "\r\n", timeout);
    } else {
        heard = m_line.exchange("AUTH LOGIN\r\n", timeout);
        if (goesOn(heard))
            heard = m_line.exchange(loginAnswer(user) + "\r\n", timeout);
        if (goesOn(heard))
            heard = m_line.exchange(loginAnswer(password) + "\r\n", timeout);
    }
    // A challenge beyond login and password: withdraw (RFC 4954 4) and take the refusal.
    if (goesOn(heard))
        heard = m_line.exchange("*\r\n", timeout);

    bool refused = false;
    StepResult r = loginOutcome(heard, refused);
    // Wrong credentials: asked for again rather than repeated.
    if (refused && credentialsRefused(heard.reply.code))
        passwords.forget();
    r.detail.login = user;
    r.detail.mechanism = QString::fromLatin1(mechanismName(mechanism));
    return r;
}

} // namespace hurlix::mailcontrol
