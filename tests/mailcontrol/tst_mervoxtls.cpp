// The mail control's secure transport against aiosmtpd on loopback: STARTTLS, implicit TLS and
// AUTH, with certificates this test makes with openssl and trusts through the control's seam.
#include "mailcontrol/mervox.h"
#include "mailcontrol/tlspolicy_testing.h"
#include "mervoxtesting.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "support/testcertificates.h"

#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QSslCertificate>
#include <QTest>
#include <deque>

using hurlix::mailcontrol::Mervox;
using hurlix::testing::converse;
using hurlix::testing::joined;
using hurlix::testing::setUp;
using hurlix::testing::SmtpServer;
using hurlix::testing::TempFolder;
using hurlix::testing::TestCertificates;
using hurlix::testing::text;
using hurlix::testing::verbs;
using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;
namespace seam = hurlix::mailcontrol::testing;

namespace {

const QString Sender = u"sender@example.com"_s;
const QString Password = u"Tr0ub4dor&3-hurlix"_s;
const QString WrongPassword = u"wrong-Secret-42"_s;

// Every form in which a password could leak: as typed, and as PLAIN and LOGIN carry it.
QStringList secretForms(const QString& password) {
    const QByteArray plain = QByteArray(1, '\0') + Sender.toUtf8() + '\0' + password.toUtf8();
    return {password, QString::fromLatin1(password.toUtf8().toBase64()),
            QString::fromLatin1(plain.toBase64())};
}

bool leaks(const QByteArray& bytes) {
    for (const QString& password : {Password, WrongPassword})
        for (const QString& form : secretForms(password))
            if (bytes.contains(form.toUtf8()))
                return true;
    return false;
}

// A control set up as a broadcast sets it, with a domain name of its own and Sender logging in.
void setUpTls(Mervox& m, quint16 port) {
    setUp(m, port, 10000);
    m.SetDomainName(text(u"client.example"_s));
    m.SetSender(text(Sender));
}

// Answers the password box from a script, recording each prompt; Cancel when none is left.
struct PasswordBox {
    std::deque<QString> answers;
    QStringList prompts;

    Mervox::PasswordProvider provider() {
        return [this](const QString& prompt) {
            prompts.append(prompt);
            if (answers.empty())
                return QString();
            const QString answer = answers.front();
            answers.pop_front();
            return answer;
        };
    }
};

} // namespace

class TestMervoxTls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void transport_data();
    void transport();
    void extensionsOfferedBeforeTlsAreForgotten();
    void sessionResumedWithTheSameServerOnly();
    void login_data();
    void login();
    void passwordKeptUntilRefused();
    void passwordOnlyOverProtectedLine_data();
    void passwordOnlyOverProtectedLine();
    void passwordNeverInCapturedOutput();

private:
    SmtpServer::Options tls(const QString& certificate) const;

    TestCertificates m_certs;
};

void TestMervoxTls::initTestCase() {
    QVERIFY(m_certs.valid());
    QVERIFY(QSslSocket::supportsSsl());
    QVERIFY(m_certs.make(u"localhost"_s, u"localhost"_s, false));
    QVERIFY(m_certs.make(u"other"_s, u"other.example"_s, false));
    QVERIFY(m_certs.make(u"selfsigned"_s, u"localhost"_s, true));
}

void TestMervoxTls::init() {
    seam::reset();
    const auto ca = QSslCertificate::fromPath(m_certs.pem(u"ca"_s));
    QCOMPARE(ca.size(), 1);
    seam::trustCertificate(ca.first());
}

void TestMervoxTls::cleanupTestCase() {
    seam::reset();
}

SmtpServer::Options TestMervoxTls::tls(const QString& certificate) const {
    SmtpServer::Options o;
    o.tlsCertificate = m_certs.pem(certificate);
    o.tlsKey = m_certs.key(certificate);
    o.startTls = true;
    return o;
}

