// How Hurlix recognises the relay of scripts/relay.sh and reads from its log what became of the
// messages it took, by their queue ids.
#include "broadcast/relayoutcomes.h"
#include "support/tempfolder.h"

#include <QFile>
#include <QTest>
#include <sys/stat.h>

using namespace hurlix::broadcast;
using namespace hurlix::testing;
using namespace Qt::StringLiterals;

// Table cells are stored by meta-type, and the rows for MarkQueuedAtRelay() below hold Outcome
// values in addColumn<Outcome>() and QFETCH(Outcome, ...). The macro has to stand outside any
// namespace, so the type is spelled out in full.
Q_DECLARE_METATYPE(hurlix::broadcast::Outcome)

class TestRelayLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // QTest pairs these slots by name: X_data() fills a table, then X() runs once for each row.
    // Renaming one of a pair without the other leaves the test without its rows.
    void onlyAServerOnThisComputerMayNameALog_data();
    void onlyAServerOnThisComputerMayNameALog();
    void aRelaysGreetingNamesItsLog_data();
    void aRelaysGreetingNamesItsLog();
    void onlyAMessageTheRelayTookIsQueuedThere_data();
    void onlyAMessageTheRelayTookIsQueuedThere();
    void theLogSaysWhatBecameOfEachMessage();
    void aLogThatIsNoFileIsNotRead();
};

void TestRelayLog::onlyAServerOnThisComputerMayNameALog_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("here");
    QTest::newRow("localhost") << u"localhost"_s << true;
    // Host names do not depend on case, so the comparison must not either.
    QTest::newRow("LOCALHOST") << u"LOCALHOST"_s << true;
    QTest::newRow("127.0.0.1") << u"127.0.0.1"_s << true;
    QTest::newRow("127.1.2.3") << u"127.1.2.3"_s << true;
    QTest::newRow("::1") << u"::1"_s << true;
    QTest::newRow("a provider") << u"smtp.example.com"_s << false;
    // A test for the prefix "127." would let this name through, although it can resolve to any
    // machine.
    QTest::newRow("a name beginning like loopback") << u"127.0.0.1.example.com"_s << false;
    // 256 does not fit in one byte of an IPv4 address, so the text is not an address at all; four
    // groups of digits after 127 are not enough.
    QTest::newRow("out of range") << u"127.0.0.256"_s << false;
    QTest::newRow("localhost.example.com") << u"localhost.example.com"_s << false;
    QTest::newRow("another address") << u"192.0.2.1"_s << false;
}

void TestRelayLog::onlyAServerOnThisComputerMayNameALog() {
    QFETCH(QString, host);
    QTEST(OnThisComputer(host), "here");
}

void TestRelayLog::aRelaysGreetingNamesItsLog_data() {
    QTest::addColumn<QString>("greeting");
    QTest::addColumn<QString>("log");
    // The path is what follows ", log " at the end of the greeting.
    QTest::newRow("the relay")
        << u"220 vm.localdomain ESMTP Hurlix relay, log /var/lib/hurlix-relay/log/postfix.log"_s
        << u"/var/lib/hurlix-relay/log/postfix.log"_s;
    QTest::newRow("a Debian Postfix")
        << u"220 mail.example.com ESMTP Postfix (Debian/GNU)"_s << QString();
    // Without a leading slash the path would depend on the reader's working directory, so it
    // counts as no log.
    QTest::newRow("a relative log")
        << u"220 x ESMTP Hurlix relay, log log/postfix.log"_s << QString();
    // The words match and the path is absolute, but 554 is not the 220 of a server ready to serve:
    // the code is checked as well as the text.
    QTest::newRow("a refusal") << u"554 x ESMTP Hurlix relay, log /var/log/x"_s << QString();
}

void TestRelayLog::aRelaysGreetingNamesItsLog() {
    QFETCH(QString, greeting);
    QFETCH(QString, log);
    QCOMPARE(RelayLogNamed(greeting), log);
}

