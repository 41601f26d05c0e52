#include "broadcast/broadcastrun.h"

#include "broadcast/runhistory.h"
#include "mailcontrol/checks.h"
#include "mailcontrol/mailbox.h"
#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/fileexists.h"
#include "store/mailinglists.h"
#include "store/sequentialtextfile.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace hurlix::broadcast {

using mailcontrol::Ending;
using mailcontrol::Step;
namespace Result = mailcontrol::Result;

namespace {
constexpr int kChannel = 1;
const QString kCrLf = QStringLiteral("\r\n");

// Clears the running flag and forgets the walk however the run ends.
template <typename T> struct Reset {
    T& value;
    T after;
    ~Reset() { value = after; }
};

bool isRecipient(const QString& value) {
    return !value.isEmpty() && value != u" ";
}

// The body as the control is given it.
QString composedBody(const QString& message) {
    return message + kCrLf + kCrLf;
}

QString workingFolder() {
    const QDir here = QDir::current();
    const QString canonical = here.canonicalPath();
    return canonical.isEmpty() ? here.absolutePath() : canonical;
}

QString number(qint64 n) {
    return QLocale(QLocale::English).toString(n);
}

// Calls take for each recipient of the list file, in file order.
void forEachRecipient(const QString& listName, const std::function<void(const QString&)>& take) {
    store::SequentialTextFile files;
    files.Open(listName, store::Mode::Input, kChannel);
    while (!files.AtEnd(kChannel)) {
        const QString value = files.ReadText(kChannel);
        if (isRecipient(value))
            take(value);
    }
    files.Close(kChannel);
}

bool afterRcpt(Step step) {
    return step == Step::Rcpt || step == Step::Data || step == Step::Message;
}

// A refusal at RCPT or after is the recipient's own, and for good when permanent; one before it
// says nothing about the recipient, so a later run may send to it.
Outcome outcomeOf(const StepReport& r) {
    switch (r.ending) {
    case Ending::Done:
        return r.step == Step::Message ? Outcome::Sent : Outcome::NotTried;
    case Ending::Replied:
        return r.code >= 500 && r.code < 600 && afterRcpt(r.step) ? Outcome::Refused
                                                                  : Outcome::Deferred;
    case Ending::NotSent:
        return afterRcpt(r.step) ? Outcome::Refused : Outcome::Deferred;
    case Ending::TimedOut:
    case Ending::Closed:
    case Ending::Unreadable:
    case Ending::Interrupted:
        // Once the message has gone, only the server knows whether it will deliver it.
        return r.step == Step::Message ? Outcome::Uncertain : Outcome::Deferred;
    case Ending::ConnectFailed:
    case Ending::TlsFailed:
        return Outcome::Deferred;
    }
    return Outcome::Deferred;
}

// The server's last reply as a row holds it, or why there was none.
QString replyOf(const StepReport& r) {
    return r.reply.isEmpty() && r.code != 0 ? QString::number(r.code) : r.reply;
}

// What a row says.
struct Verdict {
    Outcome outcome = Outcome::NotTried;
    QString step;
    QString reply;
};
} // namespace

struct BroadcastRun::Walk {
    QString list;
    store::GeneralValue sender;
    std::optional<EarlierRun> resume; // what this run resumes
    std::optional<RunRecord> record;  // made at the first recipient
    bool recordFailureTold = false;
    QString subject, body; // as the record last says
    qint64 conversations = 0;
    qint64 sentBefore = 0; // carried over from the earlier run as sent
    // Recipients in a row that failed alike before RCPT, and how.
    QString failure;
    int failures = 0;
    QString gaveUp; // why the run stopped trying, once it did
    // The recipient whose conversation is on (its time and address), whether its row is begun in
    // the file (its message has gone), and what the row would say if the program ended now.
    std::optional<RecordRow> current;
    bool rowOpen = false;
    Verdict inFlight;
    bool finished = false;
    bool cutShort = false; // the program ended in the middle of the walk
};

BroadcastRun::BroadcastRun(MailControl& control, const BroadcastInputs& inputs,
                           RunDialogue& dialogue, std::function<void()> pump)
    : m_control(control)
    , m_inputs(inputs)
    , m_dialogue(dialogue)
    , m_pump(std::move(pump)) {}

