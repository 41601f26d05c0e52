// The broadcast run against a control that records every setting and call.
#include "broadcast/broadcastrun.h"
#include "broadcast/ledger.h"
#include "store/datafiles.h"
#include "store/mailinglists.h"
#include "support/recordfile.h"
#include "support/tempfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <map>

using namespace hurlix;
using mailcontrol::Ending;
using mailcontrol::MailControl;
using mailcontrol::Step;
using mailcontrol::StepReport;
using store::GeneralValue;

namespace {

// The mark "#" keeps the number 25 ("#25") apart from the text "25" in the log, so a test sees the
// kind of value that was handed over as well as its text.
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
// scripted per recipient and step, and report how each step ended.
class RecordingControl : public MailControl {
public:
    // The fixture's pump callback adds "pump" to this same list, so one list gives the order of
    // settings, calls and pumps together.
    QStringList log;
    std::map<QString, qint16> results;     // "recipient/Step" -> result
    std::map<QString, StepReport> reports; // "recipient/Step" -> how it ended, when it failed
    // Runs inside the step, after it is logged and before its result is looked up. Tests use it to
    // act in the middle of a run, such as editing the inputs or asking for a stop.
    std::function<void(const QString& step)> onCall;
    // The last recipient set. It forms the first half of the key under which results and reports
    // are found, so a script applies to one recipient's step and not to the others.
    QString recipient;
    StepReport last;

    // The recipient's step fails with this result, the report saying how.
    void fail(const QString& who, const QString& method, qint16 result, StepReport report) {
        // Both maps take the same key. A test may also fill in a result alone; step() then makes
        // up a report that fits it.
        results[who + u'/' + method] = result;
        reports[who + u'/' + method] = std::move(report);
    }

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

    // The common path of the scripted calls: log the name, run the hook, look up the result, and
    // leave a report for LastStep(). The parameter success is what the method returns when nothing
    // is scripted for this recipient, and done is the step reported then.
    qint16 step(const QString& name, qint16 success, Step done) {
        log << name;
        if (onCall)
            onCall(name);
        // The key holds the method's name, not the Step. A failed login, for example, is scripted
        // under "HELO" with a report that says Step::Auth.
        const QString key = recipient + u'/' + name;
        auto it = results.find(key);
        const auto report = reports.find(key);
        const qint16 result = it == results.end() ? success : it->second;
        // A scripted report wins. Without one, a success reads as 250, a positive result as a
        // reply with that code, and zero or less as a closed connection: 550 gives Replied with
        // 550, and -1 gives Closed with code 0.
        if (report != reports.end())
            last = report->second;
        else if (result == success)
            last = {done, Ending::Done, 250, QStringLiteral("250 Ok")};
        else
            last = {done, result > 0 ? Ending::Replied : Ending::Closed, qMax<int>(result, 0), {}};
        return result;
    }
    // Connect is the odd one out: it succeeds with 1 and fails with 0, while the other steps
    // succeed with 0.
    qint16 ConnectToSMTPServer() override {
        return step(QStringLiteral("Connect"), 1, Step::Greeting);
    }
    qint16 HELO() override { return step(QStringLiteral("HELO"), 0, Step::Ehlo); }
    qint16 MAIL() override { return step(QStringLiteral("MAIL"), 0, Step::Mail); }
    qint16 RCPT() override { return step(QStringLiteral("RCPT"), 0, Step::Rcpt); }
    // When it goes well the report names Step::Message, the end of the message, and not
    // Step::Data. The two differ in the record: a timeout at Data counts as deferred, one at
    // Message as uncertain.
    qint16 DATA() override { return step(QStringLiteral("DATA"), 0, Step::Message); }
    qint16 Disconnect() override { return step(QStringLiteral("Disconnect"), 0, Step::Quit); }
    StepReport LastStep() const override { return last; }
};

// Keeps the run's status lines and answers its questions as scripted.
class Dialogue : public broadcast::RunDialogue {
public:
    QStringList lines;
    QStringList questions;      // whether to resume
    QList<bool> cancelDefaults; // ... and whether Cancel was the default
    QStringList againQuestions; // whether to send to everyone again
    QStringList untracked;      // whether to send without the ledger
    // The three scripted answers default to sending nothing, so a question that a test did not
    // expect shows up as recipients missing.
    Resume answer = Resume::Nothing;
    bool again = false;
    bool sendUntracked = false;
    QStringList progressed; // "n of N" before each conversation
    void statusLine(const QString& line) override {
        // A status line has to end in CR LF. When it does not, the check fails and returns, so the
        // line is not kept either.
        QVERIFY(line.endsWith(u"\r\n"));
        lines << line.chopped(2);
    }
    // The question and its default button are stored at the same index, one entry in each list per
    // call.
    Resume askResume(const QString& question, bool cancelByDefault) override {
        questions << question;
        cancelDefaults << cancelByDefault;
        return answer;
    }
    bool askUntracked(const QString& question) override {
        untracked << question;
        return sendUntracked;
    }
    // The third argument is left out of what is kept; the tests compare the counts alone.
    void progress(qint64 n, qint64 of, const QString&) override {
        progressed << QStringLiteral("%1 of %2").arg(n).arg(of);
    }
    bool askSendAgain(const QString& question) override {
        againQuestions << question;
        return again;
    }
};

// The run reads its inputs through this object, and the fields are public, so a hook can change
// them between two recipients as a user would who types during the run.
class Inputs : public broadcast::BroadcastInputs {
public:
    QString msg = QStringLiteral("Hello");
    QString subj = QStringLiteral("News");
    QString list = QStringLiteral("Friends");
    QString message() const override { return msg; }
    QString subject() const override { return subj; }
    QString listName() const override { return list; }
};

// Five values in fixed order: domain, server name, server address, port, sender. The port stands
// without quotes and is therefore read as a number, which the log shows as "#25".
const QByteArray kHost =
    "\"example.com\"\r\n\"mail.example.com\"\r\n\"127.0.0.1\"\r\n25\r\n\"me@example.com\"\r\n";

// What host.txt above turns into on its way to the control. These go over once per run, before the
// first recipient.
const QStringList kHostSettings = {
    QStringLiteral("DomainName=example.com"), QStringLiteral("ServerName=mail.example.com"),
    QStringLiteral("ServerAddress=127.0.0.1"), QStringLiteral("Port=#25"),
    QStringLiteral("Sender=me@example.com")};

// The settings made before each conversation, in their order. The sender is set again each time
// although it already went over with the host settings. The body is the message with two CR LF
// pairs added.
QStringList perRecipient(const QString& address,
                         const QString& body = QStringLiteral("Hello\r\n\r\n")) {
    return {QStringLiteral("Recipient=") + address, QStringLiteral("Sender=me@example.com"),
            QStringLiteral("Subject=News"), QStringLiteral("Body=") + body};
}

// A list file of these addresses, after the empty first value.
QByteArray listOf(const QStringList& addresses) {
    return testing::quoted(QStringList{QString()} + addresses);
}

QStringList addresses(const char* prefix, int count) {
    QStringList list;
    for (int i = 1; i <= count; ++i)
        list << QStringLiteral("%1%2@x.test").arg(QString::fromLatin1(prefix)).arg(i);
    return list;
}

// Everything one broadcast needs, with a folder of its own for each test. The order of the members
// matters: run holds references to control, inputs and dialogue, so it is declared after them and
// destroyed before them. Records and ledger lie in a second folder, which lets tests count the
// files in the working folder.
struct Fixture {
    testing::TempFolder folder;
    QTemporaryDir records;
    RecordingControl control;
    Inputs inputs;
    Dialogue dialogue;
    // The callback goes into the control's log, so tests can check that the run pumps after each
    // step and in what order.
    broadcast::BroadcastRun run{control, inputs, dialogue,
                                [this] { control.log << QStringLiteral("pump"); }};
    Fixture() {
        folder.write(QStringLiteral("host.txt"), kHost);
        folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
        // Records and ledger are pointed at the temporary folder before the first Run(), so no
        // test writes into the user's own.
        run.setRecordsFolder(records.path());
        run.setLedgerPath(ledgerPath());
    }
    QString ledgerPath() const { return records.filePath(QStringLiteral("ledger.sqlite")); }
    // What the ledger says each address has had of a subject, as another program would read it.
    QMap<QString, QString> had(const QString& subject = QStringLiteral("News")) const {
        // A ledger object of its own is opened for each look, so what is seen is what was stored
        // in the file and not what the run has in memory.
        broadcast::Ledger ledger(ledgerPath());
        QMap<QString, QString> outcomes;
        const auto history = ledger.history(QDir::current().canonicalPath(), inputs.list, subject);
        // A failed read comes back as an entry named "error", so a comparison with the expected
        // outcomes fails and shows the reason.
        if (!history)
            return {{QStringLiteral("error"), ledger.error()}};
        for (auto it = history->cbegin(); it != history->cend(); ++it)
            outcomes.insert(it.key(), broadcast::outcomeName(it->outcome));
        return outcomes;
    }
    // The records written so far, oldest first, as Python reads them.
    QList<testing::RecordFile> recordFiles() const {
        QList<testing::RecordFile> files;
        for (const QString& path : testing::RecordFile::in(records.path()))
            files << testing::RecordFile::read(path);
        return files;
    }
    testing::RecordFile lastRecord() const {
        const auto files = recordFiles();
        return files.isEmpty() ? testing::RecordFile{QStringLiteral("no record"), {}, {}, {}}
                               : files.last();
    }
    QStringList recipientsTried() const {
        QStringList seen;
        // A recipient counts as tried once it has been set on the control, even when its
        // conversation then failed early. The 10 is the length of "Recipient=".
        for (const QString& entry : control.log)
            if (entry.startsWith(u"Recipient="))
                seen << entry.mid(10);
        return seen;
    }
};

} // namespace

