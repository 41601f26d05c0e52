// Send Now end to end: the main window, the real mail control and a real SMTP server on loopback.
#include "app/frmnewmain.h"
#include "app/lazymailcontrol.h"
#include "dialogs/frmlist.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/window.h"

#include "ui/textbox.h"
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace hurlix;

namespace {
// host.txt pointing at the test server on loopback, with a sender of its own.
void writeHostFor(const testing::TempFolder& folder, const testing::SmtpServer& server) {
    // The port comes from the running server, so the server must be constructed before this is
    // called. The name localhost is what the password prompt and the day's figure later quote, and
    // the last value is the sender, which the login tests also use as the account name.
    folder.write(
        QStringLiteral("host.txt"),
        testing::quoted({QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                         QString::number(server.port()), QStringLiteral("me@example.test")}));
}

// The three-recipient list Friends, and a message ready to go.
void prepare(app::frmNewMain& w, const testing::TempFolder& folder) {
    // Both files are in place before Form_Load runs. "None" comes first in lists.txt, so Friends
    // is the second entry. The leading empty value in Friends is not a recipient: four values give
    // the 3 that the tests count.
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    folder.write(QStringLiteral("Friends"),
                 "\"\"\r\n\"a@x.test\"\r\n\"b@x.test\"\r\n\"c@x.test\"\r\n");
    w.Form_Load();
    w.show();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->SetText(QStringLiteral("m"));
}
} // namespace

class TestSendNow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRecipientGetsOneMessage();
    void closingTheWindowDuringARunAsksFirst_data();
    void closingTheWindowDuringARunAsksFirst();
    void thePasswordIsAskedOnceInAMaskedBox();
    void mailboxesWithDisplayNames();
    void cancelAtThePasswordBoxStopsTheBroadcast();
    void anEmptyPasswordSendsWithoutALogin();
    void aRefusedPasswordIsAskedForAgainAtOnce();
    void aDoubleClickIsOneBroadcast_data();
    void aDoubleClickIsOneBroadcast();
    void theTextSentIsTheTextTyped();
    void theDaysFigureIsSaidBeforeSending();
    void aRateLimitWaitIsSaidAndCanBeStopped_data();
    void aRateLimitWaitIsSaidAndCanBeStopped();
};

// Runs one list through each outcome: accepted, refused for good, cut off and blank. It then sends
// the list a second time to see how the first run is remembered.
void TestSendNow::everyRecipientGetsOneMessage() {
    testing::SmtpServer::Options options;
    // A 550 is a permanent refusal, so this address counts as dealt with. The cut-off one below
    // stays deferred. That is why the box in the second run speaks of 1 who has not had it,
    // although 2 of the 5 got nothing.
    options.reject.insert(QStringLiteral("RCPT TO:<bad@x.test>"),
                          QStringLiteral("550 5.1.1 No such user"));
    options.drop << QStringLiteral("RCPT TO:<gone@x.test>");
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    testing::TempFolder folder;
    writeHostFor(folder, server);
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    // Seven values: the empty first one and the single space are not tried, which leaves five
    // recipients. Of these a, b and c get the message, bad is refused and gone is cut off.
    folder.write(QStringLiteral("Friends"),
                 "\"\"\r\n\"a@x.test\"\r\n\"bad@x.test\"\r\n\"b@x.test\"\r\n\"gone@x.test\"\r\n\" "
                 "\"\r\n\"c@x.test\"\r\n");

    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    // Index 1 is Friends, the second line of lists.txt. Choosing by index shows that the box was
    // filled from that file, where the other tests type the name instead.
    w.comboMailList->setCurrentIndex(1);
    w.txtSubject->setText(QStringLiteral("Grüße"));
    // The line with a lone dot matters because SMTP ends a message at such a line. Unless the
    // client doubles the dot and the server undoes it, the body stops there and "Bye" is lost.
    w.txtMessage->SetText(QStringLiteral("Hello,\r\nsee you Friday.\r\n.\r\nBye"));
    w.Label1_Click();

    QVERIFY(boxes.messages.isEmpty());
    const auto messages = server.messages();
    QStringList to;
    for (const auto& m : messages) {
        QCOMPARE(m.rcptTos.size(), 1);
        to << m.rcptTos[0];
        QCOMPARE(m.subject, QStringLiteral("Grüße"));
        // The body is the typed text plus a line end and one blank line; theTextSentIsTheTextTyped
        // expects the same ending.
        QCOMPARE(m.body, QByteArray("Hello,\r\nsee you Friday.\r\n.\r\nBye\r\n\r\n"));
    }
    QCOMPARE(to, (QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test"),
                              QStringLiteral("c@x.test")}));
    // One connection per recipient tried, the one-space value skipped.
    QCOMPARE(server.commands().count(QStringLiteral("(connect)")), 5);

    // The status box names each failure; the second run follows the first in the same box.
    const QString log = w.txtOutput->toPlainText();
    QVERIFY2(log.contains(QStringLiteral("bad@x.test")) && log.contains(QStringLiteral("550")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("gone@x.test")), qPrintable(log));
    // The first run left a recipient deferred: the box offers the rest, and No sends to everyone.
    boxes.no();
    // This run starts from the icon where the first started from the label, so both routes to a
    // broadcast are covered.
    w.Image3_Click();
    QCOMPARE(boxes.messages.size(), 1);
    QVERIFY2(boxes.messages[0].startsWith(QStringLiteral("'Friends' got 'Grüße' on ")) &&
                 boxes.messages[0].contains(QStringLiteral(": 3 of the 5 now on the list. Send "
                                                           "only to the 1 who has not had it?")),
             qPrintable(boxes.messages[0]));
    // Three messages from the first run and three from this one, since bad and gone fail again in
    // the same way.
    QCOMPARE(server.messages().size(), 6);
    QVERIFY(w.txtOutput->toPlainText().startsWith(log));
    QVERIFY(w.txtOutput->toPlainText().size() > log.size());
    w.close();
}

