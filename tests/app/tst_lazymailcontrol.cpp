// The window's mail control is made at its first use: what reaches it, what is kept for it, and
// what a control that cannot be made does to a conversation.
#include "app/lazymailcontrol.h"

#include <QSignalSpy>
#include <QTest>

using namespace hurlix;
using app::LazyMailControl;
using app::WindowControl;

namespace {

// Records every call; made only through make() below, which counts.
class RecordingControl final : public WindowControl {
public:
    // Static, because the instance is owned by the control under test and the test never holds it.
    // The count and the log thus outlive it, and init() has to reset them.
    static inline int made = 0;
    static inline QStringList calls;

    // Every setter logs its own word and the text it was handed, so one list shows which calls
    // arrived, with what and in which order.
    void SetDomainName(const Value& v) override { calls << u"domain " + v.toText(); }
    void SetServerName(const Value& v) override { calls << u"server " + v.toText(); }
    void SetServerAddress(const Value& v) override { calls << u"address " + v.toText(); }
    void SetPort(const Value& v) override { calls << u"port " + v.toText(); }
    void SetSender(const Value& v) override { calls << u"sender " + v.toText(); }
    void SetRecipient(const Value& v) override { calls << u"recipient " + v.toText(); }
    void SetSubject(const Value& v) override { calls << u"subject " + v.toText(); }
    void SetBody(const Value& v) override { calls << u"body " + v.toText(); }
    // Reports progress from inside the call, as a conversation would. The handler is called
    // without a check, so it must have been set before connecting.
    qint16 ConnectToSMTPServer() override {
        calls << QStringLiteral("connect");
        m_progress(QStringLiteral("connected\r\n"));
        return mailcontrol::Result::Connected;
    }
    // The comma operator logs first and then gives the number after it. RCPT answers 550 and
    // Disconnect 221, so a wrapper that returned a fixed result instead of the control's own would
    // be noticed.
    qint16 HELO() override { return calls << QStringLiteral("HELO"), 0; }
    qint16 MAIL() override { return calls << QStringLiteral("MAIL"), 0; }
    qint16 RCPT() override { return calls << QStringLiteral("RCPT"), 550; }
    qint16 DATA() override { return calls << QStringLiteral("DATA"), 0; }
    qint16 Disconnect() override { return calls << QStringLiteral("disconnect"), 221; }
    mailcontrol::StepReport LastStep() const override {
        return {mailcontrol::Step::Quit, mailcontrol::Ending::Done, 221, QStringLiteral("221 bye")};
    }
    void setProgressHandler(ProgressHandler h) override { m_progress = std::move(h); }
    // Asks the provider at once and logs its answer: this shows that the very function given by
    // the test arrived, not merely that some provider was set.
    void setPasswordProvider(PasswordProvider p) override {
        calls << u"password " + p(QStringLiteral("?"));
    }
    // confirm() is asked straight away too; its true becomes the "1" of "sign-in 1".
    void setSignIn(SignIn signIn) override {
        calls << u"sign-in " + QString::number(signIn.confirm(QStringLiteral("?")));
    }
    void setReplyTimeout(int ms) override { calls << u"reply " + QString::number(ms); }
    void setFinalDotTimeout(int ms) override { calls << u"dot " + QString::number(ms); }
    // 421 differs from the Ok that the wrapper gives while there is no control, so the two cases
    // can be told apart.
    qint16 AwaitQuit(int ms) override { return calls << u"await " + QString::number(ms), 421; }

private:
    ProgressHandler m_progress;
};

// Used as the factory of the wrapper. It never fails, so the place for a reason is left alone.
std::unique_ptr<WindowControl> make(QString*) {
    ++RecordingControl::made;
    return std::make_unique<RecordingControl>();
}

// Counts the attempt although nothing comes of it, which lets the test see whether a failed load
// is tried again. The reason goes out through the pointer, which must not be null.
std::unique_ptr<WindowControl> cannotMake(QString* why) {
    ++RecordingControl::made;
    *why = QStringLiteral("no such module");
    return nullptr;
}

store::GeneralValue text(const char* t) {
    return store::GeneralValue::text(QString::fromLatin1(t));
}

} // namespace

class TestLazyMailControl : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this before each test function, so no test sees the calls of the one before.
    void init() {
        RecordingControl::made = 0;
        RecordingControl::calls.clear();
    }
    void madeAtTheFirstPropertyWithWhatWasSetBefore();
    void exitWithoutABroadcastMakesNothing();
    void aControlThatCannotBeMadeFailsEachConnect();
};

