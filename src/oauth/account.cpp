/*
 * Supplies access tokens for one account at one provider. accessToken() hands out the token in
 * memory while it is fresh, and otherwise renews it with the refresh token, read from the secret
 * store at first need. Where no refresh token is left it answers NeedsSignIn, and signIn() gets a
 * new grant through the browser. Both ways end in take(), which updates the tokens in memory and
 * the store.
 */
#include "oauth/account.h"

#include <utility>

namespace hurlix::oauth {

Account::Account(Provider provider, QString account, SecretStore& store, Clock clock)
    : m_provider(std::move(provider))
    , m_account(std::move(account))
    , m_store(store)
    , m_clock(clock ? std::move(clock) : Clock([] { return QDateTime::currentDateTimeUtc(); })) {}

QString Account::keyringKey() const {
    return m_provider.id + u':' + m_account;
}

// A third of the lifetime, at most 60 seconds: 3600 gives 60, so renewal is due after 3540; 90
// gives 30, so a short-lived token still serves for 60.
qint64 Account::renewMarginSecs(qint64 lifetimeSecs) {
    return std::min<qint64>(60, lifetimeSecs / 3);
}

Account::Token Account::accessToken() {
    // An invalid m_renewAt means the provider told no lifetime: the token then serves until
    // refused() or forget() clears it.
    if (!m_access.isEmpty() && (!m_renewAt.isValid() || m_clock() < m_renewAt))
        return {Token::Status::Ready, m_access, {}, {}};
    m_access.clear();

    QString note;
    if (!m_refreshLoaded) {
        // Asked once a run: a keyring that failed (or kept the user waiting) once is not asked
        // again at every conversation.
        m_refreshLoaded = true;
        const SecretStore::Result kept = m_store.read(keyringKey());
        if (kept.ok && kept.found)
            m_refresh = kept.value;
        if (!kept.ok)
            note = u"the keyring could not be read ("_qs + kept.error + u')';
    }
    if (m_refresh.isEmpty())
        return {Token::Status::NeedsSignIn, {}, u"no sign-in is kept for this account"_qs, note};

    const Grant grant = refreshTokens(m_provider, m_refresh, m_requestTimeoutMs);
    if (grant.outcome == Grant::Outcome::Refused) {
        // The refresh token is expired or revoked: it will never work again.
        m_refresh.clear();
        const SecretStore::Result removed = m_store.remove(keyringKey());
        if (!removed.ok)
            note = u"the refused sign-in could not be removed from the keyring ("_qs +
                   removed.error + u')';
        return {Token::Status::NeedsSignIn, {}, grant.detail, note};
    }
    // A failure other than a refusal leaves m_refresh in place, so a later call can try again.
    return take(grant);
}

Account::Token Account::signIn(const BrowserOpener& openBrowser, int timeoutMs) {
    const Grant grant = signInWithBrowser(m_provider, m_account, openBrowser, timeoutMs);
    if (grant.outcome == Grant::Outcome::Granted && grant.tokens.refresh.isEmpty()) {
        Token token = take(grant);
        token.note =
            u"the provider gave no refresh token, so the next run asks to sign in again"_qs;
        return token;
    }
    return take(grant);
}

Account::Token Account::take(const Grant& grant) {
    if (grant.outcome != Grant::Outcome::Granted)
        return {Token::Status::Failed, {}, grant.detail, {}};
    m_access = grant.tokens.access;
    m_renewAt = grant.tokens.lifetimeSecs > 0
                    ? m_clock().addSecs(grant.tokens.lifetimeSecs -
                                        renewMarginSecs(grant.tokens.lifetimeSecs))
                    : QDateTime();
    QString note;
    const QString refresh = grant.tokens.refresh;
    // A grant without a refresh token leaves the old one in use, and an unchanged one is not
    // written again.
    if (!refresh.isEmpty() && refresh != m_refresh) {
        m_refresh = refresh;
        m_refreshLoaded = true;
        const SecretStore::Result kept = m_store.write(keyringKey(), refresh);
        if (!kept.ok)
            note = u"the sign-in could not be kept in the keyring ("_qs + kept.error +
                   u"), so the next run asks to sign in again";
    }
    return {Token::Status::Ready, m_access, {}, note};
}

// Keeps the refresh token, so the next accessToken() renews instead of returning the same token.
void Account::refused() {
    m_access.clear();
}

SecretStore::Result Account::forget() {
    m_access.clear();
    m_refresh.clear();
    // Counts as loaded, so accessToken() does not read the entry back even if its removal fails.
    m_refreshLoaded = true;
    return m_store.remove(keyringKey());
}

} // namespace hurlix::oauth
