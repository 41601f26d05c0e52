// The SMTP mail control against real servers on loopback: aiosmtpd with fault switches.
#include "mailcontrol/connection.h"
#include "mailcontrol/mervox.h"
#include "mervoxtesting.h"
#include "support/smtpserver.h"

#include <QAbstractSocket>
#include <QEventLoop>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>
#include <QTimer>

using hurlix::mailcontrol::Mervox;
using hurlix::store::GeneralValue;
using hurlix::testing::converse;
using hurlix::testing::joined;
using hurlix::testing::number;
using hurlix::testing::setUp;
using hurlix::testing::SmtpServer;
using hurlix::testing::text;
using hurlix::testing::verbs;
using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

namespace {

// The "silent" rows of conversation() wait this long, and their expected text "within 1 s" is this
// value in seconds, so the two must change together.
constexpr int ShortTimeoutMs = 1000;

// Every notification is one line ended by CR LF, naming the recipient.
bool wellFormedLines(const QSignalSpy& spy, const QString& recipient) {
    // A spy that recorded nothing passes here, so conversation() checks the expected text
    // separately with joined(spy).
    for (const QList<QVariant>& args : spy) {
        const QString line = args.at(0).toString();
        // One CR and one LF in the whole string, together with CR LF at its end, leave no room for
        // a line break inside the text.
        if (!line.endsWith(u"\r\n"_s) || line.count(u'\r') != 1 || line.count(u'\n') != 1 ||
            !line.startsWith(recipient + u": "))
            return false;
    }
    return true;
}

} // namespace

// Qt Test runs the private slots as tests in the order declared and gives each one the rows built
// by the slot of the same name ending in _data. Each test makes its own control and, where it
// needs one, its own server, so a conversation left broken by one test does not reach the next.
class TestMervox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversation_data();
    void conversation();
    void message_data();
    void message();
    void subjectReadsBackAsTyped_data();
    void subjectReadsBackAsTyped();
    void tenMegabyteBody();
    void injection_data();
    void injection();
    void internationalAddress_data();
    void internationalAddress();
    void sizeLimitIsHonouredBeforeSending();
    void disconnectWithoutConversation();
    void disconnectAfterFailedStep();
    void connectToClosedPort();
    void aLongWaitIsToldWhileItLasts();
    void invalidPort_data();
    void invalidPort();
    void serverNameIsDialledWhenNoAddress();
    void replyArrivingDuringNestedModalLoop();
    void disconnectFromNestedLoopEndsWaitingStep();
};