void TestMervoxTls::transport_data() {
    QTest::addColumn<SmtpServer::Options>("options");
    QTest::addColumn<int>("port");           // as set on the control; 0: the server's own
    QTest::addColumn<bool>("remote");        // the loopback server stands for one elsewhere
    QTest::addColumn<QString>("serverName"); // the name the certificate must carry
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<bool>("encrypted"); // the message went over TLS
    QTest::addColumn<QString>("notification");

    const QStringList overTls{u"(connect)"_s, u"EHLO"_s, u"STARTTLS"_s, u"EHLO"_s,
                              u"MAIL"_s,      u"RCPT"_s, u"DATA"_s,     u"QUIT"_s};
    const QStringList plain{u"(connect)"_s, u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};
    const QList<int> sent{1, 0, 0, 0, 0};
    const QList<int> insecure{1, Result::SecurityFailed};
    const QStringList handshakeOnly{u"(connect)"_s, u"EHLO"_s, u"STARTTLS"_s};
    const QString local = u"localhost"_s;

    const QString queued = u"message accepted: 250 2.0.0 Ok: queued"_s;

    // On this computer the line never leaves it: STARTTLS without a look at the certificate.
    QTest::newRow("this computer: STARTTLS, certificate not checked")
        << tls(u"selfsigned"_s) << 0 << false << local << sent << overTls << true
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3, certificate not checked: the "
           u"server is on this computer)"_s;
    QTest::newRow("this computer: no STARTTLS offered, plain")
        << SmtpServer::Options{} << 0 << false << local << sent << plain << false
        << queued + u"\r\n"; // and nothing said of encryption

    SmtpServer::Options refusing = tls(u"localhost"_s);
    refusing.refuseStartTls = true;
    QTest::newRow("STARTTLS offered, then refused: no fall-back")
        << refusing << 0 << false << local << insecure
        << QStringList{u"(connect)"_s, u"EHLO"_s, u"STARTTLS"_s, u"QUIT"_s} << false
        << u"STARTTLS refused by the server: 454 4.7.0 TLS not available due to temporary "
           u"reason; this recipient failed because the connection could not be secured"_s;

    // A meddler's lines in the same write as the 220: taken as replies, they would answer the
    // EHLO after the handshake and shift every reply after it by one.
    SmtpServer::Options injecting = tls(u"localhost"_s);
    injecting.injectBeforeTls = u"250-injected.invalid\n250 SMTPUTF8"_s;
    QTest::newRow("lines injected before the handshake are discarded")
        << injecting << 0 << false << local << sent << overTls << true
        << u"STARTTLS: the conversation goes on over TLS"_s;

    // Elsewhere: the certificate is verified against the server name; without a login one that
    // fails does not stop the message, as between mail servers, and the user is told.
    QTest::newRow("elsewhere: certificate for the server name")
        << tls(u"localhost"_s) << 0 << true << local << sent << overTls << true
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3, certificate of localhost "
           u"verified)\r\n"_s;
    QTest::newRow("elsewhere: the name is verified, not the dialled address")
        << tls(u"other"_s) << 0 << true << u"other.example"_s << sent << overTls << true
        << u"certificate of other.example verified"_s;
    QTest::newRow("elsewhere: certificate for another name")
        << tls(u"other"_s) << 0 << true << local << sent << overTls << true
        << queued + u"; encrypted, but the certificate could not be verified: The host name did "
                    u"not match any of the valid hosts for this certificate\r\n";
    QTest::newRow("elsewhere: self-signed certificate")
        << tls(u"selfsigned"_s) << 0 << true << local << sent << overTls << true
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3), encrypted, but the "
           u"certificate could not be verified: The certificate is self-signed, and untrusted; "
           u"no password goes over it"_s;
    SmtpServer::Options legacy = tls(u"localhost"_s);
    legacy.tlsLegacyOnly = true;
    QTest::newRow("elsewhere: a handshake that fails otherwise fails the recipient")
        << legacy << 0 << true << local << insecure << handshakeOnly << false
        << u"STARTTLS: the TLS handshake failed ("_s;
    QTest::newRow("elsewhere: no STARTTLS offered")
        << SmtpServer::Options{} << 587 << true << local << sent << plain << false
        << queued + u"; sent without encryption: the server offers no STARTTLS\r\n";
    SmtpServer::Options old;
    old.heloOnly = true;
    QTest::newRow("elsewhere: an old server that knows only HELO")
        << old << 0 << true << local << sent
        << QStringList{u"(connect)"_s, u"EHLO"_s, u"HELO"_s, u"MAIL"_s,
                       u"RCPT"_s,      u"DATA"_s, u"QUIT"_s}
        << false << queued + u"; sent without encryption: the server offers no STARTTLS\r\n";

    // A server that wants a login: the provider hint only for one elsewhere.
    SmtpServer::Options wantsLogin;
    wantsLogin.reject[u"MAIL"_s] = u"530 5.7.0 Authentication required"_s;
    const QStringList refusedAtMail{u"(connect)"_s, u"EHLO"_s, u"MAIL"_s, u"QUIT"_s};
    QTest::newRow("this computer: login required, no hint")
        << wantsLogin << 0 << false << local << QList<int>{1, 0, 530} << refusedAtMail << false
        << u"530 5.7.0 Authentication required; this recipient failed (a permanent refusal)"_s;
    QTest::newRow("elsewhere: login required, the provider hint")
        << wantsLogin << 0 << true << local << QList<int>{1, 0, 530} << refusedAtMail << false
        << u"530 5.7.0 Authentication required (a provider's server takes mail on port 587"_s;

    // Port 465 speaks TLS from the first byte, its certificate verified wherever it is.
    SmtpServer::Options implicit = tls(u"localhost"_s);
    implicit.startTls = false;
    implicit.implicitTls = true;
    QTest::newRow("implicit TLS on port 465")
        << implicit << 465 << true << local << sent << plain << true
        << u"over TLS (TLSv1.3, certificate of localhost verified)"_s;
    QTest::newRow("implicit TLS, certificate for another name, on this computer too")
        << implicit << 465 << false << u"other.example"_s << QList<int>{0} << QStringList{} << false
        << u"connect: this recipient failed because the TLS handshake with 127.0.0.1 port "_s;
}

