// The mail control's OAuth 2.0 login against real local servers: aiosmtpd offering XOAUTH2 and
// OAUTHBEARER over STARTTLS with the test CA and checking each bearer token against the test
// authorization server, a script standing in for the browser, and the refresh token in a Secret
// Service of the test's own (tests/support/with-keyring.sh).
#include "mailcontrol/mervox.h"
#include "mailcontrol/tlspolicy_testing.h"
#include "mervoxtesting.h"
#include "support/authserver.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "support/testcertificates.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <cstdio>
#include <deque>

using hurlix::mailcontrol::Mervox;
using hurlix::testing::AuthServer;
using hurlix::testing::Browser;
using hurlix::testing::converse;
using hurlix::testing::joined;
using hurlix::testing::setUp;
using hurlix::testing::SmtpServer;
using hurlix::testing::TempFolder;
using hurlix::testing::text;
using hurlix::testing::verbs;
using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;
namespace seam = hurlix::mailcontrol::testing;

namespace {

const QString Sender = u"sender@example.com"_s;
const QString Password = u"Tr0ub4dor&3-hurlix"_s;
const QList<int> Sent{1, 0, 0, 0, 0};

// One run of the program: a control of its own (nothing in memory from an earlier run), its
// sign-in box and password box answered from a script, its browser a stand-in.
struct Run {
    explicit Run(quint16 port, Browser::Mode mode = Browser::Mode::SignIn)
        : browser(mode)
        , spy(&m, &Mervox::Progress) {
        setUp(m, port, 20000);
        SignInHooks hooks;
        hooks.confirm = [this](const QString& prompt) {
            signInBoxes.append(prompt);
            if (answers.empty())
                return true;
            const bool ok = answers.front();
            answers.pop_front();
            return ok;
        };
        hooks.openBrowser = browser.opener();
        m.setSignIn(hooks);
        m.setPasswordProvider([this](const QString& prompt) {
            passwordBoxes.append(prompt);
            return Password;
        });
    }
    // In the child run of tokensNeverInOutputOrFiles, every notification goes to the output too,
    // where the parent searches it.
    ~Run() {
        if (qEnvironmentVariableIsSet("HURLIX_TOKEN_LOG"))
            std::fputs(notes().toUtf8().constData(), stdout);
    }
    QString notes() const { return joined(spy); }

    Mervox m;
    Browser browser;
    QSignalSpy spy;
    std::deque<bool> answers; // for the sign-in box; OK when none is left
    QStringList signInBoxes, passwordBoxes;
};

int count(const QStringList& list, const QString& item) {
    return int(list.count(item));
}

} // namespace

class TestMervoxOAuth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void signInOnceForARunThenRefreshInTheNext_data();
    void signInOnceForARunThenRefreshInTheNext();
    void expiredTokenRenewedBetweenConversations();
    void refusedTokenRenewedOnce_data();
    void refusedTokenRenewedOnce();
    void revokedSignInLeadsToANewOne();
    void passwordInstead_data();
    void passwordInstead();
    void noTokenWhereItMayNotGo_data();
    void noTokenWhereItMayNotGo();
    void tokensNeverInOutputOrFiles();

private:
    // The test's authorization server, kept until the test's end so its tokens can be noted.
    AuthServer& startAuth(const AuthServer::Options& options = {});
    // Sign-in settings naming the authorization server for the server name "localhost".
    void configure(const AuthServer& auth, const QString& servers = u"localhost"_s);
    SmtpServer::Options smtp(const AuthServer& auth, const QString& mechanism = {}) const;

    hurlix::testing::TestCertificates m_certs;
    QTemporaryDir m_config;
    QStringList m_issued; // every token the servers of this test issued
    std::unique_ptr<AuthServer> m_auth;
};

void TestMervoxOAuth::initTestCase() {
    QVERIFY2(qEnvironmentVariableIsSet("HURLIX_KEYRING_DATA"),
             "run through tests/support/with-keyring.sh");
    QVERIFY(m_certs.valid());
    QVERIFY(m_certs.make(u"localhost"_s, u"localhost"_s, false));
    QVERIFY(m_config.isValid());
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
}

void TestMervoxOAuth::init() {
    seam::reset();
    const auto ca = QSslCertificate::fromPath(m_certs.pem(u"ca"_s));
    QCOMPARE(ca.size(), 1);
    seam::trustCertificate(ca.first());
    // The test servers stand for a provider's elsewhere, whose certificate is checked; on this
    // computer STARTTLS goes unchecked, and no token goes over it.
    seam::treatLoopbackAsRemote(true);
    // Every test starts without a kept sign-in.
    hurlix::oauth::Keyring keyring(10000);
    QVERIFY(keyring.remove(u"test:"_s + Sender).ok);
}

