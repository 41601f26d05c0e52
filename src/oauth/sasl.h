#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

namespace hurlix::oauth {

// The SASL mechanisms that carry an OAuth 2.0 bearer token to an SMTP server: XOAUTH2, which
// Microsoft and Google take, and OAUTHBEARER (RFC 7628). Each response is base64, ready to follow
// "AUTH <mechanism> " on one line (RFC 4954 initial response).

// base64("user=" user ^A "auth=Bearer " token ^A ^A)
QByteArray xoauth2Response(const QString& user, const QString& token);

// base64("n,a=" user "," ^A "host=" host ^A "port=" port ^A "auth=Bearer " token ^A ^A), the
// user written as a GS2 saslname ("," as "=2C", "=" as "=3D"). host is left out when empty.
QByteArray oauthBearerResponse(const QString& user, const QString& host, quint16 port,
                               const QString& token);

// What a client answers to a server's error challenge to end the exchange (RFC 7628 3.2.3): a
// lone ^A for OAUTHBEARER, an empty line for XOAUTH2. Either way the server then says 5xx.
QByteArray oauthBearerAbort();
QByteArray xoauth2Abort();

// The error a server sends in its 334 challenge after refusing a token: base64 of a JSON object
// such as {"status":"invalid_token","scope":"..."} (Google says "400" or "401" there).
struct BearerError {
    QString status;
    QString scope;
};
std::optional<BearerError> parseErrorChallenge(const QByteArray& base64Challenge);

} // namespace hurlix::oauth