void TestRelayLog::onlyAMessageTheRelayTookIsQueuedThere_data() {
    QTest::addColumn<QString>("relayLog");
    QTest::addColumn<Outcome>("outcome");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<Outcome>("marked");
    QTest::addColumn<QString>("markedReply");
    const QString log = u"/r/log/postfix.log"_s;
    // The one row that changes: a relay log, Sent and a queue id come together. Sent becomes
    // Queued, and the reply keeps its text, with the id, and gains the place of the log.
    QTest::newRow("taken") << log << Outcome::Sent << u"250 2.0.0 Ok: queued as 4C7AB40E9"_s
                           << Outcome::Queued
                           << u"250 2.0.0 Ok: queued as 4C7AB40E9 at the relay on this computer "
                              "(log /r/log/postfix.log)"_s;
    QTest::newRow("refused") << log << Outcome::Refused << u"550 5.1.1 no such user"_s
                             << Outcome::Refused << u"550 5.1.1 no such user"_s;
    // An empty relayLog stands for a server that is not the relay; its 250 stays Sent even though
    // it gives a queue id.
    QTest::newRow("another server")
        << QString() << Outcome::Sent << u"250 2.0.0 Ok: queued as 4C7AB40E9"_s << Outcome::Sent
        << u"250 2.0.0 Ok: queued as 4C7AB40E9"_s;
    // Without an id there is nothing to look up in the log later, so the message could never leave
    // Queued; it stays Sent.
    QTest::newRow("no queue id") << log << Outcome::Sent << u"250 2.0.0 Ok"_s << Outcome::Sent
                                 << u"250 2.0.0 Ok"_s;
}

void TestRelayLog::onlyAMessageTheRelayTookIsQueuedThere() {
    QFETCH(QString, relayLog);
    QFETCH(Outcome, outcome);
    QFETCH(QString, reply);
    // Both outcome and reply are changed in place, so the fetched locals are what the two checks
    // below compare with the row.
    MarkQueuedAtRelay(relayLog, outcome, reply);
    QTEST(outcome, "marked");
    QTEST(reply, "markedReply");
}

