// Every broadcast accounted for, through the main window and the real mail control against a
// scripted SMTP server: the record against what the server received, Stop and resume, giving up.
#include "app/frmnewmain.h"
#include "app/lazymailcontrol.h"
#include "dialogs/frmlist.h"
#include "mailcontrol/mervox.h"
#include "support/recordfile.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/window.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace hurlix;
using testing::RecordFile;

namespace {

QStringList addresses(int count) {
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("r%1@x.test").arg(i, 2, 10, QLatin1Char('0'));
    return list;
}

// A working folder with host.txt for the port and the list Friends, a state folder of its own,
// and the main window ready to send.
struct Desk {
    testing::TempFolder folder;
    QTemporaryDir state;
    ui::ScriptedBoxes boxes;
    // Declared last, so it is destroyed first, while the folders and the scripted boxes it was
    // made with still exist.
    std::unique_ptr<app::frmNewMain> w;

    // The files and XDG_STATE_HOME are in place before the window is constructed, so what it reads
    // then or in Form_Load belongs to this desk. Subject, message and list are filled in after
    // Form_Load, so that loading cannot overwrite them.
    Desk(quint16 port, const QStringList& recipients) {
        folder.write(
            QStringLiteral("host.txt"),
            testing::quoted({QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                             QString::number(port), QStringLiteral("me@example.test")}));
        folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
        folder.write(QStringLiteral("Friends"),
                     testing::quoted(QStringList{QString()} + recipients));
        // The environment belongs to the whole process and is not put back afterwards: the next
        // Desk overwrites it. A test that wants another state folder must therefore set it after
        // making its Desk.
        qputenv("XDG_STATE_HOME", state.path().toUtf8());
        w = std::make_unique<app::frmNewMain>();
        w->Form_Load();
        w->show();
        w->comboMailList->setEditText(QStringLiteral("Friends"));
        w->txtSubject->setText(QStringLiteral("News"));
        w->txtMessage->SetText(QStringLiteral("Hello"));
    }
    // The window may be gone already: exitDuringARunThenStartAgain resets it halfway.
    ~Desk() {
        if (w)
            w->close();
    }

    // The tests read the record and the server's messages as soon as this returns, so they count
    // on the click coming back only when the run is over. Events are handled meanwhile, which is
    // how slots and timers connected beforehand can act in the middle of a run.
    void sendNow() { QTest::mouseClick(w->Label1, Qt::LeftButton); }
    QString records() const { return state.filePath(QStringLiteral("hurlix/runs")); }
    // Runs are counted from 0, oldest first: after a stop and a resume, 0 is the stopped run and 1
    // the resumed one. An index with no record gives an empty path instead of an assertion.
    RecordFile record(int index) const {
        return RecordFile::read(RecordFile::in(records()).value(index));
    }
    // The status box's lines.
    QStringList lines() const {
        // Text() gives every line break as CR LF, so this one separator is enough. The box's text
        // ends with a line break; without SkipEmptyParts, last() would be the empty string after
        // it and not the summary.
        return w->txtOutput->Text().split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
};

// Each address once per message the server took.
QStringList received(const testing::SmtpServer& server) {
    // Order and repeats are kept, so comparing the result with a list proves both who got the
    // message and that nobody got it twice.
    QStringList to;
    for (const auto& m : server.messages())
        to += m.rcptTos;
    return to;
}

} // namespace

// Each test makes its own server and Desk, so apart from the process's environment they share
// nothing and can run alone. A failed QVERIFY or QCOMPARE returns from the slot at once, and the
// Desk's destructor still closes the window.
class TestBroadcastRecord : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recordMatchesTheServer();
    void stopAfterTenThenResume();
    void sendingAgainIsAskedFirst();
    void givesUpAfterThree_data();
    void givesUpAfterThree();
    void listBeingSentCannotBeRemoved();
    void recordThatCannotBeWrittenIsSaid();
    void theSummaryEndsTheStatusBox();
    void closingWhileAServerSaysNothingEndsTheProgram();
    void exitDuringARunThenStartAgain();
    void theStatusBoxMenuGivesTheRecordAndWhoWasNotReached();
};

