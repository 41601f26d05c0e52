// The run record's file: what another CSV reader (Python's csv module) sees, and what the program
// reads back from it.
#include "broadcast/ledger.h"
#include "broadcast/runhistory.h"
#include "broadcast/runrecord.h"
#include "support/recordfile.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace hurlix;
using broadcast::Outcome;

// Each test writes records with RunRecord into a temporary folder of its own and examines what is
// on disk. Contents are read by two routes: testing::RecordFile shows the raw CSV fields, and
// broadcast::ReadRecord what the program makes of them. The ledger import is held to the same
// rules for which files may be read.
class TestRunRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fieldsReadBack_data();
    void fieldsReadBack();
    void rowsGoThroughAsTheyAreWritten();
    void aRecordNameFitsAFileName_data();
    void aRecordNameFitsAFileName();
    void onlyRegularFilesAreRead_data();
    void onlyRegularFilesAreRead();
    void theRecordsFolderIsPrivateWhateverTheUmask();
};

namespace {
// Only the list and the start time vary, because the file name is made from these two; the other
// fields are fixed fillers.
broadcast::RecordHeader headerFor(const QString& list, const QDateTime& started) {
    return {QStringLiteral("/w"), list, QStringLiteral("s"), QStringLiteral("d"), started, {}};
}
} // namespace

void TestRunRecord::fieldsReadBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("inSpreadsheet"); // what another reader finds in the field
    QTest::addColumn<QString>("readBack");      // what the program makes of it
    const auto same = [](const char* text) {
        const QString v = QString::fromUtf8(text);
        QTest::newRow(text) << v << v << v;
    };
    same("a@x.test");
    // The comma and the double quotes force CSV quoting, and the umlauts and the emoji show that
    // the file's encoding survives both readers.
    same("Grüße, \"Freunde\" 🎉");
    same("");
    // A spreadsheet would run these as formulas: an apostrophe makes them text.
    for (const char* formula :
         {"=HYPERLINK(\"http://x.test\")", "+1@x.test", "-2@x.test", "@SUM(A1)", "'quoted"}) {
        const QString v = QString::fromUtf8(formula);
        QTest::newRow(formula) << v << u'\'' + v << v;
    }
    // A leading tab is replaced by a space, not guarded by an apostrophe, and the change is not
    // undone on reading.
    QTest::newRow("tab first") << QStringLiteral("\tx") << QStringLiteral(" x")
                               << QStringLiteral(" x");
    // CR and LF each become one space, hence the two spaces; a row therefore never spans lines, at
    // the price of the original break.
    QTest::newRow("a line break stays on one line")
        << QStringLiteral("250 first\r\nsecond") << QStringLiteral("250 first  second")
        << QStringLiteral("250 first  second");
}