void TestMervox::conversation_data() {
    // A row holds the server's switches, the result of each step in order (connect, HELO, MAIL,
    // RCPT, DATA) and the verbs the server should see. The results stop at the first step that
    // fails: {1, 0, 0, 550} means connected, HELO and MAIL went well, and RCPT was answered 550.
    QTest::addColumn<SmtpServer::Options>("options");
    QTest::addColumn<QList<int>>("results");
    QTest::addColumn<QStringList>("verbs");
    QTest::addColumn<QString>("notification");

    const QStringList all{u"(connect)"_s, u"EHLO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s};
    // Each case twice: to a server that offers PIPELINING, MAIL, RCPT and DATA go in one write,
    // so the server sees all three when MAIL or RCPT is refused; every result is the same.
    auto row = [&](const QString& name, SmtpServer::Options options, const QList<int>& results,
                   const QStringList& verbs, const QString& notification, bool twin = true) {
        // The options are taken by value, so switching on PIPELINING further down for the twin
        // leaves the caller's set as it was.
        QTest::newRow(qPrintable(name)) << options << results << verbs << notification;
        if (!twin)
            return;
        QStringList grouped = verbs;
        // Only a refusal of MAIL or RCPT followed by QUIT changes in the twin: {(connect), EHLO,
        // MAIL, RCPT, QUIT} becomes the full six verbs. Rows where the line is dropped or goes
        // silent have no QUIT and keep their list, and a refused EHLO has no MAIL to group.
        if (grouped.contains(u"MAIL"_s) && !grouped.contains(u"DATA"_s) &&
            grouped.last() == u"QUIT"_s)
            grouped = all;
        options.pipelining = true;
        QTest::newRow(qPrintable(name + u" (PIPELINING)"))
            << options << results << grouped << notification;
    };
    row(u"success"_s, {}, {1, 0, 0, 0, 0}, all, u"message accepted: 250 2.0.0 Ok: queued\r\n"_s);

    struct StepRow {
        const char* command; // as the server's switches name it
        const char* shown;   // as a notification names it
        // DATA and DOT both give 5, because the answer to the finished message is returned by the
        // same DATA step as the answer to the command.
        int reached;         // how many results up to and including this step
    };
    const StepRow steps[] = {{"GREETING", "greeting", 1}, {"EHLO", "EHLO", 2},
                             {"MAIL", "MAIL FROM", 3},    {"RCPT", "RCPT TO", 4},
                             {"DATA", "DATA", 5},         {"DOT", "message", 5}};
    // Six steps with four faults each, every one with its PIPELINING twin, give 48 rows.
    for (const StepRow& s : steps) {
        const QString command = QString::fromLatin1(s.command);
        const QString shown = QString::fromLatin1(s.shown);
        const bool greeting = command == u"GREETING"_s;
        const bool dot = command == u"DOT"_s;
        // The verbs the server sees up to the failing step ("DOT" is part of DATA).
        QStringList seen = all.first(qMin(s.reached, 5));
        // Takes the results of a full success, cuts them after the failing step and overwrites the
        // last one. MAIL answered 451 gives {1, 0, 0} and then {1, 0, 451}. For the greeting it is
        // 0 whatever the server said, since the connect step reports just connected or not
        // connected.
        auto expect = [&](int failure) {
            QList<int> r{1, 0, 0, 0, 0};
            r = r.first(s.reached);
            r.last() = greeting ? 0 : failure;
            return r;
        };
        struct Fault {
            const char* name;
            SmtpServer::Options options;
            int result;
            // False for a dropped or silent line, where the control is expected to leave without a
            // QUIT.
            bool quitFollows;
            QString notification;
        };
        // One fault per server, keyed by the command of this step, so the steps before it go
        // through normally.
        SmtpServer::Options temp, perm, drop, silent;
        temp.reject[command] = u"451 4.3.0 Try again later"_s;
        perm.reject[command] = u"554 5.7.1 Refused here"_s;
        drop.drop = QStringList{command};
        silent.silent = QStringList{command};
        // After the final dot a missing answer does not tell whether the server kept the message.
        // That is why DOT expects DeliveryUncertain, where the same fault at an earlier step gives
        // a plain ConnectionClosed or TimedOut.
        const Fault faults[] = {
            {"4xx", temp, 451, true, shown + u" refused by the server: 451 4.3.0 Try again later"},
            {"5xx", perm, 554, true, shown + u" refused by the server: 554 5.7.1 Refused here"},
            {"dropped", drop, dot ? Result::DeliveryUncertain : Result::ConnectionClosed, false,
             dot ? u"delivery uncertain"_s : shown + u": the server closed the connection"},
            {"silent", silent, dot ? Result::DeliveryUncertain : Result::TimedOut, false,
             dot ? u"delivery uncertain"_s : shown + u": no reply from the server within 1 s"},
        };
        for (const Fault& f : faults) {
            QStringList v = seen;
            // A refused greeting gets no QUIT either, although the refusals of the later steps do.
            if (f.quitFollows && !greeting)
                v.append(u"QUIT"_s);
            row(command + u' ' + QString::fromLatin1(f.name), f.options, expect(f.result), v,
                f.notification);
        }
    }

    // Here HELO follows the EHLO and the step still results in 0, unlike the EHLO rows above,
    // where an answer of 451 or 554 ends the conversation.
    SmtpServer::Options helo;
    helo.heloOnly = true;
    row(u"server that only speaks HELO"_s, helo, {1, 0, 0, 0, 0},
        {u"(connect)"_s, u"EHLO"_s, u"HELO"_s, u"MAIL"_s, u"RCPT"_s, u"DATA"_s, u"QUIT"_s},
        u"HELO accepted: 250"_s);

    // The two reply lines must come out as one notification line: the code is shown once and the
    // texts are joined by a blank, because wellFormedLines() allows a single line break.
    SmtpServer::Options multi;
    multi.reject[u"RCPT"_s] = u"550-5.1.1 No such user here\n550 5.1.1 Try another address"_s;
    row(u"multi-line refusal"_s, multi, {1, 0, 0, 550}, all.first(4) + QStringList{u"QUIT"_s},
        u"RCPT TO refused by the server: 550 5.1.1 No such user here 5.1.1 Try another address"_s);

    // The result is still the server's code, 421, but the verbs end with RCPT: the server has
    // announced that it is closing, so nothing more is sent to it.
    SmtpServer::Options closing;
    closing.reject[u"RCPT"_s] = u"421 4.7.0 Closing now"_s;
    row(u"421 ends the conversation, no QUIT"_s, closing, {1, 0, 0, 421}, all.first(4),
        u"RCPT TO refused by the server: 421 4.7.0 Closing now; this recipient failed for now, "
        u"and the server ended the conversation"_s,
        false); // whether the server reads the DATA grouped with RCPT before the line goes varies

    SmtpServer::Options slow;
    // Small against the 1000 ms reply time-out, so slow replies must not be taken for missing
    // ones.
    slow.delayMs = 50;
    row(u"every reply delayed"_s, slow, {1, 0, 0, 0, 0}, all, u"message accepted"_s);
}

void TestMervox::conversation() {
    QFETCH(SmtpServer::Options, options);
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    // The spy has to be connected before converse(), or the notifications of the first steps would
    // be lost.
    QSignalSpy spy(&m, &Mervox::Progress);
    QTEST(converse(m), "results");
    QTEST(verbs(server.commands()), "verbs");

    QFETCH(QString, notification);
    QVERIFY2(joined(spy).contains(notification), qPrintable(joined(spy)));
    QVERIFY(wellFormedLines(spy, u"user@example.com"_s));
    QFETCH(QList<int>, results);
    // A message only where it went out whole and was not refused (a server that then drops the
    // line or says nothing keeps it); message data after a DATA that was not answered 354 would
    // show among the verbs above.
    const bool kept = results.size() == 5 &&
                      (results.last() == Result::Ok || results.last() == Result::DeliveryUncertain);
    // The size test matters for the greeting rows: they end in 0, the value of success too, but
    // hold one result instead of five, so no message is expected.
    QCOMPARE(server.messages().size(), kept ? 1 : 0);
    // For the same reason the greeting rows skip this check; their text is covered by the
    // "notification" column alone.
    if (results.last() != Result::Ok && results.last() != Result::Connected)
        QVERIFY2(joined(spy).contains(u"this recipient failed"_s) ||
                     joined(spy).contains(u"delivery uncertain"_s),
                 qPrintable(joined(spy)));
    QVERIFY(hurlix::testing::noLineOpen(m));
}

void TestMervox::message_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("body");
    // The expected encoding follows from the body alone. Short ASCII lines ended by CR LF go as
    // 7bit; non-ASCII text or an overlong line needs quoted-printable; a bare CR, a bare LF or a
    // missing final line break needs base64, since SMTP carries only whole CR LF lines and would
    // otherwise change the body.
    QTest::addColumn<QString>("encoding");

    const QString end = u"\r\n\r\n"_s;
    QTest::newRow("ASCII") << u"Monthly news"_s << u"Dear reader,\r\nall is well."_s + end
                           << u"7bit"_s;
    QTest::newRow("non-ASCII body and subject")
        << u"Hällo Wörld – ünïcode ✓"_s << u"Grüße aus Köln, 東京 too."_s + end
        << u"quoted-printable"_s;
    QTest::newRow("long non-ASCII subject is folded")
        << QString(u"Ünïcode subject word "_s).repeated(12).trimmed() << u"x"_s + end << u"7bit"_s;
    // SMTP ends a message at a line holding a single dot, so leading dots are doubled on the way
    // and taken off by the receiver. These lines must come back with exactly the dots they started
    // with.
    QTest::newRow("dot lines") << u"Dots"_s << u".\r\n.leading\r\n..two\r\nend\r\n.\r\n"_s + end
                               << u"7bit"_s;
    QTest::newRow("bare LF") << u"LF"_s << u"one\ntwo\r\nthree"_s + end << u"base64"_s;
    QTest::newRow("bare CR") << u"CR"_s << u"one\rtwo"_s + end << u"base64"_s;
    QTest::newRow("5,000-character line")
        << u"Long"_s << QString(5000, u'y') + end << u"quoted-printable"_s;
    QTest::newRow("empty message") << u"Empty"_s << end << u"7bit"_s;
    QTest::newRow("empty body") << u"Nothing"_s << QString() << u"7bit"_s;
    // On the wire the text before the final dot has to end in CR LF, so sent plainly this body
    // would arrive with a line break it never had.
    QTest::newRow("no final line break") << u"Open end"_s << u"no line end"_s << u"base64"_s;
}