// Set-ups given before the control exists reach it when it is made; everything after goes
// straight through, results and notifications unchanged.
void TestLazyMailControl::madeAtTheFirstPropertyWithWhatWasSetBefore() {
    LazyMailControl control(nullptr, &make);
    QSignalSpy progress(&control, &LazyMailControl::Progress);
    control.setPasswordProvider([](const QString&) { return QStringLiteral("secret"); });
    control.setSignIn({[](const QString&) { return true; }, {}});
    control.setReplyTimeout(300);
    control.setFinalDotTimeout(500);
    // With no control there is nothing to wait for: the answer is Ok at once, and asking does not
    // make one. This wait of 800 is also absent from the expected calls below.
    QCOMPARE(control.AwaitQuit(800), mailcontrol::Result::Ok);
    QCOMPARE(RecordingControl::made, 0);

    // This first property makes the control, and the four set-ups have to be handed over before
    // the property itself.
    control.SetDomainName(text("d"));
    control.SetServerName(text("n"));
    control.SetServerAddress(text("a"));
    control.SetPort(text("25"));
    control.SetSender(text("s"));
    control.SetRecipient(text("r"));
    control.SetSubject(text("t"));
    control.SetBody(text("b"));
    QCOMPARE(control.ConnectToSMTPServer(), mailcontrol::Result::Connected);
    QCOMPARE(control.HELO(), 0);
    QCOMPARE(control.MAIL(), 0);
    QCOMPARE(control.RCPT(), 550);
    QCOMPARE(control.DATA(), 0);
    QCOMPARE(control.Disconnect(), 221);
    QCOMPARE(control.LastStep().reply, QStringLiteral("221 bye"));
    QCOMPARE(control.AwaitQuit(100), 421);

    QCOMPARE(RecordingControl::made, 1);
    // The set-ups come first, in the order they were given, then the properties and steps as
    // called. The comparison covers the whole list, so a repeated or extra call fails as well.
    const QStringList expected = {u"password secret"_qs,
                                  u"sign-in 1"_qs,
                                  u"reply 300"_qs,
                                  u"dot 500"_qs,
                                  u"domain d"_qs,
                                  u"server n"_qs,
                                  u"address a"_qs,
                                  u"port 25"_qs,
                                  u"sender s"_qs,
                                  u"recipient r"_qs,
                                  u"subject t"_qs,
                                  u"body b"_qs,
                                  u"connect"_qs,
                                  u"HELO"_qs,
                                  u"MAIL"_qs,
                                  u"RCPT"_qs,
                                  u"DATA"_qs,
                                  u"disconnect"_qs,
                                  u"await 100"_qs};
    QCOMPARE(RecordingControl::calls, expected);
    // One connect gives one signal, so the wrapper's handler was in place before the connect and
    // passes the text on once.
    QCOMPARE(progress.size(), 1);
    QCOMPARE(progress.at(0).at(0).toString(), QStringLiteral("connected\r\n"));
}

void TestLazyMailControl::exitWithoutABroadcastMakesNothing() {
    LazyMailControl control(nullptr, &make);
    // Leaving without having sent must be harmless: a disconnect with no control is Ok and does
    // not load one just to close it.
    QCOMPARE(control.Disconnect(), mailcontrol::Result::Ok);
    QCOMPARE(control.AwaitQuit(800), mailcontrol::Result::Ok);
    QCOMPARE(RecordingControl::made, 0);
}

// Tried once; then every recipient fails at its connect with a line saying why, and the run goes
// on as after any failed connect.
void TestLazyMailControl::aControlThatCannotBeMadeFailsEachConnect() {
    LazyMailControl control(nullptr, &cannotMake);
    QSignalSpy progress(&control, &LazyMailControl::Progress);
    // Two rounds, because the second shows what happens once the load is known to have failed.
    for (int recipient = 0; recipient < 2; ++recipient) {
        control.SetRecipient(text("r"));
        QCOMPARE(control.ConnectToSMTPServer(), mailcontrol::Result::NotConnected);
        // The steps after the failed connect get a result of their own, as on a lost conversation,
        // and Disconnect still ends in Ok.
        QCOMPARE(control.HELO(), mailcontrol::Result::ConnectionClosed);
        QCOMPARE(control.Disconnect(), mailcontrol::Result::Ok);
    }
    // Four calls for two recipients, SetRecipient and connect twice over, came to a single
    // attempt.
    QCOMPARE(RecordingControl::made, 1);
    // The HELO and Disconnect of the last round have not replaced the report of the failed
    // connect.
    QCOMPARE(control.LastStep().step, mailcontrol::Step::Connect);
    QCOMPARE(control.LastStep().ending, mailcontrol::Ending::NotSent);
    // One line for each connect; the HELO and Disconnect calls add none. The second line still
    // carries the reason from the only attempt.
    QCOMPARE(progress.size(), 2);
    QCOMPARE(progress.at(1).at(0).toString(),
             QStringLiteral("connect: this recipient failed because the mail control could not "
                            "be loaded: no such module\r\n"));
}

QTEST_MAIN(TestLazyMailControl)
#include "tst_lazymailcontrol.moc"
