// The mail control's bytes on the wire, in-process: a scripted line plays the server, so a reply
// can be split anywhere, several can come in one read, and every write the control makes is seen.
#include "mailcontrol/mervox.h"
#include "mervoxtesting.h"
#include "scriptedtransport.h"

#include <QSignalSpy>
#include <QTest>

using hurlix::mailcontrol::Mervox;
using hurlix::testing::joined;
using hurlix::testing::Script;
using hurlix::testing::ScriptedTransport;
using hurlix::testing::setUp;
using hurlix::testing::Turn;
using hurlix::testing::Wire;
using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(hurlix::testing::Script)

namespace {

// What the server says, and its waiting to hear the client's next command.
Turn says(const QByteArray& bytes) {
    return Turn::send(bytes);
}
const Turn hears = Turn::read();

} // namespace

class TestWire : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void replies_data();
    void replies();
    void oneWritePerCommand();
    void pipelining_data();
    void pipelining();
    void chunkingIsOneWrite();
    void quitIsNotWaitedFor();
    void finalDotReplySplitAtItsLineEnd();
    void echoedPasswordNeverShows_data();
    void echoedPasswordNeverShows();
};

void TestWire::replies_data() {
    QTest::addColumn<Script>("script");
    QTest::addColumn<int>("replyTimeout");
    QTest::addColumn<QList<int>>("results"); // connect, HELO, MAIL, RCPT, as far as they go
    QTest::addColumn<QString>("notification");

    const QByteArray greeting = "220 hi\r\n";
    const QByteArray ehlo = "250-test.invalid\r\n250 SIZE 100000\r\n";
    QTest::newRow("reply split across three reads")
        << Script{says("22"),
                  says("0 split"),
                  says("\r\n"),
                  hears,
                  says("250-test.invalid\r\n25"),
                  says("0-SIZE 100000\r"),
                  says("\n250 8BITMIME\r\n"),
                  hears,
                  says("250 ok\r\n"),
                  hears,
                  says("250 ok\r\n")}
        << 1000 << QList<int>{1, 0, 0, 0}
        << u"EHLO accepted: 250 test.invalid SIZE 100000 8BITMIME"_s;
    QTest::newRow("several replies in one read")
        << Script{says(greeting),
                  hears,
                  says(ehlo),
                  hears,
                  says("250 sender ok\r\n250 recipient ok\r\n"),
                  hears}
        << 1000 << QList<int>{1, 0, 0, 0} << u"RCPT TO accepted: 250 recipient ok"_s;
    // A reply whose code stands alone, split between its CR and its LF.
    QTest::newRow("code alone split at its line end")
        << Script{says("220\r"), says("\n"),         hears, says("250\r"),     says("\n"),
                  hears,         says("250 ok\r\n"), hears, says("250 ok\r\n")}
        << 1000 << QList<int>{1, 0, 0, 0} << u"EHLO accepted: 250\r\n"_s;
    QTest::newRow("10,000-octet reply line")
        << Script{says(greeting), hears, says("250 " + QByteArray(10000, 'x') + "\r\n")} << 1000
        << QList<int>{1, Result::MalformedReply}
        << u"EHLO: the server's reply was not valid SMTP"_s;
    QTest::newRow("1,000-line reply")
        << Script{says(greeting), hears, says(QByteArray("250-line\r\n").repeated(999)),
                  says("250 end\r\n")}
        << 1000 << QList<int>{1, Result::MalformedReply} << u"over 50 lines"_s;
    QTest::newRow("garbage instead of a greeting")
        << Script{says("HTTP/1.1 400 Bad Request\r\n")} << 1000 << QList<int>{0}
        << u"greeting: the server's reply was not valid SMTP (it began \"HTTP/1.1"_s;
    QTest::newRow("garbage instead of a reply")
        << Script{says(greeting), hears, says("\x01\x02 what?\r\n")} << 1000
        << QList<int>{1, Result::MalformedReply}
        << u"EHLO: the server's reply was not valid SMTP"_s;
    QTest::newRow("empty line instead of a reply")
        << Script{says(greeting), hears, says("\r\n")} << 1000
        << QList<int>{1, Result::MalformedReply} << u"an empty line"_s;
    // Each byte comes well within the time-out; the whole reply does not.
    QTest::newRow("one byte at a time")
        << hurlix::testing::trickle("220 slow but steady\r\n", 50) << 300 << QList<int>{0}
        << u"greeting: no reply from the server within 300 ms"_s;

    // A meddler's lines in the same read as the 220: taken as replies, they would answer the
    // EHLO after the handshake and offer SMTPUTF8 that the server never offered over TLS.
    QTest::newRow("lines sent before the TLS handshake are discarded")
        << Script{says(greeting),
                  hears,
                  says("250-test.invalid\r\n250 STARTTLS\r\n"),
                  hears,
                  says("220 go ahead\r\n250-injected.invalid\r\n250 SMTPUTF8\r\n"),
                  Turn::tls(),
                  hears,
                  says("250 test.invalid\r\n"),
                  hears,
                  says("250 sender ok\r\n"),
                  hears,
                  says("250 recipient ok\r\n")}
        << 1000 << QList<int>{1, 0, 0, 0}
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3, certificate not checked: the "
           u"server is on this computer)\r\nuser@example.com: EHLO accepted: 250 "
           u"test.invalid\r\n"_s;
}

