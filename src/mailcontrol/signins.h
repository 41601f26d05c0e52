#pragma once

#include "oauth/account.h"
#include "oauth/keyring.h"
#include "oauth/providers.h"

#include <QByteArray>
#include <QList>
#include <QSet>
#include <QString>
#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace hurlix::mailcontrol {

// The SASL mechanisms that carry an OAuth 2.0 bearer token, in the order the control prefers
// them: the standard one (RFC 7628), then the one Microsoft and Google take.
enum class Bearer { None, OAuthBearer, XOAuth2 };
Bearer chooseBearer(const QList<QByteArray>& offered);
QByteArray bearerName(Bearer bearer);

// What the control needs from the program to sign a user in: a box that says what is about to
// happen (true for OK), the user's web browser, and where the settings and the refresh tokens
// are. Without a box the control never signs in.
struct SignInHooks {
    std::function<bool(const QString& prompt)> confirm;
    oauth::BrowserOpener openBrowser;
    std::function<oauth::Configuration()> configuration = &oauth::loadConfiguration;
    oauth::SecretStore* keyring = nullptr; // null: the system keyring
    int signInTimeoutMs = oauth::DefaultSignInTimeoutMs;
};

// The control's OAuth sign-ins for this program run: one account per provider and sender, the
// settings read once, and the accounts whose sign-in the user cancelled (or that did not
// succeed), which log in with a password for the rest of the run.
class SignIns {
public:
    void set(SignInHooks hooks);
    bool enabled() const { return static_cast<bool>(m_hooks.confirm); }
    const SignInHooks& hooks() const { return m_hooks; }

    // The account that signs user in at the server of that name, if the settings name a
    // provider for it and this run has not fallen back to a password for it.
    oauth::Account* account(const QString& serverName, const QString& user);
    // The settings' problems not yet told in this run.
    QStringList untoldProblems();

    void fallBack(const oauth::Account& account) { m_passwordOnly.insert(key(account)); }

private:
    static QString key(const oauth::Account& account) { return account.keyringKey(); }
    const oauth::Configuration& configuration();

    SignInHooks m_hooks;
    std::optional<oauth::Configuration> m_configuration;
    bool m_problemsTold = false;
    std::unique_ptr<oauth::Keyring> m_systemKeyring;
    std::map<QString, std::unique_ptr<oauth::Account>> m_accounts;
    QSet<QString> m_passwordOnly;
};

} // namespace hurlix::mailcontrol