BroadcastRun::~BroadcastRun() = default;

QStringList BroadcastRun::checkInputs() const {
    if (m_inputs.message().isEmpty())
        return {QStringLiteral("Unable to send... No MESSAGE.")};
    if (m_inputs.subject().isEmpty())
        return {QStringLiteral("Unable to send... No SUBJECT.")};
    const QString listName = m_inputs.listName();
    if (listName.isEmpty() || listName == store::kNoList) {
        return {QStringLiteral("Unable to send... No Mailing List specified."),
                QStringLiteral(
                    "You can configure mailing lists by clicking on the 'Setup Lists' icon.")};
    }
    if (!store::IsValidListName(listName)) {
        return {QStringLiteral("Unable to send... '%1' is not a mailing list name. A list name "
                               "is a plain file name, and not host.txt or lists.txt.")
                    .arg(listName)};
    }
    if (!store::FileExists(store::kHostFile))
        return {QStringLiteral("Hosts not configured.  Please select the 'Setup Host' icon.")};
    return {};
}

namespace {
// Settings with which no conversation could succeed: refused before the first one, so that the
// run neither fails every recipient alike nor leaves a record that offers to send them again.
QString hostRefusal(const store::HostSettings& host) {
    using F = store::HostSettings;
    const QString setupHost = QStringLiteral("  Please select the 'Setup Host' icon.");
    if (host[F::ServerName].toText().trimmed().isEmpty() &&
        host[F::ServerAddress].toText().trimmed().isEmpty())
        return QStringLiteral("Unable to send... No SMTP server is set: neither a server name "
                              "nor a server address.") +
               setupHost;
    if (!mailcontrol::portNumber(host[F::ServerPort])) {
        const QString port = host[F::ServerPort].toText().trimmed();
        return (port.isEmpty() ? QStringLiteral("Unable to send... No SMTP server port is set")
                               : QStringLiteral("Unable to send... The SMTP server port '%1' is "
                                                "not a port")
                                     .arg(port)) +
               QStringLiteral(": it is a whole number from 1 to 65535, such as 587 or 25.") +
               setupHost;
    }
    const QString sender = host[F::SenderAddress].toText();
    if (sender.trimmed().isEmpty())
        return QStringLiteral("Unable to send... Your e-mail address is not set; every message "
                              "is sent from it.") +
               setupHost;
    if (std::holds_alternative<mailcontrol::Unsafe>(mailcontrol::parseMailbox(sender)))
        return QStringLiteral("Unable to send... Your e-mail address '%1' is not an e-mail "
                              "address (one is written user@example.com, or Name "
                              "<user@example.com>).")
                   .arg(sender) +
               setupHost;
    return {};
}
} // namespace

RunOutcome BroadcastRun::Run() {
    if (m_running)
        return {};
    m_running = true;
    const Reset<bool> running{m_running, false};
    m_stop = Stop::None;
    if (const QStringList refusal = checkInputs(); !refusal.isEmpty())
        return {refusal};
    try {
        const auto host = store::ReadHostSettings();
        if (!host || !host->complete()) {
            return {{QStringLiteral("Unable to send... The host settings are incomplete.  "
                                    "Please select the 'Setup Host' icon.")}};
        }
        using F = store::HostSettings;
        if (const QString refusal = hostRefusal(*host); !refusal.isEmpty())
            return {{refusal}};
        m_control.SetDomainName((*host)[F::DomainName]);
        m_control.SetServerName((*host)[F::ServerName]);
        m_control.SetServerAddress((*host)[F::ServerAddress]);
        m_control.SetPort((*host)[F::ServerPort]);
        m_control.SetSender((*host)[F::SenderAddress]);
        start(m_inputs.listName(), (*host)[F::SenderAddress]);
    } catch (const store::FileError& error) {
        return {{error.message()}};
    }
    return {};
}

void BroadcastRun::say(const QString& line) {
    m_dialogue.statusLine(line + kCrLf);
}

