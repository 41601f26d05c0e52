// What became of the messages handed to the relay of scripts/relay.sh comes back to Hurlix: the
// record and the ledger say "queued at the relay", the next Send Now reads the relay's log and
// says who got it and who bounced, and offers the bounced ones. The relay's reports stay on this
// computer.
#include "broadcast/ledger.h"
#include "broadcast/runhistory.h"
#include "sendthroughwindow.h"
#include "support/postfixrelay.h"
#include "support/smtpserver.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace hurlix::testing;
using namespace hurlix::broadcast;
using namespace Qt::StringLiterals;

namespace {
const QString Sender = u"club@hurlix-client.example"_s;
const QString Subject = u"Spring meeting"_s;
const QString Message = u"Hello,\r\n\r\nthe spring meeting is on 4 April.\r\n"_s;
const QString Gone = u"gone@example.com"_s;
} // namespace

class TestRelayOutcomes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aBounceAtTheNextHopComesBackAndIsOffered();
};

void TestRelayOutcomes::aBounceAtTheNextHopComesBackAndIsOffered() {
    SmtpServer::Options options;
    options.reject.insert(u"RCPT TO:<"_s + Gone.toUpper() + u'>',
                          u"550 5.1.1 <gone@example.com>: no such user"_s);
    SmtpServer nextHop(options);
    QVERIFY2(nextHop.isRunning(), qPrintable(nextHop.error()));
    PostfixRelay::Options relayed;
    relayed.nextHopPort = nextHop.port();
    // The postmaster gets a copy of every bounce too, which must stay here as well.
    relayed.settings = {u"smtp_destination_rate_delay=0s"_s, u"notify_classes=bounce"_s};
    PostfixRelay relay(relayed);
    QVERIFY2(relay.isRunning(), qPrintable(relay.error()));

    const QStringList list{u"ann@example.com"_s, Gone, u"bob@example.com"_s};
    TempFolder folder;
    setUpFolder(folder, relay.port(), list, Sender);
    const Shown first = sendNow(Subject, Message);
    QCOMPARE(first.boxes, QStringList());
    QVERIFY2(first.status.contains(u"0 of 3 sent, 3 queued at the relay"_s),
             qPrintable(first.status));
    QVERIFY(first.status.contains(u"relay.sh status"_s));

    {
        Ledger ledger;
        const auto had = ledger.history(QDir::current().canonicalPath(), u"Readers"_s, Subject);
        QVERIFY(had);
        for (const QString& address : list)
            QCOMPARE(had->value(address).outcome, Outcome::Queued);
    }

    QTRY_VERIFY2_WITH_TIMEOUT(relay.log().contains(u"status=bounced"_s) &&
                                  nextHop.messageCount() == 2 && relay.queued() == 0,
                              qPrintable(relay.log().right(2000)), 30000);
    // The report to the sender and the postmaster's copy are in the relay's own mailbox; the next
    // hop got the two messages and no report.
    // Each report begins with an mbox "From " line.
    const auto reports = [&] {
        QFile notices(relay.folder() + u"/notices"_s);
        return notices.open(QIODevice::ReadOnly) ? u"\n"_s + QString::fromUtf8(notices.readAll())
                                                 : QString();
    };
    QTRY_VERIFY2_WITH_TIMEOUT(reports().count(u"\nFrom "_s) == 2, qPrintable(reports()), 20000);
    QVERIFY(reports().contains(Gone));
    for (const SmtpServer::Message& m : nextHop.messages())
        QCOMPARE(m.mailFrom, Sender);
    const QString status = relay.run(u"status"_s);
    QVERIFY2(status.contains(u"Bounced: 1"_s) && status.contains(u"no such user"_s),
             qPrintable(status));

    // The next Send Now reads the relay's log, offers only the bounced one, and sends it.
    const Shown second = sendNow(Subject, Message, {u"Yes"_s});
    QCOMPARE(second.boxes.size(), 1);
    QVERIFY2(second.boxes.first().contains(u"Send only to the 1 who has not had it?"_s),
             qPrintable(second.boxes.first()));
    QCOMPARE(second.count(u"message accepted: 250"_s), 1);
    QVERIFY2(second.status.contains(u"0 of 1 sent, 1 queued at the relay"_s),
             qPrintable(second.status));

    // The first broadcast's record says what the relay did.
    Ledger ledger;
    const auto had = ledger.history(QDir::current().canonicalPath(), u"Readers"_s, Subject);
    QVERIFY(had);
    QCOMPARE(had->value(u"ann@example.com"_s).outcome, Outcome::Sent);
    QCOMPARE(had->value(u"bob@example.com"_s).outcome, Outcome::Sent);
    const QDir runs(QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME")) + u"/hurlix/runs"_s);
    QStringList records = runs.entryList({u"*.csv"_s}, QDir::Files, QDir::Name);
    QVERIFY(records.size() >= 2);
    const auto run = ReadRecord(runs.filePath(records.at(records.size() - 2)), true);
    QVERIFY(run);
    QStringList outcomes;
    for (const RecordRow& row : run->rows)
        outcomes << row.address + u' ' + outcomeName(row.outcome);
    QCOMPARE(outcomes, QStringList({u"ann@example.com sent"_s, Gone + u" bounced"_s,
                                    u"bob@example.com sent"_s}));
    QVERIFY2(run->rows.at(1).reply.startsWith(u"bounced at the relay: "_s) &&
                 run->rows.at(1).reply.contains(u"no such user"_s),
             qPrintable(run->rows.at(1).reply));
}

QTEST_MAIN(TestRelayOutcomes)
#include "tst_relayoutcomes.moc"
