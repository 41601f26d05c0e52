// What a strict receiving server makes of a broadcast: Postfix's smtpd, with the checks a careful
// administrator turns on, takes every message from the main window's Send Now, and what it passes
// on decodes exactly (Python's email package, in the recording server behind it).
#include "sendthroughwindow.h"
#include "support/postfixrelay.h"
#include "support/smtpserver.h"

#include <QApplication>
#include <QTcpSocket>
#include <QTest>

using namespace hurlix::testing;
using namespace Qt::StringLiterals;

namespace {

// No client is trusted to break the rules: the bare-newline check holds for loopback too (its
// exclusions default to $mynetworks), and a line with a bare LF is refused rather than mended.
const QStringList StrictSettings{
    u"smtpd_helo_required=yes"_s,
    u"smtpd_helo_restrictions=reject_invalid_helo_hostname, reject_non_fqdn_helo_hostname"_s,
    u"strict_rfc821_envelopes=yes"_s,
    u"smtpd_sender_restrictions=reject_non_fqdn_sender"_s,
    u"smtpd_recipient_restrictions=reject_non_fqdn_recipient, reject_unauth_pipelining"_s,
    u"smtpd_data_restrictions=reject_unauth_pipelining"_s,
    u"smtpd_forbid_unauth_pipelining=yes"_s,
    u"smtpd_forbid_bare_newline=reject"_s,
    u"smtpd_forbid_bare_newline_exclusions="_s,
};

// Talks to the server on loopback as a careless client would: each chunk goes out once the reply
// to the one before has come. Returns everything the server said until it said "until", closed
// the connection or fell silent.
QByteArray rawConversation(quint16 port, const QList<QByteArray>& chunks, const QByteArray& until) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(5000))
        return "(no connection)";
    QByteArray said;
    // Reads one more complete reply: its last line has a space after the code.
    auto nextReply = [&] {
        for (;;) {
            while (socket.canReadLine()) {
                const QByteArray line = socket.readLine();
                said += line;
                if (line.size() > 3 && line[3] == ' ')
                    return true;
            }
            if (!socket.waitForReadyRead(5000))
                return false;
        }
    };
    if (!nextReply())
        return said;
    for (const QByteArray& chunk : chunks) {
        socket.write(chunk);
        if (!nextReply())
            return said;
    }
    // The replies to the rest of a chunk of several commands.
    said += socket.readAll();
    while (!said.contains(until) && socket.waitForReadyRead(5000))
        said += socket.readAll();
    return said;
}

} // namespace

class TestStrictReceiver : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void everyMessageAcceptedAndDecodedExactly_data();
    void everyMessageAcceptedAndDecodedExactly();
    void aClientBreakingTheRulesIsRefused_data();
    void aClientBreakingTheRulesIsRefused();

private:
    // One strict server for all cases, and the recording server behind it.
    std::unique_ptr<SmtpServer> m_nextHop;
    std::unique_ptr<PostfixRelay> m_strict;
};

void TestStrictReceiver::initTestCase() {
    SmtpServer::Options options;
    options.smtpUtf8 = true;
    m_nextHop = std::make_unique<SmtpServer>(options);
    QVERIFY2(m_nextHop->isRunning(), qPrintable(m_nextHop->error()));
    PostfixRelay::Options strict;
    strict.nextHopPort = m_nextHop->port();
    strict.settings = StrictSettings;
    m_strict = std::make_unique<PostfixRelay>(strict);
    QVERIFY2(m_strict->isRunning(), qPrintable(m_strict->error()));
}

void TestStrictReceiver::everyMessageAcceptedAndDecodedExactly_data() {
    QTest::addColumn<QString>("domain"); // host.txt's first value, the name in EHLO
    QTest::newRow("domain name") << u"hurlix-client.example"_s;
    QTest::newRow("no domain name: the address literal") << QString();
}

