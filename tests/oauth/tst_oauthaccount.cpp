// One account's sign-in over several runs: the refresh token in a real Secret Service (the test's
// own gnome-keyring-daemon, see tests/support/with-keyring.sh), the access token renewed before it
// expires and after a refusal, a revoked sign-in, and forgetting it.
#include "oauth/account.h"
#include "support/authserver.h"

#include <QDir>
#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

using namespace hurlix::oauth;
using hurlix::testing::AuthServer;
using hurlix::testing::Browser;
using namespace Qt::StringLiterals;
using Status = Account::Token::Status;

namespace {

const QString Sender = u"sender@example.com"_s;

// The files under folder that hold any of secrets as they stand.
QStringList filesHolding(const QString& folder, const QStringList& secrets) {
    // A file is listed once for each secret it holds, so one holding two appears twice. Files that
    // can't be opened are skipped.
    QStringList found;
    QDirIterator files(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const QByteArray bytes = file.readAll();
        // The search is for the plain UTF-8 bytes; a secret stored in another encoding would not
        // be found.
        for (const QString& secret : secrets)
            if (bytes.contains(secret.toUtf8()))
                found.append(file.fileName());
    }
    return found;
}

// A clock the test moves by hand.
struct TestClock {
    // Stands still until a test moves it, so expiry can be checked to the second without waiting.
    QDateTime now = QDateTime::currentDateTimeUtc();
    // The returned function holds a pointer to this object, so the TestClock has to outlive the
    // Account that reads it and must not be moved meanwhile.
    Account::Clock clock() {
        return [this] { return now; };
    }
};

int tokenRequests(const AuthServer& server, const QString& grant) {
    return int(server.requests().count(u"POST /token "_s + grant));
}

} // namespace

// All tests share one keyring entry, that of Sender, and each builds its own server. A later run
// of the program is played by a second Account on the same keyring: it shares no memory with the
// first, so whatever it knows came from the keyring.
class TestOAuthAccount : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void keyringKeepsSecretsEncrypted();
    void signInOnceThenRefreshInALaterRun();
    void renewedBeforeExpiryAndAfterRefusal();
    void newRefreshTokenIsKept();
    void revokedSignInAsksAgain();
    void forgetting_data();
    void forgetting();
    void providerUnreachableKeepsSignIn();
    void withoutKeyring_data();
    void withoutKeyring();

private:
    // Constructed in the child run too, but left unused there: withoutKeyring makes its own.
    Keyring m_keyring{10000};
};

void TestOAuthAccount::initTestCase() {
    // The child run of withoutKeyring has no keyring on purpose.
    if (qEnvironmentVariableIsSet("HURLIX_NO_KEYRING_CHILD"))
        return;
    // A failure here makes QTest skip every test, so without the script nothing is written to or
    // removed from whatever keyring the session has.
    QVERIFY2(qEnvironmentVariableIsSet("HURLIX_KEYRING_DATA"),
             "run through tests/support/with-keyring.sh");
}

// Runs before each test and each data row, so a sign-in kept by one can't make the next start
// signed in. remove() has to report ok with nothing stored as well, since some tests leave no
// entry behind.
void TestOAuthAccount::init() {
    if (!qEnvironmentVariableIsSet("HURLIX_NO_KEYRING_CHILD"))
        QVERIFY(m_keyring.remove(u"test:"_s + Sender).ok);
}

void TestOAuthAccount::keyringKeepsSecretsEncrypted() {
    const QString secret = u"a-secret-value-7f3c"_s;
    // Written and read back first: the search of the files would prove nothing had the secret
    // never been stored.
    QVERIFY(m_keyring.write(u"probe"_s, secret).ok);
    const auto read = m_keyring.read(u"probe"_s);
    QVERIFY2(read.ok && read.found, qPrintable(read.error));
    QCOMPARE(read.value, secret);
    QCOMPARE(filesHolding(qEnvironmentVariable("HURLIX_KEYRING_DATA"), {secret}), QStringList{});
    QVERIFY(m_keyring.remove(u"probe"_s).ok);
    // A missing entry is a successful read with found false. ok is false only when the keyring
    // itself fails, as withoutKeyring shows.
    const auto gone = m_keyring.read(u"probe"_s);
    QVERIFY(gone.ok);
    QVERIFY(!gone.found);
}

