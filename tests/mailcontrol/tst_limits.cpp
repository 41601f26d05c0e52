// The table of replies that mean a provider's limit: every row knows the reply it was written from,
// and the refusals and deferrals of everyday mail are no limits.
#include "mailcontrol/limits.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

// Checks how server replies are classed as a provider's rate limit, its quota or neither, and how
// the wait a reply asks for is read. The shipped table is parsed afresh and each example reply in
// it goes back through limitOf, so a row and its example can't drift apart. Fixed replies then
// cover both limits and everyday refusals, and a small table written in the test shows what the
// parser does with bad rows. No test needs a server or leaves state for another.
Q_DECLARE_METATYPE(hurlix::mailcontrol::Limit)

namespace {
// An unreadable file gives empty bytes and no message here; the comparisons of row counts in
// everyRowKnowsItsExample have to catch it.
QByteArray tableFile() {
    QFile file(QStringLiteral(HURLIX_DATA_DIR "/limits.tsv"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// Qt Test runs the private slots as tests, except that a slot ending in _data only supplies the
// rows for the slot named before the suffix.
class TestLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRowKnowsItsExample();
    void replies_data();
    void replies();
    void faultyRowsAreSaid();
    void retryAfter_data();
    void retryAfter();
};

void TestLimits::everyRowKnowsItsExample() {
    QStringList problems;
    const QList<LimitPattern> rows = parseLimitPatterns(tableFile(), problems);
    QCOMPARE(problems, QStringList());
    QCOMPARE(rows.size(), LimitPatterns().size());
    QVERIFY(rows.size() >= 7);
    // "550 5.4.5 Daily ... (Gmail); 450 4.7.1 ... (Postfix anvil)": each reply without its source.
    static const QRegularExpression oneExample(u"(\\d{3} .*?) \\([^()]*\\)(?:; (?=\\d{3} )|$)"_s);
    // The sample in the comment above gives two matches, "550 5.4.5 Daily ..." and "450 4.7.1
    // ...". A source must be followed by "; " and three digits or by the end, so other parentheses
    // stay part of the reply.
    for (const LimitPattern& row : rows) {
        int examples = 0;
        for (const auto& m : oneExample.globalMatch(row.example)) {
            ++examples;
            QVERIFY2(limitOf(m.captured(1)) == row.kind, qPrintable(m.captured(1)));
        }
        // Without this count, an example the expression can't split would skip the inner loop and
        // pass unchecked.
        QVERIFY2(examples > 0, qPrintable(row.example));
    }
}

void TestLimits::replies_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<Limit>("limit");
    // The typed parameters keep each value the exact type of its column, which Qt Test checks at
    // run time.
    const auto row = [](const char* name, const QString& reply, Limit limit) {
        QTest::newRow(name) << reply << limit;
    };
    row("Exchange Online's minute",
        u"421 4.4.2 Message submission rate for this client has "
        u"exceeded the configured limit"_s,
        Limit::Rate);
    row("Exchange Online's day",
        u"554 5.2.0 STOREDRV.Submission.Exception:"
        u"SubmissionQuotaExceededException; Failed to process message"_s,
        Limit::Quota);
    row("Gmail's day after the message",
        u"550 5.4.5 Daily user sending quota exceeded. "
        u"https://support.google.com/mail/?p=..."_s,
        Limit::Quota);
    row("a hosted server's rate", u"451 4.7.1 Ratelimit exceeded for sender"_s, Limit::Rate);
    row("Postfix anvil", u"450 4.7.1 Error: too much mail from 127.0.0.1"_s, Limit::Rate);
    row("too many messages, any case", u"451 4.7.0 TOO MANY messages, slow down"_s, Limit::Rate);
    row("iCloud's day", u"550 5.7.1 me@icloud.com: You have exceeded your daily sending limit."_s,
        Limit::Quota);
    row("a thread limit", u"432 4.3.2 STOREDRV.ClientSubmit; sender thread limit exceeded"_s,
        Limit::Rate);
    row("a recipient receiving too fast",
        u"450 4.2.1 The user you are trying to contact is "
        u"receiving mail at a rate that prevents additional "
        u"messages from being delivered"_s,
        Limit::Rate);
    // Everyday refusals and deferrals are about the recipient or the conversation.
    row("no such user", u"550 5.1.1 no such user"_s, Limit::None);
    // Greylisting asks for this recipient again later: the rest of the list need not wait.
    row("greylisted", u"450 4.2.0 greylisted, try again in 60 seconds"_s, Limit::None);
    row("mailbox full", u"452 4.2.2 Mailbox full"_s, Limit::None);
    row("relay denied", u"554 5.7.1 Relay access denied"_s, Limit::None);
    // Shares 4.7.1 with the Postfix anvil row above, which is a rate limit: the code alone can't
    // decide, the wording must.
    row("a policy refusal with 4.7.1",
        u"450 4.7.1 Client host rejected: cannot find your "
        u"hostname"_s,
        Limit::None);
    row("a plain 421", u"421 Service not available, closing transmission channel"_s, Limit::None);
    // 4.4.2 comes with a rate limit in the first row, but here its class 4 contradicts the 5 of
    // 550.
    row("enhanced code of another class", u"550 4.4.2 odd server"_s, Limit::None);
    row("login refused", u"535 5.7.8 Authentication credentials invalid"_s, Limit::None);
    row("quota words in a plain 5.7.1 of another meaning", u"550 5.7.1 Message rejected as spam"_s,
        Limit::None);
    row("no reply at all", u"no reply within 60 s"_s, Limit::None);
}

void TestLimits::replies() {
    QFETCH(QString, reply);
    QFETCH(Limit, limit);
    QCOMPARE(limitOf(reply), limit);
}

void TestLimits::faultyRowsAreSaid() {
    QStringList problems;
    const auto rows = parseLimitPatterns("# a comment\r\n"
                                         "rate\t4\\.4\\.2\t-\t421 4.4.2 x (y)\r\n"
                                         "slow\t4\\.4\\.2\t-\tx\n"
                                         "rate\t4\\.(\t-\tx\n"
                                         "rate\t4\\.7\\.1\n",
                                         problems);
    // A faulty row is reported and left out, while the good one is still kept.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(problems, (QStringList{u"line 3: the kind is rate or quota"_s,
                                    u"line 4: not a regular expression"_s,
                                    u"line 5: not four tab-separated fields"_s}));
    // Passing the rows makes the lookup use this small table. The pattern must cover the whole
    // code: 4.4.20 merely begins with 4.4.2 and is no match.
    QCOMPARE(limitOf(u"421 4.4.2 anything"_s, rows), Limit::Rate);
    QCOMPARE(limitOf(u"421 4.4.20 anything"_s, rows), Limit::None);
}