void TestMervox::message() {
    QFETCH(QString, subject);
    QFETCH(QString, body);
    SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    // Set after setUp(), so that these values replace whatever it filled in.
    m.SetBody(text(body));
    m.SetSubject(text(subject));
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));

    const QList<SmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    const SmtpServer::Message& msg = messages.first();
    QCOMPARE(msg.subject, subject);
    // Compared byte for byte in UTF-8 after the server side has undone the transfer encoding, so a
    // lost or added line break fails the test.
    QCOMPARE(msg.body, body.toUtf8());
    QTEST(msg.encoding, "encoding");
    QCOMPARE(msg.contentType, u"text/plain"_s);
    QCOMPARE(msg.charset.toLower(), u"utf-8"_s);
    QCOMPARE(msg.defects, QStringList());
    // 998 octets, without the CR LF, is the longest line the mail standards allow; the
    // 5,000-character row breaks this unless its body is encoded.
    QVERIFY(msg.longestLine <= 998);
    for (const QString& h : {u"Date"_s, u"Message-ID"_s, u"From"_s, u"To"_s, u"Subject"_s,
                             u"MIME-Version"_s, u"Content-Type"_s, u"Content-Transfer-Encoding"_s})
        QVERIFY2(msg.headers.contains(h), qPrintable(msg.headers.join(u", ") + u" lacks " + h));
    QCOMPARE(msg.from, u"sender@example.com"_s);
    QCOMPARE(msg.to, u"user@example.com"_s);
    QVERIFY(QRegularExpression(u"\r\nMessage-ID: <[^<>@\\s]+@[^<>\\s]+>\r\n"_s)
                .match(QString::fromLatin1(msg.raw))
                .hasMatch());
    QVERIFY(msg.raw.contains("\r\nX-Mailer: Hurlix Broadcast E-Mailer\r\n"));
    // Each CR LF holds exactly one LF, so equal counts mean that no LF stands without its CR.
    QCOMPARE(msg.raw.count('\n'), msg.raw.count("\r\n")); // CR LF line ends throughout
    QCOMPARE(msg.mailFrom, u"sender@example.com"_s);
    QCOMPARE(msg.rcptTos, QStringList{u"user@example.com"_s});
}