void TestSendNow::closingTheWindowDuringARunAsksFirst_data() {
    QTest::addColumn<bool>("ok");
    QTest::newRow("OK: ends after the current recipient") << true;
    QTest::newRow("Cancel: the broadcast goes on") << false;
}

// The close happens inside the broadcast: Image3_Click() is still running when the Progress
// handler calls w.close(), which raises the box. The scripted answer then decides whether the run
// is cut short or goes on to the end.
void TestSendNow::closingTheWindowDuringARunAsksFirst() {
    QFETCH(bool, ok);
    testing::SmtpServer::Options options;
    options.delayMs = 20;
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    // This list has no leading empty value and still counts 3 recipients, so the first value is
    // not skipped blindly.
    folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n\"c@x.test\"\r\n");

    ui::ScriptedBoxes boxes;
    if (ok)
        boxes.answer(QStringLiteral("OK"));
    else
        boxes.cancel();
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    // A QPointer turns null when its widget is destroyed, so the last check of this test can tell
    // that the lists window went away too, not merely that it was hidden.
    QPointer<QWidget> lists = w.ShowLists();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->setPlainText(QStringLiteral("m"));
    // The user closes the window while the first recipient's conversation is on.
    connect(w.Mervox1, &app::LazyMailControl::Progress, &w, [&w](const QString& text) {
        // Progress reports a MAIL FROM for each recipient. The check for an empty messages list
        // makes the window close once: after Cancel the second and third recipients would
        // otherwise raise the box again, with no answer queued for it.
        if (text.contains(QStringLiteral("MAIL FROM")) && w.isVisible() &&
            ui::ScriptedBoxes::active()->messages.isEmpty())
            w.close();
    });
    w.Image3_Click();
    // value(0) gives an empty string when no box was shown, so the comparison fails with a
    // readable text where an index would stop the program.
    QCOMPARE(boxes.messages.value(0),
             QStringLiteral("A broadcast to 'Friends' is in progress: 0 of 3 done. Stop it after "
                            "the current recipient and end Hurlix?\r\n\r\nOK ends Hurlix once "
                            "the current recipient's conversation is over; Send Now offers the "
                            "rest at the next start. Cancel lets the broadcast go on."));
    if (!ok) {
        // Cancel leaves the run untouched: all three get the message and the window stays open.
        // The checks below concern the OK row.
        QCOMPARE(server.messages().size(), 3);
        QVERIFY(w.isVisible());
        return;
    }
    // The conversation in flight is finished, so nobody is left uncertain; no other starts.
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.commands().count(QStringLiteral("(connect)")), 1);
    // The server may note the QUIT a little after the client has finished with the run, so this
    // waits for it instead of reading the log once.
    QTRY_VERIFY(server.commands().last().startsWith(QStringLiteral("QUIT")));
    QVERIFY2(w.txtOutput->toPlainText().contains(
                 QStringLiteral("stopped: 1 of 3 sent, 2 not tried. Send Now offers to send to "
                                "the rest later.")),
             qPrintable(w.txtOutput->toPlainText()));
    QVERIFY(!w.isVisible());
    // The lists window may be deleted from the event loop after the close, so this check has to
    // let events run.
    QTRY_VERIFY(lists.isNull());
}