// Qt Test carries column values in a QVariant, so these two types are made known to the meta-type
// system.
Q_DECLARE_METATYPE(StepReport)
Q_DECLARE_METATYPE(broadcast::RunDialogue::Resume)

class TestBroadcastRun : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void conversation_data();
    void conversation();
    void checks_data();
    void checks();
    void walk_data();
    void walk();
    void missingOrEmptyListSaysSo();
    void incompleteHostSettingsAreRefused();
    void unusableHostSettingsAreRefused_data();
    void unusableHostSettingsAreRefused();
    void editsDuringRunReachLaterRecipients();
    void secondSendNowIsRefused();
    void listChangesDuringRunDoNotDisturbTheWalk();
    void stopEndsAfterTheCurrentStep();
    void recordRows_data();
    void recordRows();
    void givesUpAfterThreeAlikeBeforeRcpt_data();
    void givesUpAfterThreeAlikeBeforeRcpt();
    void stopsAfterTheCurrentRecipient();
    void resumes_data();
    void resumes();
    void resumesACutOffRecord();
    void asksBeforeSendingEveryoneAgain_data();
    void asksBeforeSendingEveryoneAgain();
    void recordThatCannotBeWrittenDoesNotStopTheRun_data();
    void recordThatCannotBeWrittenDoesNotStopTheRun();
    void aRecipientHasARowOnceItsMessageGoes_data();
    void aRecipientHasARowOnceItsMessageGoes();
    void exitCompletesTheRowInFlight_data();
    void exitCompletesTheRowInFlight();
    void listBeingSentCannotBeRemoved();
    void oneCopyPerAddress();
    void resumeOverEveryEarlierBroadcast_data();
    void resumeOverEveryEarlierBroadcast();
    void valuesMatchThemselvesWhateverTheyHold();
    void aLedgerWriteThatFailsStopsTheRun_data();
    void aLedgerWriteThatFailsStopsTheRun();
    void aLedgerThatCannotBeOpenedIsAskedAbout_data();
    void aLedgerThatCannotBeOpenedIsAskedAbout();
    void anotherProgramSendingToTheListIsSaid();
};

// Each row names the step that fails for the first recipient, its result, and the calls and pumps
// that must follow. An empty name means that no step fails.
void TestBroadcastRun::conversation_data() {
    QTest::addColumn<QString>("failing");
    QTest::addColumn<qint16>("result");
    QTest::addColumn<QStringList>("calls");
    const auto s = [](const char* text) { return QString::fromLatin1(text).split(u' '); };
    QTest::newRow("success")
        << QString() << qint16(0)
        << s("Connect pump HELO pump MAIL pump RCPT pump DATA pump Disconnect pump");
    // The failing result is 0 because Connect succeeds with 1. Without a connection there is
    // nothing to disconnect, yet the second pump still comes.
    QTest::newRow("connect fails: no disconnect, pump twice")
        << QStringLiteral("Connect") << qint16(0) << s("Connect pump pump");
    QTest::newRow("HELO fails") << QStringLiteral("HELO") << qint16(502)
                                << s("Connect pump HELO pump Disconnect pump");
    QTest::newRow("MAIL fails") << QStringLiteral("MAIL") << qint16(-1)
                                << s("Connect pump HELO pump MAIL pump Disconnect pump");
    QTest::newRow("RCPT fails") << QStringLiteral("RCPT") << qint16(550)
                                << s("Connect pump HELO pump MAIL pump RCPT pump Disconnect pump");
    // Disconnect follows DATA whether or not the message was taken, so the list of calls cannot
    // tell the two apart.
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
    // Only the first address is scripted; the second one then shows that a failure does not carry
    // over to the next recipient.
    if (!failing.isEmpty())
        f.control.results[QStringLiteral("a@x.test/") + failing] = result;
    const broadcast::RunOutcome outcome = f.run.Run();

    // The first recipient's conversation as the row says; the second one always succeeds.
    const QStringList success =
        QStringLiteral("Connect pump HELO pump MAIL pump RCPT pump DATA pump Disconnect pump")
            .split(u' ');
    // The entire log is compared, so an extra, missing or misplaced setting, call or pump fails
    // the test.
    const QStringList expected = kHostSettings + perRecipient(QStringLiteral("a@x.test")) + calls +
                                 perRecipient(QStringLiteral("b@x.test")) + success;
    QCOMPARE(f.control.log, expected);
    // Messages are for refusals of the whole broadcast. A recipient's failed conversation is not
    // one.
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
    // A missing list name gives two messages, in this order; the other refusals here give one.
    const QStringList noList = {
        QStringLiteral("Unable to send... No Mailing List specified."),
        QStringLiteral("You can configure mailing lists by clicking on the 'Setup Lists' icon.")};
    const QString f = QStringLiteral("Friends");
    const QString m = QStringLiteral("Hello");
    // Both are empty but only the message is complained about: the checks stop at the first one
    // that fails.
    QTest::newRow("message and subject empty")
        << QString() << QString() << f << true << QStringList{noMessage};
    QTest::newRow("subject empty") << m << QString() << f << true
                                   << QStringList{QStringLiteral("Unable to send... No SUBJECT.")};
    QTest::newRow("list empty") << m << m << QString() << true << noList;
    QTest::newRow("list None") << m << m << QStringLiteral("None") << true << noList;
    // The list "Nowhere" does not exist either, yet only the host settings are named.
    QTest::newRow("host.txt missing wins over a missing list")
        << m << m << QStringLiteral("Nowhere") << false << QStringList{hosts};
    // A message of two blanks and a subject of one are not empty, so the run goes ahead and no box
    // appears.
    QTest::newRow("blanks pass the checks")
        << QStringLiteral("  ") << QStringLiteral(" ") << f << true << QStringList{};
    // Names that would reach another file: the two data files in either letter case, and anything
    // with a path in it, by slash, backslash or "..".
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
    // The relative name works because the fixture's folder is the current one.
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
    // The empty first value is no recipient, so nobody is sent to and no body is ever set.
    QTest::newRow("only the empty first value")
        << QByteArray("\"\"\r\n") << hello << QStringList{} << QString();
    QTest::newRow("a single space is skipped")
        << QByteArray("\"\"\r\n\" \"\r\n\"a@x.test\"\r\n") << hello
        << QStringList{QStringLiteral("a@x.test")} << QStringLiteral("Hello\r\n\r\n");
    // Quotes are optional and a comma separates values as a line end does; the blank after the
    // comma is not part of the address.
    QTest::newRow("two addresses on one line, unquoted")
        << QByteArray("a@x.test, b@x.test\r\n") << hello
        << QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}
        << QStringLiteral("Hello\r\n\r\n");
    // The two pairs are added whatever the message ends in: one pair of its own and two more make
    // three.
    QTest::newRow("a message ending in CR LF gets three pairs")
        << QByteArray("\"a@x.test\"\r\n") << QStringLiteral("Hello\r\n")
        << QStringList{QStringLiteral("a@x.test")} << QStringLiteral("Hello\r\n\r\n\r\n");
    // The empty first line plays the part of the empty first value, and the last address counts
    // without a line end after it.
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
        // The body is set anew for each recipient, so it is checked each time it occurs and not
        // just once.
        if (entry.startsWith(u"Body="))
            QCOMPARE(entry.mid(5), body);
    }
    QCOMPARE(seen, recipients);
    // One connection per recipient: two addresses mean two Connect calls, and a skipped blank
    // means none.
    QCOMPARE(f.control.log.count(QStringLiteral("Connect")), recipients.size());
}

void TestBroadcastRun::missingOrEmptyListSaysSo() {
    Fixture f;
    f.inputs.list = QStringLiteral("Frends");
    QVERIFY(f.run.Run().messages.isEmpty());
    // The host settings go over before the list is looked for, so they are in the log although
    // nobody is sent to.
    QCOMPARE(f.control.log, kHostSettings);
    // The name is given as it was typed together with the folder that was searched, so a typo and
    // a wrong folder can both be recognised.
    QCOMPARE(f.dialogue.lines, QStringList{QStringLiteral("There is no list file named 'Frends' "
                                                          "in %1; nothing was sent.")
                                               .arg(QDir::current().canonicalPath())});

    f.dialogue.lines.clear();
    // The file exists this time but holds just an empty value and a blank, which gets a message
    // different from that of a missing file.
    f.folder.write(QStringLiteral("Friends"), "\"\"\r\n\" \"\r\n");
    f.inputs.list = QStringLiteral("Friends");
    f.run.Run();
    QCOMPARE(f.dialogue.lines, QStringList{QStringLiteral(
                                   "The list 'Friends' has no recipients; nothing was sent.")});
    // Neither is a run: nothing goes to the records, and nothing to the working folder.
    QVERIFY(f.recordFiles().isEmpty());
    // The three are host.txt, lists.txt and Friends. Asking for 'Frends' has not created a file of
    // that name.
    QCOMPARE(QDir::current().entryList(QDir::Files).size(), 3);
}

