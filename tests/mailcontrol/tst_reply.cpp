// The reply parser (raw bytes in, code and lines out) and what a reply says: its class, and the
// extensions an EHLO reply offers.
#include "mailcontrol/extensions.h"
#include "mailcontrol/reply.h"

#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

// Checks how raw bytes become a parsed reply, and how a reply is then read for its class and for
// the extensions it offers. Each check is a table of rows with one body that runs once for every
// row. The parser takes one byte array and gives back a status, the reply and the number of bytes
// it used up, so the tests can cut or join input as a socket would without opening one. The enums
// are registered as metatypes because the tables hold them as QVariant column values.
Q_DECLARE_METATYPE(hurlix::mailcontrol::ReplyStatus)
Q_DECLARE_METATYPE(hurlix::mailcontrol::ReplyClass)

class TestReply : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test pairs the slots by name: it runs parse_data() to fill the table, then parse() once
    // per row. Renaming one without the other leaves the body with no rows to fetch from.
    void parse_data();
    void parse();
    void everyPrefixOfAReplyWaits_data();
    void everyPrefixOfAReplyWaits();
    void limits_data();
    void limits();
    void classes_data();
    void classes();
    void extensions_data();
    void extensions();
};

void TestReply::parse_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ReplyStatus>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArrayList>("lines");
    // Column types are matched exactly, so the rows write qsizetype(8) instead of 8: a plain int
    // would not fit this column where qsizetype is wider.
    QTest::addColumn<qsizetype>("consumed");

    using S = ReplyStatus;
    QTest::newRow("one line") << "250 OK\r\n"_ba << S::Complete << 250 << QByteArrayList{"OK"}
                              << qsizetype(8);
    QTest::newRow("code alone") << "250\r\n"_ba << S::Complete << 250 << QByteArrayList{""}
                                << qsizetype(5);
    QTest::newRow("lone LF") << "220 hi\n"_ba << S::Complete << 220 << QByteArrayList{"hi"}
                             << qsizetype(7);
    // The line ends count as consumed: 16 + 14 + 14 octets make 44.
    QTest::newRow("multi-line") << "250-mx.example\r\n250-SIZE 100\r\n250 8BITMIME\r\n"_ba
                                << S::Complete << 250
                                << QByteArrayList{"mx.example", "SIZE 100", "8BITMIME"}
                                << qsizetype(44);
    // Only the first 7 octets are used up; the 8 of "354 go" stay for the next call, which is how
    // several replies in one read are taken one by one.
    QTest::newRow("next reply stays")
        << "250 a\r\n354 go\r\n"_ba << S::Complete << 250 << QByteArrayList{"a"} << qsizetype(7);
    QTest::newRow("half a line") << "250 O"_ba << S::Incomplete << 0 << QByteArrayList{}
                                 << qsizetype(0);
    QTest::newRow("CR without LF yet")
        << "250 OK\r"_ba << S::Incomplete << 0 << QByteArrayList{} << qsizetype(0);
    // The CR stands where a separator would, yet it must not be judged a bad one while an LF may
    // still follow.
    QTest::newRow("code alone, CR without LF yet")
        << "250\r"_ba << S::Incomplete << 0 << QByteArrayList{} << qsizetype(0);
    QTest::newRow("continuation pending")
        << "250-a\r\n250 b"_ba << S::Incomplete << 0 << QByteArrayList{} << qsizetype(0);
    QTest::newRow("empty line") << "\r\n"_ba << S::Empty << 0 << QByteArrayList{} << qsizetype(0);
    QTest::newRow("words") << "hello there\r\n"_ba << S::Malformed << 0 << QByteArrayList{}
                           << qsizetype(0);
    // The first byte is not a digit, so no later input can mend it and the verdict does not wait
    // for an LF.
    QTest::newRow("garbage seen before its line ends")
        << "HTTP/1.1 400"_ba << S::Malformed << 0 << QByteArrayList{} << qsizetype(0);
    // Without its line end, "25" would still be Incomplete; the CR LF is what settles that the
    // third digit is not coming.
    QTest::newRow("two digits") << "25\r\n"_ba << S::Malformed << 0 << QByteArrayList{}
                                << qsizetype(0);
    QTest::newRow("bad separator")
        << "250_OK\r\n"_ba << S::Malformed << 0 << QByteArrayList{} << qsizetype(0);
    QTest::newRow("first digit 1")
        << "150 x\r\n"_ba << S::Malformed << 0 << QByteArrayList{} << qsizetype(0);
    QTest::newRow("codes differ") << "250-a\r\n251 b\r\n"_ba << S::Malformed << 0
                                  << QByteArrayList{} << qsizetype(0);
    // An empty line is Empty only where a reply should begin. After a continuation line it breaks
    // the reply already begun.
    QTest::newRow("empty continuation")
        << "250-a\r\n\r\n"_ba << S::Malformed << 0 << QByteArrayList{} << qsizetype(0);
}