// Two recipients mean two conversations and two logins, but the user sees one prompt, as the
// password is kept for the rest of the run.
void TestSendNow::thePasswordIsAskedOnceInAMaskedBox() {
    testing::SmtpServer::Options options;
    options.authUser = QStringLiteral("me@example.test");
    options.authPassword = QStringLiteral("s3cret-app-password");
    options.authWithoutTls = true; // a server on this computer may take a login in plain text
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n");

    ui::ScriptedBoxes boxes;
    boxes.answer(options.authPassword);
    app::frmNewMain w;
    w.Form_Load();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->setPlainText(QStringLiteral("m"));
    w.Image3_Click();

    QCOMPARE(boxes.prompts,
             QStringList{QStringLiteral("Password for 'me@example.test' on localhost:")});
    QCOMPARE(boxes.masked, 1);
    const auto messages = server.messages();
    QCOMPARE(messages.size(), 2);
    for (const auto& m : messages)
        QCOMPARE(m.login, QStringLiteral("me@example.test"));
    // The status box shows the course of the conversation, the login included, and the password
    // must not turn up in that text.
    QVERIFY(!w.txtOutput->toPlainText().contains(options.authPassword));
    QVERIFY(w.txtOutput->toPlainText().contains(QStringLiteral("logged in")));
}

void TestSendNow::mailboxesWithDisplayNames() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    // Called again later in the test to change the sender while the window stays loaded. The
    // second result therefore depends on Send Now reading host.txt afresh and not keeping what
    // Form_Load saw.
    auto hostWithSender = [&](const QString& sender) {
        folder.write(
            QStringLiteral("host.txt"),
            testing::quoted({QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                             QString::number(server.port()), sender}));
    };
    hostWithSender(QStringLiteral("Hurlix News <news@example.test>"));
    // Five recipients after the empty value: three with a display name, one bare address and one
    // name with no address at all. The last is the one that must fail without stopping the others.
    folder.write(
        QStringLiteral("Friends"),
        testing::quoted({QString(), QStringLiteral("John Doe <john@x.test>"),
                         QStringLiteral("plain@x.test"), QStringLiteral("Doe, John <doe@x.test>"),
                         QStringLiteral("Jürgen Müller <j@x.test>"), QStringLiteral("John Doe")}));
    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.Form_Load();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->SetText(QStringLiteral("m"));
    w.Image3_Click();

    // The envelope carries the address alone, the headers the whole mailbox.
    const auto messages = server.messages();
    QCOMPARE(messages.size(), 4);
    QStringList to, rcpt;
    for (const auto& m : messages) {
        QCOMPARE(m.mailFrom, QStringLiteral("news@example.test"));
        QCOMPARE(m.from, QStringLiteral("Hurlix News <news@example.test>"));
        QVERIFY2(m.defects.isEmpty(), qPrintable(m.defects.join(u' ')));
        rcpt += m.rcptTos;
        to << m.to;
    }
    QCOMPARE(rcpt, (QStringList{QStringLiteral("john@x.test"), QStringLiteral("plain@x.test"),
                                QStringLiteral("doe@x.test"), QStringLiteral("j@x.test")}));
    // The name with a comma comes back in quotes. In a To header a bare comma separates two
    // mailboxes, so "Doe, John" unquoted would read as two.
    QCOMPARE(to,
             (QStringList{QStringLiteral("John Doe <john@x.test>"), QStringLiteral("plain@x.test"),
                          QStringLiteral("\"Doe, John\" <doe@x.test>"),
                          QStringLiteral("Jürgen Müller <j@x.test>")}));
    // A value that holds no address fails with a line that says so.
    const QString log = w.txtOutput->Text();
    QVERIFY2(log.contains(QStringLiteral("John Doe: RCPT TO not sent: the recipient address holds "
                                         "no e-mail address")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral(
                 "Broadcast to 'Friends' finished: 4 of 5 sent, 1 refused. Record: ")),
             qPrintable(log));

    // A sender without an address is refused before any conversation.
    hostWithSender(QStringLiteral("Hurlix News"));
    w.Image3_Click();
    // Still the 4 messages of the first run: the bad sender stopped the second before anything was
    // sent.
    QCOMPARE(server.messages().size(), 4);
    QCOMPARE(boxes.messages.last(),
             QStringLiteral("Unable to send... Your e-mail address 'Hurlix News' is not an e-mail "
                            "address (one is written user@example.com, or Name "
                            "<user@example.com>).  Please select the 'Setup Host' icon."));
}

