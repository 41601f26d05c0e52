/*
 * Picks the bearer mechanism for a login and hands out the OAuth accounts that sign users in. The
 * settings are loaded on first need and kept until set() runs again, which also forgets accounts
 * and password fallbacks. Without a confirm hook, account() returns null and untoldProblems() an
 * empty list.
 */
#include "mailcontrol/signins.h"

namespace hurlix::mailcontrol {

Bearer chooseBearer(const QList<QByteArray>& offered) {
    bool xoauth2 = false;
    // The server's order does not count: given XOAUTH2 then OAUTHBEARER, the first is only noted
    // and the second returned.
    for (const QByteArray& name : offered) {
        const QByteArray upper = name.toUpper();
        if (upper == "OAUTHBEARER")
            return Bearer::OAuthBearer;
        if (upper == "XOAUTH2")
            xoauth2 = true;
    }
    return xoauth2 ? Bearer::XOAuth2 : Bearer::None;
}

QByteArray bearerName(Bearer bearer) {
    switch (bearer) {
    case Bearer::OAuthBearer:
        return "OAUTHBEARER";
    case Bearer::XOAuth2:
        return "XOAUTH2";
    case Bearer::None:
        break;
    }
    return {};
}

void SignIns::set(SignInHooks hooks) {
    m_hooks = std::move(hooks);
    m_configuration.reset();
    m_problemsTold = false;
    // Destroys the accounts, so pointers from account() end here.
    m_accounts.clear();
    m_passwordOnly.clear();
}

const oauth::Configuration& SignIns::configuration() {
    if (!m_configuration)
        m_configuration = m_hooks.configuration ? m_hooks.configuration() : oauth::Configuration{};
    return *m_configuration;
}

QStringList SignIns::untoldProblems() {
    if (!enabled() || std::exchange(m_problemsTold, true))
        return {};
    return configuration().problems;
}

oauth::Account* SignIns::account(const QString& serverName, const QString& user) {
    if (!enabled())
        return nullptr;
    const std::optional<oauth::Provider> provider =
        oauth::providerForServer(configuration(), serverName);
    if (!provider)
        return nullptr;
    // Must equal the account's keyringKey(), which fallBack() stores, or the fallback is not
    // found.
    const QString key = provider->id + u':' + user;
    if (m_passwordOnly.contains(key))
        return nullptr;
    auto& account = m_accounts[key];
    if (!account) {
        oauth::SecretStore* store = m_hooks.keyring;
        if (!store) {
            if (!m_systemKeyring)
                m_systemKeyring = std::make_unique<oauth::Keyring>();
            store = m_systemKeyring.get();
        }
        account = std::make_unique<oauth::Account>(*provider, user, *store);
    }
    return account.get();
}

} // namespace hurlix::mailcontrol