void BroadcastRun::start(const QString& listName, const store::GeneralValue& sender) {
    if (!store::FileExists(listName)) {
        say(QStringLiteral("There is no list file named '%1' in %2; nothing was sent.")
                .arg(listName, QDir::toNativeSeparators(workingFolder())));
        return;
    }
    // The walk reads the file as it goes: Remove List must wait for the run.
    const store::lists::Sending sending(listName);
    Walk w;
    w.list = listName;
    w.sender = sender;
    m_walk = &w;
    const Reset<Walk*> forget{m_walk, nullptr};

    if (!askAboutEarlierRun(w)) {
        say(QStringLiteral("Broadcast to '%1' cancelled: nothing was sent.").arg(listName));
        return;
    }
    try {
        walk(w);
    } catch (const store::FileError&) {
        finish(w, RunEnd::ListFailed);
        throw;
    }
}

// An earlier run of this message: a resume when it left someone out, otherwise the question
// whether to send everyone a second copy. False when the user wants nothing sent.
bool BroadcastRun::askAboutEarlierRun(Walk& w) {
    if (m_recordsFolder.isEmpty())
        return true;
    w.resume = FindEarlierRun(m_recordsFolder, workingFolder(), w.list, m_inputs.subject(),
                              bodyDigest(composedBody(m_inputs.message())),
                              [&](const auto& take) { forEachRecipient(w.list, take); });
    if (!w.resume)
        return true;
    if (!w.resume->resumable()) {
        const bool again = m_dialogue.askSendAgain(w.resume->sendAgainQuestion(w.list));
        w.resume.reset();
        return again;
    }
    switch (m_dialogue.askResume(w.resume->resumeQuestion(w.list))) {
    case RunDialogue::Resume::OnlyLeft:
        return true;
    case RunDialogue::Resume::Everyone:
        w.resume.reset();
        return true;
    case RunDialogue::Resume::Nothing:
        break;
    }
    return false;
}

void BroadcastRun::walk(Walk& w) {
    // The run's own channel table: no other action can close or move this file.
    store::SequentialTextFile files;
    files.Open(w.list, store::Mode::Input, kChannel);
    // A run abandoned by the program's end has its closing row already.
    while (!w.finished && !files.AtEnd(kChannel)) {
        const QString recipient = files.ReadText(kChannel);
        if (!isRecipient(recipient) || (w.resume && w.resume->done.contains(recipient)))
            continue;
        if (!w.record)
            recordStarted(w);
        if (m_stop != Stop::None || !w.gaveUp.isEmpty()) {
            const QString why = !w.gaveUp.isEmpty()
                                    ? QStringLiteral("the broadcast gave up before this "
                                                     "recipient's turn (%1)")
                                          .arg(w.gaveUp)
                                : m_stop == Stop::AfterStep
                                    ? QStringLiteral("the window was closed before this "
                                                     "recipient's turn")
                                    : QStringLiteral("the broadcast was stopped before this "
                                                     "recipient's turn");
            w.record->writeRow({rowTime(), recipient, Outcome::NotTried, {}, why});
            continue;
        }
        sendTo(w, recipient);
    }
    files.Close(kChannel);
    finish(w, !w.gaveUp.isEmpty()              ? RunEnd::GaveUp
              : m_stop == Stop::AfterStep      ? RunEnd::Closed
              : m_stop == Stop::AfterRecipient ? RunEnd::Stopped
                                               : RunEnd::Finished);
}

void BroadcastRun::recordStarted(Walk& w) {
    w.subject = m_inputs.subject();
    w.body = composedBody(m_inputs.message());
    if (m_recordsFolder.isEmpty()) {
        w.record.emplace();
        return;
    }
    RecordHeader header{workingFolder(), w.list, w.subject, bodyDigest(w.body), localNow(), {}};
    if (w.resume)
        header.resumes = QFileInfo(w.resume->recordPath).fileName();
    w.record.emplace(m_recordsFolder, header);
    // The earlier run's recipients first: whatever happens to this run, its record alone says
    // whom not to send to again.
    if (w.resume) {
        for (const RecordRow& row : w.resume->carried) {
            w.record->writeRow(row);
            if (row.outcome == Outcome::Sent)
                ++w.sentBefore;
        }
    }
    checkRecord(w);
}

void BroadcastRun::checkRecord(Walk& w) {
    if (!w.record->failed() || w.recordFailureTold)
        return;
    w.recordFailureTold = true;
    say(QStringLiteral("The record of this broadcast could not be written (%1); the broadcast "
                       "goes on without it.")
            .arg(w.record->error()));
}