void TestRunRecord::fieldsReadBack() {
    QFETCH(QString, value);
    QFETCH(QString, inSpreadsheet);
    QFETCH(QString, readBack);
    QTemporaryDir folder;
    {
        // The value goes in three times, as the subject here and as address and reply below, so
        // header and rows are both put to the test.
        broadcast::RunRecord record(folder.path(), {QStringLiteral("/w"),
                                                    QStringLiteral("L"),
                                                    value,
                                                    QStringLiteral("d"),
                                                    broadcast::localNow(),
                                                    {}});
        // A row needs an address, so the empty value is tried only as subject and reply; the check
        // of the address further down makes the same substitution.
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
    // Fields follow the order of writeRow(): time, address, outcome, stage, reply. Index 4 is the
    // reply.
    QCOMPARE(other.rows[0].value(4), inSpreadsheet);

    // With true the rows are returned too; with false they stay empty, as the next test shows.
    const auto own = broadcast::ReadRecord(path, true);
    QVERIFY(own);
    QCOMPARE(own->header.subject, readBack);
    QCOMPARE(own->rows.size(), 1);
    QCOMPARE(own->rows[0].address, value.isEmpty() ? QStringLiteral("a@x.test") : readBack);
    QCOMPARE(own->rows[0].reply, readBack);
    QCOMPARE(own->rows[0].outcome, Outcome::Refused);
}

void TestRunRecord::rowsGoThroughAsTheyAreWritten() {
    QTemporaryDir folder;
    // In "../L i/st" the first dot, both slashes and the space become underscores, while the
    // second dot stays: "_._L_i_st".
    broadcast::RunRecord record(folder.path(), {QStringLiteral("/w"),
                                                QStringLiteral("../L i/st"),
                                                QStringLiteral("s"),
                                                QStringLiteral("d"),
                                                broadcast::localNow(),
                                                {}});
    // Named by the start time and the list, made safe for a path.
    QVERIFY2(QFileInfo(record.path()).fileName().endsWith(QStringLiteral("__._L_i_st.csv")),
             qPrintable(record.path()));
    // With the slashes gone, a list's name cannot lead the file out of the folder.
    QCOMPARE(QFileInfo(record.path()).absolutePath(), folder.path());
    // The record holds recipients' addresses, so neither group nor others may read it.
    QCOMPARE(QFile(record.path()).permissions() & (QFile::ReadOther | QFile::ReadGroup),
             QFile::Permissions());

    // Whatever the program has written is in the file, though it is still open; a row begun
    // reads as uncertain until it is completed.
    record.writeRow({QStringLiteral("t"), QStringLiteral("a@x.test"), Outcome::Sent,
                     QStringLiteral("message"), QStringLiteral("250 Ok")});
    // The row is on disk before its outcome is known. Should the program die during the
    // conversation, the address is still there and marked as in doubt.
    record.beginRow(QStringLiteral("t"), QStringLiteral("b@x.test"));
    auto read = broadcast::ReadRecord(record.path(), true);
    QVERIFY(read);
    QCOMPARE(read->rows.size(), 2);
    QCOMPARE(read->rows[0].outcome, Outcome::Sent);
    QCOMPARE(read->rows[1].outcome, Outcome::Uncertain);
    QCOMPARE(read->rows[1].reply, QStringLiteral("the program ended during this conversation"));
    // No end is stored until close() writes one, which is how a reader tells a run that was cut
    // off from one that was stopped or finished.
    QVERIFY(!read->ended);

    // This completes the row begun above: the same address goes from Uncertain to Deferred, and no
    // third row appears.
    record.endRow(Outcome::Deferred, QStringLiteral("RCPT TO"), QStringLiteral("450 later"));
    record.close(broadcast::RunEnd::Stopped, QStringLiteral("stopped"));
    // Without rows the tally is still counted, so a caller that wants only the figures need not
    // hold every address in memory.
    read = broadcast::ReadRecord(record.path(), false);
    QVERIFY(read);
    QCOMPARE(read->tally.of(Outcome::Deferred), 1);
    QCOMPARE(read->ended, broadcast::RunEnd::Stopped);
    QVERIFY(read->rows.isEmpty());
}

void TestRunRecord::aRecordNameFitsAFileName_data() {
    QTest::addColumn<QString>("list");
    // At three bytes each in UTF-8 the list alone takes 240 bytes, which leaves 15 for the start
    // time, the separator and ".csv".
    QTest::newRow("80 CJK characters (240 bytes)") << QString(80, QChar(0x540D));
    QTest::newRow("250 ASCII letters") << QString(250, u'a');
    // U+00E9 takes two bytes, so 150 characters are 300 bytes: counting characters would pass a
    // name that the file system refuses.
    QTest::newRow("Latin letters with accents") << QString(150, QChar(0xE9));
    // Each of these takes four bytes in UTF-8 and two QChars, 240 bytes and 120 QChars in all. A
    // cut at an odd QChar would split a surrogate pair.
    QTest::newRow("letters beyond the BMP") << QStringLiteral("\U00020000").repeated(60);
}

// Cut to whole characters, within the 255 bytes of a file name; two long names that differ only
// at their end still get names of their own, not one name and a counter.
void TestRunRecord::aRecordNameFitsAFileName() {
    QFETCH(QString, list);
    QTemporaryDir folder;
    // Both records share one start time, so their names can differ only through the list.
    const QDateTime started = broadcast::localNow();
    broadcast::RunRecord first(folder.path(), headerFor(list, started));
    QVERIFY2(!first.failed(), qPrintable(first.error()));
    const QString name = QFileInfo(first.path()).fileName();
    QVERIFY2(name.toUtf8().size() <= 255, qPrintable(name));
    // Half a surrogate pair would be turned into a replacement character on the way to UTF-8, and
    // the name would not come back equal.
    QVERIFY(QString::fromUtf8(name.toUtf8()) == name);

    broadcast::RunRecord second(folder.path(), headerFor(list.chopped(1) + u'b', started));
    QVERIFY2(!second.failed(), qPrintable(second.error()));
    const QString other = QFileInfo(second.path()).fileName();
    // chopped(4) takes off ".csv". A second name made by adding a counter to the first would begin
    // with that stem, so being different is not enough.
    QVERIFY2(other != name && !other.startsWith(name.chopped(4)), qPrintable(other));
}

void TestRunRecord::onlyRegularFilesAreRead_data() {
    QTest::addColumn<QString>("stranger"); // beside the real record, named to be read first
    QTest::addColumn<QString>("skipped");  // why it is not read
    const QString link = QStringLiteral("it is a symbolic link");
    QTest::newRow("a link to a later record elsewhere") << QStringLiteral("link") << link;
    QTest::newRow("a later record larger than any run writes")
        << QStringLiteral("large") << QStringLiteral("it is larger than 256 MB");
    QTest::newRow("a link to /dev/zero") << QStringLiteral("zero") << link;
    QTest::newRow("a FIFO") << QStringLiteral("fifo") << QStringLiteral("it is a FIFO");
    QTest::newRow("a link to a FIFO") << QStringLiteral("fifolink") << link;
}

// Nothing but a record the program could have written is read: a link, a FIFO or a device among
// the records never blocks Send Now, never fills the memory, and is never taken for a record.
void TestRunRecord::onlyRegularFilesAreRead() {
    QFETCH(QString, stranger);
    QFETCH(QString, skipped);
    QTemporaryDir folder;
    QTemporaryDir elsewhere;
    const QDateTime started = broadcast::localNow();
    QString real;
    {
        broadcast::RunRecord record(folder.path(), headerFor(QStringLiteral("L"), started));
        record.close(broadcast::RunEnd::Finished, QStringLiteral("done"));
        real = record.path();
    }
    // Record names begin with their start time, so "0000" sorts ahead of the real one: if the
    // stranger blocked or ended the import, the real record would not be reached.
    const QString strange = folder.filePath(QStringLiteral("0000.csv"));
    const QByteArray native = QFile::encodeName(strange);
    // Both cases start from a complete, valid record dated 60 seconds after the real one, so its
    // contents give no reason to skip it; only the link or the size does.
    if (stranger == u"link" || stranger == u"large") {
        broadcast::RunRecord later(stranger == u"link" ? elsewhere.path() : folder.path(),
                                   headerFor(QStringLiteral("L"), started.addSecs(60)));
        later.close(broadcast::RunEnd::Finished, QStringLiteral("done"));
        if (stranger == u"link") {
            QVERIFY(QFile::link(later.path(), strange));
        } else {
            QVERIFY(QFile::rename(later.path(), strange));
            // Sparse: no disk is taken by the hole.
            QVERIFY(::truncate(native.constData(), qint64(300) * 1024 * 1024) == 0);
        }
    } else if (stranger == u"zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), strange));
    } else if (stranger == u"fifo") {
        QCOMPARE(::mkfifo(native.constData(), 0600), 0);
    } else {
        // The FIFO itself lies outside the records' folder, which then holds just the real record
        // and the link.
        const QString fifo = elsewhere.filePath(QStringLiteral("fifo"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QVERIFY(QFile::link(fifo, strange));
    }
    // Read into the ledger, the real record alone goes in, and nothing blocks.
    {
        // The ledger is kept out of the folder being imported, and the block closes it before the
        // database is opened again below.
        broadcast::Ledger ledger(elsewhere.filePath(QStringLiteral("ledger.sqlite")));
        QVERIFY2(ledger.isOpen(), qPrintable(ledger.error()));
        // Import returns one text for each file it passed over, the path followed by the reason in
        // parentheses.
        const QStringList skippedFiles = ledger.importRecords(folder.path());
        // A link to a later record is a record the program did not write there: said, not read.
        QCOMPARE(skippedFiles.size(), 1);
        QVERIFY2(skippedFiles[0].startsWith(strange + QStringLiteral(" (") + skipped),
                 qPrintable(skippedFiles[0]));
    }
    {
        // The table is read through a connection of its own, so the check rests on what was stored
        // and not on what Ledger reports.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("check"));
        db.setDatabaseName(elsewhere.filePath(QStringLiteral("ledger.sqlite")));
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY(q.exec(QStringLiteral("SELECT record FROM broadcasts")));
        QStringList imported;
        while (q.next())
            imported << q.value(0).toString();
        // Comparing the whole list shows both that the real record went in and that nothing else
        // did.
        QCOMPARE(imported, QStringList{real});
    }
    // The connection may be removed only once no QSqlDatabase or QSqlQuery uses it, which is why
    // both live in the block above.
    QSqlDatabase::removeDatabase(QStringLiteral("check"));
    QString why;
    // Asked for directly, the stranger is refused for the same reason as in the import, here
    // without the path in front.
    QVERIFY(!broadcast::ReadRecord(strange, true, &why));
    QVERIFY2(why.startsWith(skipped), qPrintable(why));
}

void TestRunRecord::theRecordsFolderIsPrivateWhateverTheUmask() {
    QTemporaryDir root;
    // None of these three levels exists yet, so the record has to create them all.
    const QString runs = root.filePath(QStringLiteral("state/hurlix/runs"));
    // With a umask of 0 nothing is taken away from the modes asked for, so any bit too many would
    // show on disk. The umask belongs to the whole process, so it is put back as soon as the
    // constructor returns.
    const mode_t old = ::umask(0);
    broadcast::RunRecord record(runs, headerFor(QStringLiteral("L"), broadcast::localNow()));
    ::umask(old);
    QVERIFY2(!record.failed(), qPrintable(record.error()));
    struct stat st;
    // The parents are checked as well as the last folder, since a call that creates a whole path
    // may give them other modes.
    for (const QString& folder : {root.filePath(QStringLiteral("state")),
                                  root.filePath(QStringLiteral("state/hurlix")), runs}) {
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        // The mask 07777 drops the file type from st_mode but keeps the setuid, setgid and sticky
        // bits, so these must be clear too.
        QCOMPARE(st.st_mode & 07777, mode_t(0700));
    }
    QCOMPARE(::stat(QFile::encodeName(record.path()).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0600));
}

// A QCoreApplication is enough here: the SQLite driver needs no window system, and the tests run
// without a display.
QTEST_GUILESS_MAIN(TestRunRecord)
#include "tst_runrecord.moc"