void TestMervoxTls::transport() {
    QFETCH(SmtpServer::Options, options);
    QFETCH(int, port);
    QFETCH(QString, serverName);
    QFETCH(bool, encrypted);
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    if (port)
        seam::redirectPort(static_cast<quint16>(port), server.port());
    QFETCH(bool, remote);
    seam::treatLoopbackAsRemote(remote);

    Mervox m;
    setUpTls(m, port ? static_cast<quint16>(port) : server.port());
    m.SetServerName(text(serverName));
    QSignalSpy spy(&m, &Mervox::Progress);
    QTEST(converse(m), "results");
    QTEST(verbs(server.commands()), "verbs");

    QFETCH(QString, notification);
    QVERIFY2(joined(spy).contains(notification), qPrintable(joined(spy)));
    QVERIFY2(!joined(spy).contains(u"injected"_s), qPrintable(joined(spy)));
    const QList<SmtpServer::Message> messages = server.messages();
    QFETCH(QList<int>, results);
    QCOMPARE(messages.size(), results.size() == 5 ? 1 : 0);
    if (!messages.isEmpty()) {
        QCOMPARE(messages.first().encrypted, encrypted);
        if (encrypted) { // everything from the handshake on went over it
            const QStringList all = server.commands();
            QCOMPARE(server.encryptedCommands(), all.mid(all.indexOf(u"STARTTLS"_s) + 1));
        }
    }
    QVERIFY(hurlix::testing::noLineOpen(m));
}

void TestMervoxTls::extensionsOfferedBeforeTlsAreForgotten() {
    // SMTPUTF8 offered in plain text only: believed, it would put an international address and
    // the SMTPUTF8 parameter before a server that never offered them over TLS.
    SmtpServer::Options options = tls(u"localhost"_s);
    options.plainTextExtension = u"SMTPUTF8"_s;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUpTls(m, server.port());
    m.SetRecipient(text(u"jürgen@example.com"_s));
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, Result::RefusedValue}));
    QVERIFY2(joined(spy).contains(u"not ASCII and the server does not offer SMTPUTF8"_s),
             qPrintable(joined(spy)));
    QVERIFY(!server.commands().join(u' ').contains(u"SMTPUTF8"_s));
}

// The second and later conversations with a server resume the first one's TLS session (a ticket,
// not the connection); a session is never taken to a server verified under another name, so its
// certificate is checked there afresh.
void TestMervoxTls::sessionResumedWithTheSameServerOnly() {
    SmtpServer server(tls(u"localhost"_s));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    seam::treatLoopbackAsRemote(true); // so that the certificate is checked
    Mervox m;
    setUpTls(m, server.port());
    for (const QString& to : {u"a@example.com"_s, u"b@example.com"_s, u"c@example.com"_s}) {
        m.SetRecipient(text(to));
        QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    }
    QCOMPARE(server.messages().size(), 3);
    QCOMPARE(server.resumedCommands().filter(u"MAIL FROM:"_s).size(), 2);

    QSignalSpy spy(&m, &Mervox::Progress);
    m.SetServerName(text(u"other.example"_s));
    converse(m);
    QVERIFY2(joined(spy).contains(u"The host name did not match"_s), qPrintable(joined(spy)));
    QCOMPARE(server.resumedCommands().filter(u"MAIL FROM:"_s).size(), 2);
}