// A reader shows the subject exactly as typed, and no line of the header runs past 998 octets,
// whatever the subject holds.
void TestMervox::subjectReadsBackAsTyped_data() {
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("shown"); // null: as typed

    QTest::newRow("an accent and 975 blanks") << u"é"_s + QString(975, u' ') + u"x" << QString();
    QTest::newRow("an accent and 980 blanks") << u"é"_s + QString(980, u' ') + u"x" << QString();
    QTest::newRow("ASCII and 2,000 blanks") << u"a"_s + QString(2000, u' ') + u"b" << QString();
    // With no blank to fold at, this word fits the line limit only if it is split over several
    // encoded words, which the reader joins again without a gap.
    QTest::newRow("one 2,000-letter word") << QString(2000, u'w') << QString();
    // Plain ASCII, yet sent as it stands a reader would decode it and show "Hi there"; it has to
    // be encoded itself to be shown as typed.
    QTest::newRow("looks like an encoded word") << u"=?utf-8?q?Hi?= there"_s << QString();
    QTest::newRow("encoded word inside a word") << u"a=?utf-8?b?SGk=?=b"_s << QString();
    // A reader drops plain blanks at the start of a header value, so these have to be protected by
    // encoding.
    QTest::newRow("blanks at both ends") << u"  Hi  "_s << QString();
    QTest::newRow("a tab") << u"a\tb"_s << QString();
    QTest::newRow("underscores and equals") << u"a_b = c?"_s << QString();
    QTest::newRow("long words in many scripts")
        << (u"Ünïcødé"_s + QString(100, u'ß') + u" 東京" + QString(80, u'語') + u" 😀😀😀")
        << QString();
    // 0xD800 is the first half of a pair with no second half, and UTF-8 has no form for it. The
    // reader gets the replacement character U+FFFD, which makes this the one row with a "shown"
    // value of its own.
    QTest::newRow("half a surrogate pair")
        << u"a"_s + QChar(0xD800) + u"b" << u"a"_s + QChar(QChar::ReplacementCharacter) + u"b";
}