void BroadcastRun::sendTo(Walk& w, const QString& recipient) {
    // Read afresh for each recipient: an edit made during the run reaches those that follow.
    const QString subject = m_inputs.subject();
    const QString body = composedBody(m_inputs.message());
    m_control.SetRecipient(store::GeneralValue::text(recipient));
    m_control.SetSender(w.sender);
    m_control.SetSubject(store::GeneralValue::text(subject));
    m_control.SetBody(store::GeneralValue::text(body));
    if (subject != w.subject || body != w.body) {
        w.subject = subject;
        w.body = body;
        w.record->noteMessage(subject, bodyDigest(body));
    }

    w.current = RecordRow{rowTime(), recipient, Outcome::NotTried, {}, {}};
    w.inFlight = {
        Outcome::NotTried, {}, QStringLiteral("the program ended before the message was sent")};
    const StepReport last = converse(w);
    completeRow(w);
    ++w.conversations;

    // Failing alike before RCPT says something about the server or the settings, not about the
    // recipients, and would fail everyone after.
    if (w.inFlight.outcome == Outcome::Sent || w.inFlight.outcome == Outcome::NotTried ||
        afterRcpt(last.step) || last.ending == Ending::Interrupted) {
        w.failures = 0;
        return;
    }
    const QString failure = mailcontrol::stepName(last.step) + u": " + replyOf(last);
    // Alike: the same step, ending the same way; a server's refusal by its code alone, as its
    // text may name the recipient or a session.
    const QString key = mailcontrol::stepName(last.step) + u'|' +
                        QString::number(static_cast<int>(last.ending)) + u'|' +
                        (last.ending == Ending::Replied ? QString::number(last.code) : last.reply);
    w.failures = key == w.failure ? w.failures + 1 : 1;
    w.failure = key;
    if (w.failures >= kGiveUpAfter)
        w.gaveUp = failure;
}

StepReport BroadcastRun::call(qint16 (MailControl::*method)(), bool connecting, bool* ok) {
    const qint16 result = (m_control.*method)();
    m_pump();
    if (ok)
        *ok = connecting ? result != Result::NotConnected : result == Result::Ok;
    return m_control.LastStep();
}

StepReport BroadcastRun::converse(Walk& w) {
    bool ok = false;
    StepReport last = call(&MailControl::ConnectToSMTPServer, true, &ok);
    auto judge = [&] {
        w.inFlight = {outcomeOf(last), mailcontrol::stepName(last.step), replyOf(last)};
    };
    if (!ok) {
        m_pump();
        judge();
        return last;
    }
    // Each step runs only while the ones before it succeeded and the window is not closing.
    bool stopped = false;
    for (const auto method :
         {&MailControl::HELO, &MailControl::MAIL, &MailControl::RCPT, &MailControl::DATA}) {
        if (m_stop == Stop::AfterStep) {
            stopped = true;
            break;
        }
        if (method == &MailControl::DATA) {
            // From here the message may reach the server: a program killed now must not send it
            // again, so the row goes to the file first.
            w.inFlight = {Outcome::Uncertain, mailcontrol::stepName(Step::Message),
                          QStringLiteral("the program ended before the server confirmed the "
                                         "message")};
            w.record->beginRow(w.current->time, w.current->address);
            w.rowOpen = true;
            checkRecord(w);
        }
        last = call(method, false, &ok);
        if (!ok)
            break;
    }
    if (stopped)
        w.inFlight = {Outcome::NotTried, mailcontrol::stepName(last.step),
                      QStringLiteral("stopped before the message was sent, as the window was "
                                     "closed")};
    else
        judge();
    call(&MailControl::Disconnect, false);
    return last;
}

void BroadcastRun::completeRow(Walk& w) {
    if (!w.current)
        return;
    const Verdict& v = w.inFlight;
    if (w.rowOpen)
        w.record->endRow(v.outcome, v.step, v.reply);
    else
        w.record->writeRow({w.current->time, w.current->address, v.outcome, v.step, v.reply},
                           RunRecord::Write::Through);
    w.rowOpen = false;
    w.current.reset();
    checkRecord(w);
}