// One table of faults drives the whole test: it sets up the server, gives the expected outcomes,
// and picks the reply text to look for in the record. A new case needs only a new row, and new
// counts in the summary.
void TestBroadcastRecord::recordMatchesTheServer() {
    const QStringList list = addresses(40);
    // What the server does with each faulted recipient, and the outcome the record must give.
    struct Fault {
        int recipient;
        // What the server does, a blank, then the step it does it at. Both halves are parsed
        // below, so the spelling matters.
        const char* kind;
        // Null for a drop or a silence, where the server sends no reply; the check of the reply
        // column tells the cases apart by this.
        const char* reply;
        const char* outcome;
        const char* step;
    };
    // The rows need not be in order, but no two faulted recipients are neighbours. That keeps
    // failures from coming several in a row, which can make a run give up, as givesUpAfterThree
    // shows.
    const Fault faults[] = {
        {5, "reject RCPT", "550 5.1.1 No such user", "refused", "RCPT TO"},
        {17, "reject RCPT", "550 5.1.1 No such user", "refused", "RCPT TO"},
        {8, "reject RCPT", "450 4.2.1 Mailbox busy", "deferred", "RCPT TO"},
        {12, "drop RCPT", nullptr, "deferred", "RCPT TO"},
        {21, "reject DOT", "554 5.7.1 Looks like spam", "refused", "message"},
        {25, "reject DOT", "451 4.3.0 Local error", "deferred", "message"},
        {30, "drop DATA", nullptr, "deferred", "DATA"},
        {33, "drop DOT", nullptr, "uncertain", "message"},
        {36, "silent DOT", nullptr, "uncertain", "message"},
    };
    testing::SmtpServer::Options options;
    QMap<QString, QString> expected;
    // Everybody starts as sent; the loop over the faults then overwrites nine of the forty.
    for (const QString& to : list)
        expected[to] = QStringLiteral("sent message");
    for (const Fault& f : faults) {
        const QString to = list[f.recipient - 1];
        const QString kind = QString::fromLatin1(f.kind);
        const QString key = kind.endsWith(u"RCPT") ? QString(u"RCPT TO:<" + to + u'>')
                                                   : QString(kind.section(u' ', 1) + u'/' + to);
        if (kind.startsWith(u"reject"))
            options.reject.insert(key, QString::fromLatin1(f.reply));
        else if (kind.startsWith(u"drop"))
            options.drop << key;
        else
            options.silent << key;
        expected[to] = QString::fromLatin1(f.outcome) + u' ' + QString::fromLatin1(f.step);
    }
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Desk desk(server.port(), list);
    // Recipient 36 never gets an answer to the end of its message, so the run waits this long for
    // it. The reply text expected below names the same 500 ms; change both together.
    desk.w->Mervox1->setFinalDotTimeout(500);
    desk.sendNow();

    QCOMPARE(RecordFile::in(desk.records()).size(), 1);
    const RecordFile record = desk.record(0);
    QVERIFY2(record.error.isEmpty(), qPrintable(record.error));
    // Must come before the loop, which indexes the rows by the list's positions: a record with
    // fewer rows ends the test here.
    QCOMPARE(record.rows.size(), list.size());
    QStringList serverTook;
    for (int i = 0; i < list.size(); ++i) {
        // Of a row's columns, 1 is the address, 2 the outcome, 3 the step and 4 the reply. value()
        // gives an empty string for a missing column, so a short row fails the comparison and does
        // not crash the test.
        const QStringList& row = record.rows[i];
        QCOMPARE(row.value(1), list[i]);
        QCOMPARE(row.value(2) + u' ' + row.value(3), expected[list[i]]);
        const Fault* fault = std::find_if(std::begin(faults), std::end(faults),
                                          [&](const Fault& f) { return f.recipient == i + 1; });
        // The order of the cases matters: fault may be dereferenced only once it is known not to
        // be the end. Then a reply in the table wins, a drop comes next, and what remains is the
        // silent server of recipient 36.
        QCOMPARE(row.value(4), fault == std::end(faults) ? QStringLiteral("250 2.0.0 Ok: queued")
                               : fault->reply            ? QString::fromLatin1(fault->reply)
                               : QString::fromLatin1(fault->kind).startsWith(u"drop")
                                   ? QStringLiteral("the server closed the connection")
                                   : QStringLiteral("no reply to the end of the message within "
                                                    "500 ms"));
        // Gives 33 addresses, the 31 sent and the uncertain 33 and 36, in list order, as the
        // server's messages are compared in order too.
        if (row.value(2) == u"sent" || row.value(2) == u"uncertain")
            serverTook << list[i];
    }
    // The server holds exactly the messages the record says went: sent, or uncertain because
    // the server took it and then never confirmed it.
    QCOMPARE(received(server), serverTook);
    // The counts follow from the table: 5, 17 and 21 are refused, 8, 12, 25 and 30 deferred, 33
    // and 36 uncertain, which leaves 40 - 9 = 31 sent.
    const QString summary =
        QStringLiteral("Broadcast to 'Friends' finished: 31 of 40 sent, 3 refused, 4 deferred, 2 "
                       "uncertain. Send Now offers to send to the rest later. Record: ") +
        RecordFile::in(desk.records())[0];
    QCOMPARE(desk.lines().last(), summary);
    // The record closes with the same sentence as the status box but without its own path, so the
    // summary is cut before " Record: ".
    QCOMPARE(record.closing.value(4), summary.section(QStringLiteral(" Record: "), 0, 0));
    QCOMPARE(record.header.value(QStringLiteral("Working folder")), desk.folder.path());
}