void TestMervox::subjectReadsBackAsTyped() {
    QFETCH(QString, subject);
    QFETCH(QString, shown);
    SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetSubject(text(subject));
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    const QList<SmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    // The test is for null, not empty: the rows leave "shown" as QString() to mean that the
    // subject comes back unchanged.
    QCOMPARE(messages.first().subject, shown.isNull() ? subject : shown);
    QCOMPARE(messages.first().defects, QStringList());
    // Stricter than the 998 in message(): 78 is the line length the mail standard recommends. It
    // covers the whole message, so the body that setUp() provides must have short lines as well.
    QVERIFY2(messages.first().longestLine <= 78,
             qPrintable(QString::number(messages.first().longestLine)));
}

void TestMervox::tenMegabyteBody() {
    SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QString body;
    const QString line = u"0123456789 the quick brown fox jumps over the lazy dog .dot\r\n"_s;
    // The line is 61 characters long, so the loop stops after 171,898 of them, at 10,485,778
    // characters, just over 10 MiB. It is pure ASCII, so characters and octets are the same count.
    while (body.size() < 10 * 1024 * 1024)
        body += line;
    body += u"\r\n\r\n"_s;
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetBody(text(body));
    // The short time-out given to setUp() suits small messages; sending and storing this one may
    // take longer, above all the answer to the final dot.
    m.setReplyTimeout(30000);
    m.setFinalDotTimeout(60000);
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    const QList<SmtpServer::Message> messages = server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.first().body, body.toUtf8());
    // The server saw the size it was told beforehand.
    const QStringList commands = server.commands();
    QVERIFY(commands.size() > 2);
    // Command 0 is "(connect)", 1 is EHLO and 2 is MAIL, which carries the SIZE parameter. The
    // announced number must equal the octets the server received, headers included, so it has to
    // be worked out from the finished message before any of it is sent.
    QVERIFY(commands.at(2).contains(u" SIZE="_s + QString::number(messages.first().raw.size())));
}

void TestMervox::injection_data() {
    QTest::addColumn<QString>("property");
    QTest::addColumn<QString>("value");
    // The length shows which step turns the value down: the domain at HELO (two results), the
    // sender at MAIL (three) and the recipient at RCPT (four). The steps before it still succeed.
    QTest::addColumn<QList<int>>("results");

    const QString evil = u"\r\nRCPT TO:<evil@example.com>"_s;
    QTest::newRow("CR LF in recipient") << u"recipient"_s << u"user@example.com"_s + evil
                                        << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("LF in recipient") << u"recipient"_s << u"user@example.com\nevil@example.com"_s
                                     << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("CR LF in sender")
        << u"sender"_s << u"sender@example.com"_s + evil << QList<int>{1, 0, Result::RefusedValue};
    // The _s literal keeps its full length, so the text after the NUL is part of the value and is
    // not cut off as in a C string.
    QTest::newRow("NUL in sender") << u"sender"_s << u"sender@example.com\0evil@example.com"_s
                                   << QList<int>{1, 0, Result::RefusedValue};
    // The ">" would close the address early and turn the rest into a parameter of the RCPT
    // command.
    QTest::newRow("> in recipient")
        << u"recipient"_s << u"user@example.com> NOTIFY=evil@example.com"_s
        << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("< in sender") << u"sender"_s << u"<evil@example.com"_s
                                 << QList<int>{1, 0, Result::RefusedValue};
    QTest::newRow("VT in recipient") << u"recipient"_s << u"user@example.com\vevil@example.com"_s
                                     << QList<int>{1, 0, 0, Result::RefusedValue};
    // The "[" also ends the hex escape; an "e" directly after \x1b would be read as another hex
    // digit.
    QTest::newRow("ESC in recipient")
        << u"recipient"_s << u"user@example.com\x1b[8mevil@example.com"_s
        << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("DEL in sender")
        << u"sender"_s << u"sender@example.com\x7f"_s << QList<int>{1, 0, Result::RefusedValue};
    // MAIL and RCPT take one address each, so a list is turned down as a whole and not split up.
    QTest::newRow("two recipients, a comma between")
        << u"recipient"_s << u"user@example.com, evil@example.com"_s
        << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("two recipients, a blank between")
        << u"recipient"_s << u"user@example.com evil@example.com"_s
        << QList<int>{1, 0, 0, Result::RefusedValue};
    QTest::newRow("two senders, a semicolon between")
        << u"sender"_s << u"sender@example.com;evil@example.com"_s
        << QList<int>{1, 0, Result::RefusedValue};
    QTest::newRow("CR LF in domain")
        << u"domain"_s << u"client.example\r\nMAIL FROM:<evil@example.com>"_s
        << QList<int>{1, Result::RefusedValue};
    // The one value that is repaired instead of refused: CR and LF each become a blank, giving "Hi
    // Bcc:" with two blanks, and the message goes out.
    QTest::newRow("CR LF in subject")
        << u"subject"_s << u"Hi\r\nBcc: evil@example.com"_s << QList<int>{1, 0, 0, 0, 0};
}