void TestReply::parse() {
    QFETCH(QByteArray, input);
    QFETCH(ReplyStatus, status);
    const ParsedReply parsed = parseReply(input);
    QCOMPARE(parsed.status, status);
    // Code, lines and consumed are compared for complete replies only; the zeros and empty lists
    // in the other rows just fill the columns.
    if (status == ReplyStatus::Complete) {
        QTEST(parsed.reply.code, "code");
        QTEST(parsed.reply.lines, "lines");
        QTEST(parsed.consumed, "consumed");
    }
}

// A reply is complete only at its last LF: no prefix of it is judged, however the bytes are split.
void TestReply::everyPrefixOfAReplyWaits_data() {
    QTest::addColumn<QByteArray>("reply");

    QTest::newRow("code alone") << "250\r\n"_ba;
    QTest::newRow("code and dash, then code alone") << "250-\r\n250\r\n"_ba;
    QTest::newRow("closing code alone") << "421\r\n"_ba;
    QTest::newRow("multi-line") << "250-mx.example\r\n250 8BITMIME\r\n"_ba;
    QTest::newRow("lone LF") << "220 hi\n"_ba;
}

void TestReply::everyPrefixOfAReplyWaits() {
    QFETCH(QByteArray, reply);
    // Starts at 0, so an empty buffer must wait too. For "250\r\n" the lengths tried are 0 to 4,
    // and only the full 5 octets complete it.
    for (qsizetype n = 0; n < reply.size(); ++n)
        QVERIFY2(parseReply(reply.first(n)).status == ReplyStatus::Incomplete,
                 reply.first(n).toPercentEncoding().constData());
    QCOMPARE(parseReply(reply).status, ReplyStatus::Complete);
    QCOMPARE(parseReply(reply).consumed, reply.size());
}

void TestReply::limits_data() {
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<ReplyStatus>("status");

    // The cap counts the code, the separator and the line end: 4 + 1018 + 2 = 1024 octets.
    QTest::newRow("line of 1024 octets") << "250 " + QByteArray(1018, 'x') + "\r\n"
                                         << ReplyStatus::Complete;
    QTest::newRow("line of 1025 octets") << "250 " + QByteArray(1019, 'x') + "\r\n"
                                         << ReplyStatus::TooLong;
    // With no LF in sight this must not be Incomplete, or a caller would go on gathering bytes
    // without end.
    QTest::newRow("unfinished line over the cap")
        << "250 " + QByteArray(5000, 'x') << ReplyStatus::TooLong;
    // Malformed from its first byte, in whatever reads it comes.
    QTest::newRow("garbage over the cap")
        << "HTTP/1.1 " + QByteArray(5000, 'x') << ReplyStatus::Malformed;
    QTest::newRow("garbage over the cap, ended") << "HTTP/1.1 " + QByteArray(5000, 'x') + "\r\n"
                                                 << ReplyStatus::Malformed;
    QTest::newRow("50 lines") << "250-x\r\n"_ba.repeated(49) + "250 x\r\n" << ReplyStatus::Complete;
    QTest::newRow("51 lines") << "250-x\r\n"_ba.repeated(50) + "250 x\r\n" << ReplyStatus::TooLong;
    // No closing line ever comes; the line count alone ends the wait.
    QTest::newRow("endless continuation") << "250-x\r\n"_ba.repeated(1000) << ReplyStatus::TooLong;
}