void TestMervoxTls::login_data() {
    QTest::addColumn<QString>("mechanism");
    QTest::addColumn<QStringList>("typed"); // one answer per box; none left: Cancel
    QTest::addColumn<QString>("reject");    // a scripted reply to AUTH instead of the real check
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<int>("asked");     // password boxes shown
    QTest::addColumn<QString>("login"); // as whom the message went; none when none went
    QTest::addColumn<QString>("notification");

    const QList<int> sent{1, 0, 0, 0, 0};
    const QList<int> refused{1, Result::SecurityFailed};
    const QString askedAgain =
        u"login as 'sender@example.com' refused by the server: 535 5.7.8 Authentication "
        u"credentials invalid; asking for the password again"_s;
    QTest::newRow("PLAIN accepted")
        << u"PLAIN"_s << QStringList{Password} << QString() << sent << 1 << Sender
        << u"logged in as 'sender@example.com' with PLAIN: 235 2.7.0 Authentication successful"_s;
    QTest::newRow("LOGIN accepted")
        << u"LOGIN"_s << QStringList{Password} << QString() << sent << 1 << Sender
        << u"logged in as 'sender@example.com' with LOGIN: 235"_s;
    QTest::newRow("PLAIN refused, then the right one")
        << u"PLAIN"_s << QStringList{WrongPassword, Password} << QString() << sent << 2 << Sender
        << askedAgain;
    QTest::newRow("LOGIN refused, then the right one")
        << u"LOGIN"_s << QStringList{WrongPassword, Password} << QString() << sent << 2 << Sender
        << askedAgain;
    QTest::newRow("refused, then Cancel")
        << u"PLAIN"_s << QStringList{WrongPassword} << QString() << sent << 2 << QString()
        << u"AUTH not sent: no password was given; sending without logging in"_s;
    QTest::newRow("refused at every ask")
        << u"PLAIN"_s << QStringList(4, WrongPassword) << QString() << refused << 4 << QString()
        << u"login as 'sender@example.com' refused by the server: 535 5.7.8 Authentication "
           u"credentials invalid; this recipient failed, and the password will be asked for "
           u"again at the next conversation"_s;
    QTest::newRow("Cancel sends without logging in")
        << u"PLAIN"_s << QStringList{} << QString() << sent << 1 << QString()
        << u"AUTH not sent: no password was given; sending without logging in"_s;
    QTest::newRow("a server that echoes the password")
        << u"PLAIN"_s << QStringList(4, Password)
        << u"535 5.7.8 Wrong: "_s + Password + u' ' + secretForms(Password).last() << refused << 4
        << QString() << u"535 5.7.8 Wrong: (password) (password)"_s;
}

void TestMervoxTls::login() {
    QFETCH(QString, mechanism);
    QFETCH(QStringList, typed);
    QFETCH(QString, reject);
    TempFolder folder; // the working directory, searched for the password afterwards
    SmtpServer::Options options = tls(u"localhost"_s);
    options.authUser = Sender;
    options.authPassword = Password;
    options.authMechanisms = QStringList{mechanism};
    if (!reject.isEmpty())
        options.reject[u"AUTH"_s] = reject;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Mervox m;
    setUpTls(m, server.port());
    PasswordBox box;
    box.answers.assign(typed.begin(), typed.end());
    m.setPasswordProvider(box.provider());
    QSignalSpy spy(&m, &Mervox::Progress);
    QTEST(converse(m), "results");

    // The first box, then one saying the server refused the password, each time it did.
    QFETCH(int, asked);
    const QString prompt = u"Password for 'sender@example.com' on localhost:"_s;
    QStringList prompts{prompt};
    while (prompts.size() < asked)
        prompts << u"The server refused the password for 'sender@example.com'. "_s + prompt;
    QCOMPARE(box.prompts, prompts);
    QFETCH(QString, notification);
    QVERIFY2(joined(spy).contains(notification), qPrintable(joined(spy)));
    QVERIFY2(!leaks(joined(spy).toUtf8()), "the password reached a notification");
    QDirIterator files(folder.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY2(!leaks(file.readAll()), qPrintable(file.fileName()));
    }

    // Every try in the one conversation.
    QCOMPARE(server.commands().count(u"(connect)"_s), 1);
    QCOMPARE(server.encryptedCommands().count(u"AUTH "_s + mechanism),
             qMin(asked, int(typed.size())));
    const QList<SmtpServer::Message> messages = server.messages();
    QFETCH(QList<int>, results);
    if (results.size() == 5) {
        QCOMPARE(messages.size(), 1);
        QTEST(messages.first().login, "login");
    } else {
        QVERIFY(messages.isEmpty());
    }
}