void TestOAuthAccount::signInOnceThenRefreshInALaterRun() {
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    QString firstToken;
    {
        // The block ends this Account before the later one is made, as the end of a run would.
        Account run(server.provider(), Sender, m_keyring);
        QCOMPARE(run.keyringKey(), u"test:sender@example.com"_s);
        // With nothing kept, the answer is to sign in, and no refresh is tried: the count of
        // refresh requests is still 0 after the block.
        QCOMPARE(run.accessToken().status, Status::NeedsSignIn);
        const Account::Token signedIn = run.signIn(browser.opener());
        QVERIFY2(signedIn.status == Status::Ready, qPrintable(signedIn.detail));
        QCOMPARE(signedIn.note, QString());
        firstToken = signedIn.access;
        // The same token for the next conversation, from memory.
        QCOMPARE(run.accessToken().access, firstToken);
    }
    QCOMPARE(browser.opened().size(), 1);
    QCOMPARE(tokenRequests(server, u"refresh_token"_s), 0);

    // A later run: the kept refresh token, no browser.
    Account later(server.provider(), Sender, m_keyring);
    const Account::Token token = later.accessToken();
    QVERIFY2(token.status == Status::Ready, qPrintable(token.detail));
    // A different token shows that it came from the server just now and that the access token of
    // the first run was not stored and reused.
    QVERIFY(token.access != firstToken);
    QCOMPARE(browser.opened().size(), 1);
    QCOMPARE(tokenRequests(server, u"refresh_token"_s), 1);

    // Covers the tokens of both runs, since both used this server.
    QCOMPARE(filesHolding(qEnvironmentVariable("HURLIX_KEYRING_DATA"), server.issuedTokens()),
             QStringList{});
}

void TestOAuthAccount::renewedBeforeExpiryAndAfterRefusal() {
    AuthServer server; // tokens last an hour
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    TestClock time;
    Account account(server.provider(), Sender, m_keyring, time.clock());
    // The sign-in fixes the start, call it T, so this token ends at T+3600.
    const QString first = account.signIn(browser.opener()).access;
    QVERIFY(!first.isEmpty());

    // Now T+3510: 90 seconds are left, more than the margin of 60, so the same token comes back
    // without a request.
    time.now = time.now.addSecs(3600 - 90);
    QCOMPARE(account.accessToken().access, first);
    // Now T+3570 with 30 seconds left, which is less than 60. The token is still valid, but a
    // conversation begun with it could outlast it.
    time.now = time.now.addSecs(60); // within the last minute: renewed
    const QString second = account.accessToken().access;
    QVERIFY(!second.isEmpty());
    QVERIFY(second != first);
    QCOMPARE(tokenRequests(server, u"refresh_token"_s), 1);

    // The server refused it: one more.
    account.refused();
    // The clock has not moved since the second token was issued, so expiry can't explain this
    // renewal; only refused() can.
    const QString third = account.accessToken().access;
    QVERIFY(!third.isEmpty());
    QVERIFY(third != second);
    QCOMPARE(tokenRequests(server, u"refresh_token"_s), 2);

    QCOMPARE(Account::renewMarginSecs(3600), 60);
    // The margin shrinks with the lifetime. With a fixed 60 seconds, a token lasting 6 would count
    // as expired from the start and be renewed at each use; with 2 it serves for 4.
    QCOMPARE(Account::renewMarginSecs(6), 2);
}

void TestOAuthAccount::newRefreshTokenIsKept() {
    AuthServer::Options options;
    // The server now answers a renewal with a new refresh token as well, which has to replace the
    // one in the keyring.
    options.rotate = true;
    AuthServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    Account account(server.provider(), Sender, m_keyring);
    QCOMPARE(account.signIn(browser.opener()).status, Status::Ready);
    const QString issued = m_keyring.read(account.keyringKey()).value;
    // The access token is still fresh, so a renewal has to be forced.
    account.refused();
    QCOMPARE(account.accessToken().status, Status::Ready);
    const QString rotated = m_keyring.read(account.keyringKey()).value;
    // A lost entry would also differ from the issued token, so an empty value is ruled out first.
    QVERIFY(!rotated.isEmpty());
    QVERIFY(rotated != issued);
    // The old one is dead at the server; only the kept one gets a later run in.
    Account later(server.provider(), Sender, m_keyring);
    QCOMPARE(later.accessToken().status, Status::Ready);
}

