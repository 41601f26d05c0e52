// Quitting the application while a step waits: the step returns a failure instead of hanging.
#include "mailcontrol/mervox.h"
#include "support/smtpserver.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace hurlix::mailcontrol;
using hurlix::store::GeneralValue;
using hurlix::testing::SmtpServer;
using namespace Qt::StringLiterals;

class TestMervoxQuit : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void quitWhileWaiting();
};

void TestMervoxQuit::quitWhileWaiting() {
    SmtpServer::Options options;
    options.silent = QStringList{u"RCPT"_s};
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    m.SetServerAddress(GeneralValue::text(u"127.0.0.1"_s));
    m.SetPort(*GeneralValue::number(QString::number(server.port())));
    m.SetSender(GeneralValue::text(u"sender@example.com"_s));
    m.SetRecipient(GeneralValue::text(u"user@example.com"_s));
    m.setReplyTimeout(120000); // far beyond the test's own limit: only the quit can end the wait
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);
    QCOMPARE(m.MAIL(), Result::Ok);

    QSignalSpy spy(&m, &Mervox::Progress);
    QTimer::singleShot(100, this, [] { QCoreApplication::exit(0); });
    QCOMPARE(m.RCPT(), Result::ConnectionClosed);
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).toString().contains(u"the program is ending"_s));
    // Once quitting, a new wait returns at once instead of blocking.
    QCOMPARE(m.ConnectToSMTPServer(), Result::NotConnected);
    QCOMPARE(m.Disconnect(), Result::Ok);
}

QTEST_GUILESS_MAIN(TestMervoxQuit)
#include "tst_mervoxquit.moc"
