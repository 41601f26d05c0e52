// A broadcast through a provider's limits: the real mail control against the provider stand-in,
// whose clock moves on as the run waits, so that minutes and days pass in a moment.
#include "broadcast/broadcastrun.h"
#include "broadcast/ledger.h"
#include "mailcontrol/mervox.h"
#include "support/providerserver.h"
#include "support/recordfile.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "support/testcertificates.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace hurlix;
using namespace Qt::StringLiterals;
using testing::ProviderServer;

namespace {

const QString kPassword = u"s3cret-Hurlix"_s;

// The run's time: it passes only as the run waits, and the stand-in's with it.
class StandInClock : public broadcast::RunClock {
public:
    ProviderServer* server = nullptr;
    bool movesServer = true;
    qint64 now = 0;
    QList<qint64> waits;
    std::function<void(qint64 ms)> onWait;
    qint64 nowMs() const override { return now; }
    void wait(qint64 ms, const std::function<bool()>& stop) override {
        waits << ms;
        if (onWait)
            onWait(ms);
        if (stop())
            return;
        now += ms;
        if (server && movesServer)
            server->advance(double(ms) / 1000);
    }
    qint64 waitedMs(qint64 over = 0) const {
        qint64 sum = 0;
        for (const qint64 ms : waits)
            sum += ms > over ? ms : 0;
        return sum;
    }
};

class Dialogue : public broadcast::RunDialogue {
public:
    QStringList lines;
    QStringList paceQuestions;
    Resume answer = Resume::OnlyLeft;
    bool paceAnswer = true;
    void statusLine(const QString& line) override { lines << line.chopped(2); }
    Resume askResume(const QString&, bool) override { return answer; }
    bool askSendAgain(const QString&) override { return false; }
    bool askUntracked(const QString&) override { return false; }
    bool askAboutPace(const QString& question) override {
        paceQuestions << question;
        return paceAnswer;
    }
    QString summary() const { return lines.isEmpty() ? QString() : lines.last(); }
};

class Inputs : public broadcast::BroadcastInputs {
public:
    QString list = u"Club"_s;
    QString subj = u"News"_s;
    QString message() const override { return u"Hello"_s; }
    QString subject() const override { return subj; }
    QString listName() const override { return list; }
};

QStringList addresses(int count, const QString& prefix = u"m"_s) {
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << u"%1%2@x.test"_s.arg(prefix).arg(i);
    return list;
}

struct Fixture {
    testing::TempFolder folder;
    QTemporaryDir state;
    mailcontrol::Mervox control;
    Inputs inputs;
    Dialogue dialogue;
    StandInClock clock;
    broadcast::BroadcastRun run{control, inputs, dialogue,
                                [] { QCoreApplication::processEvents(); }};
    explicit Fixture(quint16 port, const QStringList& list = {}) {
        folder.write(u"host.txt"_s, "\"example.com\"\r\n\"\"\r\n\"127.0.0.1\"\r\n" +
                                        QByteArray::number(port) + "\r\n\"me@example.com\"\r\n");
        folder.write(u"lists.txt"_s, "\"None\"\r\n\"Club\"\r\n");
        if (!list.isEmpty())
            writeList(u"Club"_s, list);
        control.setPasswordProvider([](const QString&) { return kPassword; });
        run.setRecordsFolder(state.filePath(u"runs"_s));
        run.setLedgerPath(state.filePath(u"ledger.sqlite"_s));
        run.setRatesPath(state.filePath(u"rates.conf"_s));
        run.setClock(&clock);
    }
    void writeList(const QString& name, const QStringList& list) const {
        folder.write(name, testing::quoted(QStringList{QString()} + list));
    }
    void rates(const QByteArray& lines) const {
        QFile file(state.filePath(u"rates.conf"_s));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(lines);
    }
    testing::RecordFile lastRecord() const {
        const QStringList files = testing::RecordFile::in(state.filePath(u"runs"_s));
        return files.isEmpty() ? testing::RecordFile{u"no record"_s, {}, {}, {}}
                               : testing::RecordFile::read(files.last());
    }
    QStringList outcomes(const QString& outcome) const {
        QStringList of;
        for (const QStringList& row : lastRecord().rows)
            if (row.value(2) == outcome)
                of << row.value(1);
        return of;
    }
};

} // namespace