void TestMervoxOAuth::cleanup() {
    if (m_auth)
        m_issued += m_auth->issuedTokens();
    m_auth.reset();
}

AuthServer& TestMervoxOAuth::startAuth(const AuthServer::Options& options) {
    m_auth = std::make_unique<AuthServer>(options);
    return *m_auth;
}

void TestMervoxOAuth::cleanupTestCase() {
    seam::reset();
    // For the parent run of tokensNeverInOutputOrFiles: what to search for.
    if (const QString log = qEnvironmentVariable("HURLIX_TOKEN_LOG"); !log.isEmpty()) {
        QFile file(log);
        if (file.open(QIODevice::WriteOnly))
            file.write(m_issued.join(u'\n').toUtf8());
    }
}

void TestMervoxOAuth::configure(const AuthServer& auth, const QString& servers) {
    QVERIFY(QDir(m_config.path()).mkpath(u"hurlix"_s));
    QFile file(m_config.filePath(u"hurlix/oauth.conf"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    const QString text = u"[Test]\nservers = "_s + servers + u"\nauthorization_url = " +
                         auth.url(u"/authorize"_s).toString() + u"\ntoken_url = " +
                         auth.url(u"/token"_s).toString() + u"\nscope = " + auth.options().scope +
                         u"\nclient_id = " + auth.options().clientId + u'\n';
    QVERIFY(file.write(text.toUtf8()) > 0);
}

SmtpServer::Options TestMervoxOAuth::smtp(const AuthServer& auth, const QString& mechanism) const {
    SmtpServer::Options o;
    o.tlsCertificate = m_certs.pem(u"localhost"_s);
    o.tlsKey = m_certs.key(u"localhost"_s);
    o.startTls = true;
    o.oauthTokens = auth.tokensFile();
    o.oauthUser = Sender;
    if (!mechanism.isEmpty())
        o.authMechanisms = QStringList{mechanism};
    return o;
}

void TestMervoxOAuth::signInOnceForARunThenRefreshInTheNext_data() {
    QTest::addColumn<QString>("mechanism");
    QTest::newRow("XOAUTH2") << u"XOAUTH2"_s;
    QTest::newRow("OAUTHBEARER") << u"OAUTHBEARER"_s;
    QTest::newRow("both offered: OAUTHBEARER") << QString();
}

void TestMervoxOAuth::signInOnceForARunThenRefreshInTheNext() {
    QFETCH(QString, mechanism);
    const QString used = mechanism.isEmpty() ? u"OAUTHBEARER"_s : mechanism;
    AuthServer& auth = startAuth();
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    configure(auth);
    SmtpServer server(smtp(auth, mechanism));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    {
        Run first(server.port());
        QCOMPARE(converse(first.m), Sent);
        first.m.SetRecipient(text(u"second@example.com"_s));
        QCOMPARE(converse(first.m), Sent);
        QCOMPARE(first.signInBoxes.size(), 1);
        QVERIFY2(first.signInBoxes.first().startsWith(
                     u"Sign in to Test to send as sender@example.com?\n\nHurlix will open Test's "
                     u"sign-in page in your web browser."_s),
                 qPrintable(first.signInBoxes.first()));
        QVERIFY(first.signInBoxes.first().endsWith(u"Cancel asks for a password instead."_s));
        QCOMPARE(first.browser.opened().size(), 1);
        QCOMPARE(first.passwordBoxes, QStringList{});
        const QString notes = first.notes();
        QVERIFY2(notes.contains(u"user@example.com: AUTH: signing in to Test in the web browser; "
                                u"waiting for the sign-in (up to 5 minutes)\r\n"_s),
                 qPrintable(notes));
        QVERIFY2(notes.contains(u"second@example.com: logged in as 'sender@example.com' with "_s +
                                used + u" (Test sign-in): 235"),
                 qPrintable(notes));
    }
    QCOMPARE(auth.requests(),
             (QStringList{u"GET /authorize"_s, u"POST /token authorization_code"_s}));

    // The next run of the program: the kept sign-in, no box and no browser.
    Run next(server.port());
    QCOMPARE(converse(next.m), Sent);
    QCOMPARE(next.signInBoxes, QStringList{});
    QCOMPARE(next.browser.opened(), QList<QUrl>{});
    QCOMPARE(auth.requests().last(), u"POST /token refresh_token"_s);

    const QList<SmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 3);
    for (const SmtpServer::Message& message : messages) {
        QCOMPARE(message.login, Sender);
        QCOMPARE(message.mechanism, used);
        QVERIFY(message.encrypted);
    }
    QCOMPARE(count(server.encryptedCommands(), u"AUTH "_s + used), 3);
}

void TestMervoxOAuth::expiredTokenRenewedBetweenConversations() {
    AuthServer::Options options;
    options.expiresInSecs = 6; // renewed in its last two seconds
    AuthServer& auth = startAuth(options);
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    configure(auth);
    SmtpServer server(smtp(auth, u"XOAUTH2"_s));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Run run(server.port());
    QCOMPARE(converse(run.m), Sent);
    QCOMPARE(converse(run.m), Sent); // still fresh
    QTest::qWait(4500);
    QCOMPARE(converse(run.m), Sent); // renewed before it was sent
    QCOMPARE(count(auth.requests(), u"POST /token refresh_token"_s), 1);
    QCOMPARE(count(server.commands(), u"AUTH XOAUTH2"_s), 3); // never refused
    QCOMPARE(run.signInBoxes.size(), 1);
}

void TestMervoxOAuth::refusedTokenRenewedOnce_data() {
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QString>("user"); // whom the server takes tokens for
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("auths");
    QTest::addColumn<QString>("notification");
    QTest::newRow("XOAUTH2, taken once renewed")
        << u"XOAUTH2"_s << Sender << Sent << 2
        << u"logged in as 'sender@example.com' with XOAUTH2 (Test sign-in): 235"_s;
    QTest::newRow("OAUTHBEARER, taken once renewed")
        << u"OAUTHBEARER"_s << Sender << Sent << 2
        << u"logged in as 'sender@example.com' with OAUTHBEARER (Test sign-in): 235"_s;
    QTest::newRow("never taken")
        << u"XOAUTH2"_s << u"someone@else.example"_s << QList<int>{1, Result::SecurityFailed} << 2
        << u"user@example.com: login as 'sender@example.com' with XOAUTH2 (Test sign-in) refused "
           u"by the server, also with a renewed access token: 535 5.7.8 Authentication "
           u"credentials invalid; this recipient failed (the provider may not let this account "
           u"send through SMTP)\r\n"_s;
}

void TestMervoxOAuth::refusedTokenRenewedOnce() {
    QFETCH(QString, mechanism);
    QFETCH(QString, user);
    AuthServer& auth = startAuth();
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    configure(auth);
    SmtpServer::Options options = smtp(auth, mechanism);
    options.oauthUser = user;
    options.refuseFirstToken = true;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Run run(server.port());
    QTEST(converse(run.m), "results");
    QFETCH(int, auths);
    QCOMPARE(count(server.commands(), u"AUTH "_s + mechanism), auths); // one conversation
    QCOMPARE(count(server.commands(), u"(connect)"_s), 1);
    QCOMPARE(count(auth.requests(), u"POST /token refresh_token"_s), 1);
    QFETCH(QString, notification);
    QVERIFY2(run.notes().contains(notification), qPrintable(run.notes()));
}

void TestMervoxOAuth::revokedSignInLeadsToANewOne() {
    AuthServer& auth = startAuth();
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    configure(auth);
    SmtpServer server(smtp(auth, u"XOAUTH2"_s));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    {
        Run first(server.port());
        QCOMPARE(converse(first.m), Sent);
    }
    QVERIFY(auth.revokeRefreshTokens()); // the user ended the program's access

    Run next(server.port());
    QCOMPARE(converse(next.m), Sent);
    QCOMPARE(next.signInBoxes.size(), 1);
    QCOMPARE(next.browser.opened().size(), 1);
    QCOMPARE(auth.requests(),
             (QStringList{u"GET /authorize"_s, u"POST /token authorization_code"_s,
                          u"POST /revoke"_s, u"POST /token refresh_token"_s, u"GET /authorize"_s,
                          u"POST /token authorization_code"_s}));
    Run after(server.port()); // and the new sign-in is the one kept
    QCOMPARE(converse(after.m), Sent);
    QCOMPARE(after.signInBoxes, QStringList{});
}

void TestMervoxOAuth::passwordInstead_data() {
    QTest::addColumn<bool>("ok");   // the answer to the sign-in box
    QTest::addColumn<bool>("deny"); // the user declines at the provider's page
    QTest::addColumn<QString>("notification");
    QTest::newRow("Cancel") << false << false
                            << u"user@example.com: AUTH: the sign-in to Test was cancelled; the "
                               u"password is asked for instead\r\n"_s;
    QTest::newRow("declined at the provider")
        << true << true
        << u"user@example.com: AUTH: the sign-in to Test did not succeed (the sign-in was "
           u"refused: access_denied (The user declined)); the password is asked for instead\r\n"_s;
}

void TestMervoxOAuth::passwordInstead() {
    QFETCH(bool, ok);
    QFETCH(bool, deny);
    AuthServer::Options authOptions;
    authOptions.deny = deny;
    AuthServer& auth = startAuth(authOptions);
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    configure(auth);
    SmtpServer::Options options = smtp(auth);
    options.authUser = Sender;
    options.authPassword = Password;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Run run(server.port());
    run.answers.push_back(ok);
    QCOMPARE(converse(run.m), Sent);
    QCOMPARE(run.passwordBoxes, QStringList{u"Password for 'sender@example.com' on localhost:"_s});
    QFETCH(QString, notification);
    QVERIFY2(run.notes().contains(notification), qPrintable(run.notes()));
    QVERIFY(run.notes().contains(u"logged in as 'sender@example.com' with PLAIN: 235"_s));
    // The rest of the run goes with the password, without asking again.
    QCOMPARE(converse(run.m), Sent);
    QCOMPARE(run.signInBoxes.size(), 1);
    QCOMPARE(run.passwordBoxes.size(), 1);
    QCOMPARE(run.browser.opened().size(), ok ? 1 : 0);
    QCOMPARE(count(server.commands(), u"AUTH PLAIN"_s), 2);
}

void TestMervoxOAuth::noTokenWhereItMayNotGo_data() {
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("remote");     // the server stands for one elsewhere
    QTest::addColumn<QString>("servers"); // the server names the settings sign in for
    QTest::newRow("no sign-in for this server") << true << true << u"smtp.example.com"_s;
    // A password may go to this computer in plain text or over unchecked TLS; a token may not.
    QTest::newRow("TLS to this computer, its certificate unchecked")
        << true << false << u"localhost"_s;
    QTest::newRow("no TLS, to this computer") << false << false << u"localhost"_s;
}

void TestMervoxOAuth::noTokenWhereItMayNotGo() {
    QFETCH(bool, tls);
    QFETCH(bool, remote);
    seam::treatLoopbackAsRemote(remote);
    AuthServer& auth = startAuth();
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    QFETCH(QString, servers);
    configure(auth, servers);
    SmtpServer::Options options = smtp(auth);
    options.authUser = Sender;
    options.authPassword = Password;
    if (!tls) {
        options.startTls = false;
        options.authWithoutTls = true;
    }
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Run run(server.port());
    QCOMPARE(converse(run.m), Sent); // with the password, as without any sign-in
    QCOMPARE(run.signInBoxes, QStringList{});
    QCOMPARE(run.passwordBoxes.size(), 1);
    QCOMPARE(auth.requests(), QStringList{});
    QCOMPARE(verbs(server.commands()).count(u"AUTH"_s), 1);
    QCOMPARE(server.messages().first().mechanism, QString());
}

// The runs above again, in a process of their own, whose whole output (the servers' included)
// and every file they leave (the working folder, the settings, the keyring's) is searched for
// every token issued.
void TestMervoxOAuth::tokensNeverInOutputOrFiles() {
    if (qEnvironmentVariableIsSet("HURLIX_TOKEN_LOG"))
        return; // the child run itself
    TempFolder folder;
    QTemporaryDir xdg;
    const QString log = xdg.filePath(u"issued-tokens"_s); // the test's list, not the program's
    QProcess child;
    auto env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HURLIX_TOKEN_LOG"_s, log);
    for (const char* name : {"XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        env.insert(QString::fromLatin1(name), xdg.filePath(QString::fromLatin1(name)));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.setWorkingDirectory(folder.path());
    child.start(QCoreApplication::applicationFilePath(),
                {u"signInOnceForARunThenRefreshInTheNext"_s, u"refusedTokenRenewedOnce"_s,
                 u"revokedSignInLeadsToANewOne"_s, u"-maxwarnings"_s, u"0"_s});
    QVERIFY(child.waitForFinished(240000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY(output.contains("PASS   : TestMervoxOAuth::revokedSignInLeadsToANewOne()"));
    QVERIFY(output.contains("logged in as 'sender@example.com' with XOAUTH2 (Test sign-in): 235"));

    QFile issuedFile(log);
    QVERIFY(issuedFile.open(QIODevice::ReadOnly));
    const QList<QByteArray> issued = issuedFile.readAll().split('\n');
    QVERIFY2(issued.size() >= 10, "the child run issued too few tokens to search for");
    issuedFile.close();
    QVERIFY(QFile::remove(log));
    QStringList places{folder.path(), xdg.path(), m_config.path(),
                       qEnvironmentVariable("HURLIX_KEYRING_DATA")};
    QStringList found;
    for (const QByteArray& token : issued)
        if (output.contains(token))
            found.append(u"the output"_s);
    for (const QString& place : places) {
        QDirIterator files(place, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            for (const QByteArray& token : issued)
                if (bytes.contains(token) || bytes.contains(token.toBase64()))
                    found.append(file.fileName());
        }
    }
    QCOMPARE(found, QStringList{});
}

QTEST_GUILESS_MAIN(TestMervoxOAuth)
#include "tst_mervoxoauth.moc"
