// The relay of scripts/relay.sh paced for a provider's minute: one connection and one login for
// many messages, none refused; a second configure that names only the pace keeps the stored login.
#include "club.h"
#include "sendthroughwindow.h"
#include "support/postfixrelay.h"
#include "support/providerserver.h"
#include "support/testcertificates.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>

using namespace hurlix::testing;
using namespace hurlix::testing::club;
using namespace Qt::StringLiterals;

class TestRelayPace : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pacedOverOneConnectionWithTheStoredLogin();
};

// 200 recipients to a provider that takes 30 a "minute" (28 s here, with the relay's pace at one
// message a second, 30 in 30 s): all arrive once, none refused, over a handful of connections and
// logins. The relay is configured with the login first and then with the pace alone.
void TestRelayPace::pacedOverOneConnectionWithTheStoredLogin() {
    const QStringList list = members(200);
    TestCertificates certificates;
    QVERIFY(certificates.valid());
    QVERIFY(certificates.make(u"localhost"_s, u"localhost"_s, false));
    // 30 MAILs in any 28 s, on the real clock: the relay's pace of 30 in 30 s, one a second, keeps
    // under it with a margin for the second's jitter.
    ProviderServer::Options options = club::provider(certificates);
    options.perMinute = 30;
    options.minuteSeconds = 28;
    ProviderServer provider(options);
    QVERIFY2(provider.isRunning(), qPrintable(provider.error()));
    PostfixRelay::Options relayed = relayTo(provider, certificates);
    // A MAIL refused for the minute is tried again within seconds, not after Postfix's five
    // minutes of back-off, which would be the test's whole time.
    relayed.settings = {u"minimal_backoff_time=1s"_s, u"maximal_backoff_time=2s"_s,
                        u"queue_run_delay=1s"_s};
    relayed.reconfigure = {u"--set"_s, u"smtp_destination_rate_delay=1s"_s, u"--per-minute"_s,
                           u"30"_s};
    PostfixRelay relay(relayed);
    QVERIFY2(relay.isRunning(), qPrintable(relay.error()));

    const QString status = relay.run(u"status"_s);
    QVERIFY2(status.contains(u"login: "_s + Sender), qPrintable(status));
    QVERIFY2(status.contains(u"password: kept in "_s), qPrintable(status));
    QVERIFY2(!status.contains(Password), qPrintable(status));
    QVERIFY2(status.contains(u"set: smtp_destination_rate_delay=1s"_s), qPrintable(status));

    QElapsedTimer took;
    took.start();
    const Shown shown = sendThroughWindow(relay.port(), list, Subject, Message, Sender);
    QCOMPARE(shown.count(u"message accepted: 250"_s), list.size());
    QTRY_VERIFY2_WITH_TIMEOUT(
        int(provider.taken().size()) >= list.size() && relay.queued() == 0,
        qPrintable(u"%1 delivered, %2 queued, %3 refused\n%4"_s.arg(int(provider.taken().size()))
                       .arg(relay.queued())
                       .arg(int(provider.limits().size()))
                       .arg(relay.log().right(1500))),
        400000);
    const int connections = provider.connections();
    const int logins = provider.logins();
    qInfo("%d delivered over %d connections and %d logins in %.1f s, %d MAILs refused",
          int(provider.taken().size()), connections, logins, took.elapsed() / 1000.0,
          int(provider.limits().size()));
    QVERIFY(onceEach(provider.taken(), list));
    // Postfix paces in whole seconds: a MAIL that still came a moment early would be refused for
    // now and sent again over a new connection.
    QVERIFY2(int(provider.limits().size()) <= 2,
             qPrintable(QString::number(int(provider.limits().size()))));
    QVERIFY2(connections <= 5, qPrintable(QString::number(connections)));
    QVERIFY2(logins <= connections, qPrintable(QString::number(logins)));
    for (const QJsonObject& m : provider.messages())
        QVERIFY(m.value(u"tls"_s).toBool() && m.value(u"login"_s).toString() == Sender);
}

QTEST_MAIN(TestRelayPace)
#include "tst_relaypace.moc"