void TestMervoxTls::passwordKeptUntilRefused() {
    SmtpServer::Options options = tls(u"localhost"_s);
    options.authUser = Sender;
    options.authPassword = Password;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUpTls(m, server.port());
    PasswordBox box;
    box.answers = {WrongPassword, Password};
    m.setPasswordProvider(box.provider());

    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0})); // asked again at once after the 535
    QCOMPARE(box.prompts.size(), 2);
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0})); // and remembered once it worked
    QCOMPARE(box.prompts.size(), 2);

    // Another sender is another login, asked for its own password; Cancel sends without one, and
    // is not kept: the next conversation asks again.
    m.SetSender(text(u"other@example.com"_s));
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QCOMPARE(box.prompts.mid(2),
             QStringList(2, u"Password for 'other@example.com' on localhost:"_s));
    const QList<SmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 4);
    QCOMPARE(messages.at(1).login, Sender);
    QCOMPARE(messages.at(2).login, QString());
}

void TestMervoxTls::passwordOnlyOverProtectedLine_data() {
    QTest::addColumn<bool>("remote");
    QTest::addColumn<QString>("certificate"); // the server's; empty: no TLS
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QString>("notification");
    const QString withheld = u"AUTH not sent: a password goes only over TLS whose certificate was "
                             u"verified, or to a server on this computer"_s;
    QTest::newRow("plain text on this computer") << false << QString() << true << u"logged in as"_s;
    QTest::newRow("plain text elsewhere") << true << QString() << false << withheld;
    QTest::newRow("TLS elsewhere, certificate verified")
        << true << u"localhost"_s << true << u"logged in as"_s;
    QTest::newRow("TLS elsewhere, certificate not verified")
        << true << u"selfsigned"_s << false << withheld;
}

void TestMervoxTls::passwordOnlyOverProtectedLine() {
    QFETCH(bool, remote);
    QFETCH(QString, certificate);
    QFETCH(bool, asked);
    SmtpServer::Options options = certificate.isEmpty() ? SmtpServer::Options{} : tls(certificate);
    options.authUser = Sender;
    options.authPassword = Password;
    options.authWithoutTls = certificate.isEmpty();
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    seam::treatLoopbackAsRemote(remote);

    Mervox m;
    setUpTls(m, server.port());
    PasswordBox box;
    box.answers.push_back(Password);
    m.setPasswordProvider(box.provider());
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QFETCH(QString, notification);
    QVERIFY2(joined(spy).contains(notification), qPrintable(joined(spy)));
    QCOMPARE(box.prompts.size(), asked ? 1 : 0);
    QCOMPARE(verbs(server.commands()).contains(u"AUTH"_s), asked);
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.messages().first().login, asked ? Sender : QString());
}

// The logins run again in a process of their own, whose whole output (the servers' included)
// is searched for the password.
void TestMervoxTls::passwordNeverInCapturedOutput() {
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {u"login"_s, u"passwordKeptUntilRefused"_s});
    QVERIFY(child.waitForFinished(120000));
    const QByteArray output = child.readAll();
    QVERIFY2(child.exitCode() == 0, output.constData());
    QVERIFY(output.contains("PASS   : TestMervoxTls::login(PLAIN refused, then the right one)"));
    QVERIFY(output.contains("PASS   : TestMervoxTls::passwordKeptUntilRefused()"));
    QVERIFY2(!leaks(output), "the password is in the test's output");
}

QTEST_GUILESS_MAIN(TestMervoxTls)
#include "tst_mervoxtls.moc"
