// The broadcast run against a control that records every setting and call.
#include "broadcast/broadcastrun.h"
#include "store/datafiles.h"
#include "support/tempfolder.h"

#include <QCoreApplication>
#include <QTest>
#include <map>

using namespace hurlix;
using broadcast::MailControl;
using store::GeneralValue;

namespace {

QString show(const GeneralValue& v) {
    switch (v.kind()) {
    case GeneralValue::Kind::Empty:
        return QStringLiteral("<empty>");
    case GeneralValue::Kind::Number:
        return QStringLiteral("#") + v.toText();
    case GeneralValue::Kind::Text:
        break;
    }
    return v.toText();
}

// Records "Name=value" for every property and "Method" for every call; methods return results
// scripted per recipient and step.
class RecordingControl : public MailControl {
public:
    QStringList log;
    std::map<QString, qint16> results; // "recipient/Step" -> result
    std::function<void(const QString& step)> onCall;
    QString recipient;

    void SetDomainName(const Value& v) override { log << QStringLiteral("DomainName=") + show(v); }
    void SetServerName(const Value& v) override { log << QStringLiteral("ServerName=") + show(v); }
    void SetServerAddress(const Value& v) override {
        log << QStringLiteral("ServerAddress=") + show(v);
    }
    void SetPort(const Value& v) override { log << QStringLiteral("Port=") + show(v); }
    void SetSender(const Value& v) override { log << QStringLiteral("Sender=") + show(v); }
    void SetRecipient(const Value& v) override {
        recipient = v.toText();
        log << QStringLiteral("Recipient=") + show(v);
    }
    void SetSubject(const Value& v) override { log << QStringLiteral("Subject=") + show(v); }
    void SetBody(const Value& v) override { log << QStringLiteral("Body=") + show(v); }

    qint16 step(const QString& name, qint16 success) {
        log << name;
        if (onCall)
            onCall(name);
        auto it = results.find(recipient + u'/' + name);
        return it == results.end() ? success : it->second;
    }
    qint16 ConnectToSMTPServer() override { return step(QStringLiteral("Connect"), 1); }
    qint16 HELO() override { return step(QStringLiteral("HELO"), 0); }
    qint16 MAIL() override { return step(QStringLiteral("MAIL"), 0); }
    qint16 RCPT() override { return step(QStringLiteral("RCPT"), 0); }
    qint16 DATA() override { return step(QStringLiteral("DATA"), 0); }
    qint16 Disconnect() override { return step(QStringLiteral("Disconnect"), 0); }
};

class Inputs : public broadcast::BroadcastInputs {
public:
    QString msg = QStringLiteral("Hello");
    QString subj = QStringLiteral("News");
    QString list = QStringLiteral("Friends");
    QString message() const override { return msg; }
    QString subject() const override { return subj; }
    QString listName() const override { return list; }
};

const QByteArray kHost =
    "\"example.com\"\r\n\"mail.example.com\"\r\n\"127.0.0.1\"\r\n25\r\n\"me@example.com\"\r\n";

const QStringList kHostSettings = {
    QStringLiteral("DomainName=example.com"), QStringLiteral("ServerName=mail.example.com"),
    QStringLiteral("ServerAddress=127.0.0.1"), QStringLiteral("Port=#25"),
    QStringLiteral("Sender=me@example.com")};

QStringList perRecipient(const QString& address,
                         const QString& body = QStringLiteral("Hello\r\n\r\n")) {
    return {QStringLiteral("Recipient=") + address, QStringLiteral("Sender=me@example.com"),
            QStringLiteral("Subject=News"), QStringLiteral("Body=") + body};
}

struct Fixture {
    testing::TempFolder folder;
    RecordingControl control;
    Inputs inputs;
    broadcast::BroadcastRun run{control, inputs, [this] { control.log << QStringLiteral("pump"); }};
    Fixture() {
        folder.write(QStringLiteral("host.txt"), kHost);
        folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    }
};

} // namespace

class TestBroadcastRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversation_data();
    void conversation();
    void checks_data();
    void checks();
    void walk_data();
    void walk();
    void missingListEndsSilentlyWithHostSet();
    void incompleteHostSettingsAreRefused();
    void editsDuringRunReachLaterRecipients();
    void secondSendNowIsRefused();
    void listChangesDuringRunDoNotDisturbTheWalk();
    void stopEndsAfterTheCurrentStep();
};

