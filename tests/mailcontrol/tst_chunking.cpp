// The mail control against a server that offers CHUNKING (RFC 3030) and PIPELINING: MAIL, RCPT
// and BDAT LAST with the message go in one write, and the server sees exactly the octets DATA
// would have carried, without the dot-stuffing and the final dot.
#include "mailcontrol/mervox.h"
#include "mailcontrol/messagecomposer.h"
#include "mervoxtesting.h"
#include "support/smtpserver.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using hurlix::mailcontrol::Mervox;
using hurlix::testing::joined;
using hurlix::testing::setUp;
using hurlix::testing::text;
using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(hurlix::mailcontrol::StepReport)

namespace {

constexpr int ShortTimeoutMs = 2000;

// tests/servers/chunkingserver.py, started with arguments, recording into a folder of its own.
class ChunkingServer {
public:
    explicit ChunkingServer(const QStringList& arguments) {
        m_port = hurlix::testing::startServerScript(
            m_process, u"chunkingserver.py"_s, QStringList{u"--outdir"_s, m_dir.path()} + arguments,
            m_error);
    }
    ~ChunkingServer() { hurlix::testing::stopServerScript(m_process); }
    ChunkingServer(const ChunkingServer&) = delete;
    ChunkingServer& operator=(const ChunkingServer&) = delete;

