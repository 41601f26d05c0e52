#pragma once

#include "oauth/keyring.h"
#include "oauth/providers.h"
#include "oauth/signin.h"

#include <QDateTime>
#include <QString>
#include <functional>

namespace hurlix::oauth {

// One user's sign-in with one provider: the access token in memory, renewed before it expires
// and once more after a server refused it, and the refresh token in the keyring, so that a
// later run signs in without the browser. The account is the sender address.
class Account {
public:
    using Clock = std::function<QDateTime()>;

    Account(Provider provider, QString account, SecretStore& store, Clock clock = {});

    const Provider& provider() const { return m_provider; }
    const QString& name() const { return m_account; }
    // The refresh token's key in the keyring: "<provider>:<account>".
    QString keyringKey() const;

    struct Token {
        enum class Status {
            Ready,       // access holds a token to send
            NeedsSignIn, // no sign-in is kept, or the provider no longer honours it
            Failed,      // the provider could not be asked; the kept sign-in stays
        };
        Status status = Status::NeedsSignIn;
        QString access;
        QString detail; // why not Ready, for the user
        QString note;   // something the user should know even when Ready (the keyring failed)
    };

    // A token valid for a while yet: the one in memory, or a new one for the kept refresh token.
    Token accessToken();
    // Signs in through the browser and keeps the refresh token in the keyring.
    Token signIn(const BrowserOpener& openBrowser, int timeoutMs = DefaultSignInTimeoutMs);
    // The server refused the access token: the next accessToken() asks the provider for another.
    void refused();
    // Forgets the sign-in, in memory and in the keyring.
    SecretStore::Result forget();

    // How long before its end an access token is renewed: a minute, or a third of a short
    // lifetime, so that a conversation never starts with a token about to lapse.
    static qint64 renewMarginSecs(qint64 lifetimeSecs);

    void setTokenRequestTimeout(int ms) { m_requestTimeoutMs = ms; }

private:
    Token take(const Grant& grant);

    Provider m_provider;
    QString m_account;
    SecretStore& m_store;
    Clock m_clock;
    int m_requestTimeoutMs = DefaultTokenRequestTimeoutMs;

    QString m_access;
    QDateTime m_renewAt; // invalid: no expiry was said
    QString m_refresh;   // as kept in the keyring, or only here when the keyring failed
    bool m_refreshLoaded = false;
};

} // namespace hurlix::oauth