void TestBroadcastRecord::stopAfterTenThenResume() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QStringList list = addresses(30);
    Desk desk(server.port(), list);
    // Answers are used in the order they are queued. They must be queued before sendNow, as the
    // boxes open while that call is still running.
    desk.boxes.answer(QStringLiteral("OK"));  // stop
    desk.boxes.answer(QStringLiteral("Yes")); // send only to the rest
    // The user clicks Send Now again while the tenth recipient's conversation goes on.
    bool clicked = false;
    // list[9] is the tenth address, so at its first line of progress nine are done, as the box
    // says. The stop lets that conversation finish, which is why the server ends up with ten
    // messages and not nine.
    connect(desk.w->Mervox1, &app::LazyMailControl::Progress, desk.w.get(),
            [&](const QString& text) {
                if (!clicked && text.startsWith(list[9] + u':')) {
                    // Set before the click, since the click opens a box and progress may be
                    // reported again before it returns. Without the flag, later lines about the
                    // tenth recipient would click again.
                    clicked = true;
                    QTest::mouseClick(desk.w->Image3, Qt::LeftButton);
                }
            });
    desk.sendNow();
    QCOMPARE(received(server), list.mid(0, 10));
    QCOMPARE(desk.boxes.messages.size(), 1);
    QVERIFY(desk.boxes.messages[0].startsWith(
        QStringLiteral("A broadcast to 'Friends' is in progress: 9 of 30 done.")));
    QCOMPARE(desk.record(0).closing.value(3), QStringLiteral("stopped"));

    // The flag is still set, so nothing stops this second run.
    desk.sendNow();
    QCOMPARE(desk.boxes.messages.size(), 2);
    // The time of the earlier broadcast stands between this part and the next one checked, so the
    // text is compared in two pieces around it.
    QVERIFY2(desk.boxes.messages[1].startsWith(QStringLiteral("'Friends' got 'News' on ")),
             qPrintable(desk.boxes.messages[1]));
    QVERIFY(desk.boxes.messages[1].contains(QStringLiteral(
        ": 10 of the 30 now on the list. Send only to the 20 who have not had it?")));
    // Each address exactly once over both runs.
    QCOMPARE(received(server), list);
    const RecordFile second = desk.record(1);
    // The ten reached before have no rows in the second record; they appear only in the count at
    // the end of its summary.
    QCOMPARE(second.rows.size(), 20);
    QCOMPARE(second.closing.value(3), QStringLiteral("finished"));
    QCOMPARE(desk.lines().last(),
             QStringLiteral("Broadcast to 'Friends' finished: 20 of 20 sent; left out, as earlier "
                            "broadcasts of it reached them: 10 sent. Record: ") +
                 RecordFile::in(desk.records())[1]);
}