void BroadcastRun::finish(Walk& w, RunEnd end) {
    if (w.finished)
        return;
    w.finished = true;
    if (!w.record) {
        say(QStringLiteral("The list '%1' has no recipients%2; nothing was sent.")
                .arg(w.list, w.resume ? QStringLiteral(" left to send to") : QString()));
        return;
    }
    // The last conversation's answer to QUIT may still be on its way: told before the summary,
    // so that the summary is the last line of the run.
    if (!w.cutShort && w.conversations > 0)
        m_control.AwaitQuit(mailcontrol::QuitWaitMs);
    const Tally& t = w.record->tally();
    // A walk cut short never read the rest of the list, so it cannot say "of how many".
    QString counts =
        w.cutShort
            ? QStringLiteral("%1 sent").arg(number(t.of(Outcome::Sent)))
            : QStringLiteral("%1 of %2 sent").arg(number(t.of(Outcome::Sent)), number(t.total()));
    if (w.sentBefore > 0)
        counts += QStringLiteral(" (%1 of them by the earlier run)").arg(number(w.sentBefore));
    for (const Outcome o :
         {Outcome::Refused, Outcome::Deferred, Outcome::Uncertain, Outcome::NotTried}) {
        if (t.of(o) > 0)
            counts += QStringLiteral(", %1 %2").arg(number(t.of(o)), outcomeName(o));
    }
    QString how;
    switch (end) {
    case RunEnd::Finished:
        how = QStringLiteral("finished");
        break;
    case RunEnd::Stopped:
        how = QStringLiteral("stopped");
        break;
    case RunEnd::GaveUp:
        how = QStringLiteral("gave up after %1 recipients in a row failed alike before RCPT (%2)")
                  .arg(kGiveUpAfter)
                  .arg(w.gaveUp);
        break;
    case RunEnd::Closed:
        how = QStringLiteral("stopped as the window closed");
        break;
    case RunEnd::Exited:
        how = QStringLiteral("ended by Exit");
        break;
    case RunEnd::ListFailed:
        how = QStringLiteral("ended early, as its list file could not be read");
        break;
    }
    if (w.cutShort)
        counts += QStringLiteral("; the list's recipients after these were not come to");
    QString line = QStringLiteral("Broadcast to '%1' %2: %3.").arg(w.list, how, counts);
    if (end == RunEnd::GaveUp || end == RunEnd::Stopped || end == RunEnd::Closed || w.cutShort)
        line += QStringLiteral(" Send Now offers to send to the rest later.");
    w.record->close(end, line);
    checkRecord(w);
    if (w.record->failed())
        line += QStringLiteral(" The record could not be written.");
    else if (!w.record->path().isEmpty())
        line += QStringLiteral(" Record: ") + QDir::toNativeSeparators(w.record->path());
    say(line);
}

void BroadcastRun::requestStop() {
    m_stop = Stop::AfterStep;
}

void BroadcastRun::requestStopAfterRecipient() {
    if (!m_running || m_stop != Stop::None)
        return;
    m_stop = Stop::AfterRecipient;
    if (m_walk)
        say(QStringLiteral("The broadcast to '%1' stops after the current recipient.")
                .arg(m_walk->list));
}

QString BroadcastRun::stopQuestion() const {
    const QString list = m_walk ? m_walk->list : m_inputs.listName();
    const qint64 done = m_walk ? m_walk->conversations : 0;
    const QString progress = done == 0 ? QStringLiteral("its first recipient is under way")
                             : done == 1
                                 ? QStringLiteral("1 recipient done so far")
                                 : QStringLiteral("%1 recipients done so far").arg(number(done));
    return QStringLiteral("A broadcast to '%1' is in progress: %2. Stop it after the current "
                          "recipient?\r\n\r\nOK stops it then, Cancel lets it go on.")
        .arg(list, progress);
}

void BroadcastRun::abandon(RunEnd end) {
    if (!m_walk || !m_walk->record)
        return;
    Walk& w = *m_walk;
    completeRow(w);
    w.cutShort = true;
    finish(w, end);
    // Should the program go on after all, no further step is taken.
    m_stop = Stop::AfterStep;
}

} // namespace hurlix::broadcast