    quint16 port() const { return m_port; }
    QString error() const { return m_error; }
    QByteArray file(const QString& name) const {
        QFile f(m_dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QStringList commands() const {
        return QString::fromLatin1(file(u"commands.txt"_s)).split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QTemporaryDir m_dir;
    QProcess m_process;
    quint16 m_port = 0;
    QString m_error;
};

QByteArray headerValue(const QByteArray& message, const QByteArray& name) {
    const QRegularExpression line(u"(?:^|\r\n)"_s + QString::fromLatin1(name) +
                                  u": ([^\r\n]*)\r\n"_s);
    return line.match(QString::fromLatin1(message)).captured(1).toLatin1();
}

} // namespace

class TestChunking : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void messageGoesWithBdat_data();
    void messageGoesWithBdat();
    void refusals_data();
    void refusals();
    void dataWithoutChunking();
};

void TestChunking::messageGoesWithBdat_data() {
    QTest::addColumn<QString>("body");
    // Lines a DATA client would stuff, and the line that would end its message: sent as they are.
    QTest::newRow("dot lines") << u"Hello\r\n.leading dot\r\n.\r\n..two\r\nend\r\n"_s;
    QTest::newRow("non-ASCII body") << u"Grüße aus Köln\r\n"_s;
    QTest::newRow("no final line break") << u"open end"_s;
}

void TestChunking::messageGoesWithBdat() {
    QFETCH(QString, body);
    ChunkingServer server({});
    QVERIFY2(server.port() != 0, qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetBody(text(body));
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(hurlix::testing::converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QCOMPARE(m.LastStep(),
             (StepReport{Step::Message, Ending::Done, 250, u"250 2.0.0 Ok: queued as 1"_s}));

    const QByteArray message = server.file(u"msg-1.eml"_s);
    QVERIFY(!message.isEmpty());
    // The very octets the same fields compose to: dot-stuffed, they are what DATA would send.
    MessageFields fields;
    fields.from = u"sender@example.com"_s;
    fields.to = u"user@example.com"_s;
    fields.subject = u"Greetings"_s;
    fields.body = body;
    fields.mailer = QString::fromUtf16(Mervox::MailerText);
    fields.date =
        QDateTime::fromString(QString::fromLatin1(headerValue(message, "Date")), Qt::RFC2822Date);
    fields.id = headerValue(message, "Message-ID").mid(1).chopped(1);
    QVERIFY(fields.date.isValid());
    const ComposedMessage expected = composeMessage(fields);
    QCOMPARE(message, expected.bytes);
    QCOMPARE(smtpDataBytes(message), expected.data);

    // Everything the server read, in order: the transaction and the message are one group.
    const QByteArray size = QByteArray::number(message.size());
    QCOMPARE(server.file(u"wire-1.bin"_s),
             "EHLO [127.0.0.1]\r\nMAIL FROM:<sender@example.com> SIZE=" + size +
                 "\r\nRCPT TO:<user@example.com>\r\nBDAT " + size + " LAST\r\n" + message +
                 "QUIT\r\n");

    // Each reply told as its step, as the user knows the steps; no DATA.
    const QString told = joined(spy);
    for (const QString& line :
         {u"user@example.com: MAIL FROM accepted: 250 2.1.0 Ok\r\n"_s,
          u"user@example.com: RCPT TO accepted: 250 2.1.5 Ok\r\n"_s,
          u"user@example.com: message accepted: 250 2.0.0 Ok: queued as 1\r\n"_s,
          u"user@example.com: QUIT: 221 2.0.0 Bye\r\n"_s})
        QVERIFY2(told.contains(line), qPrintable(told));
    QVERIFY2(!told.contains(u"DATA"_s), qPrintable(told));
    QVERIFY(hurlix::testing::noLineOpen(m));
}

void TestChunking::refusals_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result"); // of DATA, where the replies come
    QTest::addColumn<StepReport>("last");
    QTest::addColumn<QString>("told");
    QTest::addColumn<bool>("quit"); // the conversation went on to QUIT

    QTest::newRow("BDAT refused")
        << QStringList{u"--reject"_s, u"BDAT=554 5.7.1 Message rejected as spam"_s} << 554
        << StepReport{Step::Message, Ending::Replied, 554, u"554 5.7.1 Message rejected as spam"_s}
        << u"message refused by the server: 554 5.7.1 Message rejected as spam; this recipient "
           u"failed (a permanent refusal)"_s
        << true;
    QTest::newRow("BDAT refused for now")
        << QStringList{u"--reject"_s, u"BDAT=452 4.3.1 Insufficient system storage"_s} << 452
        << StepReport{Step::Message, Ending::Replied, 452,
                      u"452 4.3.1 Insufficient system storage"_s}
        << u"message refused by the server: 452 4.3.1 Insufficient system storage; this "
           u"recipient failed for now"_s
        << true;
    // The reply due to BDAT is passed over: the next is QUIT's.
    QTest::newRow("RCPT refused")
        << QStringList{u"--reject"_s, u"RCPT=550 5.1.1 No such user"_s} << 550
        << StepReport{Step::Rcpt, Ending::Replied, 550, u"550 5.1.1 No such user"_s}
        << u"RCPT TO refused by the server: 550 5.1.1 No such user; this recipient failed (a "
           u"permanent refusal)"_s
        << true;
    QTest::newRow("MAIL refused") << QStringList{u"--reject"_s, u"MAIL=451 4.3.0 Try again later"_s}
                                  << 451
                                  << StepReport{Step::Mail, Ending::Replied, 451,
                                                u"451 4.3.0 Try again later"_s}
                                  << u"MAIL FROM refused by the server: 451 4.3.0 Try again later"_s
                                  << true;
    QTest::newRow("MAIL refused, conversation ended")
        << QStringList{u"--reject"_s, u"MAIL=421 4.3.2 Shutting down"_s} << 421
        << StepReport{Step::Mail, Ending::Replied, 421, u"421 4.3.2 Shutting down"_s}
        << u"the server ended the conversation"_s << false;
    // The whole message had gone: whatever the server took of it, it may yet deliver it.
    QTest::newRow("closed in the middle of the message")
        << QStringList{u"--close-in-bdat"_s, u"100"_s} << int(Result::DeliveryUncertain)
        << StepReport{Step::Message, Ending::Closed, 0, u"the server closed the connection"_s}
        << u"delivery uncertain: the server closed the connection before it replied to the end of "
           u"the message"_s
        << false;
}

void TestChunking::refusals() {
    QFETCH(QStringList, arguments);
    ChunkingServer server(arguments);
    QVERIFY2(server.port() != 0, qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);
    // Nothing of the transaction goes before the step where the message goes.
    QCOMPARE(m.MAIL(), Result::Ok);
    QCOMPARE(m.RCPT(), Result::Ok);
    QCOMPARE(server.commands(), (QStringList{u"(connect)"_s, u"EHLO [127.0.0.1]"_s}));
    QTEST(int(m.DATA()), "result");
    QTEST(m.LastStep(), "last");
    m.Disconnect();
    m.AwaitQuit(hurlix::testing::QuitAnswerWaitMs);

    QFETCH(bool, quit);
    QFETCH(QString, told);
    QVERIFY2(joined(spy).contains(told), qPrintable(joined(spy)));
    QCOMPARE(joined(spy).contains(u"QUIT: 221"_s), quit);
    QCOMPARE(server.file(u"msg-1.eml"_s), QByteArray());
    QVERIFY(hurlix::testing::noLineOpen(m));
}

// The same server without CHUNKING: DATA, as for every server that does not offer it.
void TestChunking::dataWithoutChunking() {
    ChunkingServer server({u"--no-chunking"_s});
    QVERIFY2(server.port() != 0, qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetBody(text(u".dot\r\n"_s));
    QCOMPARE(hurlix::testing::converse(m), (QList<int>{1, 0, 0, 0, 0}));
    const QStringList commands = server.commands();
    QVERIFY2(commands.contains(u"DATA"_s), qPrintable(commands.join(u'|')));
    QVERIFY(server.file(u"msg-1.eml"_s).endsWith("\r\n.dot\r\n"));
}

QTEST_GUILESS_MAIN(TestChunking)
#include "tst_chunking.moc"