class TestProviderLimits : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rateLimitIsWaitedOut_data();
    void rateLimitIsWaitedOut();
    void theSameRecipientLimitedSixTimesStopsTheRun();
    void aWaitCanBeStopped();
    void theRealWaitKeepsEventsGoingAndStops();
    void dailyQuotaStopsTheRunAndResumes_data();
    void dailyQuotaStopsTheRunAndResumes();
    void aListLargerThanThePaceOrTheDayIsSaid_data();
    void aListLargerThanThePaceOrTheDayIsSaid();
    void deferredRecipientsAreOfferedWithTheServersTime();
    void anOldLedgerLearnsServerAndSender();

private:
    testing::TestCertificates m_certs;
    ProviderServer::Options standIn(int perMinute, int perDay) const {
        ProviderServer::Options o;
        o.tlsCertificate = m_certs.pem(u"localhost"_s);
        o.tlsKey = m_certs.key(u"localhost"_s);
        o.authUser = u"me@example.com"_s;
        o.authPassword = kPassword;
        o.perMinute = perMinute;
        o.perDay = perDay;
        return o;
    }
};

void TestProviderLimits::initTestCase() {
    QVERIFY(m_certs.valid());
    QVERIFY(m_certs.make(u"localhost"_s, u"localhost"_s, false));
}

void TestProviderLimits::rateLimitIsWaitedOut_data() {
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("reply");    // empty: Exchange Online's 421 4.4.2
    QTest::addColumn<QByteArray>("rates"); // the user's own file
    QTest::addColumn<bool>("toldWait");    // the reply says how long
    QTest::newRow("421 4.4.2 at MAIL") << u"MAIL"_s << QString() << QByteArray() << false;
    QTest::newRow("451 4.7.1 at RCPT")
        << u"RCPT"_s << u"451 4.7.1 Ratelimit exceeded for me@example.com"_s << QByteArray()
        << false;
    QTest::newRow("try again in so many seconds")
        << u"MAIL"_s << u"421 4.7.0 Too many messages, try again in {seconds} seconds"_s
        << QByteArray() << true;
    // Paced from the start to what the server takes: no limit is ever met.
    QTest::newRow("the user's own rate")
        << u"MAIL"_s << QString() << QByteArray("# mine\n127.0.0.1 20\n") << false;
}

