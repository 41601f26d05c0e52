#pragma once

#include <QByteArray>

namespace hurlix::oauth {

// Proof Key for Code Exchange (RFC 7636): the verifier stays in the program, its S256 challenge
// goes with the authorization request, and only the verifier's holder can redeem the code.
struct Pkce {
    QByteArray verifier;  // 43 characters of the unreserved set, from 32 random bytes
    QByteArray challenge; // BASE64URL(SHA256(verifier)), without padding
};

Pkce makePkce();
QByteArray s256Challenge(const QByteArray& verifier);

// bytes of the system's cryptographic random source, base64url without padding; for the state
// and the verifier.
QByteArray randomToken(int bytes);

} // namespace hurlix::oauth