void TestBroadcastRun::conversation_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<qint16>("result");
    QTest::addColumn<QStringList>("calls");
    const auto s = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    QTest::newRow("success")
        << QString() << qint16(0)
        << s("Connect pump HELO pump MAIL pump RCPT pump DATA pump Disconnect pump");
    QTest::newRow("connect fails: no disconnect, pump twice")
        << QStringLiteral("Connect") << qint16(0) << s("Connect pump pump");
    QTest::newRow("HELO fails") << QStringLiteral("HELO") << qint16(502)
                                << s("Connect pump HELO pump Disconnect pump");
    QTest::newRow("MAIL fails") << QStringLiteral("MAIL") << qint16(-1)
                                << s("Connect pump HELO pump MAIL pump Disconnect pump");
    QTest::newRow("RCPT fails") << QStringLiteral("RCPT") << qint16(550)
                                << s("Connect pump HELO pump MAIL pump RCPT pump Disconnect pump");
    QTest::newRow("DATA fails: same as success")
        << QStringLiteral("DATA") << qint16(554)
        << s("Connect pump HELO pump MAIL pump RCPT pump DATA pump Disconnect pump");
}

void TestBroadcastRun::conversation() {
    QFETCH(QString, failing);
    QFETCH(qint16, result);
    QFETCH(QStringList, calls);
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"\"\r\n\"a@x.test\"\r\n\"b@x.test\"\r\n");
    if (!failing.isEmpty())
        f.control.results[QStringLiteral("a@x.test/") + failing] = result;
    const broadcast::RunOutcome outcome = f.run.Run();
    QVERIFY(outcome.ran);

    // The first recipient's conversation as the row says; the second one always succeeds.
    const QStringList success =
        QStringLiteral("Connect pump HELO pump MAIL pump RCPT pump DATA pump Disconnect pump")
            .split(u' ');
    const QStringList expected = kHostSettings + perRecipient(QStringLiteral("a@x.test")) + calls +
                                 perRecipient(QStringLiteral("b@x.test")) + success;
    QCOMPARE(f.control.log, expected);
    QVERIFY(outcome.messages.isEmpty());
}

void TestBroadcastRun::checks_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("hostFile");
    QTest::addColumn<QStringList>("boxes");
    const QString noMessage = QStringLiteral("Unable to send... No MESSAGE.");
    const QString hosts =
        QStringLiteral("Hosts not configured.  Please select the 'Setup Host' icon.");
    const QStringList noList = {
        QStringLiteral("Unable to send... No Mailing List specified."),
        QStringLiteral("You can configure mailing lists by clicking on the 'Setup Lists' icon.")};
    const QString f = QStringLiteral("Friends");
    const QString m = QStringLiteral("Hello");
    QTest::newRow("message and subject empty")
        << QString() << QString() << f << true << QStringList{noMessage};
    QTest::newRow("subject empty") << m << QString() << f << true
                                   << QStringList{QStringLiteral("Unable to send... No SUBJECT.")};
    QTest::newRow("list empty") << m << m << QString() << true << noList;
    QTest::newRow("list None") << m << m << QStringLiteral("None") << true << noList;
    QTest::newRow("host.txt missing wins over a missing list")
        << m << m << QStringLiteral("Nowhere") << false << QStringList{hosts};
    QTest::newRow("blanks pass the checks")
        << QStringLiteral("  ") << QStringLiteral(" ") << f << true << QStringList{};
    for (const char* name : {"host.txt", "LISTS.TXT", "../Friends", "sub/Friends", "a\\b", ".."}) {
        QTest::newRow(name)
            << m << m << QString::fromLatin1(name) << true
            << QStringList{
                   QStringLiteral("Unable to send... '%1' is not a mailing list name. A list name "
                                  "is a plain file name, and not host.txt or lists.txt.")
                       .arg(QString::fromLatin1(name))};
    }
}

void TestBroadcastRun::checks() {
    QFETCH(QString, message);
    QFETCH(QString, subject);
    QFETCH(QString, list);
    QFETCH(bool, hostFile);
    QFETCH(QStringList, boxes);
    Fixture f;
    if (!hostFile)
        QFile::remove(QStringLiteral("host.txt"));
    f.folder.write(QStringLiteral("Friends"), "\"\"\r\n\"a@x.test\"\r\n");
    f.inputs.msg = message;
    f.inputs.subj = subject;
    f.inputs.list = list;
    QCOMPARE(f.run.Run().messages, boxes);
    // A refusal touches the control not at all; passing checks lead to a conversation.
    QCOMPARE(f.control.log.isEmpty(), !boxes.isEmpty());
}

void TestBroadcastRun::walk_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("recipients");
    QTest::addColumn<QString>("body");
    const QString hello = QStringLiteral("Hello");
    QTest::newRow("only the empty first value")
        << QByteArray("\"\"\r\n") << hello << QStringList{} << QString();
    QTest::newRow("a single space is skipped")
        << QByteArray("\"\"\r\n\" \"\r\n\"a@x.test\"\r\n") << hello
        << QStringList{QStringLiteral("a@x.test")} << QStringLiteral("Hello\r\n\r\n");
    QTest::newRow("two addresses on one line, unquoted")
        << QByteArray("a@x.test, b@x.test\r\n") << hello
        << QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}
        << QStringLiteral("Hello\r\n\r\n");
    QTest::newRow("a message ending in CR LF gets three pairs")
        << QByteArray("\"a@x.test\"\r\n") << QStringLiteral("Hello\r\n")
        << QStringList{QStringLiteral("a@x.test")} << QStringLiteral("Hello\r\n\r\n\r\n");
    QTest::newRow("LF-only hand-edited list")
        << QByteArray("\na@x.test\nb@x.test") << hello
        << QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}
        << QStringLiteral("Hello\r\n\r\n");
}