void TestBroadcastRun::incompleteHostSettingsAreRefused() {
    Fixture f;
    // The file ends after the port: four values where five are needed, with the sender missing.
    f.folder.write(QStringLiteral("host.txt"),
                   "\"example.com\"\r\n\"mail\"\r\n\"127.0.0.1\"\r\n25\r\n");
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n");
    QCOMPARE(f.run.Run().messages,
             QStringList{QStringLiteral("Unable to send... The host settings are incomplete.  "
                                        "Please select the 'Setup Host' icon.")});
    QVERIFY(f.control.log.isEmpty());
}

void TestBroadcastRun::unusableHostSettingsAreRefused_data() {
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<QString>("refusal");
    const QString setupHost = QStringLiteral("  Please select the 'Setup Host' icon.");
    // The name is empty and the address is a single blank, and a blank counts as not set. One of
    // the two would be enough: the rows below leave the address empty and get past this check.
    QTest::newRow("no server")
        << QByteArray("\"example.com\"\r\n\"\"\r\n\" \"\r\n25\r\n\"me@example.com\"\r\n")
        << QStringLiteral("Unable to send... No SMTP server is set: neither a server name nor a "
                          "server address.") +
               setupHost;
    QTest::newRow("no sender")
        << QByteArray("\"example.com\"\r\n\"mail\"\r\n\"\"\r\n25\r\n\"  \"\r\n")
        << QStringLiteral(
               "Unable to send... Your e-mail address is not set; every message is sent from it.") +
               setupHost;
    // A display name alone has no address in it. The message repeats the value, so the user sees
    // what was read.
    QTest::newRow("a sender without an address")
        << QByteArray("\"example.com\"\r\n\"mail\"\r\n\"\"\r\n25\r\n\"Me\"\r\n")
        << QStringLiteral("Unable to send... Your e-mail address 'Me' is not an e-mail address "
                          "(one is written user@example.com, or Name <user@example.com>).") +
               setupHost;
    // The port is quoted text here. An unusable value is quoted in the refusal, while an empty
    // port, in the next row, is said not to be set.
    QTest::newRow("a port that is no port")
        << QByteArray("\"example.com\"\r\n\"mail\"\r\n\"\"\r\n\"abc\"\r\n\"me@example.com\"\r\n")
        << QStringLiteral(
               "Unable to send... The SMTP server port 'abc' is not a port: it is a whole "
               "number from 1 to 65535, such as 587 or 25.") +
               setupHost;
    QTest::newRow("no port")
        << QByteArray("\"example.com\"\r\n\"mail\"\r\n\"\"\r\n\"\"\r\n\"me@example.com\"\r\n")
        << QStringLiteral("Unable to send... No SMTP server port is set: it is a whole number from "
                          "1 to 65535, such as 587 or 25.") +
               setupHost;
}

// Settings no conversation could succeed with are refused before any: no failing conversation
// per recipient, and no record offering to send to them again.
void TestBroadcastRun::unusableHostSettingsAreRefused() {
    QFETCH(QByteArray, host);
    QFETCH(QString, refusal);
    Fixture f;
    f.folder.write(QStringLiteral("host.txt"), host);
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n");
    QCOMPARE(f.run.Run().messages, QStringList{refusal});
    QVERIFY(f.control.log.isEmpty());
    QVERIFY(f.recordFiles().isEmpty());
}

void TestBroadcastRun::editsDuringRunReachLaterRecipients() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"a@x.test\"\r\n\"b@x.test\"\r\n");
    // The edit happens while the first message is being sent, when its subject and body are
    // already with the control. The first recipient therefore keeps the old text and the second
    // one gets the new.
    f.control.onCall = [&](const QString& step) {
        if (step == u"DATA" && f.control.recipient == u"a@x.test") {
            f.inputs.subj = QStringLiteral("Edited");
            f.inputs.msg = QStringLiteral("New text");
        }
    };
    f.run.Run();
    const int second = int(f.control.log.indexOf(QStringLiteral("Recipient=b@x.test")));
    // The four settings from the second recipient onwards, in the order of perRecipient().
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
    // The hook calls Run() from within Run(), as a second press of Send Now would while the first
    // run pumps events. It must return at once with no message box.
    f.control.onCall = [&](const QString& step) {
        if (step == u"RCPT" && f.run.Run().messages.isEmpty())
            ++refused;
    };
    f.run.Run();
    QCOMPARE(refused, 3);
    // None of them reached the control or the records: the host settings went over once.
    const QString host = kHostSettings.first();
    // The domain name goes over once at the start of a run, so counting it counts the runs that
    // got that far.
    QCOMPARE(f.control.log.count(host), 1);
    QCOMPARE(f.control.log.count(QStringLiteral("DATA")), 3);
    QCOMPARE(f.recordFiles().size(), 1);
    QVERIFY(!f.run.running());
    // Free again once the first run has ended.
    f.control.onCall = nullptr;
    // By now the three addresses have had 'News', and the dialogue declines to send it again. The
    // host settings going over a second time still show that the run was let in.
    f.run.Run();
    QCOMPARE(f.control.log.count(host), 2);
}

void TestBroadcastRun::listChangesDuringRunDoNotDisturbTheWalk() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), "\"\"\r\n\"a@x.test\"\r\n\"b@x.test\"\r\n");
    f.control.onCall = [&](const QString& step) {
        // The hook acts once, during the first recipient's RCPT, when the walk is already in the
        // middle of the file.
        if (step != u"RCPT" || f.control.recipient != u"a@x.test")
            return;
        // What the Mailing Lists window does meanwhile, each on its own file handles.
        QVERIFY(store::CreateListFile(QStringLiteral("Family")));
        store::AppendToListIndex(QStringLiteral("Family"));
        store::AppendRecipient(QStringLiteral("Friends"), QStringLiteral("c@x.test"));
        // Four values: the empty first one, the two addresses from the start and the one just
        // added.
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

namespace {
// Here and below the code is 0 where the server gave no reply; the text then says what happened
// instead of quoting the server.
const StepReport kRefusedConnection{Step::Connect, Ending::ConnectFailed, 0,
                                    QStringLiteral("Connection refused")};
const StepReport kNoConnection{Step::Connect, Ending::ConnectFailed, 0,
                               QStringLiteral("no connection within 60 s")};
const StepReport kLoginRefused{Step::Auth, Ending::Replied, 535,
                               QStringLiteral("535 5.7.8 Authentication credentials invalid")};
// A final 5xx answer to RCPT is about the recipient itself and counts as refused. The 450 of kBusy
// at the same step is temporary and counts as deferred.
const StepReport kNoSuchUser{Step::Rcpt, Ending::Replied, 550,
                             QStringLiteral("550 5.1.1 No such user")};
// Silence after the final dot: the server may or may not have taken the message, so the outcome is
// uncertain and a resume does not send it again.
const StepReport kNoReplyToDot{Step::Message, Ending::TimedOut, 0,
                               QStringLiteral("no reply within 600 s")};
const StepReport kBusy{Step::Rcpt, Ending::Replied, 450, QStringLiteral("450 4.2.1 Try later")};
const StepReport kSilentGreeting{Step::Greeting, Ending::TimedOut, 0,
                                 QStringLiteral("no reply within 60 s")};
// Silence at DATA itself, before the message went. It was certainly not delivered, so this counts
// as deferred although the ending is the same as above.
const StepReport kSilentData{Step::Data, Ending::TimedOut, 0,
                             QStringLiteral("no reply within 60 s")};

// A record of a run of "News" to Friends, started on 5 January 2026 at 10:00 (+01:00), that the
// program's end cut off after these rows.
void writeCutOffRecord(const Fixture& f, const QByteArray& rows) {
    QFile cut(f.records.filePath(QStringLiteral("2026-01-05_10-00-00_Friends.csv")));
    QVERIFY(cut.open(QIODevice::WriteOnly));
    // The header names the current folder, the list, the subject and the digest of the fixture's
    // own body, so the record fits the broadcast that the test starts next. The given rows come
    // last and may break off in the middle of a row; no closing row follows.
    cut.write("\xEF\xBB\xBF\"Hurlix broadcast record\",\"1\"\r\n\"Working folder\",\"" +
              QDir::current().canonicalPath().toUtf8() +
              "\"\r\n\"List\",\"Friends\"\r\n\"Subject\",\"News\"\r\n\"Body SHA-256\",\"" +
              broadcast::bodyDigest(QStringLiteral("Hello\r\n\r\n")).toLatin1() +
              "\"\r\n\"Started\",\"2026-01-05T10:00:00.000+01:00\"\r\n"
              "\"Time\",\"Address\",\"Outcome\",\"Step\",\"Server reply\"\r\n" +
              rows);
}

QString started(const testing::RecordFile& record) {
    // Questions give the time in the local zone with English month names. Converting the record's
    // own time in the same way keeps the tests independent of the zone they run in.
    return QLocale(QLocale::English)
        .toString(
            QDateTime::fromString(record.header.value(QStringLiteral("Started")), Qt::ISODateWithMs)
                .toLocalTime(),
            QStringLiteral("d MMM yyyy 'at' HH:mm"));
}
} // namespace

void TestBroadcastRun::recordRows_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<qint16>("result");
    QTest::addColumn<StepReport>("report");
    QTest::addColumn<QStringList>("row"); // outcome, step, reply
    const auto row = [](const char* outcome, const char* step, const char* reply) {
        return QStringList{QString::fromUtf8(outcome), QString::fromUtf8(step),
                           QString::fromUtf8(reply)};
    };
    // No method is scripted, so the step and the reply are those that step() makes up for a
    // success.
    QTest::newRow("sent") << QString() << qint16(0) << StepReport{}
                          << row("sent", "message", "250 Ok");
    QTest::newRow("refused at RCPT") << QStringLiteral("RCPT") << qint16(550) << kNoSuchUser
                                     << row("refused", "RCPT TO", "550 5.1.1 No such user");
    QTest::newRow("deferred at RCPT") << QStringLiteral("RCPT") << qint16(450) << kBusy
                                      << row("deferred", "RCPT TO", "450 4.2.1 Try later");
    QTest::newRow("refused after the final dot")
        << QStringLiteral("DATA") << qint16(554)
        << StepReport{Step::Message, Ending::Replied, 554, QStringLiteral("554 5.7.1 Spam")}
        << row("refused", "message", "554 5.7.1 Spam");
    QTest::newRow("deferred after the final dot")
        << QStringLiteral("DATA") << qint16(451)
        << StepReport{Step::Message, Ending::Replied, 451, QStringLiteral("451 4.3.0 Local error")}
        << row("deferred", "message", "451 4.3.0 Local error");
    // The same step with a reply is refused (554) or deferred (451) in the rows above. Without a
    // reply nobody knows, hence uncertain.
    QTest::newRow("no reply to the final dot")
        << QStringLiteral("DATA") << qint16(-5) << kNoReplyToDot
        << row("uncertain", "message", "no reply within 600 s");
    // The connection closed at Step::Data, before the message was complete. Both this row and the
    // one above fail the DATA call; it is the reported step that decides.
    QTest::newRow("dropped before the final dot")
        << QStringLiteral("DATA") << qint16(-2)
        << StepReport{Step::Data, Ending::Closed, 0,
                      QStringLiteral("the server closed the connection")}
        << row("deferred", "DATA", "the server closed the connection");
    // Before RCPT a refusal says nothing about the recipient: a later run may send to it.
    QTest::newRow("MAIL refused for good")
        << QStringLiteral("MAIL") << qint16(550)
        << StepReport{Step::Mail, Ending::Replied, 550, QStringLiteral("550 5.7.1 Sender rejected")}
        << row("deferred", "MAIL FROM", "550 5.7.1 Sender rejected");
    QTest::newRow("connection refused")
        << QStringLiteral("Connect") << qint16(0) << kRefusedConnection
        << row("deferred", "connect", "Connection refused");
    // The address could not be sent at all, so no server refused it. It still counts as refused,
    // since trying again would not change the address.
    QTest::newRow("recipient address not sendable")
        << QStringLiteral("RCPT") << qint16(-3)
        << StepReport{Step::Rcpt, Ending::NotSent, 0,
                      QStringLiteral("the recipient address holds a line break")}
        << row("refused", "RCPT TO", "the recipient address holds a line break");
}