void TestStrictReceiver::everyMessageAcceptedAndDecodedExactly() {
    QFETCH(QString, domain);
    const qsizetype before = m_nextHop->messageCount();

    const QString sender = u"newsletter@hurlix-client.example"_s;
    const QString subject = u"Grüße aus Köln — 日本語の件名"_s;
    const QString message = u"Hello,\r\n.\r\n"_s + QString(2000, u'x') +
                            u"\r\nGrüße, naïve café, Ελληνικά, 日本語\r\n..and a line that begins "
                            u"with two dots\r\nBye"_s;
    const QStringList recipients{u"ann@example.com"_s, u"jörg@example.com"_s, u"bob@example.com"_s};

    const Shown shown =
        sendThroughWindow(m_strict->port(), recipients, subject, message, sender, domain);
    QCOMPARE(shown.boxes, QStringList());
    QVERIFY2(shown.count(u"message accepted: 250"_s) == recipients.size(),
             qPrintable(shown.notifications.join(QString())));

    QTRY_VERIFY2_WITH_TIMEOUT(m_nextHop->messageCount() >= before + recipients.size() &&
                                  m_strict->queued() == 0,
                              qPrintable(m_strict->log().right(3000)), 30000);
    const QList<SmtpServer::Message> messages = m_nextHop->messages().mid(before);
    QCOMPARE(messages.size(), recipients.size());
    for (int i = 0; i < messages.size(); ++i) {
        const SmtpServer::Message& m = messages[i];
        QCOMPARE(m.rcptTos, QStringList{recipients[i]});
        QCOMPARE(m.to, recipients[i]);
        QCOMPARE(m.from, sender);
        QCOMPARE(m.subject, subject);
        QCOMPARE(m.charset.toLower(), u"utf-8"_s);
        QCOMPARE(m.body, (message + u"\r\n\r\n"_s).toUtf8());
        QCOMPARE(m.defects, QStringList());
        QVERIFY(m.longestLine <= 998);
        // Postfix added its Received line and nothing else: every other header is Hurlix's own,
        // spelled as RFC 5322 spells it.
        for (const QString& h : {u"Date"_s, u"Message-ID"_s, u"From"_s, u"To"_s, u"Subject"_s,
                                 u"MIME-Version"_s, u"Content-Type"_s})
            QVERIFY2(m.headers.contains(h), qPrintable(m.headers.join(u", ")));
    }
}

// The checks above are only worth something if they hold for a client on loopback.
void TestStrictReceiver::aClientBreakingTheRulesIsRefused_data() {
    QTest::addColumn<QList<QByteArray>>("chunks");
    QTest::addColumn<QByteArray>("refusal");

    const QByteArray ehlo = "EHLO client.example\r\n";
    const QByteArray mail = "MAIL FROM:<a@client.example>\r\n";
    const QByteArray rcpt = "RCPT TO:<b@example.com>\r\n";
    QTest::newRow("bare LF in the message")
        << QList<QByteArray>{ehlo, mail, rcpt, "DATA\r\n", "Subject: x\r\n\r\none\ntwo\r\n.\r\n"}
        << QByteArray("550 5.5.2");
    QTest::newRow("EHLO name not fully qualified")
        << QList<QByteArray>{"EHLO client\r\n", mail, rcpt} << QByteArray("504 5.5.2");
    QTest::newRow("no EHLO") << QList<QByteArray>{mail} << QByteArray("503 5.5.1");
    QTest::newRow("envelope address without angle brackets")
        << QList<QByteArray>{ehlo, "MAIL FROM:a@client.example\r\n"} << QByteArray("501 5.1.7");
    QTest::newRow("sender without a domain")
        << QList<QByteArray>{ehlo, "MAIL FROM:<a@client>\r\n", rcpt} << QByteArray("504 5.5.2");
    // PIPELINING allows MAIL, RCPT and DATA in one go, never the message before the 354.
    QTest::newRow("message sent ahead of the reply to DATA")
        << QList<QByteArray>{ehlo, mail + rcpt + "DATA\r\nSubject: x\r\n\r\nhi\r\n.\r\n"}
        << QByteArray("554 5.5.0");
}

void TestStrictReceiver::aClientBreakingTheRulesIsRefused() {
    QFETCH(QList<QByteArray>, chunks);
    QFETCH(QByteArray, refusal);
    const QByteArray said = rawConversation(m_strict->port(), chunks, refusal);
    QVERIFY2(said.contains(refusal), said.constData());
}

QTEST_MAIN(TestStrictReceiver)
#include "tst_strictreceiver.moc"
