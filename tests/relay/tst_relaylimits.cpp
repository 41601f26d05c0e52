// The relay of scripts/relay.sh against a provider with a daily cap: it is met by holding the rest
// for the next day (or, where the relay knows no figure, by keeping the provider's quota reply
// temporary), so nothing bounces and everyone gets the message once.
#include "club.h"
#include "sendthroughwindow.h"
#include "support/postfixrelay.h"
#include "support/providerserver.h"
#include "support/testcertificates.h"

#include <QFile>
#include <QTest>

using namespace hurlix::testing;
using namespace Qt::StringLiterals;

using namespace hurlix::testing::club;

class TestRelayLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void aDailyCapIsWaitedOutNotBounced_data();
    void aDailyCapIsWaitedOutNotBounced();

private:
    TestCertificates m_certificates;
};

void TestRelayLimits::initTestCase() {
    QVERIFY(m_certificates.valid());
    QVERIFY(m_certificates.make(u"localhost"_s, u"localhost"_s, false));
}

void TestRelayLimits::aDailyCapIsWaitedOutNotBounced_data() {
    QTest::addColumn<bool>("relayKnowsTheFigure");
    // The relay holds what is past the figure and never offers it to the provider.
    QTest::newRow("the relay holds past its daily figure") << true;
    // The relay knows no figure: the provider's "550 5.4.5" keeps the mail queued all the same.
    QTest::newRow("the provider's quota reply") << false;
}

void TestRelayLimits::aDailyCapIsWaitedOutNotBounced() {
    QFETCH(bool, relayKnowsTheFigure);
    constexpr int kCap = 20;
    const QStringList list = members(50);

    ProviderServer::Options options = club::provider(m_certificates);
    options.perDay = kCap;
    ProviderServer provider(options);
    QVERIFY2(provider.isRunning(), qPrintable(provider.error()));
    PostfixRelay::Options relayed = relayTo(provider, m_certificates);
    // No pace, and deferred mail tried again within a second or two.
    relayed.settings = {u"smtp_destination_rate_delay=0s"_s, u"minimal_backoff_time=1s"_s,
                        u"maximal_backoff_time=2s"_s, u"queue_run_delay=1s"_s};
    relayed.arguments = {u"--per-day"_s, QString::number(relayKnowsTheFigure ? kCap : 0)};
    PostfixRelay relay(relayed);
    QVERIFY2(relay.isRunning(), qPrintable(relay.error()));

    const Shown shown = sendThroughWindow(relay.port(), list, Subject, Message, Sender);
    QCOMPARE(shown.count(u"message accepted: 250"_s), list.size());
    // Hurlix says where the messages are, not that they were sent.
    QVERIFY2(shown.status.contains(u"0 of 50 sent, 50 queued at the relay"_s),
             qPrintable(shown.status));

    // A day at a time: the cap's worth arrives, the rest waits in the relay's queue.
    const QString counter = relay.folder() + u"/daily/count"_s;
    for (int day = 1, expected = kCap; day <= 3; ++day, expected = qMin(50, expected + kCap)) {
        QTRY_VERIFY2_WITH_TIMEOUT(int(provider.taken().size()) == expected &&
                                      relay.queued() == list.size() - expected,
                                  qPrintable(u"day %1: %2 delivered, %3 queued\n%4"_s.arg(day)
                                                 .arg(int(provider.taken().size()))
                                                 .arg(relay.queued())
                                                 .arg(relay.log().right(1500))),
                                  60000);
        if (relayKnowsTheFigure) {
            QCOMPARE(int(provider.limits().size()), 0);
            if (expected < list.size())
                QVERIFY2(relay.run(u"status"_s)
                             .contains(u"%1 held for the next day"_s.arg(list.size() - expected)),
                         qPrintable(relay.run(u"status"_s)));
        } else if (expected < list.size()) {
            QTRY_VERIFY_WITH_TIMEOUT(int(provider.limits().size()) >= day * (50 - expected), 30000);
        }
        QVERIFY2(!relay.log().contains(u"status=bounced"_s), qPrintable(relay.log().right(2000)));
        if (expected == list.size())
            break;
        // The next day, for the provider and for the relay's own count (the keeper's timer
        // releases the held mail; the test calls what it calls).
        provider.nextDay();
        QFile file(counter);
        QVERIFY(file.open(QIODevice::ReadWrite | QIODevice::Truncate));
        file.write("2000-01-01 " + QByteArray::number(kCap) + '\n');
        file.close();
        int code = -1;
        const QString released = relay.run(u"release"_s, {}, &code);
        QVERIFY2(code == 0, qPrintable(released));
        relay.run(u"flush"_s);
    }
    qInfo("%d delivered over %d connections and %d logins, %d MAILs refused",
          int(provider.taken().size()), provider.connections(), provider.logins(),
          int(provider.limits().size()));
    QVERIFY(onceEach(provider.taken(), list));
    QCOMPARE(int(provider.taken().size()), list.size());
    const QString status = relay.run(u"status"_s);
    QVERIFY2(status.contains(u"Bounced: 0"_s), qPrintable(status));
    QVERIFY2(status.contains(u"The queue is empty."_s), qPrintable(status));
    // No report went anywhere: there was nothing to report.
    QCOMPARE(QFile(relay.folder() + u"/notices"_s).size(), 0);
}

QTEST_MAIN(TestRelayLimits)
#include "tst_relaylimits.moc"