void TestBroadcastRun::recordRows() {
    QFETCH(QString, method);
    QFETCH(qint16, result);
    QFETCH(StepReport, report);
    QFETCH(QStringList, row);
    Fixture f;
    f.folder.write(QStringLiteral("Friends"),
                   listOf({QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}));
    // The second recipient is left alone, so each row also checks that a failure is followed by an
    // ordinary "sent".
    if (!method.isEmpty())
        f.control.fail(QStringLiteral("a@x.test"), method, result, report);
    f.run.Run();

    const testing::RecordFile record = f.lastRecord();
    QVERIFY2(record.error.isEmpty(), qPrintable(record.error));
    QCOMPARE(record.header.value(QStringLiteral("Working folder")),
             QDir::current().canonicalPath());
    QCOMPARE(record.header.value(QStringLiteral("List")), QStringLiteral("Friends"));
    QCOMPARE(record.header.value(QStringLiteral("Subject")), QStringLiteral("News"));
    // SHA-256 of "Hello" CR LF CR LF, the body as the control is given it.
    QCOMPARE(record.header.value(QStringLiteral("Body SHA-256")),
             QStringLiteral("dc747dbee3bbbf8d0e84653f422c19fe30e5f5189d7ad193cd561eb1ed5826e5"));
    QCOMPARE(record.rows.size(), 2);
    // The first field is the time, which differs from run to run, so the comparison starts at the
    // address.
    QCOMPARE(record.rows[0].mid(1), QStringList{QStringLiteral("a@x.test")} + row);
    QCOMPARE(record.rows[1].mid(1),
             (QStringList{QStringLiteral("b@x.test"), QStringLiteral("sent"),
                          QStringLiteral("message"), QStringLiteral("250 Ok")}));
    // Times say which local time they are.
    QVERIFY(QDateTime::fromString(record.rows[0][0], Qt::ISODate).isValid());
    // An ISO time is valid without an offset too, so the end of the text is checked by itself:
    // "+01:00" or "Z" passes, a bare "10:00:00" does not.
    for (const QString& time : {record.rows[0][0], record.header.value(QStringLiteral("Started"))})
        QVERIFY2(
            QRegularExpression(QStringLiteral("([+-]\\d\\d:\\d\\d|Z)$")).match(time).hasMatch(),
            qPrintable(time));
    // value() gives an empty string when the closing row is missing or short, so the comparison
    // fails instead of reading past its end.
    QCOMPARE(record.closing.value(3), QStringLiteral("finished"));
    // The working folder holds what it held: nothing of the record goes there.
    QCOMPARE(QDir::current().entryList(QDir::Files).size(), 3);
}

// Six recipients are on the list. Those beyond the end of the failures succeed, so a run that goes
// on has tried 6. The reason is what the record says about those not tried.
void TestBroadcastRun::givesUpAfterThreeAlikeBeforeRcpt_data() {
    QTest::addColumn<QList<StepReport>>("failures"); // per recipient; a blank report succeeds
    QTest::addColumn<int>("tried");
    QTest::addColumn<QString>("reason"); // of giving up; empty when the run goes on
    QTest::addColumn<QString>("how");    // as the summary says it
    const StepReport ok;
    const QString alike =
        QStringLiteral("after 3 recipients in a row failed alike before RCPT (%1)");
    QTest::newRow("three refused connections")
        << QList<StepReport>{kRefusedConnection, kRefusedConnection, kRefusedConnection} << 3
        << QStringLiteral("connect: Connection refused") << alike;
    QTest::newRow("three refused logins")
        << QList<StepReport>{kLoginRefused, kLoginRefused, kLoginRefused} << 3
        << QStringLiteral("AUTH: 535 5.7.8 Authentication credentials invalid") << alike;
    // The success of the second recipient starts the count afresh: the failures of the third,
    // fourth and fifth are the three in a row, so five are tried.
    QTest::newRow("alike only after a success")
        << QList<StepReport>{kRefusedConnection, ok, kRefusedConnection, kRefusedConnection,
                             kRefusedConnection}
        << 5 << QStringLiteral("connect: Connection refused") << alike;
    // Each failure differs from the one before it, so no three in a row are alike and the run
    // reaches the end.
    QTest::newRow("two reasons take turns")
        << QList<StepReport>{kRefusedConnection, kNoConnection, kRefusedConnection, kNoConnection}
        << 6 << QString() << QString();
    // Being refused at RCPT says something about the address and not about the server, so four in
    // a row do not count towards giving up.
    QTest::newRow("a recipient's own refusals never stop it")
        << QList<StepReport>{kNoSuchUser, kNoSuchUser, kNoSuchUser, kNoSuchUser} << 6 << QString()
        << QString();
    // A server that says nothing would cost every recipient the whole wait.
    QTest::newRow("one silence before RCPT") << QList<StepReport>{kSilentGreeting} << 1
                                             << QStringLiteral("greeting: no reply within 60 s")
                                             << QStringLiteral("as the server did not answer (%1)");
    // Silence at DATA and silence after the final dot count together here, although the steps
    // differ. The reason quoted is that of the last one.
    QTest::newRow("three silences after DATA")
        << QList<StepReport>{kSilentData, kNoReplyToDot, kSilentData} << 3
        << QStringLiteral("DATA: no reply within 60 s")
        << QStringLiteral("after 3 recipients in a row met a server that did not answer after "
                          "DATA (%1)");
    // Two silences, a success, two more silences: the reply in the middle breaks the row, and
    // three are never reached.
    QTest::newRow("silences after DATA with a reply between")
        << QList<StepReport>{kSilentData, kNoReplyToDot, ok, kSilentData, kNoReplyToDot} << 6
        << QString() << QString();
}

