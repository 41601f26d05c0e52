// The browser sign-in and the token refresh against the test authorization server, with a
// script standing in for the user's browser.
#include "oauth/signin.h"
#include "support/authserver.h"

#include <QJsonArray>
#include <QTcpSocket>
#include <QTest>
#include <QUrlQuery>

using namespace hurlix::oauth;
using hurlix::testing::AuthServer;
using hurlix::testing::Browser;
using namespace Qt::StringLiterals;
using Outcome = Grant::Outcome;

// Lets the "mode" column of signIn_data() carry this enum through Qt's meta types. The macro
// specialises a template of Qt's, so it stands outside the namespaces.
Q_DECLARE_METATYPE(Browser::Mode)

namespace {

// The "+" is there on purpose: in a query a bare one can be read as a space, and
// authorizationRequest() checks that it arrives. The name stands for a string here, not for the
// class that tst_oauthaccount.cpp uses.
const QString Account = u"sender+list@example.com"_s;

// Whether anything still listens on the port the sign-in's answer came back to.
bool listening(const QUrl& redirect) {
    QTcpSocket probe;
    probe.connectToHost(redirect.host(), static_cast<quint16>(redirect.port()));
    // With nobody listening on the port, the connection is refused and this returns false without
    // waiting out the two seconds.
    return probe.waitForConnected(2000);
}

QUrl redirectOf(const QUrl& authorization) {
    // The redirect address is itself percent-encoded inside the query, so it has to be decoded in
    // full before its host and port can be read.
    return QUrl(QUrlQuery(authorization).queryItemValue(u"redirect_uri"_s, QUrl::FullyDecoded));
}

} // namespace

// Calls the sign-in functions directly, below the level where tokens are stored.
// signInWithBrowser() opens a local port, hands the authorization address to the opener, waits for
// the browser to come back to that port and trades the code for tokens; refreshTokens() needs the
// token endpoint alone. The tests compare the Grant with the server's request log, which shows how
// far an attempt got before it ended.
class TestOAuthSignIn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void signIn_data();
    void signIn();
    void authorizationRequest();
    void refresh_data();
    void refresh();
    void tokenEndpointDown();
};

void TestOAuthSignIn::signIn_data() {
    QTest::addColumn<AuthServer::Options>("options");
    QTest::addColumn<Browser::Mode>("mode");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<QString>("page"); // what the browser was answered besides, if anything

    const QStringList both{u"GET /authorize"_s, u"POST /token authorization_code"_s};
    QTest::newRow("signed in") << AuthServer::Options{} << Browser::Mode::SignIn
                               << int(Outcome::Granted) << QString() << both << QString();
    AuthServer::Options secret;
    secret.clientSecret = u"desktop-client-secret"_s;
    QTest::newRow("a client with a secret, as Google's desktop clients")
        << secret << Browser::Mode::SignIn << int(Outcome::Granted) << QString() << both
        << QString();
    // An answer without this sign-in's state gets an error page, not the success page, and the
    // real one still signs in: the forged code never reaches the token endpoint (the server would
    // refuse it).
    QTest::newRow("a forged answer first")
        << AuthServer::Options{} << Browser::Mode::ForgeFirst << int(Outcome::Granted) << QString()
        << both << u"CALLBACK 400 (forged)"_s;
    // Read no further than a request may be long, and answered so.
    QTest::newRow("a request of a megabyte first")
        << AuthServer::Options{} << Browser::Mode::OversizedFirst << int(Outcome::Granted)
        << QString() << both << u"CALLBACK 431 (oversized)"_s;
    // Given up after its time (10 s), and the sign-in goes on.
    QTest::newRow("a request that never ends first")
        << AuthServer::Options{} << Browser::Mode::SlowFirst << int(Outcome::Granted) << QString()
        << both << u"CALLBACK 408 (slow)"_s;
    AuthServer::Options deny;
    deny.deny = true;
    QTest::newRow("the user declines")
        << deny << Browser::Mode::SignIn << int(Outcome::Refused)
        << u"the sign-in was refused: access_denied (The user declined)"_s
        << QStringList{u"GET /authorize"_s} << QString();
    QTest::newRow("the user closes the page")
        << AuthServer::Options{} << Browser::Mode::Ignore << int(Outcome::TimedOut)
        << u"the sign-in was not finished in the browser within 0 minutes"_s << QStringList{}
        << QString();
    QTest::newRow("no browser starts")
        << AuthServer::Options{} << Browser::Mode::FailToStart << int(Outcome::Failed)
        << u"the web browser could not be started"_s << QStringList{} << QString();
}