namespace {
// A server on this computer taking the login in plain text, and a window sending to two.
struct LoginDesk {
    // Members are built in the order they are declared, so options must stay above server, which
    // is constructed from it, and boxes above w. Destruction runs the other way: the window goes
    // first, while the boxes and the server still exist.
    testing::SmtpServer::Options options = [] {
        testing::SmtpServer::Options o;
        o.authUser = QStringLiteral("me@example.test");
        o.authPassword = QStringLiteral("s3cret-app-password");
        o.authWithoutTls = true;
        return o;
    }();
    testing::SmtpServer server{options};
    testing::TempFolder folder;
    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    const QString prompt = QStringLiteral("Password for 'me@example.test' on localhost:");

    // Leaves the window one click away from sending. It does not check that the server started, so
    // each test does that first through desk.server.isRunning().
    LoginDesk() {
        writeHostFor(folder, server);
        folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n");
        w.Form_Load();
        w.comboMailList->setEditText(QStringLiteral("Friends"));
        w.txtSubject->setText(QStringLiteral("s"));
        w.txtMessage->setPlainText(QStringLiteral("m"));
    }
    // One entry per message received, in the server's order. A message sent without a login gives
    // an empty string, so the length of the list also tells how many messages arrived.
    QStringList logins() const {
        QStringList list;
        for (const auto& m : server.messages())
            list << m.login;
        return list;
    }
};
} // namespace

void TestSendNow::cancelAtThePasswordBoxStopsTheBroadcast() {
    LoginDesk desk;
    QVERIFY2(desk.server.isRunning(), qPrintable(desk.server.error()));
    desk.boxes.cancel();
    desk.w.Image3_Click();
    // Asked once; nothing goes, neither with a login nor without.
    QCOMPARE(desk.boxes.prompts, QStringList{desk.prompt});
    QCOMPARE(desk.server.messages().size(), 0);
    // No MAIL command at all means that the broadcast ended before any envelope was begun, which
    // is stronger than finding no finished message.
    QVERIFY(desk.server.commands().filter(QStringLiteral("MAIL")).isEmpty());
    QVERIFY2(desk.w.txtOutput->toPlainText().contains(
                 QStringLiteral("Broadcast to 'Friends' stopped, as the password box was "
                                "cancelled: 0 of 2 sent, 2 not tried. Send Now offers to send to "
                                "the rest later.")),
             qPrintable(desk.w.txtOutput->toPlainText()));

    // Nobody had it, so the next Send Now asks nothing but the password.
    desk.boxes.answer(desk.options.authPassword);
    desk.w.Image3_Click();
    QCOMPARE(desk.boxes.messages.size(), 0);
    // The prompts add up over both runs: one that was cancelled and one that was answered. A
    // cancelled box therefore leaves nothing behind that would spare the user the second prompt.
    QCOMPARE(desk.boxes.prompts, QStringList(2, desk.prompt));
    QCOMPARE(desk.logins(), QStringList(2, desk.options.authUser));
}