// Lines as the relay's Postfix writes them; the latest line of a message is its outcome.
void TestRelayLog::theLogSaysWhatBecameOfEachMessage() {
    TempFolder folder;
    // 67A1FA72440 has two lines, deferred at 01:31:04 and sent at 01:31:08, with another message's
    // bounce between them: lines have to be gathered by id, not by neighbourhood.
    folder.write(
        u"postfix.log"_s,
        R"(Jan 04 01:31:04 vm postfix/smtpd[1]: 6CBF4A72443: hold: END-OF-MESSAGE from localhost[127.0.0.1]: <END-OF-MESSAGE>: End-of-data past today's figure of 3 messages: it goes tomorrow; from=<me@x.example> to=<b@example.com> proto=ESMTP helo=<[127.0.0.1]>
Jan 04 01:31:04 vm postfix/smtp[2]: 67A1FA72440: to=<a@example.com>, relay=127.0.0.1[127.0.0.1]:33649, delay=0.04, delays=0.01/0.02/0/0, dsn=4.4.5, status=deferred (host 127.0.0.1[127.0.0.1] said: 550 5.4.5 Daily user sending quota exceeded (in reply to MAIL FROM command))
Jan 04 01:31:07 vm postfix/smtp[2]: 6A3D1A720E1: to=<bad@example.com>, relay=127.0.0.1[127.0.0.1]:33649, delay=3, delays=0.01/3/0/0.01, dsn=5.1.1, status=bounced (host 127.0.0.1[127.0.0.1] said: 550 5.1.1 no such user (in reply to RCPT TO command))
Jan 04 01:31:08 vm postfix/smtp[2]: 67A1FA72440: to=<a@example.com>, relay=127.0.0.1[127.0.0.1]:33649, delay=4, delays=0.01/3/0/0.01, dsn=2.0.0, status=sent (250 2.0.0 Ok: queued)
Jan 04 01:31:09 vm postfix/smtp[2]: 7477DA7235E: to=<c@example.com>, relay=127.0.0.1[127.0.0.1]:33649, delay=3, dsn=4.4.1, status=deferred (connect to 127.0.0.1[127.0.0.1]:33649: Connection refused)
Jan 04 01:31:10 vm postfix/qmgr[3]: 8A3D1A720E1: from=<me@x.example>, status=expired, returned to sender
Jan 04 01:31:11 vm postfix/smtp[2]: 9A3D1A720E1: to=<d@example.com>, relay=127.0.0.1[127.0.0.1]:33649, dsn=2.0.0, status=sent (250 2.0.0 Ok)
)"_ba);
    const auto news = ReadRelayLog(folder.path() + u"/postfix.log"_s,
                                   {u"6CBF4A72443"_s, u"67A1FA72440"_s, u"6A3D1A720E1"_s,
                                    u"7477DA7235E"_s, u"8A3D1A720E1"_s, u"0000000000A"_s});
    QCOMPARE(news.size(), 5); // the last id is not in the log, and 9A3D1A720E1 was not asked for
    // A hold line has no status= field, yet it is news: the message is waiting at the relay.
    QCOMPARE(news.value(u"6CBF4A72443"_s).outcome, Outcome::Queued);
    // Only the reason is kept: "End-of-data" before it and everything from "; from=" on are
    // dropped.
    QCOMPARE(news.value(u"6CBF4A72443"_s).said,
             u"held at the relay: past today's figure of 3 messages: it goes tomorrow"_s);
    QCOMPARE(news.value(u"67A1FA72440"_s).outcome, Outcome::Sent);
    QCOMPARE(news.value(u"67A1FA72440"_s).said, u"delivered by the relay: 250 2.0.0 Ok: queued"_s);
    QCOMPARE(news.value(u"6A3D1A720E1"_s).outcome, Outcome::Bounced);
    // The text is what stands in the outer parentheses after status=; the inner pair, "(in reply
    // to ...)", belongs to it and must survive.
    QCOMPARE(news.value(u"6A3D1A720E1"_s).said,
             u"bounced at the relay: host 127.0.0.1[127.0.0.1] said: 550 5.1.1 no such user (in "
             "reply to RCPT TO command)"_s);
    // Deferred there is still the relay's to deliver: not offered again, or it would come twice.
    QCOMPARE(news.value(u"7477DA7235E"_s).outcome, Outcome::Queued);
    QVERIFY(news.value(u"7477DA7235E"_s).said.endsWith(u"Connection refused"_s));
    // The expiry line comes from qmgr and has neither to= nor dsn=; "returned to sender" makes it
    // final, hence Bounced.
    QCOMPARE(news.value(u"8A3D1A720E1"_s).outcome, Outcome::Bounced);
    // A missing log gives an empty result, the same as a log without news.
    QVERIFY(ReadRelayLog(folder.path() + u"/missing.log"_s, {u"67A1FA72440"_s}).isEmpty());
}

// A log named as a FIFO would block the reader for good, as a device would never end.
void TestRelayLog::aLogThatIsNoFileIsNotRead() {
    TempFolder folder;
    const QString fifo = folder.path() + u"/postfix.log"_s;
    // The FIFO has no writer, so an ordinary open for reading would wait here and the test would
    // hang instead of failing.
    QVERIFY(mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    QVERIFY(ReadRelayLog(fifo, {u"67A1FA72440"_s}).isEmpty());
    // This one opens at once but has no end and no line break, so reading it whole or by lines
    // would not stop.
    QVERIFY(ReadRelayLog(u"/dev/zero"_s, {u"67A1FA72440"_s}).isEmpty());
}

// The class with Q_OBJECT is defined in this .cpp, so the output of moc is included below, after
// the definition it needs.
QTEST_MAIN(TestRelayLog)
#include "tst_relaylog.moc"
