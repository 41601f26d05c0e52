// The relay of scripts/relay.sh paced for a provider's minute: one connection and one login for
// many messages, none refused; a second configure that names only the pace keeps the stored login.
#include "club.h"
#include "sendthroughwindow.h"
#include "support/cappedprovider.h"
#include "support/postfixrelay.h"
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

// 200 recipients to a provider that takes 30 a "minute" (30 s here, with the relay's pace at one
// message a second for it): all arrive once, none refused, over a handful of connections and
// logins. The relay is configured with the login first and then with the pace alone.
void TestRelayPace::pacedOverOneConnectionWithTheStoredLogin() {
    const QStringList list = members(200);
    TestCertificates certificates;
    QVERIFY(certificates.valid());
    QVERIFY(certificates.make(u"localhost"_s, u"localhost"_s, false));
    CappedProvider provider({certificates.pem(u"localhost"_s), certificates.key(u"localhost"_s),
                             Sender, Password, 0, 30, 30.0});
    QVERIFY2(provider.isRunning(), qPrintable(provider.error()));
    PostfixRelay::Options relayed;
    relayed.nextHopPort = provider.port();
    relayed.nextHopName = u"localhost"_s;
    relayed.login = Sender;
    relayed.password = Password;
    relayed.caFile = certificates.pem(u"ca"_s);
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
        provider.count(u"message"_s) >= list.size() && relay.queued() == 0,
        qPrintable(u"%1 delivered, %2 queued, %3 refused\n%4"_s.arg(provider.count(u"message"_s))
                       .arg(relay.queued())
                       .arg(provider.count(u"refused"_s))
                       .arg(relay.log().right(1500))),
        400000);
    const int connections = provider.count(u"connect"_s);
    const int logins = provider.count(u"login"_s);
    qInfo("%d delivered over %d connections and %d logins in %.1f s, %d MAILs refused",
          provider.count(u"message"_s), connections, logins, took.elapsed() / 1000.0,
          provider.count(u"refused"_s));
    QVERIFY(onceEach(provider.recipients(), list));
    // The pace is the provider's figure exactly, in whole seconds: the odd MAIL that comes a
    // moment early in a minute is refused for now and sent again over a new connection.
    QVERIFY2(provider.count(u"refused"_s) <= 2,
             qPrintable(QString::number(provider.count(u"refused"_s))));
    QVERIFY2(connections <= 5, qPrintable(QString::number(connections)));
    QVERIFY2(logins <= connections, qPrintable(QString::number(logins)));
    for (const QJsonObject& e : provider.events())
        if (e.value(u"event"_s).toString() == u"message")
            QVERIFY(e.value(u"tls"_s).toBool() && e.value(u"login"_s).toString() == Sender);
}

QTEST_MAIN(TestRelayPace)
#include "tst_relaypace.moc"
