// A message composed once for many recipients: each copy is byte for byte the message composed
// whole for that recipient, whether it was made from the shared parts or composed afresh.
#include "mailcontrol/messagecomposer.h"

#include <QTest>

using hurlix::mailcontrol::composeMessage;
using hurlix::mailcontrol::MessageFields;
using hurlix::mailcontrol::MessageTemplate;
using namespace Qt::StringLiterals;

// Checks that messages made by MessageTemplate::forRecipient equal those composeMessage builds
// from the same fields. The shared() helper fills in what all recipients have in common, and
// compareWithWhole() gives both sides the same recipient, date and id, so a difference can come
// only from how the message was put together. What sharesFor() answers is checked separately,
// since a copy composed afresh would pass the comparison as well. One test leaves date and id to
// the template instead. The metatype declaration lets QTest carry MessageFields in a data column.
Q_DECLARE_METATYPE(MessageFields)

class TestMessageTemplate : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void copyIsTheWholeMessage_data();
    void copyIsTheWholeMessage();
    void displayNames();
    void everyLengthOfAddress();
    void eachCopyHasItsOwnDateAndId();
};

namespace {

// Leaves to, toName, date and id unset, because those belong to a single copy and are filled in by
// compareWithWhole() or passed to forRecipient().
MessageFields shared(const QString& from, const QString& subject, const QString& body,
                     const QString& idDomain) {
    MessageFields f;
    f.from = from;
    f.subject = subject;
    f.body = body;
    f.idDomain = idDomain;
    f.mailer = u"Hurlix Broadcast E-Mailer"_s;
    return f;
}

// A fixed offset of 3600 s (UTC+1) keeps the Date header the same whatever time zone the test
// machine is in.
const QDateTime kDate(QDate(2026, 12, 21), QTime(13, 52, 7), Qt::OffsetFromUTC, 3600);

// The copy for to against the message composed whole, both with kDate and id.
void compareWithWhole(const MessageTemplate& shape, MessageFields fields, const QString& to,
                      const QString& toName = {}) {
    const QByteArray id = "1a2b3c.4d5e6f@example.com";
    fields.to = to;
    fields.toName = toName;
    fields.date = kDate;
    fields.id = id;
    const auto whole = composeMessage(fields);
    const auto copy = shape.forRecipient(to, fields.toName, kDate, id);
    // A failing QCOMPARE returns from this helper only, so the calling test runs on unless it asks
    // QTest::currentTestFailed().
    QCOMPARE(copy.bytes, whole.bytes);
    QCOMPARE(copy.data, whole.data);
    QCOMPARE(copy.eightBit, whole.eightBit);
}

} // namespace

void TestMessageTemplate::copyIsTheWholeMessage_data() {
    QTest::addColumn<MessageFields>("fields");
    QTest::addColumn<QString>("to");
    QTest::addColumn<bool>("shares"); // made from the shared parts

    // The rows that expect false all use these same fields, so there it is the recipient's address
    // alone that rules out sharing.
    const MessageFields plain =
        shared(u"sender@example.com"_s, u"News"_s, u"Hello\r\n\r\n"_s, u"example.com"_s);
    QTest::newRow("plain address") << plain << u"reader000001@example.com"_s << true;
    QTest::newRow("atext in the local part")
        << plain << u"o'neil+news_2=x@mail.example.org"_s << true;
    QTest::newRow("angle brackets in the address")
        << plain << u"Jane <jane@example.com>"_s << false;
    QTest::newRow("UTF-8 address") << plain << u"jürgen@example.com"_s << false;
    QTest::newRow("quoted local part") << plain << u"\"a b\"@example.com"_s << false;
    QTest::newRow("two dots in a row") << plain << u"a..b@example.com"_s << false;
    QTest::newRow("dot at the end") << plain << u"ab.@example.com"_s << false;
    QTest::newRow("no @") << plain << u"postmaster"_s << false;
    QTest::newRow("empty") << plain << QString() << false;
    QTest::newRow("blanks around") << plain << u" a@example.com "_s << false;

    // The same kind of address is refused sharing as a recipient above; as a sender it is part of
    // what all copies have in common.
    QTest::newRow("UTF-8 sender, eight-bit message")
        << shared(u"jürgen@example.com"_s, u"News"_s, u"Hello\r\n"_s, u"example.com"_s)
        << u"reader@example.com"_s << true;
    // Four times 31 characters make a subject of 124, too long for one header line even before it
    // is encoded.
    QTest::newRow("long non-ASCII subject, folded")
        << shared(u"s@example.com"_s, QString(u"Grüße aus der Hurlix-Werkstatt "_s).repeated(4),
                  u"Hi\r\n"_s, u"example.com"_s)
        << u"reader@example.com"_s << true;
    // The run of 1200 x exceeds the 998 octets a mail line may hold, so the body cannot go out as
    // it stands.
    QTest::newRow("quoted-printable body")
        << shared(u"s@example.com"_s, u"News"_s, u"Grüße\r\n"_s + QString(1200, u'x') + u"\r\n",
                  u"example.com"_s)
        << u"reader@example.com"_s << true;
    // The first line ends in a bare line feed, while the 7bit row below has CRLF throughout.
    QTest::newRow("base64 body, dots at line starts")
        << shared(u"s@example.com"_s, u"News"_s, u".one\n.two\r\n\r\n"_s, u"example.com"_s)
        << u"reader@example.com"_s << true;
    QTest::newRow("dots at line starts, 7bit")
        << shared(u"s@example.com"_s, u"News"_s, u".\r\n..\r\n.end\r\n"_s, u"example.com"_s)
        << u"reader@example.com"_s << true;
    QTest::newRow("no Message-ID domain")
        << shared(u"s@example.com"_s, u"News"_s, u"Hi\r\n"_s, QString()) << u"r@example.com"_s
        << true;
}