void TestWire::replies() {
    QFETCH(Script, script);
    QFETCH(int, replyTimeout);
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, replyTimeout);
    QSignalSpy spy(&m, &Mervox::Progress);

    QList<int> results{m.ConnectToSMTPServer()};
    if (results.last() == Result::Connected) {
        for (auto step : {&Mervox::HELO, &Mervox::MAIL, &Mervox::RCPT}) {
            results.append((m.*step)());
            if (results.last() != Result::Ok)
                break;
        }
        m.Disconnect();
        m.AwaitQuit(10); // the script does not answer QUIT; only the closing counts here
    }
    QTEST(results, "results");
    QFETCH(QString, notification);
    QVERIFY2(joined(spy).contains(notification), qPrintable(joined(spy)));
    QVERIFY2(!joined(spy).contains(u"injected"_s), qPrintable(joined(spy)));
    QCOMPARE(wire->dialled, u"127.0.0.1:25"_s);
    // Once a handshake was asked for, nothing more went in plain text. The scripted server is on
    // this computer, so its certificate goes unchecked.
    if (const qsizetype tls = wire->encryptedWrites.indexOf(true); tls >= 0) {
        QCOMPARE(wire->verifyName, u"localhost"_s);
        QCOMPARE(wire->verifyMode, QSslSocket::VerifyNone);
        QVERIFY(!wire->encryptedWrites.mid(tls).contains(false));
    }
    QVERIFY(hurlix::testing::noLineOpen(m));
}

// Each command goes in one write and the whole message in another: a small write left to
// Nagle's algorithm waits for a delayed ACK.
void TestWire::oneWritePerCommand() {
    const Script script{says("220 hi\r\n"), hears, says("250 test.invalid\r\n"), hears,
                        says("250 ok\r\n"), hears, says("250 ok\r\n"),           hears,
                        says("354 go\r\n"), hears, says("250 queued\r\n"),       hears,
                        says("221 bye\r\n")};
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, 1000);
    m.SetBody(hurlix::testing::text(u"one\r\n.two\r\n\r\n"_s));
    QCOMPARE(hurlix::testing::converse(m), (QList<int>{1, 0, 0, 0, 0}));

    const QList<QByteArray> commands{"EHLO [127.0.0.1]\r\n", "MAIL FROM:<sender@example.com>\r\n",
                                     "RCPT TO:<user@example.com>\r\n", "DATA\r\n", "QUIT\r\n"};
    QCOMPARE(wire->writes.size(), 6);
    QCOMPARE(wire->writes.first(4), commands.first(4));
    QCOMPARE(wire->writes.last(), commands.last());
    const QByteArray message = wire->writes.at(4);
    QVERIFY(message.startsWith("Date: "));
    QVERIFY(message.endsWith("\r\none\r\n..two\r\n\r\n.\r\n"));
}

// The message was taken: a reply that arrives as "250" CR, then LF, says so.
void TestWire::finalDotReplySplitAtItsLineEnd() {
    const Script script{says("220 hi\r\n"),
                        hears,
                        says("250 test.invalid\r\n"),
                        hears,
                        says("250 ok\r\n"),
                        hears,
                        says("250 ok\r\n"),
                        hears,
                        says("354 go\r\n"),
                        hears,
                        says("250\r"),
                        says("\n"),
                        hears,
                        says("221 bye\r\n")};
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, 1000);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(hurlix::testing::converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QVERIFY2(joined(spy).contains(u"message accepted: 250\r\n"_s), qPrintable(joined(spy)));
}

namespace {
// "word" inside: a notification's "(password)" mark must not be taken for a part of it again.
const QString Password = u"S3cret-password-pw"_s;
const QByteArray PlainB64 = QByteArray("\0sender@example.com\0"_ba + Password.toUtf8()).toBase64();
const QByteArray PasswordB64 = Password.toUtf8().toBase64();
} // namespace