void TestSendNow::anEmptyPasswordSendsWithoutALogin() {
    LoginDesk desk;
    QVERIFY2(desk.server.isRunning(), qPrintable(desk.server.error()));
    // An empty answer is a choice, not a cancel: the same prompt as in the test above, but here
    // both messages go out.
    desk.boxes.answer(QString());
    desk.w.Image3_Click();
    // Asked once; both go without a login.
    QCOMPARE(desk.boxes.prompts, QStringList{desk.prompt});
    QCOMPARE(desk.logins(), QStringList(2, QString()));
}

void TestSendNow::aRefusedPasswordIsAskedForAgainAtOnce() {
    LoginDesk desk;
    QVERIFY2(desk.server.isRunning(), qPrintable(desk.server.error()));
    // The boxes hand out the answers in the order queued, so the first prompt gets the wrong
    // password and the second the right one.
    desk.boxes.answer(QStringLiteral("wrong"));
    desk.boxes.answer(desk.options.authPassword);
    desk.w.Image3_Click();
    QCOMPARE(
        desk.boxes.prompts,
        (QStringList{desk.prompt,
                     QStringLiteral("The server refused the password for 'me@example.test'. ") +
                         desk.prompt}));
    QCOMPARE(desk.logins(), QStringList(2, desk.options.authUser));
    // Both tries in the first recipient's conversation; the second uses the password kept.
    const QStringList commands = desk.server.commands();
    // With two recipients there are two connections, so the last "(connect)" marks where the
    // second conversation begins and splits the command log in two.
    const qsizetype second = commands.lastIndexOf(QStringLiteral("(connect)"));
    // The first part holds the refused AUTH and the accepted one; the second part holds a single
    // AUTH with no prompt before it.
    QCOMPARE(commands.mid(0, second).filter(QStringLiteral("AUTH")).size(), 2);
    QCOMPARE(commands.mid(second).filter(QStringLiteral("AUTH")).size(), 1);
    // The refused password must stay out of the status box just as the accepted one does.
    QVERIFY(!desk.w.txtOutput->Text().contains(QStringLiteral("wrong")));
}

void TestSendNow::aDoubleClickIsOneBroadcast_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("icon") << QStringLiteral("icon");
    QTest::newRow("label") << QStringLiteral("label");
    QTest::newRow("Ctrl+Return held in the message") << QStringLiteral("key");
}

void TestSendNow::aDoubleClickIsOneBroadcast() {
    QFETCH(QString, how);
    testing::SmtpServer server; // answers at once: the first run ends before the second click
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    prepare(w, folder);
    // The events below go to the window's handle and not to a widget, as real input does, so the
    // window has to be on screen to pass them on.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    if (how == u"key") {
        w.txtMessage->setFocus();
        // A key held down repeats: the window system sends the press again before the release.
        QTest::keyPress(w.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
        // The last argument marks the press as an auto-repeat. QTest::keyPress cannot say that,
        // hence the lower-level call.
        for (int repeat = 0; repeat < 2; ++repeat)
            qt_handleKeyEvent(w.windowHandle(), QEvent::KeyPress, Qt::Key_Return,
                              Qt::ControlModifier, QString(), true);
        QTest::keyRelease(w.windowHandle(), Qt::Key_Return, Qt::ControlModifier);
        // The message is unchanged, so neither the press nor its repeats put a line break into the
        // text.
        QCOMPARE(w.txtMessage->Text(), QStringLiteral("m"));
    } else {
        // The cast gives both branches of the conditional a common type, as the icon and the label
        // are different classes.
        QWidget* control = how == u"icon" ? static_cast<QWidget*>(w.Image3) : w.Label1;
        // Press, release, press, double-click, release, as the window system delivers it.
        QTest::mouseDClick(w.windowHandle(), Qt::LeftButton, {},
                           control->mapTo(&w, control->rect().center()));
    }
    // Waits for the 3 messages of one broadcast, then gives a second one 300 ms to show itself. If
    // the second click had counted, there would be up to 6 messages, or a box offering to send
    // again.
    QTRY_COMPARE(server.messages().size(), 3);
    QTest::qWait(300);
    QCOMPARE(server.messages().size(), 3);
    QCOMPARE(server.commands().count(QStringLiteral("(connect)")), 3);
    QVERIFY(boxes.messages.isEmpty());
    w.close();
}

