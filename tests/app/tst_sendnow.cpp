// Send Now end to end: the main window, the real mail control and a real SMTP server on loopback.
#include "app/frmnewmain.h"
#include "dialogs/frmlist.h"
#include "mailcontrol/mervox.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/window.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTest>

using namespace hurlix;

namespace {
// host.txt pointing at the test server on loopback, with a sender of its own.
void writeHostFor(const testing::TempFolder& folder, const testing::SmtpServer& server) {
    folder.write(
        QStringLiteral("host.txt"),
        testing::quoted({QString(), QStringLiteral("localhost"), QStringLiteral("127.0.0.1"),
                         QString::number(server.port()), QStringLiteral("me@example.test")}));
}
} // namespace

class TestSendNow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyRecipientGetsOneMessage();
    void closingTheWindowEndsTheRunAfterItsStep();
    void thePasswordIsAskedOnceInAMaskedBox();
};

void TestSendNow::everyRecipientGetsOneMessage() {
    testing::SmtpServer::Options options;
    options.reject.insert(QStringLiteral("RCPT TO:<bad@x.test>"),
                          QStringLiteral("550 5.1.1 No such user"));
    options.drop << QStringLiteral("RCPT TO:<gone@x.test>");
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));

    testing::TempFolder folder;
    writeHostFor(folder, server);
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    folder.write(QStringLiteral("Friends"),
                 "\"\"\r\n\"a@x.test\"\r\n\"bad@x.test\"\r\n\"b@x.test\"\r\n\"gone@x.test\"\r\n\" "
                 "\"\r\n\"c@x.test\"\r\n");

    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    w.comboMailList->setCurrentIndex(1);
    w.txtSubject->setText(QStringLiteral("Grüße"));
    ui::SetText(*w.txtMessage, QStringLiteral("Hello,\r\nsee you Friday.\r\n.\r\nBye"));
    w.Label1_Click();

    QVERIFY(boxes.messages.isEmpty());
    const auto messages = server.messages();
    QStringList to;
    for (const auto& m : messages) {
        QCOMPARE(m.rcptTos.size(), 1);
        to << m.rcptTos[0];
        QCOMPARE(m.subject, QStringLiteral("Grüße"));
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
    w.Image3_Click();
    QCOMPARE(server.messages().size(), 6);
    QVERIFY(w.txtOutput->toPlainText().startsWith(log));
    QVERIFY(w.txtOutput->toPlainText().size() > log.size());
    w.close();
}

void TestSendNow::closingTheWindowEndsTheRunAfterItsStep() {
    testing::SmtpServer::Options options;
    options.delayMs = 20;
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    testing::TempFolder folder;
    writeHostFor(folder, server);
    folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n\"c@x.test\"\r\n");

    ui::ScriptedBoxes boxes;
    app::frmNewMain w;
    w.Form_Load();
    w.show();
    QPointer<QWidget> lists = w.ShowLists();
    w.comboMailList->setEditText(QStringLiteral("Friends"));
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->setPlainText(QStringLiteral("m"));
    // The user closes the window as soon as the first message has gone.
    connect(w.Mervox1, &mailcontrol::Mervox::Progress, &w, [&w](const QString& text) {
        if (text.contains(QStringLiteral("message accepted")) && w.isVisible())
            w.close();
    });
    w.Image3_Click();
    QCOMPARE(server.messages().size(), 1);
    QCOMPARE(server.commands().count(QStringLiteral("(connect)")), 1);
    QVERIFY(server.commands().last().startsWith(
        QStringLiteral("QUIT"))); // the step's conversation ends cleanly
    QVERIFY(!w.isVisible());
    QTRY_VERIFY(lists.isNull());
}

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
    QVERIFY(!w.txtOutput->toPlainText().contains(options.authPassword));
    QVERIFY(w.txtOutput->toPlainText().contains(QStringLiteral("logged in")));
}

QTEST_MAIN(TestSendNow)
#include "tst_sendnow.moc"