void TestBroadcastRun::givesUpAfterThreeAlikeBeforeRcpt() {
    QFETCH(QList<StepReport>, failures);
    QFETCH(int, tried);
    QFETCH(QString, reason);
    QFETCH(QString, how);
    Fixture f;
    const QStringList list = addresses("r", 6);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    for (int i = 0; i < failures.size(); ++i) {
        const StepReport& r = failures[i];
        // A blank report means success, so nothing is scripted for that recipient.
        if (r == StepReport{})
            continue;
        // The control has fewer calls than there are steps: greeting and login fail within HELO(),
        // and Data and Message within DATA().
        const QString method =
            r.step == Step::Connect                            ? QStringLiteral("Connect")
            : r.step == Step::Auth || r.step == Step::Greeting ? QStringLiteral("HELO")
            : r.step == Step::Data || r.step == Step::Message  ? QStringLiteral("DATA")
                                                               : QStringLiteral("RCPT");
        // The result has to suit the call: 0 is failure for Connect, a timeout is negative, and a
        // reply gives its code. kLoginRefused, for example, becomes HELO returning 535.
        const qint16 result = r.step == Step::Connect        ? 0
                              : r.ending == Ending::TimedOut ? qint16(-1)
                                                             : qint16(r.code);
        f.control.fail(list[i], method, result, r);
    }
    f.run.Run();

    QCOMPARE(f.recipientsTried(), list.mid(0, tried));
    const testing::RecordFile record = f.lastRecord();
    // The record has a row for each address on the list, whether or not its turn came.
    QCOMPARE(record.rows.size(), 6);
    for (int i = tried; i < 6; ++i)
        QCOMPARE(record.rows[i].value(2), QStringLiteral("not tried"));
    // One line for the whole run: giving up is told in the summary and not announced separately.
    QCOMPARE(f.dialogue.lines.size(), 1);
    if (reason.isEmpty()) {
        QCOMPARE(record.closing.value(3), QStringLiteral("finished"));
        return;
    }
    QCOMPARE(record.closing.value(3), QStringLiteral("gave up"));
    QCOMPARE(record.rows.last().value(4),
             QStringLiteral("the broadcast gave up before this recipient's turn (%1)").arg(reason));
    // These counts hold because a run that gives up has tried exactly the listed failures. For the
    // three silences after DATA, tried is 3, sent 0 and uncertain 1, which leaves 2 deferred and 3
    // not tried.
    const qint64 sent = std::count(failures.begin(), failures.end(), StepReport{});
    const qint64 uncertain = std::count(failures.begin(), failures.end(), kNoReplyToDot);
    const qint64 deferred = tried - sent - uncertain;
    // A count of zero disappears from the line together with its comma, except for the number
    // sent, which is always given.
    QCOMPARE(f.dialogue.lines.first(),
             QStringLiteral("Broadcast to 'Friends' gave up %1: %2 of 6 sent%3%4, %5 not tried. "
                            "Send Now offers to send to the rest later. Record: %6")
                 .arg(how.arg(reason))
                 .arg(sent)
                 .arg(deferred ? QStringLiteral(", %1 deferred").arg(deferred) : QString())
                 .arg(uncertain ? QStringLiteral(", %1 uncertain").arg(uncertain) : QString())
                 .arg(6 - tried)
                 .arg(testing::RecordFile::in(f.records.path()).last()));
}

void TestBroadcastRun::stopsAfterTheCurrentRecipient() {
    Fixture f;
    const QStringList list = addresses("r", 5);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    QString question;
    f.control.onCall = [&](const QString& step) {
        // Asked during the second recipient's MAIL: one recipient is finished, so the question
        // says 1 of 5 done. It is fetched before the stop is requested, as the window would do.
        if (step == u"MAIL" && f.control.recipient == list[1]) {
            question = f.run.stopQuestion();
            f.run.requestStopAfterRecipient();
        }
    };
    f.run.Run();

    QCOMPARE(question, QStringLiteral("A broadcast to 'Friends' is in progress: 1 of 5 done. Stop "
                                      "it after the current recipient?\r\n\r\nOK stops it then, "
                                      "Cancel lets it go on."));
    // The current recipient's conversation runs to its end.
    QCOMPARE(f.recipientsTried(), list.mid(0, 2));
    // Unlike requestStop(), which ends the conversation after the current step, this request lets
    // the second message go out in full.
    QCOMPARE(f.control.log.count(QStringLiteral("DATA")), 2);
    const testing::RecordFile record = f.lastRecord();
    QCOMPARE(record.outcomes(),
             (QStringList{list[0] + u" sent", list[1] + u" sent", list[2] + u" not tried",
                          list[3] + u" not tried", list[4] + u" not tried"}));
    QCOMPARE(record.closing.value(3), QStringLiteral("stopped"));
    // Two lines: the announcement when the stop is requested, and the summary once the run has
    // ended.
    QCOMPARE(f.dialogue.lines,
             (QStringList{QStringLiteral("The broadcast to 'Friends' stops after the current "
                                         "recipient."),
                          QStringLiteral("Broadcast to 'Friends' stopped: 2 of 5 sent, 3 not "
                                         "tried. Send Now offers to send to the rest later. "
                                         "Record: ") +
                              testing::RecordFile::in(f.records.path()).last()}));
}

void TestBroadcastRun::resumes_data() {
    using R = broadcast::RunDialogue::Resume;
    QTest::addColumn<R>("answer");
    QTest::addColumn<QString>("subject"); // of the second Send Now
    QTest::addColumn<bool>("asked");
    QTest::addColumn<QStringList>("tried"); // by the second run
    const QStringList all = addresses("r", 6);
    // Of the six, r1 was sent, r2 refused and r3 uncertain. r4 was deferred, and r5 and r6 were
    // never tried, so these last three are left.
    QTest::newRow("only those left")
        << R::OnlyLeft << QStringLiteral("News") << true << QStringList{all[3], all[4], all[5]};
    QTest::newRow("everyone again") << R::Everyone << QStringLiteral("News") << true << all;
    QTest::newRow("nothing") << R::Nothing << QStringLiteral("News") << true << QStringList{};
    // The earlier run is known by its subject, so a new subject starts from nothing. The scripted
    // answer would send nothing and is not asked for.
    QTest::newRow("another message is not asked about")
        << R::Nothing << QStringLiteral("Other news") << false << all;
}

void TestBroadcastRun::resumes() {
    using R = broadcast::RunDialogue::Resume;
    QFETCH(R, answer);
    QFETCH(QString, subject);
    QFETCH(bool, asked);
    QFETCH(QStringList, tried);
    Fixture f;
    const QStringList list = addresses("r", 6);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    // Sent, refused, uncertain, deferred; then stopped before the last two.
    f.control.fail(list[1], QStringLiteral("RCPT"), 550, kNoSuchUser);
    // Together with the refusal above and the deferral below, the first run ends with one
    // recipient of each kind, and so the question has a number of each to get right.
    f.control.fail(list[2], QStringLiteral("DATA"), -5, kNoReplyToDot);
    f.control.fail(list[3], QStringLiteral("RCPT"), 450, kBusy);
    // The stop is requested as r4 connects. Its conversation is still carried out and ends
    // deferred; r5 and r6 get no turn.
    f.control.onCall = [&](const QString& step) {
        if (step == u"Connect" && f.control.recipient == list[3])
            f.run.requestStopAfterRecipient();
    };
    f.run.Run();
    const testing::RecordFile first = f.lastRecord();
    QCOMPARE(first.closing.value(3), QStringLiteral("stopped"));
    // r4 is counted as its conversation begins, hence 4 of 6. The two not tried bring no progress.
    QCOMPARE(f.dialogue.progressed,
             (QStringList{QStringLiteral("1 of 6"), QStringLiteral("2 of 6"),
                          QStringLiteral("3 of 6"), QStringLiteral("4 of 6")}));

    // Assigning a fresh control clears the log, the scripted failures and the hook. The run's
    // reference stays valid, as the object itself remains in place.
    f.control = RecordingControl();
    f.dialogue.lines.clear();
    f.dialogue.progressed.clear();
    f.dialogue.answer = answer;
    f.inputs.subj = subject;
    f.run.Run();
    QCOMPARE(f.recipientsTried(), tried);
    if (!asked) {
        QVERIFY(f.dialogue.questions.isEmpty());
        return;
    }
    // Sent and uncertain count as had; the refusal is left out too; each is counted once.
    QCOMPARE(
        f.dialogue.questions,
        QStringList{
            QStringLiteral("'Friends' got 'News' on %1: 2 of the 6 now on the list. Send only to "
                           "the 3 who have not had it?\r\n\r\nIt is uncertain whether 1 of them "
                           "got it (the program or the connection ended before the server "
                           "confirmed it), so it is not sent to that one again: r3@x.test.\r\n\r\n"
                           "1 on the list had it refused for good by the server and is left out "
                           "as well.\r\n\r\nYes sends only to those 3, No sends to everyone on "
                           "the list again, Cancel sends nothing.")
                .arg(started(first))});
    // The message text is the same as in the first run, so Cancel is not made the default button.
    QCOMPARE(f.dialogue.cancelDefaults, QList<bool>{false});
    if (answer == R::Nothing) {
        QCOMPARE(f.dialogue.lines, QStringList{QStringLiteral(
                                       "Broadcast to 'Friends' cancelled: nothing was sent.")});
        // The cancelled run leaves no record; the one file is that of the first run.
        QCOMPARE(f.recordFiles().size(), 1);
        return;
    }
    const testing::RecordFile second = f.lastRecord();
    if (answer == R::Everyone) {
        // Everyone means the whole list, including the refused and the uncertain recipient.
        QCOMPARE(second.rows.size(), 6);
        return;
    }
    // Nothing is copied forward: the record holds this run's recipients, the ledger the rest.
    QCOMPARE(second.outcomes(),
             (QStringList{list[3] + u" sent", list[4] + u" sent", list[5] + u" sent"}));
    // The total is the number this run will send to, not the length of the list.
    QCOMPARE(f.dialogue.progressed, (QStringList{QStringLiteral("1 of 3"), QStringLiteral("2 of 3"),
                                                 QStringLiteral("3 of 3")}));
    QCOMPARE(f.dialogue.lines.last(),
             QStringLiteral("Broadcast to 'Friends' finished: 3 of 3 sent; left out, as earlier "
                            "broadcasts of it reached them: 1 sent, 1 uncertain, 1 refused. "
                            "Record: ") +
                 testing::RecordFile::in(f.records.path()).last());
    // The ledger looks across both runs: r4 was deferred in the first and is now sent, while r2
    // and r3 keep what the first run found.
    QCOMPARE(f.had(), (QMap<QString, QString>{{list[0], QStringLiteral("sent")},
                                              {list[1], QStringLiteral("refused")},
                                              {list[2], QStringLiteral("uncertain")},
                                              {list[3], QStringLiteral("sent")},
                                              {list[4], QStringLiteral("sent")},
                                              {list[5], QStringLiteral("sent")}}));

    // Everyone is accounted for now: the next Send Now offers no resume, and sends to everyone
    // only when told to.
    f.control = RecordingControl();
    f.dialogue.questions.clear();
    // A different question is asked when nobody is left, so the answer is scripted in again; the
    // resume answer from before plays no part.
    f.dialogue.again = true;
    f.run.Run();
    QVERIFY(f.dialogue.questions.isEmpty());
    QCOMPARE(f.dialogue.againQuestions.size(), 1);
    QCOMPARE(f.recipientsTried(), list);
}

