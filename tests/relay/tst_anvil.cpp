// A real Postfix that limits how fast one client may send (anvil's message rate): the broadcast
// waits the limit out on the real clock, run faster, and everyone gets the message once.
#include "broadcast/broadcastrun.h"
#include "mailcontrol/mervox.h"
#include "support/postfixrelay.h"
#include "support/recordfile.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

using namespace hurlix;
using namespace Qt::StringLiterals;

namespace {

// The real clock with its waits, each kFaster times shorter: anvil's time unit of a few seconds
// is the run's minute.
constexpr int kFaster = 20;
class FasterClock : public broadcast::RunClock {
public:
    QList<qint64> waits;
    qint64 nowMs() const override { return RunClock::nowMs() * kFaster; }
    void wait(qint64 ms, const std::function<bool()>& stop) override {
        waits << ms;
        RunClock::wait(ms / kFaster, stop);
    }
};

class Dialogue : public broadcast::RunDialogue {
public:
    QStringList lines;
    void statusLine(const QString& line) override { lines << line.chopped(2); }
    Resume askResume(const QString&, bool) override { return Resume::OnlyLeft; }
    bool askSendAgain(const QString&) override { return false; }
    bool askUntracked(const QString&) override { return false; }
};

class Inputs : public broadcast::BroadcastInputs {
public:
    QString message() const override { return u"Hello"_s; }
    QString subject() const override { return u"News"_s; }
    QString listName() const override { return u"Club"_s; }
};

} // namespace

class TestAnvil : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aClientMessageRateIsWaitedOut();
};

void TestAnvil::aClientMessageRateIsWaitedOut() {
    testing::SmtpServer nextHop;
    QVERIFY2(nextHop.isRunning(), qPrintable(nextHop.error()));
    testing::PostfixRelay::Options o;
    o.nextHopPort = nextHop.port();
    // Five messages per 3 s from any client, this computer's too (which anvil leaves alone by
    // default); the relay's own pace towards its next hop is not what is tested here.
    o.settings = {u"smtpd_client_message_rate_limit=5"_s, u"anvil_rate_time_unit=3s"_s,
                  u"smtpd_client_event_limit_exceptions="_s, u"smtp_destination_rate_delay=0s"_s};
    testing::PostfixRelay postfix(o);
    QVERIFY2(postfix.isRunning(), qPrintable(postfix.error()));

    testing::TempFolder folder;
    QStringList list;
    for (int i = 1; i <= 20; ++i)
        list << u"m%1@example.com"_s.arg(i);
    folder.write(u"host.txt"_s, "\"example.com\"\r\n\"\"\r\n\"127.0.0.1\"\r\n" +
                                    QByteArray::number(postfix.port()) +
                                    "\r\n\"me@example.com\"\r\n");
    folder.write(u"Club"_s, testing::quoted(QStringList{QString()} + list));
    QTemporaryDir state;
    mailcontrol::Mervox control;
    Inputs inputs;
    Dialogue dialogue;
    FasterClock clock;
    QStringList notices;
    QObject::connect(&control, &mailcontrol::Mervox::Progress, &control,
                     [&](const QString& text) { notices << text; });
    broadcast::BroadcastRun run(control, inputs, dialogue,
                                [] { QCoreApplication::processEvents(); });
    run.setRecordsFolder(state.filePath(u"runs"_s));
    run.setLedgerPath(state.filePath(u"ledger.sqlite"_s));
    run.setRatesPath({});
    run.setClock(&clock);
    QElapsedTimer took;
    took.start();
    run.Run();

    const auto record =
        testing::RecordFile::read(testing::RecordFile::in(state.filePath(u"runs"_s)).value(0));
    // This Postfix is the relay script's, whose greeting names its log: what it took is queued
    // there until the next hop has it.
    QStringList sent;
    for (const QStringList& row : record.rows)
        if (row.value(2) == u"queued at the relay")
            sent << row.value(1);
    QVERIFY2(sent == list, qPrintable(dialogue.lines.join(u'\n')));
    QVERIFY2(dialogue.lines.last().startsWith(u"Broadcast to 'Club' finished: 0 of 20 sent, 20 "
                                              u"queued at the relay; waited out the server's "
                                              u"rate limit"_s),
             qPrintable(dialogue.lines.last()));
    QVERIFY(std::any_of(notices.cbegin(), notices.cend(), [](const QString& l) {
        return l.contains(u"450 4.7.1 Error: too much mail from 127.0.0.1"_s);
    }));
    QTRY_COMPARE_WITH_TIMEOUT(nextHop.messageCount(), 20, 30000);
    qInfo().noquote() << u"anvil run: %1 s real, %2 waits for the limit"_s
                             .arg(took.elapsed() / 1000.0, 0, 'f', 1)
                             .arg(std::count_if(clock.waits.cbegin(), clock.waits.cend(),
                                                [](qint64 ms) { return ms >= 30'000; }));
}

QTEST_GUILESS_MAIN(TestAnvil)
#include "tst_anvil.moc"