void TestBroadcastRecord::sendingAgainIsAskedFirst() {
    testing::SmtpServer::Options options;
    options.reject.insert(QStringLiteral("RCPT TO:<r02@x.test>"),
                          QStringLiteral("550 5.1.1 No such user"));
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QStringList list = addresses(3);
    Desk desk(server.port(), list);
    desk.sendNow();
    QCOMPARE(server.messages().size(), 2);

    desk.boxes.cancel();
    desk.sendNow();
    QCOMPARE(desk.boxes.messages.size(), 1);
    QVERIFY2(desk.boxes.messages[0].startsWith(QStringLiteral("Nobody now on 'Friends' is left "
                                                              "to send 'News' to: 2 of the 3 have "
                                                              "had it (last on ")),
             qPrintable(desk.boxes.messages[0]));
    QVERIFY(desk.boxes.messages[0].contains(
        QStringLiteral("Send it to everyone on the list again?\r\n\r\n1 on the list had it "
                       "refused for good by the server and is left out as well.")));
    // A cancelled question leaves no trace but its line in the status box: still two messages at
    // the server and, below, still one record.
    QCOMPARE(server.messages().size(), 2);
    QCOMPARE(desk.lines().last(),
             QStringLiteral("Broadcast to 'Friends' cancelled: nothing was sent."));
    QCOMPARE(RecordFile::in(desk.records()).size(), 1);

    desk.boxes.answer(QStringLiteral("OK"));
    desk.sendNow();
    QCOMPARE(desk.boxes.messages.size(), 2);
    // Sending to everyone again still leaves out r02, which the server refused for good. The
    // parentheses around the list keep the commas in its braces from splitting the macro's
    // arguments.
    QCOMPARE(received(server), (QStringList{list[0], list[2], list[0], list[2]}));
}

// Qt Test calls this first and then runs givesUpAfterThree once for each row, with the columns
// fetched by name.
void TestBroadcastRecord::givesUpAfterThree_data() {
    QTest::addColumn<bool>("closedPort"); // else a server that never greets
    QTest::addColumn<QString>("how");
    // How many recipients end up deferred; the rest of the forty must be recorded as not tried.
    QTest::addColumn<int>("tried");
    QTest::newRow("a closed port") << true
                                   << QStringLiteral("after 3 recipients in a row failed alike "
                                                     "before RCPT (connect: Connection refused)")
                                   << 3;
    // Each recipient would wait as long for a server that says nothing: the first gives up.
    QTest::newRow("no greeting") << false
                                 << QStringLiteral("as the server did not answer (greeting: no "
                                                   "reply within 300 ms)")
                                 << 1;
}

void TestBroadcastRecord::givesUpAfterThree() {
    QFETCH(bool, closedPort);
    QFETCH(QString, how);
    QFETCH(int, tried);
    // Declared outside the branch so that the silent server lives until the test ends.
    std::unique_ptr<testing::SmtpServer> server;
    quint16 port = 0;
    if (closedPort) {
        // Listening without naming a port lets the system choose one. The probe stops listening
        // when this block ends, so the run's connections to that port are refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        port = probe.serverPort();
    } else {
        testing::SmtpServer::Options options;
        options.silent << QStringLiteral("GREETING");
        server = std::make_unique<testing::SmtpServer>(options);
        QVERIFY2(server->isRunning(), qPrintable(server->error()));
        port = server->port();
    }
    const QStringList list = addresses(40);
    Desk desk(port, list);
    // The row for the silent server expects "no reply within 300 ms", so the two must change
    // together.
    desk.w->Mervox1->setReplyTimeout(300);
    QElapsedTimer took;
    took.start();
    desk.sendNow();
    // Far from the 37 time-outs the rest would have cost.
    QVERIFY2(took.elapsed() < 10'000, qPrintable(QString::number(took.elapsed())));

    const RecordFile record = desk.record(0);
    QCOMPARE(record.rows.size(), 40);
    for (int i = 0; i < 40; ++i)
        QCOMPARE(record.rows[i].value(2), QLatin1StringView(i < tried ? "deferred" : "not tried"));
    QCOMPARE(record.closing.value(3), QStringLiteral("gave up"));
    const QString last = desk.lines().last();
    QVERIFY2(last.startsWith(QStringLiteral("Broadcast to 'Friends' gave up ") + how + u':'),
             qPrintable(last));
    // With 3 tried this is "0 of 40 sent, 3 deferred, 37 not tried."; with 1 it is 1 deferred and
    // 39 not tried.
    QVERIFY2(
        last.contains(
            QStringLiteral("0 of 40 sent, %1 deferred, %2 not tried.").arg(tried).arg(40 - tried)),
        qPrintable(last));
}

void TestBroadcastRecord::listBeingSentCannotBeRemoved() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Desk desk(server.port(), addresses(3));
    dialogs::frmList* lists = desk.w->ShowLists();
    lists->Combo1->setEditText(QStringLiteral("Friends"));
    bool pressed = false;
    connect(desk.w->Mervox1, &app::LazyMailControl::Progress, desk.w.get(), [&](const QString&) {
        // std::exchange sets the flag and returns its old value, so only the first progress
        // clicks, and progress reported while the click is handled cannot click again.
        if (!std::exchange(pressed, true))
            QTest::mouseClick(lists->Command4, Qt::LeftButton);
    });
    desk.sendNow();
    QCOMPARE(desk.boxes.messages,
             QStringList{QStringLiteral("A broadcast is sending to mailing list 'Friends', so it "
                                        "cannot be removed until the broadcast has finished. No "
                                        "list was removed.")});
    // The removal is turned down before the name is asked for, and the three messages below show
    // that the run went on undisturbed.
    QVERIFY(desk.boxes.prompts.isEmpty());
    QCOMPARE(server.messages().size(), 3);

    // Once the run is over, Remove List goes on to ask for the name again.
    desk.boxes.answer(QStringLiteral("Friends"));
    QTest::mouseClick(lists->Command4, Qt::LeftButton);
    QCOMPARE(desk.boxes.prompts.size(), 1);
    QVERIFY(!QFile::exists(QStringLiteral("Friends")));
}

