// A large list handed to a local relay: Send Now in the main window sends to the private Postfix
// of scripts/relay.sh, which offers STARTTLS on its self-signed certificate as a Debian Postfix
// does, and relays to a recording server on loopback.
#include "sendthroughwindow.h"
#include "support/postfixrelay.h"
#include "support/smtpserver.h"
#include "support/testcertificates.h"

#include <QApplication>
#include <QTest>

using namespace hurlix::testing;
using namespace Qt::StringLiterals;

namespace {

const QString Sender = u"newsletter@hurlix-client.example"_s;
const QString Subject = u"Grüße: the December letter"_s;
const QString Message =
    u"Hello,\r\n\r\nthe December letter is out.\r\n.\r\nSee you next month.\r\n"_s;

QStringList readers(int n) {
    QStringList list;
    for (int i = 0; i < n; ++i)
        list.append(u"reader%1@example.com"_s.arg(i, 4, 10, QLatin1Char('0')));
    return list;
}

} // namespace

class TestRelay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRecipientOnceThroughTheRelay_data();
    void everyRecipientOnceThroughTheRelay();
    void theLoginGoesOnlyOverAVerifiedCertificate_data();
    void theLoginGoesOnlyOverAVerifiedCertificate();
};

void TestRelay::everyRecipientOnceThroughTheRelay_data() {
    QTest::addColumn<int>("recipients");
    QTest::addColumn<int>("refusedConnections"); // the next hop's first connections answered 421

    QTest::newRow("500 recipients") << 500 << 0;
    QTest::newRow("next hop busy at first") << 200 << 3;
}

void TestRelay::everyRecipientOnceThroughTheRelay() {
    QFETCH(int, recipients);
    QFETCH(int, refusedConnections);

    SmtpServer::Options options;
    if (refusedConnections > 0) {
        options.reject.insert(u"GREETING"_s, u"421 4.7.0 Too many connections, try again later"_s);
        options.faultConnections = refusedConnections;
    }
    SmtpServer nextHop(options);
    QVERIFY2(nextHop.isRunning(), qPrintable(nextHop.error()));
    // Deferred mail is tried again within a second or two, not the minutes a real relay waits.
    PostfixRelay::Options relayed;
    relayed.nextHopPort = nextHop.port();
    // Unpaced: the next hop here takes any number.
    relayed.settings = {u"minimal_backoff_time=1s"_s, u"maximal_backoff_time=2s"_s,
                        u"queue_run_delay=1s"_s, u"smtp_destination_rate_delay=0s"_s};
    PostfixRelay relay(relayed);
    QVERIFY2(relay.isRunning(), qPrintable(relay.error()));

    const QStringList list = readers(recipients);
    const Shown shown = sendThroughWindow(relay.port(), list, Subject, Message, Sender);
    QCOMPARE(shown.boxes, QStringList());
    // The relay took every message, over STARTTLS.
    QCOMPARE(shown.count(u"message accepted: 250"_s), recipients);
    QCOMPARE(shown.count(u"STARTTLS: the conversation goes on over TLS"_s), recipients);

    QTRY_VERIFY2_WITH_TIMEOUT(
        nextHop.messageCount() >= recipients && relay.queued() == 0,
        qPrintable(u"%1 of %2 delivered, %3 still queued"_s.arg(nextHop.messageCount())
                       .arg(recipients)
                       .arg(relay.queued())),
        120000);

    // Every recipient exactly once, each message as it was written.
    QStringList delivered;
    for (const SmtpServer::Message& m : nextHop.messages()) {
        QCOMPARE(m.rcptTos.size(), 1);
        delivered.append(m.rcptTos.first());
        QCOMPARE(m.mailFrom, Sender);
        QCOMPARE(m.to, m.rcptTos.first());
        QCOMPARE(m.subject, Subject);
        QCOMPARE(m.body, (Message + u"\r\n\r\n"_s).toUtf8());
        QCOMPARE(m.defects, QStringList());
    }
    delivered.sort();
    QCOMPARE(delivered, list);

    if (refusedConnections > 0) {
        QVERIFY(nextHop.commands().count(u"(connect)"_s) > refusedConnections);
        QVERIFY2(relay.log().contains(u"status=deferred"_s), qPrintable(relay.log().right(2000)));
    }
}

// The relay logs in to a provider's server as the user, and only once that server's certificate
// has been verified against its name: otherwise the mail waits in the queue, the password unsent.
void TestRelay::theLoginGoesOnlyOverAVerifiedCertificate_data() {
    QTest::addColumn<QString>("certificate"); // the provider's, as a TestCertificates name
    QTest::addColumn<bool>("delivered");
    QTest::newRow("signed for localhost by the trusted CA") << u"localhost"_s << true;
    QTest::newRow("self-signed") << u"selfsigned"_s << false;
    QTest::newRow("signed for another name") << u"other"_s << false;
}

void TestRelay::theLoginGoesOnlyOverAVerifiedCertificate() {
    QFETCH(QString, certificate);
    QFETCH(bool, delivered);
    TestCertificates certificates;
    QVERIFY(certificates.valid());
    QVERIFY(certificates.make(u"localhost"_s, u"localhost"_s, false));
    QVERIFY(certificates.make(u"selfsigned"_s, u"localhost"_s, true));
    QVERIFY(certificates.make(u"other"_s, u"other.example"_s, false));

    const QString password = u"correct horse:battery staple"_s;
    SmtpServer::Options options;
    options.tlsCertificate = certificates.pem(certificate);
    options.tlsKey = certificates.key(certificate);
    options.startTls = true;
    options.authUser = Sender;
    options.authPassword = password;
    SmtpServer provider(options);
    QVERIFY2(provider.isRunning(), qPrintable(provider.error()));
    PostfixRelay::Options relayed;
    relayed.nextHopPort = provider.port();
    relayed.nextHopName = u"localhost"_s;
    relayed.login = Sender;
    relayed.password = password;
    relayed.caFile = certificates.pem(u"ca"_s);
    PostfixRelay relay(relayed);
    QVERIFY2(relay.isRunning(), qPrintable(relay.error()));

    const QStringList list = readers(2);
    const Shown shown = sendThroughWindow(relay.port(), list, Subject, Message, Sender);
    QCOMPARE(shown.count(u"message accepted: 250"_s), list.size());

    if (delivered) {
        QTRY_VERIFY2_WITH_TIMEOUT(provider.messageCount() == list.size() && relay.queued() == 0,
                                  qPrintable(relay.log().right(2000)), 30000);
        for (const SmtpServer::Message& m : provider.messages()) {
            QVERIFY(m.encrypted);
            QCOMPARE(m.login, Sender);
            QCOMPARE(m.body, (Message + u"\r\n\r\n"_s).toUtf8());
        }
        return;
    }
    QTRY_VERIFY2_WITH_TIMEOUT(relay.log().count(u"status=deferred"_s) == list.size(),
                              qPrintable(relay.log().right(2000)), 30000);
    QVERIFY2(relay.log().contains(u"certificate not verified"_s, Qt::CaseInsensitive),
             qPrintable(relay.log().right(2000)));
    QCOMPARE(provider.messageCount(), 0);
    QCOMPARE(relay.queued(), list.size());
    for (const QString& command : provider.commands())
        QVERIFY2(!command.startsWith(u"AUTH"_s), qPrintable(command));
}

QTEST_MAIN(TestRelay)
#include "tst_relay.moc"