void TestBroadcastRun::resumesACutOffRecord() {
    Fixture f;
    const QStringList list = addresses("r", 4);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    // What a program from before the ledger left when killed during r2's conversation: a row
    // begun and never completed, and no closing row. It is read into the ledger once.
    writeCutOffRecord(f, "\"2026-01-05T10:00:01+01:00\",\"r1@x.test\",\"sent\",\"message\","
                         "\"250 Ok\"\r\n\"2026-01-05T10:00:02+01:00\",\"r2@x.test\",");
    f.dialogue.answer = broadcast::RunDialogue::Resume::OnlyLeft;
    f.run.Run();

    QCOMPARE(f.dialogue.questions.size(), 1);
    // r1 was sent and r2's row was only begun. Both count as had, which gives 2 of the 4.
    QVERIFY2(f.dialogue.questions[0].startsWith(
                 QStringLiteral("'Friends' got 'News' on 5 Jan 2026 at %1: 2 of the 4 now on the "
                                "list. Send only to the 2 who have not had it?")
                     .arg(QDateTime::fromString(QStringLiteral("2026-01-05T10:00:00.000+01:00"),
                                                Qt::ISODateWithMs)
                              .toLocalTime()
                              .toString(QStringLiteral("HH:mm")))),
             qPrintable(f.dialogue.questions[0]));
    // A row begun without an outcome means that the message may have gone, so r2 is treated as
    // uncertain and named in the question.
    QVERIFY(
        f.dialogue.questions[0].contains(QStringLiteral("not sent to that one again: r2@x.test.")));
    // r3 and r4 had no row at all, so they are the ones still to be sent to.
    QCOMPARE(f.recipientsTried(), list.mid(2));
    QCOMPARE(f.lastRecord().outcomes(), (QStringList{list[2] + u" sent", list[3] + u" sent"}));

    // Read once: the next Send Now finds everyone had it, and the old record is not read again.
    f.control = RecordingControl();
    f.dialogue.questions.clear();
    // The answer to sending again is left at its default, no, so this run just asks and stops. One
    // more recipient sent to would not be needed to show that the ledger knows them all.
    f.run.Run();
    QVERIFY(f.dialogue.questions.isEmpty());
    QCOMPARE(f.dialogue.againQuestions.size(), 1);
    // One entry per address: the two taken over from the old record and the two of the resumed
    // run.
    QCOMPARE(f.had().size(), 4);
}

void TestBroadcastRun::asksBeforeSendingEveryoneAgain_data() {
    QTest::addColumn<bool>("again");
    QTest::addColumn<QString>("earlier"); // how the earlier run went
    QTest::addColumn<QString>("got");     // as the question says it
    QTest::addColumn<QString>("more");    // what it adds
    // The count in the question includes sent and uncertain recipients but not refused ones. Three
    // sent gives 3 of the 3; one sent, one refused and one uncertain gives 2 of the 3.
    QTest::newRow("all sent, OK") << true << QStringLiteral("all sent")
                                  << QStringLiteral("3 of the 3") << QString();
    QTest::newRow("all sent, Cancel")
        << false << QStringLiteral("all sent") << QStringLiteral("3 of the 3") << QString();
    // Neither a refusal nor an uncertain recipient is left to send to.
    QTest::newRow("refused and uncertain")
        << true << QStringLiteral("refused and uncertain") << QStringLiteral("2 of the 3")
        << QStringLiteral("\r\n\r\nIt is uncertain whether 1 of them got it (the program or the "
                          "connection ended before the server confirmed it), so it is not sent to "
                          "that one again: r3@x.test.\r\n\r\n1 on the list had it refused for good "
                          "by the server and is left out as well.");
    // The last row is begun and not completed, so r3 is uncertain and counts as had: again 3 of
    // the 3.
    QTest::newRow("cut off during the last recipient")
        << false << QStringLiteral("cut off") << QStringLiteral("3 of the 3")
        << QStringLiteral("\r\n\r\nIt is uncertain whether 1 of them got it (the program or the "
                          "connection ended before the server confirmed it), so it is not sent to "
                          "that one again: r3@x.test.");
}

void TestBroadcastRun::asksBeforeSendingEveryoneAgain() {
    QFETCH(bool, again);
    QFETCH(QString, earlier);
    QFETCH(QString, got);
    QFETCH(QString, more);
    Fixture f;
    const QStringList list = addresses("r", 3);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    // The cut-off case gets its past from a written file; the other cases get theirs from a real
    // first run.
    if (earlier == u"cut off") {
        writeCutOffRecord(f,
                          "\"2026-01-05T10:00:01+01:00\",\"r1@x.test\",\"sent\",\"message\","
                          "\"250 Ok\"\r\n\"2026-01-05T10:00:02+01:00\",\"r2@x.test\",\"sent\","
                          "\"message\",\"250 Ok\"\r\n\"2026-01-05T10:00:03+01:00\",\"r3@x.test\",");
    } else {
        if (earlier == u"refused and uncertain") {
            f.control.fail(list[1], QStringLiteral("RCPT"), 550, kNoSuchUser);
            f.control.fail(list[2], QStringLiteral("DATA"), -5, kNoReplyToDot);
        }
        f.run.Run();
        // The scripted failures belong to the earlier run. Without this reset they would hit the
        // second one as well.
        f.control = RecordingControl();
        f.dialogue.lines.clear();
    }
    // Taken before the second run, so it names the earlier record, whose start time the question
    // quotes.
    const QString record = testing::RecordFile::in(f.records.path()).value(0);
    f.dialogue.again = again;
    f.run.Run();

    QVERIFY(f.dialogue.questions.isEmpty());
    QCOMPARE(f.dialogue.againQuestions,
             QStringList{QStringLiteral("Nobody now on 'Friends' is left to send 'News' to: %1 "
                                        "have had it (last on %2). Send it to everyone on the list "
                                        "again?%3\r\n\r\nOK sends everyone a second copy, Cancel "
                                        "sends nothing.")
                             .arg(got, started(testing::RecordFile::read(record)), more)});
    if (!again) {
        // The host settings are in the log even for a cancelled run, so the check looks for
        // recipients and not for an empty log.
        QVERIFY(f.control.log.filter(QStringLiteral("Recipient=")).isEmpty());
        QCOMPARE(f.dialogue.lines, QStringList{QStringLiteral(
                                       "Broadcast to 'Friends' cancelled: nothing was sent.")});
        QCOMPARE(f.recordFiles().size(), 1);
        return;
    }
    // The whole list is sent to, including the addresses that were refused or uncertain before.
    QCOMPARE(f.recipientsTried(), list);
    QCOMPARE(f.lastRecord().outcomes(),
             (QStringList{list[0] + u" sent", list[1] + u" sent", list[2] + u" sent"}));
}

void TestBroadcastRun::recordThatCannotBeWrittenDoesNotStopTheRun_data() {
    QTest::addColumn<bool>("folderTaken");
    QTest::addColumn<QString>("why");
    QTest::newRow("the folder's place is taken by a file")
        << true << QStringLiteral("the folder %1 could not be made");
    QTest::newRow("the disk fills after the first row")
        << false << QStringLiteral("%1: No space left on device");
}

