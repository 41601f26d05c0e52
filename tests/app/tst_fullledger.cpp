// The delivery ledger on a file system that fills in the middle of a broadcast, through the main
// window and the real mail control: the run stops at the write that failed, and the next Send Now
// offers exactly the rest. Runs under tests/support/with-small-disk.sh.
#include "app/frmnewmain.h"
#include "app/lazymailcontrol.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/textbox.h"

#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

using namespace hurlix;

class TestFullLedger : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aFullDiskStopsTheRunAndTheRestIsOffered();
};

void TestFullLedger::aFullDiskStopsTheRunAndTheRestIsOffered() {
    const QString disk = qEnvironmentVariable("HURLIX_SMALL_DISK");
    QVERIFY2(!disk.isEmpty(), "run by with-small-disk.sh");
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QStringList list;
    for (int i = 1; i <= 30; ++i)
        list << QStringLiteral("r%1@x.test").arg(i, 2, 10, QLatin1Char('0'));
    testing::TempFolder folder;
    QTemporaryDir state;
    qputenv("XDG_STATE_HOME", state.path().toUtf8());
    folder.write(
        QStringLiteral("host.txt"),
        testing::quoted({QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                         QString::number(server.port()), QStringLiteral("me@example.test")}));
    folder.write(QStringLiteral("Friends"), testing::quoted(QStringList{QString()} + list));

    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.setLedgerPath(disk + QStringLiteral("/ledger.sqlite"));
    w.Form_Load();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("News"));
    w.txtMessage->SetText(QStringLiteral("Hello"));
    // The disk fills up while the eleventh recipient's conversation goes on.
    QFile filler(disk + QStringLiteral("/filler"));
    bool filled = false;
    connect(w.Mervox1, &app::LazyMailControl::Progress, &w, [&](const QString& text) {
        if (filled || !text.startsWith(list[10] + u':'))
            return;
        filled = true;
        QVERIFY(filler.open(QIODevice::WriteOnly));
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
    });
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    QVERIFY(filled);
    const QStringList first = [&] {
        QStringList to;
        for (const auto& m : server.messages())
            to += m.rcptTos;
        return to;
    }();
    // Nobody after the write that failed; at most the one in flight went, and the ledger says so.
    QVERIFY2(first == list.mid(0, 10) || first == list.mid(0, 11), qPrintable(first.join(u' ')));
    const QString log = w.txtOutput->Text();
    QVERIFY2(log.contains(QStringLiteral("The broadcast to 'Friends' stops: the delivery ledger ")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Broadcast to 'Friends' stopped, as the delivery ledger "
                                         "could not be written")),
             qPrintable(log));
    QVERIFY(boxes.messages.isEmpty());

    // Room again: Send Now offers exactly those the first run did not reach.
    filler.close();
    QVERIFY(filler.remove());
    boxes.answer(QStringLiteral("Yes"));
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    QCOMPARE(boxes.messages.size(), 1);
    QVERIFY2(boxes.messages[0].contains(QStringLiteral(": %1 of the 30 now on the list. Send only "
                                                       "to the %2 who have not had it?")
                                            .arg(first.size())
                                            .arg(30 - first.size())),
             qPrintable(boxes.messages[0]));
    QStringList all;
    for (const auto& m : server.messages())
        all += m.rcptTos;
    QVERIFY2(all == list, qPrintable(w.txtOutput->Text().mid(log.size())));
    w.close();
}

QTEST_MAIN(TestFullLedger)
#include "tst_fullledger.moc"
