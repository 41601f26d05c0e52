// The run record's file: what another CSV reader (Python's csv module) sees, and what the program
// reads back from it.
#include "broadcast/runhistory.h"
#include "broadcast/runrecord.h"
#include "support/recordfile.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace hurlix;
using broadcast::Outcome;

// Checks what RunRecord writes by reading the file twice: with the support reader, which shows the
// fields as stored, and with ReadRecord, which shows what the program recovers. The two may
// differ, because the writer guards some fields and ReadRecord takes the guard off again.
class TestRunRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fieldsReadBack_data();
    void fieldsReadBack();
    void rowsGoThroughAsTheyAreWritten();
};

void TestRunRecord::fieldsReadBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("inSpreadsheet"); // what another reader finds in the field
    QTest::addColumn<QString>("readBack");      // what the program makes of it
    // For a value that is stored unchanged, all three columns hold the same text, and the text
    // also names the row.
    const auto same = [](const char* text) {
        const QString v = QString::fromUtf8(text);
        QTest::newRow(text) << v << v << v;
    };
    same("a@x.test");
    same("Grüße, \"Freunde\" 🎉");
    same("");
    // A spreadsheet would run these as formulas: an apostrophe makes them text.
    for (const char* formula :
         {"=HYPERLINK(\"http://x.test\")", "+1@x.test", "-2@x.test", "@SUM(A1)", "'quoted"}) {
        // The stored field gets one apostrophe in front and ReadRecord takes one off. That is why
        // 'quoted is in the list: it is stored as ''quoted, so an apostrophe that belongs to the
        // value survives the round trip.
        const QString v = QString::fromUtf8(formula);
        QTest::newRow(formula) << v << u'\'' + v << v;
    }
    // A tab is replaced by a space and cannot be recovered, so both readers see the same changed
    // text, with no apostrophe in front.
    QTest::newRow("tab first") << QStringLiteral("\tx") << QStringLiteral(" x")
                               << QStringLiteral(" x");
    // CR and LF each become one space, so the pair leaves two spaces between "first" and "second".
    QTest::newRow("a line break stays on one line")
        << QStringLiteral("250 first\r\nsecond") << QStringLiteral("250 first  second")
        << QStringLiteral("250 first  second");
}

// Runs once per data row and sends the value through three places at once: the subject in the
// header, the address and the reply.
void TestRunRecord::fieldsReadBack() {
    QFETCH(QString, value);
    QFETCH(QString, inSpreadsheet);
    QFETCH(QString, readBack);
    QTemporaryDir folder;
    {
        // The inner block ends the record's life before the file is read. The value is the third
        // header field, the subject.
        broadcast::RunRecord record(folder.path(), {QStringLiteral("/w"),
                                                    QStringLiteral("L"),
                                                    value,
                                                    QStringLiteral("d"),
                                                    broadcast::localNow(),
                                                    {}});
        // The row for the empty value uses a fixed address instead, and the address check below
        // makes the same substitution.
        record.beginRow(QStringLiteral("t"), value.isEmpty() ? QStringLiteral("a@x.test") : value);
        record.endRow(Outcome::Refused, QStringLiteral("RCPT TO"), value);
        record.close(broadcast::RunEnd::Finished, QStringLiteral("done"));
        QVERIFY2(!record.failed(), qPrintable(record.error()));
    }
    const QString path = testing::RecordFile::in(folder.path()).value(0);
    const testing::RecordFile other = testing::RecordFile::read(path);
    QVERIFY2(other.error.isEmpty(), qPrintable(other.error));
    QCOMPARE(other.header.value(QStringLiteral("Subject")), inSpreadsheet);
    QCOMPARE(other.rows.size(), 1);
    // Index 4 is the fifth column, where the reply given to endRow is stored.
    QCOMPARE(other.rows[0].value(4), inSpreadsheet);

    const auto own = broadcast::ReadRecord(path, true);
    QVERIFY(own);
    QCOMPARE(own->header.subject, readBack);
    QCOMPARE(own->rows.size(), 1);
    QCOMPARE(own->rows[0].address, value.isEmpty() ? QStringLiteral("a@x.test") : readBack);
    QCOMPARE(own->rows[0].reply, readBack);
    QCOMPARE(own->rows[0].outcome, Outcome::Refused);
}

// Follows one open record through its stages: named and created, one complete row, one row only
// begun, then completed and closed.
void TestRunRecord::rowsGoThroughAsTheyAreWritten() {
    QTemporaryDir folder;
    // The list name holds separators, a space and leading dots. "../L i/st" becomes "_._L_i_st":
    // the first dot, both slashes and the space turn into underscores, while the second dot stays.
    broadcast::RunRecord record(folder.path(), {QStringLiteral("/w"),
                                                QStringLiteral("../L i/st"),
                                                QStringLiteral("s"),
                                                QStringLiteral("d"),
                                                broadcast::localNow(),
                                                {}});
    // Named by the start time and the list, made safe for a path.
    QVERIFY2(QFileInfo(record.path()).fileName().endsWith(QStringLiteral("__._L_i_st.csv")),
             qPrintable(record.path()));
    // With the slashes replaced, the list name cannot move the file out of the given folder.
    QCOMPARE(QFileInfo(record.path()).absolutePath(), folder.path());
    // Neither the group nor other users may read the file, which holds the recipients' addresses.
    QCOMPARE(QFile(record.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    // Whatever the program has written is in the file, though it is still open; a row begun
    // reads as uncertain until it is completed.
    record.writeRow({QStringLiteral("t"), QStringLiteral("a@x.test"), Outcome::Sent,
                     QStringLiteral("message"), QStringLiteral("250 Ok")});
    record.beginRow(QStringLiteral("t"), QStringLiteral("b@x.test"));
    auto read = broadcast::ReadRecord(record.path(), true);
    QVERIFY(read);
    QCOMPARE(read->rows.size(), 2);
    QCOMPARE(read->rows[0].outcome, Outcome::Sent);
    QCOMPARE(read->rows[1].outcome, Outcome::Uncertain);
    // Nothing wrote this reply: ReadRecord supplies it for a row that has a beginning but no
    // result.
    QCOMPARE(read->rows[1].reply, QStringLiteral("the program ended during this conversation"));
    QVERIFY(!read->ended);

    record.endRow(Outcome::Deferred, QStringLiteral("RCPT TO"), QStringLiteral("450 later"));
    record.close(broadcast::RunEnd::Stopped, QStringLiteral("stopped"));
    // With false the rows are left out, yet the tally and the way the run ended are still filled
    // in.
    read = broadcast::ReadRecord(record.path(), false);
    QVERIFY(read);
    QCOMPARE(read->tally.of(Outcome::Deferred), 1);
    QCOMPARE(read->ended, broadcast::RunEnd::Stopped);
    QVERIFY(read->rows.isEmpty());
}

QTEST_GUILESS_MAIN(TestRunRecord)
#include "tst_runrecord.moc"