void TestSendNow::theTextSentIsTheTextTyped() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n");
    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    // A subject longer than a one-line box used to hold, with a no-break space in it.
    const QString subject = QStringLiteral("Offre sp\u00E9ciale\u00A0! ") + QString(40000, u'x');
    // The clipboard holds one text at a time, so the subject must be pasted before the message
    // text replaces it. Pasting with Ctrl+V takes the path a user's text takes, which setText
    // would bypass.
    QApplication::clipboard()->setText(subject);
    w.txtSubject->setFocus();
    QTest::keyClick(w.txtSubject, Qt::Key_V, Qt::ControlModifier);
    // A message pasted whole: a long line without blanks (base64, say), characters the box would
    // once have changed, and line ends of every kind.
    QString line(300000, Qt::Uninitialized);
    // Repeats the 64 characters over 300,000 places with no blank among them. As neighbours
    // differ, a dropped, doubled or broken piece shows up in the comparison.
    for (qsizetype i = 0; i < line.size(); ++i)
        line[i] =
            QLatin1Char("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"[i % 64]);
    QApplication::clipboard()->setText(QStringLiteral("Bonjour\u00A0!\nsee\u2028below\r\n") + line +
                                       QStringLiteral("\rend"));
    w.txtMessage->setFocus();
    QTest::keyClick(w.txtMessage, Qt::Key_V, Qt::ControlModifier);
    w.Image3_Click();

    const auto messages = server.messages();
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages[0].subject, subject);
    // The lone \n, the \r\n and the lone \r each arrive as \r\n. The U+2028 separator and the
    // no-break space are characters of the text and arrive as they were.
    const QString expected = QStringLiteral("Bonjour\u00A0!\r\nsee\u2028below\r\n") + line +
                             QStringLiteral("\r\nend\r\n\r\n");
    QCOMPARE(QString::fromUtf8(messages[0].body), expected);
    w.close();
}

// The user's own figure for the server: 2 a day. Send Now says so and sends 2; the next Send Now
// counts those from the ledger and sends none.
void TestSendNow::theDaysFigureIsSaidBeforeSending() {
    testing::SmtpServer server;
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    // Rates, ledger and records all live in this folder, which goes when the test ends, so the
    // count of the day starts at 0.
    QTemporaryDir config;
    const QString rates = config.filePath(QStringLiteral("rates.conf"));
    QFile file(rates);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The name is in capitals while host.txt says localhost, so the figure is found whatever the
    // case.
    file.write("LOCALHOST - 2\n");
    file.close();
    ui::ScriptedBoxes boxes;
    boxes.answer(QStringLiteral("OK"));
    app::frmNewMain w;
    // All three places are set before prepare() calls Form_Load and before any run can read or
    // write them.
    w.setRatesPath(rates);
    // A ledger of its own: what the other tests sent through this server does not count here.
    w.setLedgerPath(config.filePath(QStringLiteral("ledger.sqlite")));
    w.setRecordsFolder(config.filePath(QStringLiteral("runs")));
    prepare(w, folder);
    QTest::mouseClick(w.Image3, Qt::LeftButton);
    const QString figures = QStringLiteral(" (The figures are %1's.)\r\n\r\nOK sends, Cancel sends "
                                           "nothing.")
                                .arg(rates);
    // With 3 recipients, a figure of 2 and 0 gone today, 2 can go now and 1 is left for another
    // day. The box names the file the figure came from.
    QCOMPARE(boxes.messages,
             QStringList{QStringLiteral("'Friends' has 3 recipients; localhost takes about 2 a day "
                                        "from one account and 0 have gone today. Hurlix will "
                                        "send 2 now; Send Now offers the rest tomorrow.") +
                         figures});
    QCOMPARE(server.messages().size(), 2);
    QVERIFY2(w.txtOutput->toPlainText().contains(QStringLiteral(
                 "Broadcast to 'Friends' stopped at the account's daily sending limit (the day's "
                 "figure for localhost): 2 of 3 sent, 1 not tried.")),
             qPrintable(w.txtOutput->toPlainText()));

    // The second run raises two boxes: Yes takes the offer to send only to the rest, and the
    // cancel answers the day's figure. With the first run's box that makes 3.
    boxes.answer(QStringLiteral("Yes"));
    boxes.cancel();
    QTest::mouseClick(w.Image3, Qt::LeftButton);
    QCOMPARE(boxes.messages.size(), 3);
    // After Yes the list is down to 1 recipient, and 2 less the 2 already gone leaves nothing to
    // send today.
    QCOMPARE(boxes.messages[2],
             QStringLiteral("'Friends' has 1 recipient; localhost takes about 2 a day from one "
                            "account and 2 have gone today. Hurlix will send none now; Send Now "
                            "offers the rest tomorrow.") +
                 figures);
    QCOMPARE(server.messages().size(), 2);
    w.close();
}