void TestBroadcastRun::recordThatCannotBeWrittenDoesNotStopTheRun() {
    QFETCH(bool, folderTaken);
    QFETCH(QString, why);
    Fixture f;
    const QStringList list = addresses("r", 3);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    QString folder = f.records.path();
    if (folderTaken) {
        // A plain file named "state" takes the place of a folder, so "state/runs" below it cannot
        // be made.
        QFile taken(f.records.filePath(QStringLiteral("state")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        folder = taken.fileName() + QStringLiteral("/runs");
        f.run.setRecordsFolder(folder);
        why = why.arg(folder);
    } else {
        // The failure is switched on as the first conversation begins and not before the run, so
        // the record file is already there when writing to it fails.
        f.control.onCall = [&](const QString& step) {
            if (step == u"Connect" && f.control.recipient == list[0])
                broadcast::testing::failRecordWritesAfter(60);
        };
    }
    f.run.Run();
    // The switch lies outside the fixture and would outlast it. It is put back before the first
    // check, as a failing check leaves the function at once and later tests would inherit it.
    broadcast::testing::failRecordWritesAfter(-1);

    QCOMPARE(f.recipientsTried(), list);
    QCOMPARE(f.control.log.count(QStringLiteral("DATA")), 3);
    // The run chooses the file's name, so the expected text can be completed only now.
    if (!folderTaken)
        why = why.arg(testing::RecordFile::in(folder).value(0));
    // The failure is told once and again in the summary, not once per recipient.
    QCOMPARE(f.dialogue.lines,
             (QStringList{QStringLiteral("The record of this broadcast could not be written (%1); "
                                         "the broadcast goes on without it.")
                              .arg(why),
                          QStringLiteral("Broadcast to 'Friends' finished: 3 of 3 sent. The "
                                         "record could not be written.")}));
}

void TestBroadcastRun::aRecipientHasARowOnceItsMessageGoes_data() {
    QTest::addColumn<QString>("during"); // the step of the second recipient the program dies in
    QTest::addColumn<int>("rows");
    // Killed before its message went, the recipient has no row, so a resume sends to it; killed
    // while it went, its row is begun and not completed, so a resume does not send it twice.
    QTest::newRow("before the message went") << QStringLiteral("MAIL") << 1;
    QTest::newRow("while the message went") << QStringLiteral("DATA") << 2;
}

void TestBroadcastRun::aRecipientHasARowOnceItsMessageGoes() {
    QFETCH(QString, during);
    QFETCH(int, rows);
    Fixture f;
    const QStringList list = addresses("r", 3);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    testing::RecordFile record;
    // The hook reads the record from disk in the middle of the step, so it sees only what has been
    // written out by then. The run itself carries on and ends normally.
    f.control.onCall = [&](const QString& step) {
        // What a SIGKILL now would leave.
        if (step == during && f.control.recipient == list[1])
            record = testing::RecordFile::read(testing::RecordFile::in(f.records.path()).value(0));
    };
    f.run.Run();
    QVERIFY2(record.error.isEmpty(), qPrintable(record.error));
    QCOMPARE(record.rows.size(), rows);
    QCOMPARE(record.rows[0].mid(1, 2), (QStringList{list[0], QStringLiteral("sent")}));
    // The begun row has its time, the address and an empty third field, as it breaks off after the
    // comma that follows the address.
    if (rows == 2)
        QCOMPARE(record.rows[1].mid(1), (QStringList{list[1], QString()}));
    // A record without a closing row is how a later run can tell that the program did not get to
    // the end.
    QVERIFY(record.closing.isEmpty());
}

void TestBroadcastRun::exitCompletesTheRowInFlight_data() {
    QTest::addColumn<QString>("during");
    QTest::addColumn<QStringList>("row"); // outcome, step, reply
    QTest::newRow("before the message went")
        << QStringLiteral("MAIL")
        << QStringList{QStringLiteral("not tried"), QString(),
                       QStringLiteral("the program ended before the message was sent")};
    QTest::newRow("while the message went")
        << QStringLiteral("DATA")
        << QStringList{QStringLiteral("uncertain"), QStringLiteral("message"),
                       QStringLiteral("the program ended before the server confirmed the "
                                      "message")};
}

// Differs from the test above in that the run is told of the end: abandon() has the chance to
// complete the row and close the record, which a killed program does not.
void TestBroadcastRun::exitCompletesTheRowInFlight() {
    QFETCH(QString, during);
    QFETCH(QStringList, row);
    Fixture f;
    const QStringList list = addresses("r", 3);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    testing::RecordFile record;
    f.control.onCall = [&](const QString& step) {
        if (step == during && f.control.recipient == list[1]) {
            // The record is read right after abandon() returns, within the step, so what it writes
            // must be on disk by then.
            f.run.abandon();
            // The program ends here: what the record says is all there is.
            record = testing::RecordFile::read(testing::RecordFile::in(f.records.path()).value(0));
        }
    };
    f.run.Run();
    QVERIFY2(record.error.isEmpty(), qPrintable(record.error));
    // r1's row and the completed row of r2. r3 gets none here, whereas a run that is stopped
    // writes "not tried" for the rest.
    QCOMPARE(record.rows.size(), 2);
    QCOMPARE(record.rows[1].mid(1), QStringList{list[1]} + row);
    QCOMPARE(record.closing.value(3), QStringLiteral("ended by Exit"));
}

void TestBroadcastRun::listBeingSentCannotBeRemoved() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), listOf({QStringLiteral("a@x.test")}));
    using store::lists::Result;
    QList<Result> during;
    // Asked during the conversation: the name as it stands, the same in capitals, the removal
    // itself and another list. The first three are refused, and the other list is free.
    f.control.onCall = [&](const QString& step) {
        if (step == u"RCPT")
            during = {store::lists::CheckRemove(QStringLiteral("Friends")),
                      store::lists::CheckRemove(QStringLiteral("FRIENDS")),
                      store::lists::Remove(QStringLiteral("Friends")).result,
                      store::lists::CheckRemove(QStringLiteral("Family"))};
    };
    f.run.Run();
    QCOMPARE(during,
             (QList<Result>{Result::BeingSent, Result::BeingSent, Result::BeingSent, Result::Ok}));
    // The removal attempted during the run has left the file in place.
    QVERIFY(QFile::exists(QStringLiteral("Friends")));
    // The hold ends with the run; nothing has to release it by hand.
    QCOMPARE(store::lists::CheckRemove(QStringLiteral("Friends")), Result::Ok);
}

void TestBroadcastRun::oneCopyPerAddress() {
    Fixture f;
    // The same address as it stands, in other letter case and with a display name.
    f.folder.write(QStringLiteral("Friends"),
                   listOf({QStringLiteral("a@x.test"), QStringLiteral("A@X.Test"),
                           QStringLiteral("b@x.test"), QStringLiteral("Ann <a@x.test>")}));
    f.run.Run();
    QCOMPARE(f.recipientsTried(),
             (QStringList{QStringLiteral("a@x.test"), QStringLiteral("b@x.test")}));
    // The record keeps each address as the list spells it, although the comparison looks past
    // letter case and display name.
    QCOMPARE(
        f.lastRecord().outcomes(),
        (QStringList{QStringLiteral("a@x.test sent"), QStringLiteral("A@X.Test duplicate"),
                     QStringLiteral("b@x.test sent"), QStringLiteral("Ann <a@x.test> duplicate")}));
    QCOMPARE(f.lastRecord().rows[1].value(4), QStringLiteral("duplicate of line 2"));
    QVERIFY(f.dialogue.lines.contains(
        QStringLiteral("A@X.Test: duplicate of line 2; not sent again.")));
    // Duplicates are left out of both numbers: four addresses on the list give 2 of 2 and 2
    // duplicates.
    QVERIFY2(f.dialogue.lines.last().startsWith(
                 QStringLiteral("Broadcast to 'Friends' finished: 2 of 2 sent, 2 duplicates. ")),
             qPrintable(f.dialogue.lines.last()));
    QCOMPARE(f.dialogue.progressed,
             (QStringList{QStringLiteral("1 of 2"), QStringLiteral("2 of 2")}));
    // The list file is left as the user keeps it.
    QCOMPARE(store::ReadListFile(QStringLiteral("Friends")).size(), 5);
}

void TestBroadcastRun::resumeOverEveryEarlierBroadcast_data() {
    QTest::addColumn<QString>("between"); // what happens after A was stopped after two
    QTest::addColumn<QStringList>("listThen");
    QTest::addColumn<QString>("bodyThen");
    QTest::addColumn<QStringList>("tried"); // by A again, Yes answered
    QTest::addColumn<bool>("cancelByDefault");
    const QStringList four = addresses("r", 4);
    // The broadcast of B reaches all four in between. It must not be taken for the latest News, so
    // r3 and r4 are still left.
    QTest::newRow("another message to the same list")
        << QStringLiteral("B") << four << QStringLiteral("Hello") << four.mid(2) << false;
    // The subject is the same but the text is not, so the rest would get something different from
    // the first two. The question says so and Cancel becomes the default.
    QTest::newRow("the text changed")
        << QString() << four << QStringLiteral("Hello again") << four.mid(2) << true;
    // Five addresses are on the list by then and two have had the message. The three others are
    // left, the new one included, in the order of the list and not at its end.
    QTest::newRow("an address added and a typo fixed")
        << QString()
        << QStringList{four[0], four[1], QStringLiteral("new@x.test"), four[2],
                       QStringLiteral("r4@x.test")}
        << QStringLiteral("Hello")
        << QStringList{QStringLiteral("new@x.test"), four[2], QStringLiteral("r4@x.test")} << false;
}

void TestBroadcastRun::resumeOverEveryEarlierBroadcast() {
    QFETCH(QString, between);
    QFETCH(QStringList, listThen);
    QFETCH(QString, bodyThen);
    QFETCH(QStringList, tried);
    QFETCH(bool, cancelByDefault);
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), listOf(addresses("r", 4)));
    // The stop comes at the second recipient, so in each row r1 and r2 have had 'News' before
    // anything changes.
    f.control.onCall = [&](const QString& step) {
        if (step == u"Connect" && f.control.recipient == u"r2@x.test")
            f.run.requestStopAfterRecipient();
    };
    f.run.Run();
    if (!between.isEmpty()) {
        f.control = RecordingControl();
        f.inputs.subj = between;
        f.run.Run();
        QCOMPARE(f.recipientsTried().size(), 4);
        // The subject goes back to that of the first broadcast, which is what the resume is looked
        // up by.
        f.inputs.subj = QStringLiteral("News");
    }
    // The list is written anew before the second 'News', so the question has to count against the
    // list as it is now.
    f.folder.write(QStringLiteral("Friends"), listOf(listThen));
    f.inputs.msg = bodyThen;
    f.control = RecordingControl();
    f.dialogue.answer = broadcast::RunDialogue::Resume::OnlyLeft;
    f.run.Run();
    QCOMPARE(f.dialogue.questions.size(), 1);
    QVERIFY2(f.dialogue.questions[0].contains(
                 QStringLiteral(": 2 of the %1 now on the list. Send only to the %2 who have not "
                                "had it?")
                     .arg(listThen.size())
                     .arg(tried.size())),
             qPrintable(f.dialogue.questions[0]));
    QCOMPARE(f.dialogue.cancelDefaults, QList<bool>{cancelByDefault});
    // The remark about the changed text and Cancel as the default belong together: neither may
    // appear without the other.
    QCOMPARE(f.dialogue.questions[0].contains(QStringLiteral("its text has changed since")),
             cancelByDefault);
    QCOMPARE(f.recipientsTried(), tried);
}