void TestOAuthAccount::revokedSignInAsksAgain() {
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    {
        Account run(server.provider(), Sender, m_keyring);
        QCOMPARE(run.signIn(browser.opener()).status, Status::Ready);
    }
    // Revoked between the runs, so the keyring still holds the token and only the server knows
    // that it is dead.
    QVERIFY(server.revokeRefreshTokens());

    Account later(server.provider(), Sender, m_keyring);
    const Account::Token token = later.accessToken();
    // A refusal by the provider asks for a new sign-in, unlike a provider that can't be reached,
    // which gives Failed and keeps the entry.
    QCOMPARE(token.status, Status::NeedsSignIn);
    QCOMPARE(token.detail, u"the provider refused: invalid_grant (the refresh token is expired or "
                           u"revoked)"_s);
    QVERIFY(!m_keyring.read(later.keyringKey()).found); // a dead token is not kept
    // The same Account recovers through the browser and stores the new refresh token.
    QCOMPARE(later.signIn(browser.opener()).status, Status::Ready);
    QVERIFY(m_keyring.read(later.keyringKey()).found);
}

void TestOAuthAccount::forgetting_data() {
    QTest::addColumn<bool>("secretTool");
    QTest::newRow("by the program") << false;
    // The way the README gives.
    QTest::newRow("with secret-tool") << true;
}

void TestOAuthAccount::forgetting() {
    QFETCH(bool, secretTool);
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    Account account(server.provider(), Sender, m_keyring);
    QCOMPARE(account.signIn(browser.opener()).status, Status::Ready);
    QVERIFY(m_keyring.read(account.keyringKey()).found);
    if (secretTool) {
        QProcess tool;
        tool.setProcessChannelMode(QProcess::MergedChannels);
        // secret-tool finds the entry by its attributes, so the names "server" and "user" and
        // their values must stay as the keyring writes them, or the command clears nothing.
        tool.start(u"secret-tool"_s, {u"clear"_s, u"server"_s, QString::fromUtf16(Keyring::Service),
                                      u"user"_s, account.keyringKey()});
        QVERIFY(tool.waitForFinished(20000));
        QVERIFY2(tool.exitCode() == 0, tool.readAll().constData());
    } else {
        QVERIFY(account.forget().ok);
        // Asked only after forget(), which must also drop the access token held in memory.
        // Clearing the entry from outside sends the running Account no word, so there only a later
        // run is checked.
        QCOMPARE(account.accessToken().status, Status::NeedsSignIn);
    }
    QVERIFY(!m_keyring.read(account.keyringKey()).found);
    Account later(server.provider(), Sender, m_keyring);
    QCOMPARE(later.accessToken().status, Status::NeedsSignIn);
}

void TestOAuthAccount::providerUnreachableKeepsSignIn() {
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    {
        Account run(server.provider(), Sender, m_keyring);
        QCOMPARE(run.signIn(browser.opener()).status, Status::Ready);
    }
    const Provider provider = server.provider();
    // Stopped after the sign-in, so the later run has a good refresh token and nobody to send it
    // to.
    server.stop();
    Account later(provider, Sender, m_keyring);
    const Account::Token token = later.accessToken();
    // No answer says nothing about the refresh token, so the user is not sent to the browser.
    QCOMPARE(token.status, Status::Failed);
    QVERIFY2(token.detail.startsWith(u"the token request failed"_s), qPrintable(token.detail));
    QVERIFY(m_keyring.read(later.keyringKey()).found); // the next run tries it again
}

