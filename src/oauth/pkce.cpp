/*
 * Makes the PKCE pair and the random tokens of a sign-in, all as base64url text that fits a URL
 * unescaped.
 */
#include "oauth/pkce.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

namespace hurlix::oauth {

namespace {
constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;
}

QByteArray randomToken(int bytes) {
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return raw.toBase64(kBase64Url);
}

// The hash covers the verifier's text, not its raw bytes, because the server hashes the characters
// it receives.
QByteArray s256Challenge(const QByteArray& verifier) {
    return QCryptographicHash::hash(verifier, QCryptographicHash::Sha256).toBase64(kBase64Url);
}

Pkce makePkce() {
    Pkce pkce;
    pkce.verifier = randomToken(32);
    pkce.challenge = s256Challenge(pkce.verifier);
    return pkce;
}

} // namespace hurlix::oauth