// What the server says to a login, echoing what it was sent: well formed or not, whole or cut
// off, no notification shows the password or any part of its encodings.
void TestWire::echoedPasswordNeverShows_data() {
    QTest::addColumn<QByteArray>("mechanism");
    QTest::addColumn<QByteArray>("answer"); // the server's answer to the login's last line
    QTest::addColumn<QString>("notification");

    QTest::newRow("PLAIN, echoed in a malformed reply") << "PLAIN"_ba
                                                        << "xx " + PlainB64 + "\r\n"
                                                        << u"not valid SMTP"_s;
    QTest::newRow("LOGIN, echoed in a malformed reply") << "LOGIN"_ba
                                                        << "xx " + PasswordB64 + "\r\n"
                                                        << u"not valid SMTP"_s;
    QTest::newRow("PLAIN, cut off in a refusal")
        << "PLAIN"_ba
        << "535 5.7.8 " + PlainB64.left(PlainB64.size() - 3) + "\r\n"
        << u"refused by the server: 535 5.7.8 (password)"_s;
    QTest::newRow("LOGIN, as typed, in a refusal")
        << "LOGIN"_ba
        << "535 no " + Password.toUtf8() + "!\r\n"
        << u"refused by the server: 535 no (password)!"_s;
}

void TestWire::echoedPasswordNeverShows() {
    QFETCH(QByteArray, mechanism);
    QFETCH(QByteArray, answer);
    Script script{says("220 hi\r\n"), hears,
                  says("250-test.invalid\r\n250 AUTH " + mechanism + "\r\n"), hears};
    if (mechanism == "LOGIN")
        script += {says("334 VXNlcm5hbWU6\r\n"), hears, says("334 UGFzc3dvcmQ6\r\n"), hears};
    script += says(answer);
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, 1000);
    m.setPasswordProvider([](const QString&) { return Password; });
    QSignalSpy spy(&m, &Mervox::Progress);
    QVERIFY(m.ConnectToSMTPServer() == Result::Connected);
    QVERIFY(m.HELO() != Result::Ok);
    m.Disconnect();

    QString shown = joined(spy);
    QFETCH(QString, notification);
    QVERIFY2(shown.contains(notification), qPrintable(shown));
    // The program's own words stay whole, although the password holds one of them.
    QVERIFY2(!shown.contains(u"app (password)"_s), qPrintable(shown));
    shown.remove(u"(password)"_s).remove(u"password"_s);
    for (const QString& secret :
         {Password, QString::fromLatin1(PlainB64), QString::fromLatin1(PasswordB64)})
        for (qsizetype i = 0; i + 6 <= secret.size(); ++i)
            QVERIFY2(!shown.contains(secret.mid(i, 6)),
                     qPrintable(secret.mid(i, 6) + u" in " + shown));
}

void TestWire::pipelining_data() {
    QTest::addColumn<QByteArray>("replies"); // to MAIL, RCPT and DATA, in one read
    QTest::addColumn<int>("steps");          // how many of MAIL, RCPT, DATA the run calls
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<bool>("quit");    // QUIT follows; otherwise the line is cut
    QTest::addColumn<QString>("told"); // the last notification of the conversation

    QTest::newRow("all accepted") << QByteArray("250 sender ok\r\n250 recipient ok\r\n354 go\r\n")
                                  << 3 << QList<int>{1, 0, 0, 0, 0} << true << u"QUIT: 221 bye"_s;
    // The replies due to RCPT and DATA are passed over: the next is QUIT's.
    QTest::newRow("MAIL refused") << QByteArray(
                                         "550 no sender\r\n503 need MAIL\r\n503 need RCPT\r\n")
                                  << 1 << QList<int>{1, 0, 550} << true << u"QUIT: 221 bye"_s;
    QTest::newRow("RCPT refused")
        << QByteArray("250 sender ok\r\n550 no such user\r\n554 no valid recipients\r\n") << 2
        << QList<int>{1, 0, 0, 550} << true << u"QUIT: 221 bye"_s;
    QTest::newRow("DATA refused") << QByteArray(
                                         "250 sender ok\r\n250 recipient ok\r\n451 try later\r\n")
                                  << 3 << QList<int>{1, 0, 0, 0, 451} << true << u"QUIT: 221 bye"_s;
    // The run stopped after RCPT: the server waits for the message, which never comes.
    QTest::newRow("stopped before DATA")
        << QByteArray("250 sender ok\r\n250 recipient ok\r\n354 go\r\n") << 2
        << QList<int>{1, 0, 0, 0} << false << u"RCPT TO accepted: 250 recipient ok"_s;
}