void TestBroadcastRun::walk() {
    QFETCH(QByteArray, file);
    QFETCH(QString, message);
    QFETCH(QStringList, recipients);
    QFETCH(QString, body);
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), file);
    f.inputs.msg = message;
    f.run.Run();
    QStringList seen;
    for (const QString& entry : f.control.log) {
        if (entry.startsWith(u"Recipient="))
            seen << entry.mid(10);
        if (entry.startsWith(u"Body="))
            QCOMPARE(entry.mid(5), body);
    }
    QCOMPARE(seen, recipients);
    QCOMPARE(f.control.log.count(QStringLiteral("Connect")), recipients.size());
}

void TestBroadcastRun::missingListEndsSilentlyWithHostSet() {
    Fixture f;
    QVERIFY(f.run.Run().messages.isEmpty());
    QCOMPARE(f.control.log, kHostSettings);
}

void TestBroadcastRun::incompleteHostSettingsAreRefused() {
    Fixture f;
    f.folder.write(QStringLiteral("host.txt"),
                   "\"example.com\"\r\n\"mail\"\r\n\"127.0.0.1\"\r\n25\r\n");
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n");
    QCOMPARE(f.run.Run().messages,
             QStringList{QStringLiteral("Unable to send... The host settings are incomplete.  "
                                        "Please select the 'Setup Host' icon.")});
    QVERIFY(f.control.log.isEmpty());
}

void TestBroadcastRun::editsDuringRunReachLaterRecipients() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n");
    f.control.onCall = [&](const QString& step) {
        if (step == u"DATA" && f.control.recipient == u"a@x.test") {
            f.inputs.subj = QStringLiteral("Edited");
            f.inputs.msg = QStringLiteral("New text");
        }
    };
    f.run.Run();
    const int second = int(f.control.log.indexOf(QStringLiteral("Recipient=b@x.test")));
    QCOMPARE(
        f.control.log.mid(second, 4),
        (QStringList{QStringLiteral("Recipient=b@x.test"), QStringLiteral("Sender=me@example.com"),
                     QStringLiteral("Subject=Edited"), QStringLiteral("Body=New text\r\n\r\n")}));
    QVERIFY(f.control.log.contains(QStringLiteral("Subject=News")));
}

void TestBroadcastRun::secondSendNowIsRefused() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n\"c@x.test\"\r\n");
    int refused = 0;
    f.control.onCall = [&](const QString& step) {
        if (step == u"RCPT" && !f.run.Run().ran)
            ++refused;
    };
    QVERIFY(f.run.Run().ran);
    QCOMPARE(refused, 3);
    QCOMPARE(f.control.log.count(QStringLiteral("DATA")), 3);
    QVERIFY(!f.run.running());
    QVERIFY(f.run.Run().ran); // free again once the first run has ended
}

void TestBroadcastRun::listChangesDuringRunDoNotDisturbTheWalk() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"\"\r\n\"a@x.test\"\r\n\"b@x.test\"\r\n");
    f.control.onCall = [&](const QString& step) {
        if (step != u"RCPT" || f.control.recipient != u"a@x.test")
            return;
        // What the Mailing Lists window does meanwhile, each on its own file handles.
        QVERIFY(store::CreateListFile(QStringLiteral("Family")));
        store::AppendToListIndex(QStringLiteral("Family"));
        store::AppendRecipient(QStringLiteral("Friends"), QStringLiteral("c@x.test"));
        QCOMPARE(store::ReadListFile(QStringLiteral("Friends")).size(), 4);
    };
    f.run.Run();
    QStringList seen;
    for (const QString& entry : f.control.log) {
        if (entry.startsWith(u"Recipient="))
            seen << entry.mid(10);
    }
    // The address added during the run is reached too: the walk reads the file as it goes.
    QCOMPARE(seen, (QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test"),
                                QStringLiteral("c@x.test")}));
}

void TestBroadcastRun::stopEndsAfterTheCurrentStep() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n");
    f.control.onCall = [&](const QString& step) {
        if (step == u"MAIL")
            f.run.requestStop();
    };
    f.run.Run();
    const QStringList tail = f.control.log.mid(f.control.log.indexOf(QStringLiteral("MAIL")));
    QCOMPARE(tail, (QStringList{QStringLiteral("MAIL"), QStringLiteral("pump"),
                                QStringLiteral("Disconnect"), QStringLiteral("pump")}));
}

QTEST_GUILESS_MAIN(TestBroadcastRun)
#include "tst_broadcastrun.moc"