void TestBroadcastRecord::recordThatCannotBeWrittenIsSaid() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    QTemporaryDir elsewhere;
    QFile taken(elsewhere.filePath(QStringLiteral("hurlix")));
    // A plain file now has the name the program needs for its folder, so neither the ledger nor
    // the runs folder can be made below it.
    QVERIFY(taken.open(QIODevice::WriteOnly)); // where the records' folder would go
    Desk desk(server.port(), addresses(2));
    // Must follow the Desk, whose constructor points the variable at its own folder, and come
    // before the second window. The Desk is here for its files; the sending is done from the
    // window made below.
    qputenv("XDG_STATE_HOME", elsewhere.path().toUtf8());
    app::frmNewMain w;
    w.Form_Load();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("News"));
    w.txtMessage->SetText(QStringLiteral("Hello"));
    // Neither can the ledger be had there: sent only once the user says so.
    ui::ScriptedBoxes boxes;
    // The answers are queued and the messages read on this object and not on desk.boxes, so the
    // test counts on the scripted boxes made last being the ones in use.
    boxes.cancel();
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    QCOMPARE(server.messages().size(), 0);
    QCOMPARE(boxes.messages.size(), 1);
    QVERIFY2(boxes.messages[0].startsWith(
                 QStringLiteral("The delivery ledger %1/hurlix/ledger.sqlite could not be opened")
                     .arg(elsewhere.path())),
             qPrintable(boxes.messages[0]));
    QVERIFY(boxes.messages[0].endsWith(
        QStringLiteral("Send without keeping track? OK sends, Cancel sends nothing.")));
    boxes.answer(QStringLiteral("OK"));
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    QCOMPARE(server.messages().size(), 2);
    const QString log = w.txtOutput->Text();
    // taken.fileName() is the full path of the blocking file, so the folder named in the message
    // is the runs folder below it.
    QVERIFY2(log.contains(QStringLiteral("The record of this broadcast could not be written (the "
                                         "folder %1/runs could not be made); the broadcast goes "
                                         "on without it.\r\n")
                              .arg(taken.fileName())),
             qPrintable(log));
    // Checked on the whole text and not through lines(), so that the closing line break counts as
    // well and nothing can follow the summary.
    QVERIFY(log.endsWith(QStringLiteral(
        "Broadcast to 'Friends' finished: 2 of 2 sent. The record could not be written.\r\n")));
}

