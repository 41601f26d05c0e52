// Send Now with an OAuth sign-in, end to end: the main window and its boxes (answered by the
// test), the real mail control, aiosmtpd over STARTTLS with the test CA, the test authorization
// server, a stand-in for the browser that QDesktopServices hands the sign-in page to, and a
// Secret Service of the test's own (tests/support/with-keyring.sh).
#include "app/frmnewmain.h"
#include "mailcontrol/tlspolicy_testing.h"
#include "oauth/keyring.h"
#include "support/authserver.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "support/testcertificates.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/window.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QLineEdit>
#include <QSslCertificate>
#include <QTest>

using namespace hurlix;
using namespace Qt::StringLiterals;
namespace seam = hurlix::mailcontrol::testing;

namespace {

// Sends one message to a two-recipient list through the real window, once with the sign-in box
// accepted and once with it cancelled. The configuration and state folders lie in a temporary
// directory, and the sender's keyring entry is removed before each row, so both rows start without
// a stored sign-in. The servers, oauth.conf, host.txt, the list and the scripted box answers must
// be ready before the window loads and Label1_Click starts the run. The run is over when that
// click returns, so the checks read the server, the boxes, the browser and the log at once.
const QString Sender = u"me@example.test"_s;

// Takes the URLs QDesktopServices would give the system's browser.
class BrowserHandler : public QObject {
    Q_OBJECT
public:
    explicit BrowserHandler(testing::Browser& browser)
        : m_open(browser.opener()) {
        // The slot is looked up by its name, so open has to stay a slot that takes one QUrl. Just
        // http addresses come here.
        QDesktopServices::setUrlHandler(u"http"_s, this, "open");
    }
    // The handler serves the whole process, so each data row gives it back before the next one
    // sets its own.
    ~BrowserHandler() override { QDesktopServices::unsetUrlHandler(u"http"_s); }

public Q_SLOTS:
    void open(const QUrl& url) { m_open(url); }

private:
    std::function<bool(const QUrl&)> m_open;
};

} // namespace

class TestSignIn : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void sendNow_data();
    void sendNow();

private:
    testing::TestCertificates m_certs;
    QTemporaryDir m_config;
};

void TestSignIn::initTestCase() {
    // init removes a keyring entry, so without the wrapper's variable the program ends here,
    // before any row runs.
    QVERIFY2(qEnvironmentVariableIsSet("HURLIX_KEYRING_DATA"),
             "run through tests/support/with-keyring.sh");
    QVERIFY(m_certs.valid());
    QVERIFY(m_certs.make(u"localhost"_s, u"localhost"_s, false));
    qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    qputenv("XDG_STATE_HOME", m_config.filePath(u"state"_s).toUtf8());
}

void TestSignIn::init() {
    seam::reset();
    seam::trustCertificate(QSslCertificate::fromPath(m_certs.pem(u"ca"_s)).first());
    seam::treatLoopbackAsRemote(true); // the servers stand for a provider's, certificate checked
    // An entry left by the OK row would let the next row sign in without a box, and its counts
    // would not hold.
    QVERIFY(oauth::Keyring(10000).remove(u"test:"_s + Sender).ok);
}

void TestSignIn::cleanupTestCase() {
    seam::reset();
}

void TestSignIn::sendNow_data() {
    QTest::addColumn<bool>("ok"); // the answer to the sign-in box
    QTest::newRow("OK: signed in once for both") << true;
    QTest::newRow("Cancel: the password box instead") << false;
}

void TestSignIn::sendNow() {
    QFETCH(bool, ok);
    testing::AuthServer auth;
    QVERIFY2(auth.isRunning(), qPrintable(auth.error()));
    QVERIFY(QDir(m_config.path()).mkpath(u"hurlix"_s));
    testing::TempFolder folder;
    {
        // The block closes the file, so its content is on disk before Form_Load.
        QFile conf(m_config.filePath(u"hurlix/oauth.conf"_s));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write(u"[Test]\nservers = localhost\nauthorization_url = %1\ntoken_url = %2\n"
                   u"scope = %3\nclient_id = %4\n"_s
                       .arg(auth.url(u"/authorize"_s).toString(), auth.url(u"/token"_s).toString(),
                            auth.options().scope, auth.options().clientId)
                       .toUtf8());
    }
    testing::SmtpServer::Options options;
    options.tlsCertificate = m_certs.pem(u"localhost"_s);
    options.tlsKey = m_certs.key(u"localhost"_s);
    options.startTls = true;
    options.oauthTokens = auth.tokensFile();
    options.oauthUser = Sender;
    options.authUser = Sender;
    options.authPassword = u"app-password"_s;
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    // The values are domain, server name, server address, port and sender. The name localhost
    // matches both the certificate and the servers line of oauth.conf.
    folder.write(u"host.txt"_s, testing::quoted({QString(), u"localhost"_s, u"127.0.0.1"_s,
                                                 QString::number(server.port()), Sender}));
    folder.write(u"Friends"_s, "\"\"\r\n\"a@x.test\"\r\n\"b@x.test\"\r\n");

    testing::Browser browser;
    // Declared after browser and so destroyed before it, since m_open came from that object.
    BrowserHandler handler(browser);
    ui::ScriptedBoxes boxes;
    // The first scripted reply goes to the sign-in box, where an answer with empty text stands for
    // OK.
    if (ok)
        boxes.answer(QString());
    else
        boxes.cancel();
    boxes.answer(u"app-password"_s); // the password box, should it come
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    w.comboMailList->setEditText(u"Friends"_s);
    w.txtSubject->setText(u"Hello"_s);
    w.txtMessage->SetText(u"Hi"_s);
    w.Label1_Click();

    const QString log = w.txtOutput->toPlainText();
    QCOMPARE(server.messages().size(), 2);
    QCOMPARE(boxes.messages.size(), 1); // the sign-in box, once for the run
    QVERIFY2(boxes.messages.first().startsWith(u"Sign in to Test to send as me@example.test?"_s),
             qPrintable(boxes.messages.first()));
    QCOMPARE(browser.opened().size(), ok ? 1 : 0);
    QCOMPARE(boxes.prompts,
             ok ? QStringList{} : QStringList{u"Password for 'me@example.test' on localhost:"_s});
    // With the password the server reports no mechanism, so the PLAIN login is told by the log
    // line below.
    for (const auto& message : server.messages())
        QCOMPARE(message.mechanism, ok ? u"OAUTHBEARER"_s : QString());
    // The second recipient is the one checked: its login shows that the sign-in carried over
    // without another box.
    const QString loggedIn = ok ? u"b@x.test: logged in as 'me@example.test' with OAUTHBEARER "
                                  u"(Test sign-in): 235"_s
                                : u"b@x.test: logged in as 'me@example.test' with PLAIN: 235"_s;
    QVERIFY2(log.contains(loggedIn), qPrintable(log));
    w.close();
}

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