void TestReply::limits() {
    QFETCH(QByteArray, input);
    QTEST(parseReply(input).status, "status");
}

void TestReply::classes_data() {
    QTest::addColumn<int>("code");
    QTest::addColumn<ReplyClass>("kind");
    QTest::newRow("200") << 200 << ReplyClass::Positive;
    QTest::newRow("299") << 299 << ReplyClass::Positive;
    QTest::newRow("300") << 300 << ReplyClass::Intermediate;
    QTest::newRow("399") << 399 << ReplyClass::Intermediate;
    QTest::newRow("400") << 400 << ReplyClass::Transient;
    QTest::newRow("499") << 499 << ReplyClass::Transient;
    QTest::newRow("500") << 500 << ReplyClass::Permanent;
    QTest::newRow("599") << 599 << ReplyClass::Permanent;
}

void TestReply::classes() {
    QFETCH(int, code);
    QTEST(classOf(code), "kind");
    // The extra parentheses keep the macro from splitting its argument at the comma inside the
    // braces.
    QTEST((Reply{code, {}}.kind()), "kind");
}

void TestReply::extensions_data() {
    QTest::addColumn<QByteArrayList>("lines"); // after the greeting line
    QTest::addColumn<QString>("offered");      // what was understood

    QTest::newRow("none") << QByteArrayList{} << u"size - auth -"_s;
    QTest::newRow("keywords in any case") << QByteArrayList{"8bitmime", "SmtpUtf8", "starttls"}
                                          << u"8bit utf8 starttls size - auth -"_s;
    QTest::newRow("SIZE with a limit")
        << QByteArrayList{"SIZE 35882577"} << u"size 35882577 auth -"_s;
    // A bare SIZE gives a limit of 0, which differs from no SIZE at all, shown as "-".
    QTest::newRow("SIZE without a limit") << QByteArrayList{"SIZE"} << u"size 0 auth -"_s;
    QTest::newRow("AUTH") << QByteArrayList{"AUTH LOGIN PLAIN"} << u"size - auth LOGIN,PLAIN"_s;
    QTest::newRow("AUTH the old way, and again")
        << QByteArrayList{"AUTH=LOGIN", "AUTH PLAIN XOAUTH2"}
        << u"size - auth LOGIN,PLAIN,XOAUTH2"_s;
    // The expected text ends in a blank: AUTH was offered with an empty list, whereas "-" would
    // mean it was not offered.
    QTest::newRow("AUTH with nothing after it") << QByteArrayList{"AUTH"} << u"size - auth "_s;
}

void TestReply::extensions() {
    QFETCH(QByteArrayList, lines);
    // The greeting line is put in front because a reply's first line names the server and is not
    // an extension.
    const Extensions e = parseExtensions(Reply{250, QByteArrayList{"mx.example"} + lines});
    // The result is flattened into one string in a fixed order, whatever order the lines came in,
    // so one column can check every field, including those that must stay unset.
    QStringList offered;
    if (e.eightBitMime)
        offered << u"8bit"_s;
    if (e.smtpUtf8)
        offered << u"utf8"_s;
    if (e.startTls)
        offered << u"starttls"_s;
    offered << u"size"_s << (e.sizeLimit ? QString::number(*e.sizeLimit) : u"-"_s);
    offered << u"auth"_s << (e.mechanisms ? QString::fromLatin1(e.mechanisms->join(',')) : u"-"_s);
    QTEST(offered.join(u' '), "offered");
}

QTEST_GUILESS_MAIN(TestReply)
#include "tst_reply.moc"
