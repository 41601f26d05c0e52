#pragma once

#include "oauth/providers.h"

#include <QString>
#include <QUrl>
#include <functional>

namespace hurlix::oauth {

// What the provider handed over: an access token for the SMTP server and the refresh token that
// gets the next one without the user.
struct Tokens {
    QString access;
    QString refresh;
    qint64 lifetimeSecs = 0; // how long the access token lasts from now; 0: not said
};

// How a request to the provider ended.
struct Grant {
    enum class Outcome {
        Granted,
        Refused,  // the provider said no: the user declined, or the refresh token is no good
        Failed,   // nothing usable came back (no browser, no port, the network, a broken answer)
        TimedOut, // no answer in time (the user did not finish signing in)
        Aborted,  // the program is ending
    };
    Outcome outcome = Outcome::Failed;
    Tokens tokens;
    QString detail; // for the user: the provider's error and description, or what went wrong
};

// Opens the provider's sign-in page in the user's web browser; false when no browser started.
using BrowserOpener = std::function<bool(const QUrl& url)>;

// The time-outs: the user signing in in the browser, and one request to the token endpoint.
constexpr int DefaultSignInTimeoutMs = 5 * 60 * 1000;
constexpr int DefaultTokenRequestTimeoutMs = 30000;

// Signs the user in through the system browser: the authorization code flow with PKCE for native
// programs (RFC 8252, RFC 7636). The answer comes back to a port on 127.0.0.1 opened for this
// sign-in only and closed before this returns; an answer that does not carry this sign-in's
// state is ignored. account is offered to the provider as the login hint. Waits in a local event
// loop, so the user interface stays live.
Grant signInWithBrowser(const Provider& provider, const QString& account,
                        const BrowserOpener& openBrowser, int timeoutMs = DefaultSignInTimeoutMs);

// A new access token for a refresh token, without the user.
Grant refreshTokens(const Provider& provider, const QString& refreshToken,
                    int timeoutMs = DefaultTokenRequestTimeoutMs);

} // namespace hurlix::oauth