void TestSendNow::aRateLimitWaitIsSaidAndCanBeStopped_data() {
    QTest::addColumn<bool>("exit"); // Exit rather than Send Now
    QTest::newRow("Send Now stops it") << false;
    QTest::newRow("Exit ends it") << true;
}

// The server limits the rate and asks for ten minutes: the status box says so, the window stays
// live during the wait, and Send Now or Exit ends the wait at once.
void TestSendNow::aRateLimitWaitIsSaidAndCanBeStopped() {
    QFETCH(bool, exit);
    testing::SmtpServer::Options options;
    // A reply starting with 4 is a temporary refusal, so the recipient is deferred and not
    // refused. The 600 seconds in its text become the "10 min" in the status box line looked for
    // below.
    options.reject.insert(QStringLiteral("MAIL"),
                          QStringLiteral("421 4.7.0 Too many messages, try again in 600 seconds"));
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    ui::ScriptedBoxes boxes;
    // Answers the box that asks whether to stop the broadcast, which both the Send Now and the
    // Exit row raise.
    boxes.answer(QStringLiteral("OK"));
    app::frmNewMain w;
    prepare(w, folder);
    const QString waiting = QStringLiteral(
        "The server limits how fast it takes mail: waiting 10 min before trying a@x.test again "
        "(0 of 3 sent).");
    // The click that starts the run does not return until the run ends, so the second click has to
    // come from a timer. That it fires at all shows that events are handled during the wait.
    QTimer watch;
    connect(&watch, &QTimer::timeout, &w, [&] {
        if (!w.txtOutput->toPlainText().contains(waiting))
            return;
        // Stopped before the click, because the click opens a box and the waiting text stays in
        // the status box: another tick would click again.
        watch.stop();
        QTest::mouseClick(exit ? w.Image4 : w.Image3, Qt::LeftButton);
    });
    watch.start(50);
    QElapsedTimer took;
    took.start();
    QTest::mouseClick(w.Image3, Qt::LeftButton);

    // Far below the 600 seconds the server asked for, yet generous for a slow machine, so passing
    // means the wait was cut short.
    QVERIFY2(took.elapsed() < 30'000, qPrintable(QString::number(took.elapsed())));
    QCOMPARE(boxes.messages.size(), 1);
    QVERIFY2(boxes.messages[0].startsWith(
                 QStringLiteral("A broadcast to 'Friends' is in progress: 0 of 3 done.")),
             qPrintable(boxes.messages[0]));
    QCOMPARE(server.commands().count(QStringLiteral("(connect)")), 1);
    const QString log = w.txtOutput->toPlainText();
    // The figures add up to the list: 0 sent, 1 deferred by the 421 and 2 not tried make 3. The
    // text stops at the bracket because the time waited differs from run to run.
    QVERIFY2(log.contains(QStringLiteral("stopped: 0 of 3 sent, 1 deferred, 2 not tried; waited "
                                         "out the server's rate limit 1 time (")),
             qPrintable(log));
    // Exit ends the program once the run is over: the window goes.
    QCOMPARE(w.isVisible(), !exit);
    w.close();
}

// Supplies a main() with a QApplication, which the windows and the clipboard need, and runs the
// slots in the order they are declared.
QTEST_MAIN(TestSendNow)
#include "tst_sendnow.moc"