void TestBroadcastRecord::theSummaryEndsTheStatusBox() {
    // Every reply late, the answer to the last QUIT too: it must not come after the summary.
    testing::SmtpServer::Options options;
    options.delayMs = 150;
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Desk desk(server.port(), addresses(2));
    desk.sendNow();
    // Longer than the 150 ms a reply is held back, so an answer to the last QUIT that came after
    // the summary would be in the box by now.
    QTest::qWait(500);
    QVERIFY2(desk.lines().last().startsWith(
                 QStringLiteral("Broadcast to 'Friends' finished: 2 of 2 sent. Record: ")),
             qPrintable(desk.lines().join(u'\n')));
    // One for each of the two recipients, as each has a conversation of its own.
    QCOMPARE(desk.lines().filter(QStringLiteral("QUIT: 221")).size(), 2);
}

void TestBroadcastRecord::closingWhileAServerSaysNothingEndsTheProgram() {
    testing::SmtpServer::Options options;
    options.silent << QStringLiteral("RCPT");
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Desk desk(server.port(), addresses(3));
    bool ended = false;
    // The callback only notes that the end was asked for, so the test goes on and can look at the
    // record.
    desk.w->setEndProgram([&] { ended = true; });
    bool closed = false;
    desk.boxes.answer(QStringLiteral("OK")); // end once the current recipient is over
    connect(desk.w->Mervox1, &app::LazyMailControl::Progress, desk.w.get(),
            [&](const QString& text) {
                // Closed while RCPT waits for an answer that never comes, and again, as the
                // user wants out now.
                if (!closed && text.contains(QStringLiteral("MAIL FROM"))) {
                    closed = true;
                    // Timers close the window after this slot has returned, while the run waits
                    // for the answer to RCPT. With the window as their context they do nothing
                    // once it is destroyed. Only one answer is queued, for the first close.
                    QTimer::singleShot(300, desk.w.get(), [&] { desk.w->close(); });
                    QTimer::singleShot(600, desk.w.get(), [&] { desk.w->close(); });
                }
            });
    QElapsedTimer took;
    took.start();
    desk.sendNow();
    // The step's own time-out is a minute; the second close ends the program at once.
    QVERIFY2(took.elapsed() < 15'000, qPrintable(QString::number(took.elapsed())));
    QVERIFY(ended);
    const RecordFile record = desk.record(0);
    // Only the recipient under way gets a row; the two after it are covered by the words of the
    // closing summary.
    QCOMPARE(record.rows.size(), 1);
    QCOMPARE(record.rows[0].value(2), QStringLiteral("not tried"));
    QCOMPARE(record.closing.value(3), QStringLiteral("window closed"));
    QCOMPARE(record.closing.value(4),
             QStringLiteral("Broadcast to 'Friends' stopped as the window closed: 0 sent, 1 not "
                            "tried; the list's recipients after these were not come to. Send Now "
                            "offers to send to the rest later."));
    // The broadcast is not over: its message comes back at the next start.
    QCOMPARE(QDir(desk.state.filePath(QStringLiteral("hurlix/drafts")))
                 .entryList({QStringLiteral("*.json")}, QDir::Files)
                 .size(),
             1);
}

void TestBroadcastRecord::exitDuringARunThenStartAgain() {
    testing::SmtpServer::Options options;
    options.delayMs = 10;
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    const QStringList list = addresses(12);
    auto desk = std::make_unique<Desk>(server.port(), list);
    bool ended = false;
    desk->w->setEndProgram([&] { ended = true; });
    desk->boxes.answer(QStringLiteral("OK")); // end once the current recipient is over
    bool pressed = false;
    connect(desk->w->Mervox1, &app::LazyMailControl::Progress, desk->w.get(),
            [&](const QString& text) {
                // Ctrl+Q while the fourth recipient's conversation is on.
                if (!pressed && text.contains(list[3] + QStringLiteral(": connected"))) {
                    // Set before the key is sent, as the question it opens comes up while the run
                    // is still reporting progress.
                    pressed = true;
                    QTest::keyClick(desk->w->txtMessage, Qt::Key_Q, Qt::ControlModifier);
                }
            });
    desk->sendNow();
    QVERIFY(pressed);
    QCOMPARE(desk->boxes.messages.value(0),
             QStringLiteral("A broadcast to 'Friends' is in progress: 3 of 12 done. Stop it after "
                            "the current recipient and end Hurlix?\r\n\r\nOK ends Hurlix once the "
                            "current recipient's conversation is over; Send Now offers the rest at "
                            "the next start. Cancel lets the broadcast go on."));
    // The conversation in flight finished: four had it, nobody is uncertain.
    QCOMPARE(received(server), list.mid(0, 4));
    // Unlike in the test before, the end has not been called by the time sendNow returns. The
    // window is destroyed by hand below to stand for it.
    QVERIFY(!ended);
    QCOMPARE(desk->record(0).outcomes().filter(QStringLiteral(" uncertain")).size(), 0);
    // Only the window goes; the working folder and the state folder stay, so the next window
    // starts from what this one left. From here on sendNow() and lines() must not be called, as
    // they use the window.
    desk->w.reset();

    // Started again in the same folder: the message is back, and Send Now alone offers the rest.
    ui::ScriptedBoxes& boxes = desk->boxes;
    boxes.messages.clear();
    app::frmNewMain w;
    w.Form_Load();
    QCOMPARE(w.txtSubject->text(), QStringLiteral("News"));
    QCOMPARE(w.txtMessage->Text(), QStringLiteral("Hello"));
    boxes.answer(QStringLiteral("Yes"));
    QTest::mouseClick(w.Label1, Qt::LeftButton);
    QCOMPARE(boxes.messages.size(), 1);
    QVERIFY2(boxes.messages[0].contains(QStringLiteral(": 4 of the 12 now on the list. Send only "
                                                       "to the 8 who have not had it?")),
             qPrintable(boxes.messages[0]));
    // One question was asked, and Yes was its default button.
    QCOMPARE(boxes.defaults, QList<ui::Answer>{ui::Answer::Yes});
    QCOMPARE(received(server), list);
    // Each recipient's first line says how far the run is, the answers to QUIT coming late.
    const QString log = w.txtOutput->Text();
    for (int i = 1; i <= 8; ++i)
        QVERIFY2(log.contains(
                     QStringLiteral("%1 of 8 \u00B7 %2: connected to ").arg(i).arg(list[3 + i])),
                 qPrintable(log));
    w.close();
}

void TestBroadcastRecord::theStatusBoxMenuGivesTheRecordAndWhoWasNotReached() {
    testing::SmtpServer::Options options;
    options.reject.insert(QStringLiteral("RCPT TO:<r02@x.test>"),
                          QStringLiteral("550 5.1.1 No such user"));
    options.reject.insert(QStringLiteral("RCPT TO:<r04@x.test>"),
                          QStringLiteral("450 4.2.1 Mailbox busy"));
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    Desk desk(server.port(), addresses(4));
    desk.sendNow();
    // Text left there from before could otherwise pass for the copied addresses.
    QGuiApplication::clipboard()->clear();
    // Its last entry is picked with the keyboard.
    QStringList entries;
    QTimer poll;
    poll.setInterval(50);
    connect(&poll, &QTimer::timeout, desk.w.get(), [&] {
        // Null until a popup is open; the timer then simply tries again 50 ms later. Polling works
        // even if the menu keeps the click from returning, as timers still run in the menu's own
        // event loop.
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Stopped before the keys are sent, so that a further tick cannot list the entries twice
        // or press keys in another popup.
        poll.stop();
        // Disabled entries are marked, so the later check of the last entry also proves that it
        // can be picked.
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                entries << a->text() + (a->isEnabled() ? QString() : QStringLiteral(" (off)"));
        // In a menu with nothing selected yet, Up goes to the last entry and Return picks it.
        QTest::keyClick(menu, Qt::Key_Up);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    poll.start();
    // Through the window, as the platform delivers it: there a press of the right button
    // becomes the request for a menu. (The Menu key is pressed in the real-window test.)
    QTest::mouseClick(desk.w->windowHandle(), Qt::RightButton, {},
                      desk.w->txtOutput->viewport()->mapTo(desk.w.get(), QPoint(20, 10)));
    QTRY_VERIFY(!entries.isEmpty());
    QVERIFY(entries.contains(QStringLiteral("Open the record of the last broadcast")));
    QCOMPARE(entries.last(), QStringLiteral("Copy the addresses not reached"));
    // Both the refused r02 and the deferred r04 count as not reached, one to a line with a line
    // feed after the last as well.
    QTRY_COMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("r02@x.test\nr04@x.test\n"));
}

QTEST_MAIN(TestBroadcastRecord)
#include "tst_broadcastrecord.moc"