void TestMessageTemplate::copyIsTheWholeMessage() {
    QFETCH(MessageFields, fields);
    QFETCH(QString, to);
    QFETCH(bool, shares);
    const MessageTemplate shape(fields);
    // Guards against a template that quietly composes everything afresh, which the byte comparison
    // alone would not notice.
    QCOMPARE(shape.sharesFor(to), shares);
    compareWithWhole(shape, fields, to);
}

// Around the length where GMime starts folding the To line, in both directions.
// A mailbox with a display name is composed whole, its name quoted or encoded as GMime writes it.
void TestMessageTemplate::displayNames() {
    const MessageFields fields =
        shared(u"sender@example.com"_s, u"News"_s, u"Hello\r\n"_s, u"example.com"_s);
    const MessageTemplate shape(fields);
    for (const QString& name : {u"Jane Doe"_s, u"Jürgen Groß"_s, u"O'Neil, Pat"_s}) {
        QVERIFY(!shape.sharesFor(u"jane@example.com"_s, name));
        compareWithWhole(shape, fields, u"jane@example.com"_s, name);
    }
}

void TestMessageTemplate::everyLengthOfAddress() {
    const MessageFields fields =
        shared(u"sender@example.com"_s, u"News"_s, u"Hello\r\n"_s, u"example.com"_s);
    const MessageTemplate shape(fields);
    // From here on this counter hides the helper function of the same name, which is why the
    // fields are built first.
    int shared = 0;
    for (int length = 20; length <= 120; ++length) {
        // "@example.com" takes 12 characters, so length 20 gives eight a's before it and length
        // 120 gives 108.
        const QString to = QString(length - 12, u'a') + u"@example.com"_s;
        compareWithWhole(shape, fields, to);
        // Stops at the first length that fails and names it, since the comparison itself does not
        // say which address it was given.
        if (QTest::currentTestFailed())
            QFAIL(qPrintable(u"address of %1 characters"_s.arg(length)));
        shared += shape.sharesFor(to);
    }
    // Of the 101 lengths tried, at least 41 must share; otherwise the loop would mostly compare
    // whole messages with whole messages.
    QVERIFY(shared > 40); // the shorter ones did share
}

void TestMessageTemplate::eachCopyHasItsOwnDateAndId() {
    const MessageTemplate shape(
        shared(u"sender@example.com"_s, u"News"_s, u"Hello\r\n"_s, u"example.com"_s));
    const QByteArray a = shape.forRecipient(u"a@example.com"_s).bytes;
    const QByteArray b = shape.forRecipient(u"b@example.com"_s).bytes;
    // Matches the name without regard to case and returns the first such line without its line
    // ending, or an empty array if there is none. Folded continuation lines are not joined.
    auto header = [](const QByteArray& message, const QByteArray& name) {
        for (const QByteArray& line : message.split('\n'))
            if (line.toLower().startsWith(QByteArray(name.toLower() + ": ")))
                return line.trimmed();
        return QByteArray();
    };
    QVERIFY(header(a, "Message-ID").endsWith("@example.com>"));
    // Only the ids must differ; two copies made within the same second may well carry the same
    // Date.
    QVERIFY(header(a, "Message-ID") != header(b, "Message-ID"));
    QCOMPARE(header(a, "To"), QByteArray("To: a@example.com"));
    QCOMPARE(header(b, "To"), QByteArray("To: b@example.com"));
    QVERIFY(!header(a, "Date").isEmpty());
    QVERIFY(!a.contains("stand-in") && !b.contains("stand-in"));
}

// No GUI is needed, so a QCoreApplication is enough. The moc output is included below because the
// Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMessageTemplate)
#include "tst_messagetemplate.moc"