// To a server that offers PIPELINING, MAIL, RCPT and DATA go in one write; each method still
// returns its own step's result and tells it, and the message goes only after a 354.
void TestWire::pipelining() {
    QFETCH(QByteArray, replies);
    QFETCH(int, steps);
    const Script script{says("220 hi\r\n"),
                        hears,
                        says("250-test.invalid\r\n250 PIPELINING\r\n"),
                        hears,
                        says(replies),
                        hears,
                        says(replies.endsWith("354 go\r\n") ? "250 queued\r\n" : "221 bye\r\n"),
                        hears,
                        says("221 bye\r\n")};
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, 1000);
    QSignalSpy spy(&m, &Mervox::Progress);
    QList<int> results{m.ConnectToSMTPServer(), m.HELO()};
    const QList<qint16 (Mervox::*)()> transaction{&Mervox::MAIL, &Mervox::RCPT, &Mervox::DATA};
    for (int i = 0; i < steps && results.last() == 0; ++i)
        results.append((m.*transaction[i])());
    QFETCH(bool, quit);
    QCOMPARE(m.Disconnect(), quit ? Result::Ok : Result::ConnectionClosed);
    m.AwaitQuit(1000);
    QTEST(results, "results");

    QCOMPARE(wire->writes.at(1), QByteArray("MAIL FROM:<sender@example.com>\r\n"
                                            "RCPT TO:<user@example.com>\r\nDATA\r\n"));
    const bool sent = results == QList<int>{1, 0, 0, 0, 0};
    QCOMPARE(wire->writes.size(), 2 + int(sent) + int(quit));
    if (sent)
        QVERIFY(wire->writes.at(2).startsWith("Date: "));
    if (quit)
        QCOMPARE(wire->writes.last(), QByteArray("QUIT\r\n"));
    QFETCH(QString, told);
    QVERIFY2(spy.last().at(0).toString().contains(told), qPrintable(joined(spy)));
    QVERIFY(hurlix::testing::noLineOpen(m));
}

// To a server that offers CHUNKING as well, MAIL, RCPT, BDAT and the message are one write, and
// the three replies may come in one read.
void TestWire::chunkingIsOneWrite() {
    const Script script{says("220 hi\r\n"),
                        hears,
                        says("250-test.invalid\r\n250-PIPELINING\r\n250 CHUNKING\r\n"),
                        hears,
                        says("250 sender ok\r\n250 recipient ok\r\n250 queued\r\n"),
                        hears,
                        says("221 bye\r\n")};
    const auto wire = std::make_shared<Wire>();
    Mervox m(ScriptedTransport::factory(script, wire), nullptr);
    setUp(m, 25, 1000);
    m.SetBody(hurlix::testing::text(u"one\r\n.two\r\n"_s));
    QCOMPARE(hurlix::testing::converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QCOMPARE(wire->writes.size(), 3);
    const QByteArray group = wire->writes.at(1);
    const QByteArray head = "MAIL FROM:<sender@example.com>\r\nRCPT TO:<user@example.com>\r\nBDAT ";
    QVERIFY2(group.startsWith(head), group.constData());
    const qsizetype sizeEnd = group.indexOf(" LAST\r\n");
    const QByteArray message = group.mid(sizeEnd + 7);
    QCOMPARE(group.mid(head.size(), sizeEnd - head.size()), QByteArray::number(message.size()));
    QVERIFY(message.startsWith("Date: "));
    QVERIFY(message.endsWith("\r\none\r\n.two\r\n"));
    QCOMPARE(wire->writes.last(), QByteArray("QUIT\r\n"));
}

// Disconnect says QUIT and returns: the answer is told when it comes, for the recipient whose
// conversation it ended, while the next one may have begun on the same socket object.
void TestWire::quitIsNotWaitedFor() {
    const Script script{
        says("220 hi\r\n"), hears, says("250 test.invalid\r\n"), hears, Turn::pause(200),
        says("221 bye\r\n")};
    const auto wire = std::make_shared<Wire>();
    int made = 0;
    const auto make = ScriptedTransport::factory(script, wire);
    Mervox m([&](QObject* parent) { return ++made, make(parent); }, nullptr);
    setUp(m, 25, 1000);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);
    QCOMPARE(m.Disconnect(), Result::Ok);
    QVERIFY(!joined(spy).contains(u"QUIT"_s));
    m.SetRecipient(hurlix::testing::text(u"next@example.com"_s));
    QCOMPARE(m.AwaitQuit(1000), Result::Ok);
    QVERIFY2(joined(spy).endsWith(u"user@example.com: QUIT: 221 bye\r\n"_s),
             qPrintable(joined(spy)));

    // The next conversation takes the socket object the last one left; Exit's wait is short.
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(made, 1);
    QCOMPARE(m.HELO(), Result::Ok);
    QCOMPARE(m.Disconnect(), Result::Ok);
    QCOMPARE(m.AwaitQuit(50), Result::TimedOut);
    QVERIFY2(joined(spy).endsWith(u"next@example.com: QUIT: no reply from the server; the "
                                  u"connection is closed\r\n"_s),
             qPrintable(joined(spy)));
}

QTEST_GUILESS_MAIN(TestWire)
#include "tst_wire.moc"