void TestMervox::injection() {
    QFETCH(QString, property);
    QFETCH(QString, value);
    SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    QSignalSpy spy(&m, &Mervox::Progress);
    // One value is replaced after setUp() has filled in good ones, so a failure can only come from
    // the property under test.
    if (property == u"recipient"_s)
        m.SetRecipient(text(value));
    else if (property == u"sender"_s)
        m.SetSender(text(value));
    else if (property == u"domain"_s)
        m.SetDomainName(text(value));
    else
        m.SetSubject(text(value));
    QTEST(converse(m), "results");

    // The word must be missing from every command the server got, which shows that the value was
    // turned down before writing and not by the server's answer.
    for (const QString& command : server.commands())
        QVERIFY2(!command.contains(u"evil"_s), qPrintable(command));
    // Only the subject row delivers a message; for the refused values this loop has no turns.
    for (const SmtpServer::Message& msg : server.messages()) {
        QVERIFY(!msg.headers.contains(u"Bcc"_s, Qt::CaseInsensitive));
        QCOMPARE(msg.rcptTos, QStringList{u"user@example.com"_s});
        QCOMPARE(msg.subject, u"Hi  Bcc: evil@example.com"_s); // line break made blanks
    }
    QFETCH(QList<int>, results);
    if (results.last() == Result::RefusedValue)
        QVERIFY2(joined(spy).contains(u"not sent"_s), qPrintable(joined(spy)));
    for (const QList<QVariant>& args : spy) // the value's line break never reaches a notification
        QCOMPARE(args.at(0).toString().count(u'\n'), 1);
}

void TestMervox::internationalAddress_data() {
    QTest::addColumn<bool>("smtpUtf8");
    QTest::addColumn<QList<int>>("results");
    QTest::newRow("server offers SMTPUTF8") << true << QList<int>{1, 0, 0, 0, 0};
    QTest::newRow("server does not") << false << QList<int>{1, 0, 0, Result::RefusedValue};
}

void TestMervox::internationalAddress() {
    QFETCH(bool, smtpUtf8);
    SmtpServer::Options options;
    options.smtpUtf8 = smtpUtf8;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    const QString address = u"jürgen@example.com"_s;
    m.SetRecipient(text(address));
    QSignalSpy spy(&m, &Mervox::Progress);
    QTEST(converse(m), "results");

    const QStringList commands = server.commands();
    if (smtpUtf8) {
        // SMTPUTF8 is a parameter of MAIL, although it is the recipient that needs it here. The
        // control therefore has to look at the recipient before it sends MAIL, and the recipient
        // must be set by then.
        QVERIFY(commands.at(2).endsWith(u" BODY=8BITMIME SMTPUTF8"_s));
        QCOMPARE(server.messages().size(), 1);
        QCOMPARE(server.messages().first().rcptTos, QStringList{address});
    } else {
        // MAIL has already succeeded at this point; the address is turned down at the RCPT step
        // without a RCPT reaching the server.
        QVERIFY(!verbs(commands).contains(u"RCPT"_s));
        QVERIFY(joined(spy).contains(u"not ASCII and the server does not offer SMTPUTF8"_s));
    }
}