void TestProviderLimits::rateLimitIsWaitedOut() {
    QFETCH(QString, at);
    QFETCH(QString, reply);
    QFETCH(QByteArray, rates);
    QFETCH(bool, toldWait);
    ProviderServer::Options o = standIn(20, 0);
    o.rateAt = at;
    o.rateReply = reply;
    ProviderServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QStringList list = addresses(200);
    Fixture f(server.port(), list);
    f.clock.server = &server;
    if (!rates.isEmpty())
        f.rates(rates);
    QElapsedTimer took;
    took.start();
    QVERIFY(f.run.Run().messages.isEmpty());

    // One press: everyone once, in list order.
    QCOMPARE(server.taken(), list);
    QCOMPARE(f.outcomes(u"sent"_s).size(), 200);
    QVERIFY2(f.dialogue.summary().startsWith(u"Broadcast to 'Club' finished: 200 of 200 sent"_s),
             qPrintable(f.dialogue.summary()));
    const qsizetype limits = server.limits().size();
    if (!rates.isEmpty()) {
        QCOMPARE(limits, 0);
    } else {
        QVERIFY(limits > 0);
        QVERIFY(f.dialogue.lines.contains(
            u"Hurlix now sends to 127.0.0.1 at most 20 a minute, as many as it took in the minute "
            u"before it limited the rate."_s));
        QVERIFY(
            std::any_of(f.dialogue.lines.cbegin(), f.dialogue.lines.cend(), [](const QString& l) {
                return l.startsWith(u"The server limits how fast it takes mail: waiting "_s) &&
                       l.endsWith(u" before trying m21@x.test again (20 of 200 sent)."_s);
            }));
        // After the first limit the pace holds: the server limits again only while its minute
        // has not turned.
        QVERIFY2(limits <= 3, qPrintable(server.limits().join(u'\n')));
    }
    // The stand-in's clock starts at a minute's start: the 21st message meets the limit about
    // 59 s before its end.
    if (toldWait)
        QVERIFY2(f.clock.waits.first() > 50'000 && f.clock.waits.first() <= 60'000,
                 qPrintable(QString::number(f.clock.waits.first())));
    else if (rates.isEmpty())
        QCOMPARE(f.clock.waits.first(), broadcast::BroadcastRun::kFirstWaitMs);
    qInfo().noquote() << u"stand-in run: %1 s of its time, %2 s real, %3 sent, %4 limit "
                         u"replies, %5 waits for the limit (%6 s)"_s.arg(f.clock.now / 1000)
                             .arg(took.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(server.taken().size())
                             .arg(limits)
                             .arg(std::count_if(f.clock.waits.cbegin(), f.clock.waits.cend(),
                                                [](qint64 ms) { return ms > 3000; }))
                             .arg(f.clock.waitedMs(3000) / 1000);
}

void TestProviderLimits::theSameRecipientLimitedSixTimesStopsTheRun() {
    ProviderServer server(standIn(3, 0));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Fixture f(server.port(), addresses(6));
    f.clock.server = &server;
    f.clock.movesServer = false; // the server's minute never turns
    f.run.Run();

    QCOMPARE(server.taken(), addresses(3));
    QCOMPARE(server.limits().size(), 6);
    QCOMPARE(f.outcomes(u"deferred"_s), QStringList{u"m4@x.test"_s});
    QCOMPARE(f.outcomes(u"not tried"_s), (QStringList{u"m5@x.test"_s, u"m6@x.test"_s}));
    // Waits of 30 s doubling, five of them between six tries, the longer ones in minutes; the
    // pace's (20 s, as the server took 3 a minute) come between recipients only.
    QCOMPARE(f.clock.waitedMs(20'000), qint64(30 + 60 + 120 + 240 + 480) * 1000);
    QCOMPARE(f.dialogue.summary().section(u" Record:"_s, 0, 0),
             u"Broadcast to 'Club' gave up as the server still limited how fast it takes mail "
             u"after 6 tries for m4@x.test (MAIL FROM: 421 4.4.2 Message submission rate for "
             u"this client has exceeded the configured limit): 3 of 6 sent, 1 deferred, 2 not "
             u"tried; waited out the server's rate limit 5 times (15 min 30 s). Send Now offers "
             u"to send to the rest later."_s);
    // The longest wait is told again at each minute left.
    QVERIFY(f.dialogue.lines.contains(u"Still waiting: 7 min before trying m4@x.test again."_s));
}

void TestProviderLimits::aWaitCanBeStopped() {
    ProviderServer server(standIn(2, 0));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Fixture f(server.port(), addresses(5));
    f.clock.server = &server;
    f.clock.onWait = [&](qint64) { f.run.requestStopAfterRecipient(); };
    f.run.Run();

    QCOMPARE(server.taken(), addresses(2));
    QCOMPARE(f.clock.waits, QList<qint64>{30'000});
    QCOMPARE(f.outcomes(u"deferred"_s), QStringList{u"m3@x.test"_s});
    QCOMPARE(f.outcomes(u"not tried"_s).size(), 2);
    QVERIFY(f.dialogue.lines.contains(u"The server limits how fast it takes mail: waiting 30 s "
                                      u"before trying m3@x.test again (2 of 5 sent)."_s));
    QVERIFY2(f.dialogue.summary().startsWith(u"Broadcast to 'Club' stopped: 2 of 5 sent, 1 "
                                             u"deferred, 2 not tried"_s),
             qPrintable(f.dialogue.summary()));
    // A later Send Now offers the one that waited, and the rest.
    f.clock.onWait = nullptr;
    server.advance(60);
    f.run.Run();
    QCOMPARE(server.taken(), addresses(5));
}

void TestProviderLimits::theRealWaitKeepsEventsGoingAndStops() {
    broadcast::RunClock clock;
    bool stop = false;
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &ticker, [&] {
        if (++ticks == 5)
            stop = true;
    });
    ticker.start(20);
    const qint64 from = clock.nowMs();
    clock.wait(60'000, [&] { return stop; });
    QVERIFY(ticks >= 5);
    QVERIFY2(clock.nowMs() - from < 5'000, "a wait asked to stop went on");
    // And a short one lasts as long as it should.
    stop = false;
    ticks = -1000;
    const qint64 start = clock.nowMs();
    clock.wait(150, [&] { return stop; });
    QVERIFY(clock.nowMs() - start >= 150);
}

void TestProviderLimits::dailyQuotaStopsTheRunAndResumes_data() {
    QTest::addColumn<QString>("at");
    QTest::addColumn<QString>("reply");
    QTest::newRow("554 5.2.0 at MAIL")
        << u"MAIL"_s
        << u"554 5.2.0 STOREDRV.Submission.Exception:SubmissionQuotaExceededException"_s;
    QTest::newRow("550 5.4.5 at RCPT") << u"RCPT"_s << QString();
    QTest::newRow("550 5.4.5 after the message") << u"DOT"_s << QString();
}

void TestProviderLimits::dailyQuotaStopsTheRunAndResumes() {
    QFETCH(QString, at);
    QFETCH(QString, reply);
    ProviderServer::Options o = standIn(0, 50);
    o.quotaAt = at;
    o.quotaReply = reply;
    ProviderServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QStringList list = addresses(200);
    Fixture f(server.port(), list);
    f.clock.server = &server;
    f.run.Run();

    QCOMPARE(server.taken(), list.mid(0, 50));
    QCOMPARE(server.limits().size(), 1); // nothing more that run
    QCOMPARE(f.outcomes(u"not tried"_s), list.mid(50));
    const QString said = reply.isEmpty() ? u"550 5.4.5 Daily user sending quota exceeded"_s : reply;
    QCOMPARE(f.dialogue.summary().section(u" Record:"_s, 0, 0),
             u"Broadcast to 'Club' stopped at the account's daily sending limit (%1): 50 of 200 "
             u"sent, 150 not tried. The server's daily sending limit was reached after 50 "
             u"messages; Send Now offers the rest, usually after 24 hours."_s.arg(said));

    // The next day the rest go, and nobody gets a second copy.
    server.advance(24 * 3600);
    f.run.Run();
    QCOMPARE(server.taken().mid(50), list.mid(50, 50));
    server.advance(24 * 3600);
    f.run.Run();
    server.advance(24 * 3600);
    f.run.Run();
    QCOMPARE(server.taken(), list);
}

void TestProviderLimits::aListLargerThanThePaceOrTheDayIsSaid_data() {
    QTest::addColumn<QByteArray>("rates");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("question"); // empty: none is asked
    QTest::addColumn<int>("sent");
    const QString file = u" (The figures are %1's.)\r\n\r\nOK sends, Cancel sends nothing."_s;
    QTest::newRow("over the day, OK")
        << QByteArray("127.0.0.1 10 100\n") << true
        << u"'Club' has 200 recipients; 127.0.0.1 takes about 100 a day from one account and 30 "
           u"have gone today. Hurlix will send 70 now, at 10 a minute (about 7 minutes); Send Now "
           u"offers the rest tomorrow."_s +
               file
        << 70;
    QTest::newRow("over the day, Cancel")
        << QByteArray("127.0.0.1 10 100\n") << false
        << u"'Club' has 200 recipients; 127.0.0.1 takes about 100 a day from one account and 30 "
           u"have gone today. Hurlix will send 70 now, at 10 a minute (about 7 minutes); Send Now "
           u"offers the rest tomorrow."_s +
               file
        << 0;
    QTest::newRow("over five minutes of the pace")
        << QByteArray("127.0.0.1 30 -\n") << true
        << u"'Club' has 200 recipients; 127.0.0.1 takes about 30 a minute from one account. "
           u"Hurlix will send to them at 30 a minute (about 7 minutes)."_s +
               file
        << 200;
    QTest::newRow("within both") << QByteArray("127.0.0.1 60 1000\n") << true << QString() << 200;
}

void TestProviderLimits::aListLargerThanThePaceOrTheDayIsSaid() {
    QFETCH(QByteArray, rates);
    QFETCH(bool, ok);
    QFETCH(QString, question);
    QFETCH(int, sent);
    ProviderServer server(standIn(0, 0));
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Fixture f(server.port(), addresses(200));
    f.clock.server = &server;
    // 30 went out today to another list, from the same sender through the same server.
    f.writeList(u"Other"_s, addresses(30, u"o"_s));
    f.inputs.list = u"Other"_s;
    f.run.Run();
    QCOMPARE(server.taken().size(), 30);
    f.rates(rates);
    f.inputs.list = u"Club"_s;
    f.dialogue.paceAnswer = ok;
    f.run.Run();

    QCOMPARE(f.dialogue.paceQuestions, question.isEmpty()
                                           ? QStringList{}
                                           : QStringList{question.arg(QDir::toNativeSeparators(
                                                 f.state.filePath(u"rates.conf"_s)))});
    QCOMPARE(server.taken().mid(30), addresses(200).mid(0, sent));
    if (ok && sent < 200)
        QVERIFY2(f.dialogue.summary().startsWith(
                     u"Broadcast to 'Club' stopped at the account's daily sending limit (the "
                     u"day's figure for 127.0.0.1): 70 of 200 sent, 130 not tried. The day's "
                     u"figure for 127.0.0.1 (about 100 a day from one account) is reached; Send "
                     u"Now offers the rest tomorrow."_s),
                 qPrintable(f.dialogue.summary()));
    if (!ok)
        QCOMPARE(f.dialogue.summary(), u"Broadcast to 'Club' cancelled: nothing was sent."_s);
}

void TestProviderLimits::deferredRecipientsAreOfferedWithTheServersTime() {
    testing::SmtpServer::Options o;
    o.reject[u"RCPT"_s] = u"450 4.2.0 greylisted, try again in 60 seconds"_s;
    testing::SmtpServer server(o);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Fixture f(server.port(), addresses(50));
    f.run.Run();
    // Greylisting is this recipient's: the run goes on with the next, without waiting.
    QVERIFY(f.clock.waits.isEmpty());
    QCOMPARE(f.dialogue.summary().section(u" Record:"_s, 0, 0),
             u"Broadcast to 'Club' finished: 0 of 50 sent, 50 deferred. Send Now offers to send "
             u"to the rest later; the server asked to be tried again in 1 min."_s);
}

void TestProviderLimits::anOldLedgerLearnsServerAndSender() {
    QTemporaryDir dir;
    const QString path = dir.filePath(u"ledger.sqlite"_s);
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(u"QSQLITE"_s, u"old"_s);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        for (const QString& statement :
             {u"CREATE TABLE broadcasts (id INTEGER PRIMARY KEY, folder TEXT NOT NULL, list TEXT "
              u"NOT NULL, subject TEXT NOT NULL, body_digest TEXT NOT NULL, started TEXT NOT "
              u"NULL, ended TEXT, how TEXT, record TEXT, process INTEGER)"_s,
              u"CREATE TABLE outcomes (id INTEGER PRIMARY KEY, broadcast INTEGER NOT NULL "
              u"REFERENCES broadcasts (id), value TEXT NOT NULL, match_key TEXT NOT NULL, "
              u"subject TEXT NOT NULL, body_digest TEXT NOT NULL, outcome TEXT NOT NULL, step "
              u"TEXT, reply TEXT, time TEXT NOT NULL)"_s,
              u"CREATE TABLE imported_records (name TEXT PRIMARY KEY)"_s,
              u"INSERT INTO broadcasts VALUES (1, '/f', 'Club', 'News', 'd', "
              u"'2027-01-01T00:00:00Z', '2027-01-01T00:01:00Z', 'finished', NULL, 1)"_s,
              u"INSERT INTO outcomes VALUES (1, 1, 'a@x.test', 'a@x.test', 'News', 'd', 'sent', "
              u"'message', '250 ok', '2999-01-01T00:00:00Z')"_s,
              u"PRAGMA user_version=1"_s})
            QVERIFY2(q.exec(statement), qPrintable(statement));
        db.close();
    }
    QSqlDatabase::removeDatabase(u"old"_s);
    broadcast::Ledger ledger(path);
    QVERIFY2(ledger.isOpen(), qPrintable(ledger.error()));
    // What it held still reads; a broadcast from before counts for no server.
    QCOMPARE(ledger.history(u"/f"_s, u"Club"_s, u"News"_s)->value(u"a@x.test"_s).outcome,
             broadcast::Outcome::Sent);
    const QDateTime dayAgo = QDateTime::currentDateTimeUtc().addDays(-1);
    QCOMPARE(ledger.sentSince(u"smtp.x.test"_s, u"me@x.test"_s, dayAgo), qint64(0));
    const auto id = ledger.begin({u"/f"_s,
                                  u"Club"_s,
                                  u"News"_s,
                                  u"d"_s,
                                  QDateTime::currentDateTime(),
                                  {},
                                  u"SMTP.X.test"_s,
                                  u"Me@X.test"_s});
    QVERIFY2(id, qPrintable(ledger.error()));
    QVERIFY(
        ledger.add(*id, {u"b@x.test"_s, {}, u"News"_s, u"d"_s, broadcast::Outcome::Sent, {}, {}}));
    QVERIFY(ledger.add(
        *id, {u"c@x.test"_s, {}, u"News"_s, u"d"_s, broadcast::Outcome::Refused, {}, {}}));
    QCOMPARE(ledger.sentSince(u"smtp.x.test"_s, u"me@x.test"_s, dayAgo), qint64(1));
    QCOMPARE(ledger.sentSince(u"smtp.x.test"_s, u"other@x.test"_s, dayAgo), qint64(0));
    QCOMPARE(ledger.sentSince(u"smtp.x.test"_s, u"me@x.test"_s,
                              QDateTime::currentDateTimeUtc().addSecs(60)),
             qint64(0));
}

QTEST_GUILESS_MAIN(TestProviderLimits)
#include "tst_providerlimits.moc"