void TestOAuthSignIn::signIn() {
    QFETCH(AuthServer::Options, options);
    QFETCH(Browser::Mode, mode);
    QFETCH(int, outcome);
    QFETCH(QString, page);
    AuthServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser(mode);

    const int timeoutMs = mode == Browser::Mode::Ignore ? 1500 : 30000;
    const Grant grant = signInWithBrowser(server.provider(), Account, browser.opener(), timeoutMs);
    const QString output = browser.output();
    QVERIFY2(int(grant.outcome) == outcome, qPrintable(grant.detail + u'\n' + output));
    QTEST(grant.detail, "detail");
    QTEST(server.requests(), "requests");
    QVERIFY2(output.contains(page), qPrintable(output));

    QCOMPARE(browser.opened().size(), 1);
    QVERIFY2(!listening(redirectOf(browser.opened().first())), "the answer's port is still open");
    if (grant.outcome == Outcome::Granted) {
        QVERIFY(grant.tokens.access.startsWith(u"at-"_s));
        QVERIFY(grant.tokens.refresh.startsWith(u"rt-"_s));
        QCOMPARE(grant.tokens.lifetimeSecs, 3600);
        QVERIFY2(output.contains(u"CALLBACK 200"_s), qPrintable(output));
    }
}

void TestOAuthSignIn::authorizationRequest() {
    // What the browser is sent to: the provider's page with a redirect to a fresh port that only
    // 127.0.0.1 answers on, an S256 challenge, a fresh state and the account as the login hint.
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Provider provider = server.provider();
    // Parameters from the provider's configuration have to reach the address; the login hint,
    // state and challenge are added by the sign-in itself.
    provider.authorizationParameters = {{u"access_type"_s, u"offline"_s}};
    QList<QUrl> urls;
    QStringList ports;
    // Two complete sign-ins, since one address cannot show that the state and the challenge are
    // new each time.
    for (int i = 0; i < 2; ++i) {
        Browser browser;
        const auto open = browser.opener();
        // The opener is called when the port is already open and the answer still to come, the one
        // moment at which the port can be probed from here. The real opener runs afterwards, so
        // the sign-in still completes.
        const auto probeThenOpen = [&](const QUrl& url) {
            QUrl other = redirectOf(url);
            // The probe connects and leaves without sending a request. The sign-in must not take
            // that for the browser's answer, and the Granted below shows that it does not.
            ports.append(QString::number(other.port()) + u' ' + QString::number(listening(other)));
            other.setHost(u"127.0.0.2"_s); // loopback too, but not the address listened on
            ports.last() += u' ' + QString::number(listening(other));
            return open(url);
        };
        QCOMPARE(signInWithBrowser(provider, Account, probeThenOpen).outcome, Outcome::Granted);
        urls += browser.opened();
    }
    const QUrlQuery first(urls[0]);
    const QUrlQuery second(urls[1]);
    const auto value = [](const QUrlQuery& q, const QString& key) {
        return q.queryItemValue(key, QUrl::FullyDecoded);
    };
    QCOMPARE(urls[0].adjusted(QUrl::RemoveQuery), server.url(u"/authorize"_s));
    QCOMPARE(value(first, u"login_hint"_s), Account); // the "+" survives
    QCOMPARE(value(first, u"access_type"_s), u"offline"_s);
    QCOMPARE(value(first, u"code_challenge_method"_s), u"S256"_s);
    QCOMPARE(redirectOf(urls[0]).host(), u"127.0.0.1"_s);
    // The state ties the answer to this sign-in, so it has to be too long to guess.
    QVERIFY(value(first, u"state"_s).size() >= 40);
    QVERIFY(value(first, u"state"_s) != value(second, u"state"_s));
    QVERIFY(value(first, u"code_challenge"_s) != value(second, u"code_challenge"_s));
    // Open on 127.0.0.1 (1), closed elsewhere (0), an ephemeral port each time.
    QCOMPARE(ports.size(), 2);
    for (const QString& port : ports) {
        QVERIFY2(port.endsWith(u" 1 0"_s), qPrintable(port));
        // Ports below 1024 usually need special rights, which a desktop program does not have.
        QVERIFY2(port.section(u' ', 0, 0).toInt() >= 1024, qPrintable(port));
    }
}