// Without any keyring the sign-in still serves this run, from memory, and says that the next run
// asks again; nothing is written anywhere instead. Runs in a child process whose session bus does
// not exist.
void TestOAuthAccount::withoutKeyring_data() {
    QTest::addColumn<bool>("bus");    // a session bus address that leads nowhere, else none
    QTest::addColumn<QString>("why"); // how the notes say why the keyring failed
    QTest::newRow("a session bus that is not there") << true << u"the keyring refused: "_s;
    // Nothing starts a bus for the keyring: libdbus would, and the keyring daemon's password box
    // would cover the program while the conversation waits.
    QTest::newRow("no session bus at all")
        << false << u"no session bus is running, and the keyring is reached through one"_s;
}

void TestOAuthAccount::withoutKeyring() {
    QFETCH(bool, bus);
    QFETCH(QString, why);
    // The function runs twice for each row: the parent prepares the environment and starts this
    // program again, and the child, known by the variable, does the checks below.
    if (!qEnvironmentVariableIsSet("HURLIX_NO_KEYRING_CHILD")) {
        QTemporaryDir home;
        QProcess child;
        auto env = QProcessEnvironment::systemEnvironment();
        env.insert(u"HURLIX_NO_KEYRING_CHILD"_s, u"1"_s);
        if (bus) {
            // The path lies in the new temporary folder and is never created, so connecting fails
            // at once.
            env.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, u"unix:path="_s + home.filePath(u"no-bus"_s));
        } else {
            env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
            // libdbus can start a bus through the X display, and looks for a socket named bus in
            // XDG_RUNTIME_DIR. Removing the one and pointing the other at an empty folder closes
            // both ways.
            env.remove(u"DISPLAY"_s);
            QVERIFY(QDir(home.path()).mkdir(u"run"_s));
            env.insert(u"XDG_RUNTIME_DIR"_s, home.filePath(u"run"_s));
        }
        env.insert(u"HOME"_s, home.path());
        // Unset, these fall back to folders under HOME, so a stray file would land where the
        // search below looks.
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
            env.remove(QString::fromLatin1(name));
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::MergedChannels);
        const QString row = QString::fromUtf8(QTest::currentDataTag());
        // QTest takes "function:row" as an argument, so the child runs this row alone.
        child.start(QCoreApplication::applicationFilePath(), {u"withoutKeyring:"_s + row});
        QVERIFY(child.waitForFinished(60000));
        const QByteArray output = child.readAll();
        QVERIFY2(child.exitCode() == 0, output.constData());
        // A skipped test also exits with 0; the PASS line shows that the row really ran.
        QVERIFY2(output.contains(
                     QByteArray("PASS   : TestOAuthAccount::withoutKeyring(" + row.toUtf8() + ")")),
                 output.constData());
        QStringList written;
        QDirIterator files(home.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext())
            written.append(files.next());
        // Only files count, so the empty run folder made above doesn't matter.
        QCOMPARE(written, QStringList{});
        return;
    }

    Keyring none(5000);
    QVERIFY(!none.read(u"x"_s).ok);
    AuthServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Browser browser;
    Account account(server.provider(), Sender, none);
    const Account::Token before = account.accessToken();
    QCOMPARE(before.status, Status::NeedsSignIn);
    // The failure is told in the note while the status stays NeedsSignIn: a broken keyring doesn't
    // stop the user from signing in.
    QVERIFY2(before.note.startsWith(u"the keyring could not be read ("_s + why),
             qPrintable(before.note));
    const Account::Token token = account.signIn(browser.opener());
    QCOMPARE(token.status, Status::Ready);
    // Only the start and the end are compared, as the text after the reason may come from the
    // D-Bus library.
    QVERIFY2(token.note.startsWith(u"the sign-in could not be kept in the keyring ("_s + why),
             qPrintable(token.note));
    QVERIFY(token.note.endsWith(u"), so the next run asks to sign in again"_s));
    account.refused(); // renewed from the refresh token held in memory, the keyring not asked
    const Account::Token renewed = account.accessToken();
    QCOMPARE(renewed.status, Status::Ready);
    QCOMPARE(renewed.note, QString());
    QCOMPARE(tokenRequests(server, u"refresh_token"_s), 1);
}

// Uses QCoreApplication, so the child starts without a display too.
QTEST_GUILESS_MAIN(TestOAuthAccount)
#include "tst_oauthaccount.moc"