void TestMervox::sizeLimitIsHonouredBeforeSending() {
    SmtpServer::Options options;
    // The server states its limit in the EHLO reply. The body alone is 2004 octets, so the message
    // is over 1000 whatever its headers add.
    options.sizeLimit = 1000;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetBody(text(QString(2000, u'z') + u"\r\n\r\n"));
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(converse(m), (QList<int>{1, 0, Result::MessageTooLarge}));
    // The MAIL step fails without sending MAIL, so the server sees QUIT straight after EHLO.
    QCOMPARE(verbs(server.commands()), (QStringList{u"(connect)"_s, u"EHLO"_s, u"QUIT"_s}));
    QVERIFY(joined(spy).contains(u"over the server's limit of 1000"_s));
}

void TestMervox::disconnectWithoutConversation() {
    Mervox m;
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.Disconnect(), Result::Ok);
    QCOMPARE(m.Disconnect(), Result::Ok);
    // Has to come before the steps below, which do notify: a Disconnect() with nothing open says
    // nothing, however often it is called.
    QCOMPARE(spy.count(), 0);
    // Steps without a conversation fail plainly rather than touch a socket.
    QCOMPARE(m.HELO(), Result::ConnectionClosed);
    QCOMPARE(m.DATA(), Result::ConnectionClosed);
    QVERIFY(joined(spy).contains(u"no conversation is open"_s));
}

void TestMervox::disconnectAfterFailedStep() {
    SmtpServer::Options options;
    options.reject[u"MAIL"_s] = u"550 5.7.1 Go away"_s;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);
    // A refusal is returned as the server's own reply code.
    QCOMPARE(m.MAIL(), 550);
    QCOMPARE(m.Disconnect(), Result::Ok);
    QCOMPARE(m.Disconnect(), Result::Ok);
    // Waits for the answer to QUIT before the commands are read, so that QUIT is sure to be among
    // them. The list below holds it once, although Disconnect() was called twice.
    QCOMPARE(m.AwaitQuit(hurlix::testing::QuitAnswerWaitMs), Result::Ok);
    QCOMPARE(verbs(server.commands()),
             (QStringList{u"(connect)"_s, u"EHLO"_s, u"MAIL"_s, u"QUIT"_s}));
    QVERIFY(hurlix::testing::noLineOpen(m));
}

void TestMervox::connectToClosedPort() {
    quint16 port = 0;
    {
        // The system picks a free port for the probe, and the end of this block closes it again,
        // so the control dials a port on which the test no longer listens.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    }
    Mervox m;
    setUp(m, port, ShortTimeoutMs);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.ConnectToSMTPServer(), Result::NotConnected);
    QVERIFY(hurlix::testing::noLineOpen(m));
    QVERIFY2(joined(spy).contains(u"connect: this recipient failed because the connection to "
                                  u"127.0.0.1 port "_s +
                                  QString::number(port) + u" could not be made"),
             qPrintable(joined(spy)));
    QCOMPARE(m.Disconnect(), Result::Ok);
}

void TestMervox::aLongWaitIsToldWhileItLasts() {
    SmtpServer::Options options;
    options.silent << u"GREETING"_s;
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    // This setting is shared by the whole process, not held by one control, so it is put back to
    // StillWaitingMs below for the tests that follow. At 300 ms it falls well inside the 1500 ms
    // wait.
    hurlix::mailcontrol::testing::stillWaitingAfter(300);
    Mervox m;
    setUp(m, server.port(), 1500);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.ConnectToSMTPServer(), Result::NotConnected);
    hurlix::mailcontrol::testing::stillWaitingAfter(StillWaitingMs);
    // The wait is told once, while it lasts, and then how it ended.
    const QStringList lines = joined(spy).split(u"\r\n"_s, Qt::SkipEmptyParts);
    QCOMPARE(lines.filter(u"has not answered"_s),
             QStringList{u"user@example.com: the server has not answered for 300 ms; waiting up "
                         u"to 1500 ms for its answer before this recipient fails"_s});
    QVERIFY2(lines.last().contains(u"greeting"_s), qPrintable(lines.last()));
    m.Disconnect();
}