void TestOAuthSignIn::refresh_data() {
    QTest::addColumn<bool>("rotate");
    QTest::addColumn<bool>("revoke");
    QTest::newRow("the same refresh token again") << false << false;
    QTest::newRow("a new refresh token each time") << true << false;
    QTest::newRow("revoked") << false << true;
}

void TestOAuthSignIn::refresh() {
    QFETCH(bool, rotate);
    QFETCH(bool, revoke);
    AuthServer::Options options;
    options.rotate = rotate;
    options.clientSecret = u"s3cret+/="_s; // goes through the form encoding intact
    AuthServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    const Grant first = signInWithBrowser(server.provider(), Account, browser.opener());
    QCOMPARE(first.outcome, Outcome::Granted);
    // Done after the sign-in, so the token was good when it was issued and the refusal comes from
    // the revocation.
    if (revoke)
        QVERIFY(server.revokeRefreshTokens());

    // The refresh token holds "/", "+" and "=": sent unencoded, "+" would arrive as a space.
    const Grant renewed = refreshTokens(server.provider(), first.tokens.refresh);
    QCOMPARE(server.requests().last(), u"POST /token refresh_token"_s);
    const QStringList sent = [&] {
        QStringList names;
        for (const auto& v : server.requestRecords().last().value(u"params"_s).toArray())
            names.append(v.toString());
        return names;
    }();
    // The full list of names is compared, so a parameter that is missing or added fails here,
    // including the client secret, which the refresh has to send again.
    QCOMPARE(sent, (QStringList{u"client_id"_s, u"client_secret"_s, u"grant_type"_s,
                                u"refresh_token"_s}));
    if (revoke) {
        QCOMPARE(renewed.outcome, Outcome::Refused);
        QCOMPARE(renewed.detail, u"the provider refused: invalid_grant (the refresh token is "
                                 u"expired or revoked)"_s);
        // A refused grant has no new tokens, so the comparisons below do not apply.
        return;
    }
    QCOMPARE(renewed.outcome, Outcome::Granted);
    QVERIFY(renewed.tokens.access != first.tokens.access);
    // Checks both cases at once. Without rotation the grant still carries the old refresh token,
    // so a caller can go on with renewed.tokens.refresh without asking whether a new one came.
    QCOMPARE(renewed.tokens.refresh != first.tokens.refresh, rotate);
    // And the renewed one renews again.
    QCOMPARE(refreshTokens(server.provider(), renewed.tokens.refresh).outcome, Outcome::Granted);
}

void TestOAuthSignIn::tokenEndpointDown() {
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const Provider provider = server.provider();
    server.stop();
    // The value of the token does not matter, as there is no server left to look at it.
    const Grant grant = refreshTokens(provider, u"rt-anything"_s);
    // Failed says that no answer came, Refused that the provider said no. An account keeps its
    // stored sign-in after the first and drops it after the second.
    QCOMPARE(grant.outcome, Outcome::Failed);
    QVERIFY2(grant.detail.startsWith(u"the token request failed: Connection refused"_s),
             qPrintable(grant.detail));
}

// The guiless main gives the test a QCoreApplication, enough for sockets and child processes, so
// it runs without a display.
QTEST_GUILESS_MAIN(TestOAuthSignIn)
#include "tst_oauthsignin.moc"
