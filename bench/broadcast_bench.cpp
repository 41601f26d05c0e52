// One real broadcast, driven the way a click drives it: the main window loads in a prepared working
// folder (host.txt and a list file), its fields are filled and Send Now is clicked. Prints the
// click's wall and CPU time, the peak resident memory, and, with --tick-ms, the longest gap between
// two ticks of a timer on the user-interface thread while the run went on. With --no-record the run
// keeps no record, with --no-ledger no delivery ledger, and with --no-pacing no pace (no rates
// read, no time kept), which is what their costs are measured against.
#include "app/eventdispatcher.h"
#include "app/frmnewmain.h"
#include "benchsupport.h"
#include "mailcontrol/tlspolicy_testing.h"
#include "ui/boxes.h"
#include "ui/window.h"

#include "ui/textbox.h"
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QSslCertificate>
#include <QTimer>
#include <algorithm>

using namespace hurlix;

int main(int argc, char** argv) {
    bench::useOffscreenUnlessSet();
    const app::EventDispatcherChoice dispatcher;
    QApplication app(argc, argv);
    dispatcher.made();
    QApplication::setApplicationName(QStringLiteral("Hurlix"));

    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("folder"), QStringLiteral("working folder"));
    parser.addPositionalArgument(QStringLiteral("list"), QStringLiteral("mailing list name"));
    const QCommandLineOption tickOption(QStringLiteral("tick-ms"),
                                        QStringLiteral("watch a timer of this period"),
                                        QStringLiteral("ms"));
    parser.addOption(tickOption);
    const QCommandLineOption idleOption(
        QStringLiteral("idle-ms"),
        QStringLiteral("instead of clicking Send Now, leave the window idle this long"),
        QStringLiteral("ms"));
    parser.addOption(idleOption);
    const QCommandLineOption trustOption(
        QStringLiteral("trust-ca"),
        QStringLiteral("trust this CA certificate (PEM) for the server's TLS, as a test does"),
        QStringLiteral("file"));
    parser.addOption(trustOption);
    const QCommandLineOption noRecordOption(
        QStringLiteral("no-record"),
        QStringLiteral("keep no record of the run, to measure its cost"));
    parser.addOption(noRecordOption);
    const QCommandLineOption noLedgerOption(
        QStringLiteral("no-ledger"),
        QStringLiteral("keep no delivery ledger for the run, to measure its cost"));
    parser.addOption(noLedgerOption);
    const QCommandLineOption noPacingOption(
        QStringLiteral("no-pacing"),
        QStringLiteral("keep no pace and read no rates for the run, to measure their cost"));
    parser.addOption(noPacingOption);
    parser.process(app);
    if (parser.positionalArguments().size() != 2)
        parser.showHelp(2);
    if (!QDir::setCurrent(parser.positionalArguments().at(0)))
        qFatal("cannot enter the working folder");
    if (parser.isSet(trustOption)) {
        const auto certificates = QSslCertificate::fromPath(parser.value(trustOption));
        if (certificates.isEmpty())
            qFatal("no certificate in the --trust-ca file");
        for (const QSslCertificate& ca : certificates)
            mailcontrol::testing::trustCertificate(ca);
    }

    // A box would wait for a user who is not there: each one is cancelled at once and named.
    ui::ScriptedBoxes boxes;
    app::frmNewMain window;
    window.setEndProgram([] { qFatal("the program was ended during the benchmark"); });
    if (parser.isSet(noRecordOption))
        window.setRecordsFolder(QString());
    if (parser.isSet(noLedgerOption))
        window.setLedgerPath(QString());
    if (parser.isSet(noPacingOption))
        window.setPacing(false);
    window.Form_Load();
    window.show();
    ui::DoEvents();
    window.comboMailList->setEditText(parser.positionalArguments().at(1));
    // A message of its own each run: the same one again to the same list would rightly ask
    // before everyone gets a second copy.
    window.txtSubject->setText(
        QStringLiteral("Hurlix news for December (%1)").arg(QDateTime::currentMSecsSinceEpoch()));
    window.txtMessage->SetText(
        QStringLiteral("Hello,\r\n\r\nthe December letter is out: three new lists, a "
                       "quicker broadcast and a calmer status box.\r\n\r\nSee you "
                       "next month.\r\n"));
    ui::DoEvents();

    // The gap is only watched while the click runs: the set-up before it is not the user's wait.
    QElapsedTimer sinceTick;
    qint64 longestGapNs = 0;
    qint64 ticks = 0;
    bool watching = false;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
        if (!watching)
            return;
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
        ++ticks;
    });
    const int tickMs = parser.value(tickOption).toInt();
    if (tickMs > 0)
        ticker.start(tickMs);

    const long rssBefore = bench::statusKiB("VmHWM");
    const double cpuBefore = bench::cpuSeconds();
    QElapsedTimer wall;
    wall.start();
    sinceTick.start();
    watching = true;
    if (parser.isSet(idleOption)) {
        // The anchor for the gap: the same timer in a window that only waits.
        QEventLoop idle;
        QTimer::singleShot(parser.value(idleOption).toInt(), &idle, &QEventLoop::quit);
        idle.exec();
    } else {
        window.Image3_Click();
    }
    watching = false;
    const qint64 wallNs = wall.nsecsElapsed();
    const double cpu = bench::cpuSeconds() - cpuBefore;
    // The last stretch, from the last tick to the end of the click, counts as a gap too.
    if (tickMs > 0)
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());

    bench::figure("wall_s", double(wallNs) / 1e9);
    bench::figure("cpu_s", cpu);
    bench::figure("peak_rss_before_kib", double(rssBefore));
    bench::figure("peak_rss_kib", double(bench::statusKiB("VmHWM")));
    bench::figure("status_chars", double(window.txtOutput->document()->characterCount() - 1));
    for (const QString& prompt : boxes.messages + boxes.prompts)
        std::fprintf(stderr, "box shown: %s\n", qUtf8Printable(prompt));
    bench::figure("boxes_shown", double(boxes.messages.size() + boxes.prompts.size()));
    if (tickMs > 0) {
        bench::figure("ticks", double(ticks));
        bench::figure("longest_gap_ms", double(longestGapNs) / 1e6);
    }
    return 0;
}
