#pragma once

// What the relay tests against a provider with limits share: the club's login and message, its
// members, and the check that each got it once.
#include "support/postfixrelay.h"
#include "support/providerserver.h"
#include "support/testcertificates.h"

#include <QStringList>

namespace hurlix::testing::club {

inline const QString Sender = QStringLiteral("club@hurlix-client.example");
inline const QString Password = QStringLiteral("app password: 4 words");
inline const QString Subject = QStringLiteral("Spring meeting");
inline const QString Message =
    QStringLiteral("Hello,\r\n\r\nthe spring meeting is on 4 April.\r\n");

inline QStringList members(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(QStringLiteral("member%1@example.com").arg(i, 4, 10, QLatin1Char('0')));
    return list;
}

// The provider: STARTTLS on a certificate for localhost, and the club's login required.
inline ProviderServer::Options provider(const TestCertificates& certificates) {
    ProviderServer::Options o;
    o.tlsCertificate = certificates.pem(QStringLiteral("localhost"));
    o.tlsKey = certificates.key(QStringLiteral("localhost"));
    o.authUser = Sender;
    o.authPassword = Password;
    o.countMail = true; // the relay may hold several connections at once
    return o;
}

// The relay, logging in to that provider over TLS verified by the test's CA.
inline PostfixRelay::Options relayTo(const ProviderServer& provider,
                                     const TestCertificates& certificates) {
    PostfixRelay::Options o;
    o.nextHopPort = provider.port();
    o.nextHopName = QStringLiteral("localhost");
    o.login = Sender;
    o.password = Password;
    o.caFile = certificates.pem(QStringLiteral("ca"));
    return o;
}

// Every recipient once, in any order.
inline bool onceEach(QStringList got, QStringList list) {
    got.sort();
    list.sort();
    return got == list;
}

} // namespace hurlix::testing::club