void TestBroadcastRun::valuesMatchThemselvesWhateverTheyHold() {
    Fixture f;
    // A Windows-1252 list read as Latin-1, a line separator, a leading byte-order mark: values
    // a spreadsheet-safe record would blank, which the ledger keeps as they are.
    const QStringList list = {QStringLiteral("Sean O\u0092Brien <sean@x.test>"),
                              QStringLiteral("Line\u2028Break <lb@x.test>"),
                              QStringLiteral("\uFEFFbom@x.test"), QStringLiteral("last@x.test")};
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    // The first three addresses, the ones with unusual characters, are sent to before the stop.
    // The plain last one is left for the resume.
    f.control.onCall = [&](const QString& step) {
        if (step == u"Connect" && f.control.recipient == list[2])
            f.run.requestStopAfterRecipient();
    };
    f.run.Run();
    QCOMPARE(f.recipientsTried(), list.mid(0, 3));
    f.control = RecordingControl();
    f.dialogue.answer = broadcast::RunDialogue::Resume::OnlyLeft;
    f.run.Run();
    // If one of the three came back from the ledger altered, it would not match its line in the
    // list and would be sent to again.
    QCOMPARE(f.recipientsTried(), list.mid(3));
    // One entry for each address: none was stored twice under two spellings, and none was merged
    // with another.
    QCOMPARE(f.had().size(), 4);
}

void TestBroadcastRun::aLedgerWriteThatFailsStopsTheRun_data() {
    // Writes that go through: the start, the record's name, then two per recipient.
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("dataCalls");
    QTest::addColumn<QString>("second"); // r2 as the ledger holds it afterwards
    // Start and record name are two writes, r1 takes two more, and that makes 4. The next is the
    // first for r2, due before its message goes. It fails, so DATA was called once and the ledger
    // has nothing on r2.
    QTest::newRow("before r2's message goes") << 4 << 1 << QString();
    // With a fifth write, r2 is entered before its message goes and the write after it fails. The
    // message did go, so DATA was called twice and the entry remains uncertain.
    QTest::newRow("after r2's message went") << 5 << 2 << QStringLiteral("uncertain");
}

void TestBroadcastRun::aLedgerWriteThatFailsStopsTheRun() {
    QFETCH(int, writes);
    QFETCH(int, dataCalls);
    QFETCH(QString, second);
    Fixture f;
    const QStringList list = addresses("r", 4);
    f.folder.write(QStringLiteral("Friends"), listOf(list));
    broadcast::testing::failLedgerWritesAfter(writes);
    f.run.Run();
    // Set back before the checks, so neither had() nor the second run, nor a later test after a
    // failed check, meets the failure.
    broadcast::testing::failLedgerWritesAfter(-1);
    // Nothing goes untracked: r2's message only when the ledger knew, nobody after it.
    QCOMPARE(f.control.log.count(QStringLiteral("DATA")), dataCalls);
    // r2 has been set on the control in both cases, even where its message did not go; r3 and r4
    // are never reached.
    QCOMPARE(f.recipientsTried(), list.mid(0, 2));
    QVERIFY(f.dialogue.lines.contains(
        QStringLiteral("The broadcast to 'Friends' stops: the delivery ledger %1 could not be "
                       "written: database or disk is full. Nobody after this recipient is sent "
                       "the message, so that no one gets it without the ledger knowing.")
            .arg(f.ledgerPath())));
    QVERIFY2(f.dialogue.lines.last().startsWith(
                 QStringLiteral("Broadcast to 'Friends' stopped, as the delivery ledger could not "
                                "be written")),
             qPrintable(f.dialogue.lines.last()));
    QCOMPARE(f.had().value(list[0]), QStringLiteral("sent"));
    // An address the ledger does not know gives an empty string, which is what the first row
    // expects.
    QCOMPARE(f.had().value(list[1]), second);

    // The next Send Now offers exactly the rest.
    f.control = RecordingControl();
    f.dialogue.answer = broadcast::RunDialogue::Resume::OnlyLeft;
    f.run.Run();
    // With no entry for r2 the rest starts at r2, index 1. With an uncertain entry r2 is left out
    // and it starts at r3, index 2.
    QCOMPARE(f.recipientsTried(), list.mid(second.isEmpty() ? 1 : 2));
}

void TestBroadcastRun::aLedgerThatCannotBeOpenedIsAskedAbout_data() {
    QTest::addColumn<bool>("send");
    QTest::newRow("Cancel sends nothing") << false;
    QTest::newRow("OK sends without keeping track") << true;
}

void TestBroadcastRun::aLedgerThatCannotBeOpenedIsAskedAbout() {
    QFETCH(bool, send);
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), listOf(addresses("r", 2)));
    // A folder where the database would be.
    QVERIFY(QDir(f.records.path()).mkdir(QStringLiteral("ledger.sqlite")));
    // The dialogue's answer decides alone; the resume answers play no part, as there is no ledger
    // to ask about.
    f.dialogue.sendUntracked = send;
    f.run.Run();
    QCOMPARE(f.dialogue.untracked.size(), 1);
    QVERIFY2(f.dialogue.untracked[0].startsWith(
                 QStringLiteral("The delivery ledger %1 could not be opened: it is not a file.")
                     .arg(f.ledgerPath())),
             qPrintable(f.dialogue.untracked[0]));
    // With OK both recipients are sent to although nothing can be noted down about them; with
    // Cancel nobody is.
    QCOMPARE(f.recipientsTried().size(), send ? 2 : 0);
}

void TestBroadcastRun::anotherProgramSendingToTheListIsSaid() {
    Fixture f;
    f.folder.write(QStringLiteral("Friends"), listOf(addresses("r", 2)));
    // Another live program's broadcast to this list from this folder, begun and not ended.
    QProcess other;
    // Any process that stays alive will do. What counts is that its number belongs to a running
    // program other than this one.
    other.start(QStringLiteral("sleep"), {QStringLiteral("30")});
    QVERIFY(other.waitForStarted());
    {
        // The block closes this ledger object before the run opens the same file.
        broadcast::Ledger ledger(f.ledgerPath());
        QVERIFY2(ledger.isOpen(), qPrintable(ledger.error()));
        // Begun and never ended: to a later reader this looks like a broadcast still under way.
        const auto id = ledger.begin({QDir::current().canonicalPath(),
                                      QStringLiteral("Friends"),
                                      QStringLiteral("News"),
                                      QStringLiteral("digest"),
                                      QDateTime::currentDateTime(),
                                      {},
                                      {},
                                      {}});
        QVERIFY2(id, qPrintable(ledger.error()));
        // The entry is given the number of the waiting process, so it appears to belong to that
        // program and not to this test.
        QVERIFY(broadcast::testing::setBroadcastProcess(ledger, *id, other.processId()));
    }
    const broadcast::RunOutcome outcome = f.run.Run();
    QCOMPARE(outcome.messages,
             QStringList{QStringLiteral("A broadcast to 'Friends' is in progress in another Hurlix "
                                        "(process %1). Wait until it has ended, then press Send "
                                        "Now again.")
                             .arg(other.processId())});
    // The refusal comes before anyone is sent to, so no address can get two copies from two
    // programs.
    QVERIFY(f.recipientsTried().isEmpty());
    // Once that program is gone, its broadcast no longer holds the list.
    other.kill();
    // A killed child keeps its process number until its parent has waited for it, so without this
    // the program could still seem to be alive.
    other.waitForFinished();
    f.run.Run();
    QCOMPARE(f.recipientsTried().size(), 2);
    // ... and it is said to have been cut off, not left running.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
    // The table is read directly through a connection with a name of its own, apart from the run's
    // and without going through the ledger class.
    db.setDatabaseName(f.ledgerPath());
    QVERIFY(db.open());
    QSqlQuery q(db);
    QVERIFY(q.exec(QStringLiteral("SELECT how FROM broadcasts ORDER BY id")));
    QStringList how;
    while (q.next())
        how << q.value(0).toString();
    // Two entries in the order they were begun: the other program's, now marked as cut off, and
    // this run's. The run that was refused has left none.
    QCOMPARE(how, (QStringList{QStringLiteral("cut off"), QStringLiteral("finished")}));
    // The query and the database object have to let go of the connection first, as Qt complains
    // when a connection still in use is removed.
    q = QSqlQuery();
    db.close();
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("peek"));
}

// No widgets are involved, so a main without a GUI is enough, and the test runs without a display.
QTEST_GUILESS_MAIN(TestBroadcastRun)
#include "tst_broadcastrun.moc"
