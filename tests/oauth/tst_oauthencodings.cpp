// The pure encodings of the OAuth sign-in: the SASL bearer responses, the error challenge a
// server answers a refused token with, and PKCE.
#include "oauth/pkce.h"
#include "oauth/sasl.h"

#include <QRegularExpression>
#include <QTest>

using namespace hurlix::oauth;
using namespace Qt::StringLiterals;

// Checks functions that turn values into bytes or back, with no server and no keyring involved.
// The _data functions fill a table, and the function of the same name runs once per row. Where a
// published example exists the result is compared with it, so that a mistake made the same way in
// encoding and decoding cannot pass; the random PKCE values are checked for their form and for
// being different from each other.
class TestOAuthEncodings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void responses_data();
    void responses();
    void aborts();
    void errorChallenge_data();
    void errorChallenge();
    void pkceKnownAnswer();
    void pkceFresh();
};

void TestOAuthEncodings::responses_data() {
    // The response column is computed while the table is filled, before responses() runs. In the
    // expected bytes a literal is broken off between \x01 and "auth": a hex escape takes in as
    // many hex digits as follow, so "\x01a" would be read as the single byte 0x1A.
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<QByteArray>("decoded");
    // The providers' own published examples, byte for byte.
    QTest::newRow("XOAUTH2, the providers' example")
        << xoauth2Response(u"someuser@example.com"_s,
                           u"ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg"_s)
        << QByteArray("user=someuser@example.com\x01"
                      "auth=Bearer ya29.vF9dft4qmTc2Nvb3RlckBhdHRhdmlzdGEuY29tCg\x01\x01");
    // Host and port appear as fields of their own here. The row after this one passes an empty
    // host and port 0 and expects neither field. The "==" that ends the token stays as it is, as
    // escaping concerns the user name alone: there "a,b=c" becomes "a=2Cb=3Dc".
    QTest::newRow("OAUTHBEARER, RFC 7628's example")
        << oauthBearerResponse(u"user@example.com"_s, u"server.example.com"_s, 143,
                               u"vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg=="_s)
        << QByteArray("n,a=user@example.com,\x01host=server.example.com\x01port=143\x01"
                      "auth=Bearer vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==\x01\x01");
    // A "," would end the GS2 authzid early and a bare "=" would start an escape.
    QTest::newRow("OAUTHBEARER escapes the user's , and =")
        << oauthBearerResponse(u"a,b=c@example.com"_s, QString(), 0, u"t"_s)
        << QByteArray("n,a=a=2Cb=3Dc@example.com,\x01"
                      "auth=Bearer t\x01\x01");
    // The "ü" takes two bytes, C3 BC. The escape \xbc ends by itself, since the "r" after it is
    // not a hex digit.
    QTest::newRow("non-ASCII user in UTF-8") << xoauth2Response(u"jürgen@example.com"_s, u"t"_s)
                                             << QByteArray("user=j\xc3\xbcrgen@example.com\x01"
                                                           "auth=Bearer t\x01\x01");
}

void TestOAuthEncodings::responses() {
    QFETCH(QByteArray, response);
    QFETCH(QByteArray, decoded);
    QCOMPARE(QByteArray::fromBase64(response), decoded);
    // fromBase64 skips characters outside the alphabet, so the comparison above would pass even
    // with a line break in the response. \z is used because $ would also match before a final line
    // feed.
    QVERIFY2(QRegularExpression(u"\\A[A-Za-z0-9+/]+=*\\z"_s)
                 .match(QString::fromLatin1(response))
                 .hasMatch(),
             response.constData()); // one line of plain base64: nothing that ends the command
}

void TestOAuthEncodings::aborts() {
    // After an error challenge the client still owes the server a reply, and the two mechanisms
    // want different ones: a fixed line for OAUTHBEARER, an empty one for XOAUTH2.
    QCOMPARE(oauthBearerAbort(), QByteArray("AQ=="));
    QCOMPARE(xoauth2Abort(), QByteArray());
}

void TestOAuthEncodings::errorChallenge_data() {
    QTest::addColumn<QByteArray>("challenge");
    // For the rows where this is false the status and scope columns are fillers, which
    // errorChallenge() does not compare.
    QTest::addColumn<bool>("parsed");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("scope");
    QTest::newRow("RFC 7628's example")
        << QByteArray("eyJzdGF0dXMiOiJpbnZhbGlkX3Rva2VuIiwic2NvcGUiOiJleGFtcGxlX3Njb3BlIiwib3Blbm"
                      "lkLWNvbmZpZ3VyYXRpb24iOiJodHRwczovL2V4YW1wbGUuY29tLy53ZWxsLWtub3duL29wZW5p"
                      "ZC1jb25maWd1cmF0aW9uIn0=")
        << true << u"invalid_token"_s << u"example_scope"_s;
    QTest::newRow("Google's XOAUTH2 error, with a line end")
        << QByteArray("eyJzdGF0dXMiOiI0MDEiLCJzY2hlbWVzIjoiYmVhcmVyIG1hYyIsInNjb3BlIjoiaHR0cHM6Ly9t"
                      "YWlsLmdvb2dsZS5jb20vIn0K")
        << true << u"401"_s << u"https://mail.google.com/"_s;
    // This row and the next two fail one level further in each time: the base64, the JSON inside
    // it, and the status, which is required even where a scope is given.
    QTest::newRow("not base64") << QByteArray("not base64!") << false << QString() << QString();
    QTest::newRow("not JSON") << QByteArray("bm90IGpzb24=") << false << QString() << QString();
    QTest::newRow("no status") << QByteArray("eyJzY29wZSI6IngifQ==") << false << QString()
                               << QString();
    QTest::newRow("empty") << QByteArray() << false << QString() << QString();
}

void TestOAuthEncodings::errorChallenge() {
    QFETCH(QByteArray, challenge);
    const auto error = parseErrorChallenge(challenge);
    QTEST(error.has_value(), "parsed");
    // The check above has already settled whether a value is expected; this keeps the rows without
    // one from reading an empty result.
    if (error) {
        QTEST(error->status, "status");
        QTEST(error->scope, "scope");
    }
}

// pkceFresh compares makePkce() with s256Challenge() itself and would not notice if that function
// were wrong, so the function is pinned to a published pair here.
void TestOAuthEncodings::pkceKnownAnswer() {
    // RFC 7636 appendix B.
    QCOMPARE(s256Challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
             QByteArray("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
}

void TestOAuthEncodings::pkceFresh() {
    const Pkce a = makePkce();
    const Pkce b = makePkce();
    // RFC 7636 allows 43 to 128 of these characters in a verifier; a provider may reject one that
    // is shorter or holds others.
    const QRegularExpression unreserved(u"\\A[A-Za-z0-9._~-]{43,128}\\z"_s);
    QVERIFY2(unreserved.match(QString::fromLatin1(a.verifier)).hasMatch(), a.verifier.constData());
    QCOMPARE(a.challenge, s256Challenge(a.verifier));
    QVERIFY(a.verifier != b.verifier);
    QVERIFY(randomToken(32) != randomToken(32));
}

QTEST_GUILESS_MAIN(TestOAuthEncodings)
#include "tst_oauthencodings.moc"