void TestLimits::retryAfter_data() {
    QTest::addColumn<QString>("reply");
    QTest::addColumn<qint64>("seconds"); // -1: says nothing
    // The casts matter, since a plain int would not match the qint64 column.
    QTest::newRow("seconds") << u"450 4.2.0 greylisted, try again in 60 seconds"_s << qint64(60);
    QTest::newRow("minutes") << u"421 4.7.0 Too many messages, retry in 2 minutes"_s << qint64(120);
    QTest::newRow("short units") << u"451 4.7.1 Rate limited; try again later in 90s"_s
                                 << qint64(90);
    QTest::newRow("an hour") << u"421 4.7.0 Try again after 1 hour"_s << qint64(3600);
    QTest::newRow("none said") << u"421 4.4.2 Message submission rate exceeded"_s << qint64(-1);
    // A number with a unit is not enough; it has to belong to the request to try again.
    QTest::newRow("a number that is no wait")
        << u"451 4.7.1 try again; 30 seconds is the rule"_s << qint64(-1);
}

void TestLimits::retryAfter() {
    QFETCH(QString, reply);
    QFETCH(qint64, seconds);
    // An empty result becomes -1, which no real wait can be.
    QCOMPARE(retryAfterSeconds(reply).value_or(-1), seconds);
}

// Builds a main without a GUI, so no display is needed. The moc output is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestLimits)
#include "tst_limits.moc"