void TestMervox::invalidPort_data() {
    QTest::addColumn<GeneralValue>("port");
    QTest::newRow("zero") << number(0);
    // One above the largest port number, 65535; cut to 16 bits it would become 0.
    QTest::newRow("65536") << number(65536);
    QTest::newRow("negative") << *GeneralValue::number(u"-25"_s);
    QTest::newRow("fraction") << *GeneralValue::number(u"25.5"_s);
    QTest::newRow("words") << text(u"smtp"_s);
    QTest::newRow("empty") << GeneralValue();
}

void TestMervox::invalidPort() {
    QFETCH(GeneralValue, port);
    Mervox m;
    // The valid port 25 is replaced before anything connects, so no server is dialled.
    setUp(m, 25, ShortTimeoutMs);
    m.SetPort(port);
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.ConnectToSMTPServer(), Result::NotConnected);
    QVERIFY(joined(spy).contains(u"is not a whole number from 1 to 65535"_s));
    QVERIFY(hurlix::testing::noLineOpen(m));
}

void TestMervox::serverNameIsDialledWhenNoAddress() {
    SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.SetServerAddress(GeneralValue());
    m.SetServerName(text(u"127.0.0.1"_s));
    // The leading blank must be ignored when the text is read as a number.
    m.SetPort(text(u" "_s + QString::number(server.port()))); // the port as text, as typed
    m.SetDomainName(text(u"client.example"_s));
    QCOMPARE(converse(m), (QList<int>{1, 0, 0, 0, 0}));
    QCOMPARE(server.commands().at(1), u"EHLO client.example"_s);
}

void TestMervox::replyArrivingDuringNestedModalLoop() {
    SmtpServer::Options options;
    // The 400 ms of the EHLO reply stay under the 700 ms time-out set below, so HELO passes; a
    // larger delay here needs a larger time-out.
    options.delayMs = 100; // per reply line: the EHLO reply takes 400 ms
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    m.setReplyTimeout(700);
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);

    // A modal box the user opens while MAIL waits: its loop outlives the reply and the time-out.
    bool nestedRan = false;
    // Started before MAIL() because that call blocks; the timer fires inside the event loop MAIL()
    // runs while it waits. The nested loop lasts from about 20 to 1220 ms, past the reply at about
    // 100 ms and the time-out at 700 ms.
    QTimer::singleShot(20, this, [&] {
        QEventLoop modal;
        QTimer::singleShot(1200, &modal, &QEventLoop::quit);
        modal.exec();
        nestedRan = true;
    });
    // MAIL() can return only after the nested loop on top of it has ended. By then both the reply
    // and the time-out are in the past, and the reply, which came first, must decide the result.
    QCOMPARE(m.MAIL(), Result::Ok);
    QVERIFY(nestedRan);
    QCOMPARE(m.RCPT(), Result::Ok);
    QCOMPARE(m.DATA(), Result::Ok);
    QCOMPARE(m.Disconnect(), Result::Ok);
    QCOMPARE(server.messages().size(), 1);
}

void TestMervox::disconnectFromNestedLoopEndsWaitingStep() {
    SmtpServer::Options options;
    options.silent = QStringList{u"MAIL"_s};
    SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Mervox m;
    setUp(m, server.port(), ShortTimeoutMs);
    // Far longer than the 100 ms to the disconnect: if Disconnect() did not wake the waiting step,
    // MAIL() would sit here for 30 seconds and end as a time-out instead.
    m.setReplyTimeout(30000);
    QCOMPARE(m.ConnectToSMTPServer(), Result::Connected);
    QCOMPARE(m.HELO(), Result::Ok);
    // Exit clicked while MAIL waits: the disconnect cuts the connection and MAIL returns.
    QTimer::singleShot(100, this, [&] { QCOMPARE(m.Disconnect(), Result::Ok); });
    QSignalSpy spy(&m, &Mervox::Progress);
    QCOMPARE(m.MAIL(), Result::ConnectionClosed);
    // The waiting step reports a cut made from this side in the same words as one made by the
    // server.
    QVERIFY(joined(spy).contains(u"MAIL FROM: the server closed the connection"_s));
    QCOMPARE(m.Disconnect(), Result::Ok);
    QVERIFY(hurlix::testing::noLineOpen(m));
}

// Starts a QCoreApplication without a GUI, which is enough for the timers, sockets and event loops
// used here and needs no display.
QTEST_GUILESS_MAIN(TestMervox)
#include "tst_mervox.moc"
