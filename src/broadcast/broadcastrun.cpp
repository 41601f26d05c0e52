#include "broadcast/broadcastrun.h"

#include "broadcast/ledger.h"
#include "broadcast/relayoutcomes.h"
#include "broadcast/resumeplan.h"
#include "mailcontrol/checks.h"
#include "mailcontrol/limits.h"
#include "mailcontrol/mailbox.h"
#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/fileexists.h"
#include "store/mailinglists.h"
#include "store/sequentialtextfile.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>

namespace hurlix::broadcast {

using mailcontrol::Ending;
using mailcontrol::Limit;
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

// Calls take for each recipient of the list file, in file order, with its place among the
// file's values.
void forEachRecipient(const QString& listName,
                      const std::function<void(const QString&, qint64)>& take) {
    store::SequentialTextFile files;
    files.Open(listName, store::Mode::Input, kChannel);
    qint64 place = 0;
    while (!files.AtEnd(kChannel)) {
        const QString value = files.ReadText(kChannel);
        ++place;
        if (isRecipient(value))
            take(value, place);
    }
    files.Close(kChannel);
}

bool afterRcpt(Step step) {
    return step == Step::Rcpt || step == Step::Data || step == Step::Message;
}

// What a reply that refused a step says of the provider's limits.
Limit limitOf(const StepReport& r) {
    return r.ending == Ending::Replied ? mailcontrol::limitOf(r.reply) : Limit::None;
}

// A refusal at RCPT or after is the recipient's own, and for good when permanent; one before it
// says nothing about the recipient, so a later run may send to it. A provider's limit is never
// the recipient's.
Outcome outcomeOf(const StepReport& r) {
    if (limitOf(r) != Limit::None)
        return Outcome::Deferred;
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

// A wait as the status box says it: "30 s", "1 min", "2 min 30 s".
QString waitText(qint64 ms) {
    const qint64 seconds = (ms + 999) / 1000;
    if (seconds < 60)
        return QStringLiteral("%1 s").arg(seconds);
    const QString minutes = QStringLiteral("%1 min").arg(seconds / 60);
    return seconds % 60 ? minutes + QStringLiteral(" %1 s").arg(seconds % 60) : minutes;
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
    Ledger* ledger = nullptr; // none: the user chose to send without keeping track
    qint64 broadcast = 0;     // its entry in the ledger
    // What earlier broadcasts of the subject gave those on the list, when this run sends only to
    // the rest; empty otherwise. Its match keys are left out.
    ResumePlan leftOut;
    qint64 total = 0;   // recipients this run sends to
    qint64 started = 0; // conversations begun
    QDateTime startedAt;
    std::optional<RunRecord> record; // made at the first recipient
    bool recordFailureTold = false;
    QString ledgerError;   // why the ledger could not be written, once it could not
    QString subject, body; // as the record last says
    QString digest;        // the body's
    qint64 conversations = 0;
    // Recipients in a row that failed alike before RCPT, and how; time-outs in a row after DATA.
    QString failure;
    int failures = 0;
    int silences = 0;
    QString gaveUp;    // why the run stopped trying, once it did: the last failure
    QString gaveUpHow; // ... as the summary says it
    // The recipient whose conversation is on (its time and address), whether its row is begun in
    // the file and the ledger (its message has gone), and what the row would say if the program
    // ended now.
    std::optional<RecordRow> current;
    QString key; // the current recipient's match key
    bool rowOpen = false;
    std::optional<qint64> ledgerRow;
    Verdict inFlight;
    bool finished = false;
    bool cutShort = false; // the program ended in the middle of the walk
    // The server and its pace: conversations start at least paceMs apart (0: as fast as they
    // go), which a rate limit lowers to what the server took; the minute's messages, for that.
    QString server;
    Pace pace;
    double paceMs = 0;
    qint64 lastStartMs = -1;
    QList<qint64> takenAt;
    qint64 sent = 0;       // messages the server took (or may have) this run
    qint64 dailyLeft = -1; // what the day's figure leaves for this run; -1: no figure
    qint64 rateWaits = 0;  // waits for a rate limit, and their time
    qint64 rateWaitedMs = 0;
    QString dailyLimit;       // the reply that said the account's day is over, or the day's figure
    bool dailyFigure = false; // ... it was the figure, before the server said anything
    qint64 retryAfter = 0;    // the longest wait a deferring server asked for, in seconds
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
        const QString name = (*host)[F::ServerName].toText().trimmed();
        const QString address = (*host)[F::ServerAddress].toText().trimmed();
        m_serverOnThisComputer = OnThisComputer(address.isEmpty() ? name : address);
        return {start(m_inputs.listName(), (*host)[F::SenderAddress],
                      name.isEmpty() ? address : name,
                      m_pacing ? PaceFor(name, address, m_ratesPath) : Pace{})};
    } catch (const store::FileError& error) {
        return {{error.message()}};
    }
    return {};
}

void BroadcastRun::say(const QString& line) {
    m_dialogue.statusLine(line + kCrLf);
}

void BroadcastRun::setLedgerPath(const QString& path) {
    m_ledgerPath = path;
    m_ledger.reset();
}

Ledger* BroadcastRun::openLedger(bool* cancelled) {
    *cancelled = false;
    if (m_ledgerPath.isEmpty())
        return nullptr;
    if (!m_ledger || !m_ledger->isOpen()) {
        m_ledger = std::make_unique<Ledger>(m_ledgerPath);
        // Records written before the ledger: whom they reached counts as much as what it holds.
        if (m_ledger->isOpen() && !m_recordsFolder.isEmpty()) {
            for (const QString& file : m_ledger->importRecords(m_recordsFolder))
                say(QStringLiteral("Among the records, %1 was not read: it is no record Hurlix "
                                   "wrote, so what it says is not counted.")
                        .arg(file));
        }
    }
    if (m_ledger->isOpen())
        return m_ledger.get();
    QString why = m_ledger->error();
    if (!why.isEmpty())
        why[0] = why[0].toUpper();
    const QString question =
        why + QStringLiteral(".\r\n\r\nWithout it Hurlix cannot keep track of who gets this "
                             "message: a later Send Now could not offer to send it only to those "
                             "it did not reach, and would not know who already had it.\r\n\r\n"
                             "Send without keeping track? OK sends, Cancel sends nothing.");
    if (!m_dialogue.askUntracked(question))
        *cancelled = true;
    return nullptr;
}

bool BroadcastRun::leftSomeoneOut(const QString& list, const QString& subject) {
    if (m_ledgerPath.isEmpty() || list.isEmpty() || subject.isEmpty())
        return false;
    if (!m_ledger || !m_ledger->isOpen())
        m_ledger = std::make_unique<Ledger>(m_ledgerPath);
    return m_ledger->leftSomeoneOut(workingFolder(), list, subject);
}

QStringList BroadcastRun::start(const QString& listName, const store::GeneralValue& sender,
                                const QString& server, const Pace& pace) {
    if (!store::FileExists(listName)) {
        say(QStringLiteral("There is no list file named '%1' in %2; nothing was sent.")
                .arg(listName, QDir::toNativeSeparators(workingFolder())));
        return {};
    }
    // The walk reads the file as it goes: Remove List must wait for the run.
    const store::lists::Sending sending(listName);
    Walk w;
    w.list = listName;
    w.sender = sender;
    w.server = server;
    w.pace = pace;
    w.paceMs = pace.perMinute > 0 ? 60'000.0 / pace.perMinute : 0;
    m_walk = &w;
    const Reset<Walk*> forget{m_walk, nullptr};
    const QString cancelled =
        QStringLiteral("Broadcast to '%1' cancelled: nothing was sent.").arg(listName);

    bool untrackedRefused = false;
    w.ledger = openLedger(&untrackedRefused);
    if (untrackedRefused) {
        say(cancelled);
        return {};
    }
    w.subject = m_inputs.subject();
    w.body = composedBody(m_inputs.message());
    w.digest = bodyDigest(w.body);
    w.startedAt = localNow();
    if (w.ledger) {
        // Taken before anything is asked: a second program cannot start on this list meanwhile.
        qint64 other = 0;
        const auto id = w.ledger->begin({workingFolder(),
                                         w.list,
                                         w.subject,
                                         w.digest,
                                         w.startedAt,
                                         {},
                                         w.server,
                                         matchKey(w.sender.toText())},
                                        &other);
        if (!id && other > 0) {
            say(cancelled);
            return {QStringLiteral("A broadcast to '%1' is in progress in another Hurlix (process "
                                   "%2). Wait until it has ended, then press Send Now again.")
                        .arg(listName)
                        .arg(other)};
        }
        if (!id) {
            say(cancelled);
            return {QStringLiteral("Unable to send... %1.").arg(w.ledger->error())};
        }
        w.broadcast = *id;
    }
    if (!askAboutEarlierRuns(w) || !askAboutPace(w)) {
        if (w.ledger)
            w.ledger->end(w.broadcast, RunEnd::Stopped);
        say(cancelled);
        return {};
    }
    try {
        walk(w);
    } catch (const store::FileError&) {
        finish(w, RunEnd::ListFailed);
        throw;
    }
    // A connection whose write failed is opened afresh for the next Send Now.
    if (!w.ledgerError.isEmpty())
        m_ledger.reset();
    return {};
}

// What earlier broadcasts of this subject gave the addresses now on the list: a resume when some
// have had it and some not, the question whether to send everyone a second copy when nobody is
// left. False when the user wants nothing sent.
bool BroadcastRun::askAboutEarlierRuns(Walk& w) {
    std::optional<QHash<QString, Had>> history;
    if (w.ledger) {
        // What a relay on this computer did with the messages it took, first.
        RefreshRelayOutcomes(*w.ledger, workingFolder(), w.list, w.subject);
        history = w.ledger->history(workingFolder(), w.list, w.subject);
        if (!history) {
            // Sending to everyone could give those who had it a second copy.
            say(QStringLiteral("What earlier broadcasts of this subject sent could not be read "
                               "(%1).")
                    .arg(w.ledger->error()));
            return false;
        }
    }
    const ResumePlan plan = PlanResume(history.value_or(QHash<QString, Had>()), w.digest,
                                       [&](const auto& take) { forEachRecipient(w.list, take); });
    w.total = plan.recipients;
    if (plan.had() == 0)
        return true;
    if (plan.left() == 0)
        return m_dialogue.askSendAgain(plan.sendAgainQuestion(w.list, w.subject));
    switch (m_dialogue.askResume(plan.resumeQuestion(w.list, w.subject), plan.bodyChanged)) {
    case RunDialogue::Resume::OnlyLeft:
        w.total = plan.left();
        w.leftOut = plan;
        return true;
    case RunDialogue::Resume::Everyone:
        return true;
    case RunDialogue::Resume::Nothing:
        break;
    }
    return false;
}

// A list larger than the pace sends in a few minutes, or than what the day's figure leaves after
// what this sender has sent through this server in the last 24 hours, is said before it starts.
// False when the user wants nothing sent.
bool BroadcastRun::askAboutPace(Walk& w) {
    const Pace& p = w.pace;
    if (!p.known() || w.total == 0)
        return true;
    qint64 sentToday = 0;
    if (p.perDay > 0 && w.ledger) {
        const auto since = w.ledger->sentSince(w.server, matchKey(w.sender.toText()),
                                               QDateTime::currentDateTimeUtc().addDays(-1));
        sentToday = since.value_or(0);
    }
    const qint64 dayLeft = p.perDay > 0 ? qMax<qint64>(0, p.perDay - sentToday) : -1;
    const bool overDay = dayLeft >= 0 && w.total > dayLeft;
    const qint64 toSend = overDay ? dayLeft : w.total;
    const bool overPace = p.perMinute > 0 && toSend > qint64(kSayPaceAfterMinutes) * p.perMinute;
    if (!overDay && !overPace)
        return true;
    QString question =
        QStringLiteral("'%1' has %2 %3; %4 takes about ")
            .arg(w.list, number(w.total),
                 w.total == 1 ? QStringLiteral("recipient") : QStringLiteral("recipients"),
                 w.server);
    const QString minutes =
        p.perMinute > 0
            ? QStringLiteral("at %1 a minute (about %2 minutes)")
                  .arg(number(p.perMinute), number((toSend + p.perMinute - 1) / p.perMinute))
            : QString();
    if (overDay) {
        question += QStringLiteral("%1 a day from one account and %2 gone today. ")
                        .arg(number(p.perDay), sentToday == 1
                                                   ? QStringLiteral("1 has")
                                                   : number(sentToday) + QStringLiteral(" have"));
        question += toSend == 0 ? QStringLiteral("Hurlix will send none now")
                                : QStringLiteral("Hurlix will send %1 now").arg(number(toSend)) +
                                      (minutes.isEmpty() ? QString() : u", " + minutes);
        question += QStringLiteral("; Send Now offers the rest tomorrow.");
        w.dailyLeft = dayLeft;
    } else {
        question += QStringLiteral("%1 a minute from one account. Hurlix will send to them %2.")
                        .arg(number(p.perMinute), minutes);
    }
    question += QStringLiteral(" (The figures are %1's.)\r\n\r\nOK sends, Cancel sends nothing.")
                    .arg(p.source);
    return m_dialogue.askAboutPace(question);
}

// Starts each conversation no sooner than the pace allows after the one before.
void BroadcastRun::keepPace(Walk& w) {
    if (w.paceMs <= 0)
        return;
    if (w.lastStartMs >= 0) {
        const qint64 due = w.lastStartMs + qint64(w.paceMs + 0.5);
        const qint64 now = m_clock->nowMs();
        if (due > now)
            m_clock->wait(due - now, [this] { return m_stop != Stop::None; });
    }
    w.lastStartMs = m_clock->nowMs();
}

// A rate limit says the pace was too fast: from now on, no faster than what the server took in
// the minute before it.
void BroadcastRun::adaptPace(Walk& w) {
    const qint64 now = m_clock->nowMs();
    while (!w.takenAt.isEmpty() && w.takenAt.first() <= now - 60'000)
        w.takenAt.removeFirst();
    const qsizetype taken = w.takenAt.size();
    if (taken == 0 || (w.paceMs > 0 && 60'000.0 / taken <= w.paceMs))
        return;
    w.paceMs = 60'000.0 / taken;
    if (w.lastStartMs < 0)
        w.lastStartMs = now;
    say(QStringLiteral("Hurlix now sends to %1 at most %2 a minute, as many as it took in the "
                       "minute before it limited the rate.")
            .arg(w.server, number(taken)));
}

// Waits as long as the server said, or else a time that doubles with each limit in a row, told
// and counted down; false when the run was asked to stop meanwhile.
bool BroadcastRun::waitOutRateLimit(Walk& w, const StepReport& last, int times) {
    const auto told = mailcontrol::retryAfterSeconds(last.reply);
    const qint64 ms = told ? *told * 1000 : qMin(kFirstWaitMs << (times - 1), kLongestWaitMs);
    const QString& recipient = w.current->address;
    say(QStringLiteral("The server limits how fast it takes mail: waiting %1 before trying %2 "
                       "again (%3 of %4 sent).")
            .arg(waitText(ms), recipient, number(w.sent), number(w.total)));
    ++w.rateWaits;
    const qint64 until = m_clock->nowMs() + ms;
    const auto stopped = [this] { return m_stop != Stop::None; };
    for (qint64 left = ms; left > 0 && !stopped(); left = until - m_clock->nowMs()) {
        // Told again at each whole minute that is left.
        const qint64 chunk =
            left > 60'000 && left % 60'000 ? left % 60'000 : qMin<qint64>(left, 60'000);
        m_clock->wait(chunk, stopped);
        const qint64 remaining = until - m_clock->nowMs();
        if (remaining >= 60'000 && !stopped())
            say(QStringLiteral("Still waiting: %1 before trying %2 again.")
                    .arg(waitText(remaining), recipient));
    }
    w.rateWaitedMs += ms - qMax<qint64>(0, until - m_clock->nowMs());
    return !stopped();
}

void BroadcastRun::walk(Walk& w) {
    // The run's own channel table: no other action can close or move this file.
    store::SequentialTextFile files;
    files.Open(w.list, store::Mode::Input, kChannel);
    qint64 place = 0;
    QHash<QString, qint64> seen; // match key -> where in the list it first came
    // A run abandoned by the program's end has its closing row already.
    while (!w.finished && !files.AtEnd(kChannel)) {
        const QString recipient = files.ReadText(kChannel);
        ++place;
        if (!isRecipient(recipient))
            continue;
        const QString key = matchKey(recipient);
        if (const auto first = seen.constFind(key); first != seen.cend()) {
            if (w.leftOut.done.contains(key))
                continue;
            if (!w.record)
                recordStarted(w);
            const QString why = QStringLiteral("duplicate of line %1").arg(*first);
            say(QStringLiteral("%1: %2; not sent again.").arg(recipient, why));
            skipRecipient(w, recipient, key, Outcome::Duplicate, why);
            continue;
        }
        seen.insert(key, place);
        if (w.leftOut.done.contains(key))
            continue;
        w.key = key;
        if (!w.record)
            recordStarted(w);
        if (w.dailyLeft >= 0 && w.sent >= w.dailyLeft && w.dailyLimit.isEmpty()) {
            w.dailyLimit = QStringLiteral("the day's figure for %1").arg(w.server);
            w.dailyFigure = true;
        }
        // A pace's wait comes before the checks, since Stop may be pressed during it.
        if (m_stop == Stop::None && w.gaveUp.isEmpty() && w.ledgerError.isEmpty() &&
            w.dailyLimit.isEmpty())
            keepPace(w);
        if (m_stop != Stop::None || !w.gaveUp.isEmpty() || !w.ledgerError.isEmpty() ||
            !w.dailyLimit.isEmpty()) {
            const QString why =
                !w.dailyLimit.isEmpty()
                    ? QStringLiteral("the account's daily sending limit was reached before this "
                                     "recipient's turn (%1)")
                          .arg(w.dailyLimit)
                : !w.ledgerError.isEmpty()
                    ? QStringLiteral("the broadcast stopped before this recipient's turn, as the "
                                     "delivery ledger could not be written")
                : !w.gaveUp.isEmpty() ? QStringLiteral("the broadcast gave up before this "
                                                       "recipient's turn (%1)")
                                            .arg(w.gaveUp)
                : m_stop == Stop::AfterStep
                    ? QStringLiteral("the window was closed before this recipient's turn")
                : m_stop == Stop::NoPassword
                    ? QStringLiteral("the password box was cancelled before this recipient's turn")
                    : QStringLiteral("the broadcast was stopped before this recipient's turn");
            skipRecipient(w, recipient, key, Outcome::NotTried, why);
            continue;
        }
        sendTo(w, recipient);
    }
    files.Close(kChannel);
    finish(w, !w.ledgerError.isEmpty()         ? RunEnd::LedgerFailed
              : !w.dailyLimit.isEmpty()        ? RunEnd::DailyLimit
              : !w.gaveUp.isEmpty()            ? RunEnd::GaveUp
              : m_stop == Stop::AfterStep      ? RunEnd::Closed
              : m_stop == Stop::NoPassword     ? RunEnd::NoPassword
              : m_stop == Stop::AfterRecipient ? RunEnd::Stopped
                                               : RunEnd::Finished);
}

void BroadcastRun::skipRecipient(Walk& w, const QString& recipient, const QString& key,
                                 Outcome outcome, const QString& why) {
    w.record->writeRow({rowTime(), recipient, outcome, {}, why});
    if (outcome != Outcome::Duplicate)
        m_notReached << recipient;
    // Once a write has failed, nothing more is asked of the ledger.
    if (w.ledger && w.ledgerError.isEmpty() &&
        !w.ledger->add(w.broadcast, {recipient, key, w.subject, w.digest, outcome, {}, why}))
        ledgerFailed(w);
}

void BroadcastRun::recordStarted(Walk& w) {
    m_notReached.clear();
    if (m_recordsFolder.isEmpty()) {
        w.record.emplace();
        m_lastRecord.clear();
        return;
    }
    w.record.emplace(m_recordsFolder,
                     RecordHeader{workingFolder(), w.list, w.subject, w.digest, w.startedAt, {}});
    m_lastRecord = w.record->path();
    if (w.ledger && !w.record->failed())
        w.ledger->setRecord(w.broadcast, w.record->path());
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

void BroadcastRun::ledgerFailed(Walk& w) {
    if (!w.ledgerError.isEmpty())
        return;
    w.ledgerError = w.ledger->error();
    say(QStringLiteral("The broadcast to '%1' stops: %2. Nobody after this recipient is sent the "
                       "message, so that no one gets it without the ledger knowing.")
            .arg(w.list, w.ledgerError));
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
        w.digest = bodyDigest(body);
        w.record->noteMessage(subject, w.digest);
    }

    ++w.started;
    m_dialogue.progress(w.started, w.total, recipient);
    w.current = RecordRow{rowTime(), recipient, Outcome::NotTried, {}, {}};
    w.inFlight = {
        Outcome::NotTried, {}, QStringLiteral("the program ended before the message was sent")};
    w.ledgerRow.reset();
    StepReport last;
    // A rate limit is waited out and the same recipient tried again, at the pace the server took.
    for (int limited = 0;;) {
        last = converse(w);
        const Limit limit = limitOf(last);
        if (limit == Limit::Quota) {
            // Resumable: the account may send again tomorrow.
            w.dailyLimit = replyOf(last);
            w.inFlight.outcome = Outcome::NotTried;
        }
        if (limit != Limit::Rate)
            break;
        adaptPace(w);
        if (++limited >= kRateLimitedTimes) {
            w.gaveUp = w.inFlight.step + u": " + w.inFlight.reply;
            w.gaveUpHow = QStringLiteral("as the server still limited how fast it takes mail "
                                         "after %1 tries for %2 (%3)")
                              .arg(kRateLimitedTimes)
                              .arg(recipient, w.gaveUp);
            break;
        }
        // Should the program end during the wait, this recipient is left to send.
        if (w.ledgerRow && w.ledgerError.isEmpty() &&
            !w.ledger->update(*w.ledgerRow, w.inFlight.outcome, w.inFlight.step, w.inFlight.reply))
            ledgerFailed(w);
        if (!w.ledgerError.isEmpty() || m_stop != Stop::None || !waitOutRateLimit(w, last, limited))
            break;
        if (w.paceMs > 0)
            w.lastStartMs = m_clock->nowMs();
    }
    if (w.inFlight.outcome == Outcome::Deferred)
        w.retryAfter =
            qMax(w.retryAfter, mailcontrol::retryAfterSeconds(w.inFlight.reply).value_or(0));
    if (w.inFlight.outcome == Outcome::Sent || w.inFlight.outcome == Outcome::Uncertain) {
        ++w.sent;
        if (m_pacing) {
            // The last minute's only: what a rate limit adapts the pace to.
            const qint64 now = m_clock->nowMs();
            w.takenAt << now;
            while (w.takenAt.first() <= now - 60'000)
                w.takenAt.removeFirst();
        }
    }
    completeRow(w);
    ++w.conversations;
    judgeFailure(w, last);
}

// Failing alike before RCPT says something about the server or the settings, not about the
// recipients, and would fail everyone after; so does a server that falls silent.
void BroadcastRun::judgeFailure(Walk& w, const StepReport& last) {
    // A provider's limit is about the account, and handled as such.
    if (limitOf(last) != Limit::None)
        return;
    const QString failure = mailcontrol::stepName(last.step) + u": " + replyOf(last);
    const bool silent = last.ending == Ending::TimedOut;
    if (silent && (last.step == Step::Data || last.step == Step::Message)) {
        // A time-out is the server's, not the recipient's: each one costs the whole wait.
        w.failures = 0;
        if (++w.silences >= kSilentAfterData) {
            w.gaveUp = failure;
            w.gaveUpHow = QStringLiteral("after %1 recipients in a row met a server that did not "
                                         "answer after DATA (%2)")
                              .arg(kSilentAfterData)
                              .arg(failure);
        }
        return;
    }
    w.silences = 0;
    if (w.inFlight.outcome == Outcome::Sent || w.inFlight.outcome == Outcome::NotTried ||
        afterRcpt(last.step) || last.ending == Ending::Interrupted) {
        w.failures = 0;
        return;
    }
    if (silent) {
        // Before RCPT the next recipient would wait just as long for the same server.
        w.gaveUp = failure;
        w.gaveUpHow = QStringLiteral("as the server did not answer (%1)").arg(failure);
        return;
    }
    // Alike: the same step, ending the same way; a server's refusal by its code alone, as its
    // text may name the recipient or a session.
    const QString key = mailcontrol::stepName(last.step) + u'|' +
                        QString::number(static_cast<int>(last.ending)) + u'|' +
                        (last.ending == Ending::Replied ? QString::number(last.code) : last.reply);
    w.failures = key == w.failure ? w.failures + 1 : 1;
    w.failure = key;
    if (w.failures >= kGiveUpAfter) {
        w.gaveUp = failure;
        w.gaveUpHow = QStringLiteral("after %1 recipients in a row failed alike before RCPT (%2)")
                          .arg(kGiveUpAfter)
                          .arg(failure);
    }
}

StepReport BroadcastRun::call(qint16 (MailControl::*method)(), bool connecting, bool* ok) {
    const qint16 result = (m_control.*method)();
    m_pump();
    if (ok)
        *ok = connecting ? result != Result::NotConnected : result == Result::Ok;
    return m_control.LastStep();
}

// Before DATA: from here the message may reach the server, so a program killed now must not
// send it again. The ledger hears it first; when it cannot, the message does not go.
bool BroadcastRun::inFlightToLedger(Walk& w) {
    w.inFlight = {Outcome::Uncertain, mailcontrol::stepName(Step::Message),
                  QStringLiteral("the program ended before the server confirmed the message")};
    if (w.ledger && w.ledgerRow) {
        // Tried again after a rate limit: the row of the first try.
        if (!w.ledger->update(*w.ledgerRow, w.inFlight.outcome, w.inFlight.step,
                              w.inFlight.reply)) {
            ledgerFailed(w);
            return false;
        }
    } else if (w.ledger) {
        w.ledgerRow =
            w.ledger->add(w.broadcast, {w.current->address, w.key, w.subject, w.digest,
                                        w.inFlight.outcome, w.inFlight.step, w.inFlight.reply});
        if (!w.ledgerRow) {
            ledgerFailed(w);
            return false;
        }
    }
    if (!w.rowOpen)
        w.record->beginRow(w.current->time, w.current->address);
    w.rowOpen = true;
    checkRecord(w);
    return true;
}

StepReport BroadcastRun::converse(Walk& w) {
    bool ok = false;
    StepReport last = call(&MailControl::ConnectToSMTPServer, true, &ok);
    // A server elsewhere could name any file of this computer as its log.
    const QString relayLog = m_serverOnThisComputer ? RelayLogNamed(last.reply) : QString();
    auto judge = [&] {
        w.inFlight = {outcomeOf(last), mailcontrol::stepName(last.step), replyOf(last)};
        MarkQueuedAtRelay(relayLog, w.inFlight.outcome, w.inFlight.reply);
    };
    if (!ok) {
        m_pump();
        judge();
        return last;
    }
    // Each step runs only while the ones before it succeeded and nothing asks the run to end.
    QString stopped;
    for (const auto method :
         {&MailControl::HELO, &MailControl::MAIL, &MailControl::RCPT, &MailControl::DATA}) {
        if (m_stop == Stop::AfterStep || m_stop == Stop::NoPassword) {
            stopped = m_stop == Stop::AfterStep
                          ? QStringLiteral("stopped before the message was sent, as the window "
                                           "was closed")
                          : QStringLiteral("stopped before the message was sent, as the password "
                                           "box was cancelled");
            break;
        }
        if (method == &MailControl::DATA && !inFlightToLedger(w)) {
            stopped = QStringLiteral("stopped before the message was sent, as the delivery "
                                     "ledger could not be written");
            break;
        }
        last = call(method, false, &ok);
        if (!ok)
            break;
    }
    if (!stopped.isEmpty())
        w.inFlight = {Outcome::NotTried, mailcontrol::stepName(last.step), stopped};
    else
        judge();
    call(&MailControl::Disconnect, false);
    return last;
}

void BroadcastRun::completeRow(Walk& w) {
    if (!w.current)
        return;
    const Verdict& v = w.inFlight;
    // The ledger first, as what a later Send Now goes by; then the readable record.
    if (w.ledger && w.ledgerError.isEmpty()) {
        const bool written = w.ledgerRow
                                 ? w.ledger->update(*w.ledgerRow, v.outcome, v.step, v.reply)
                                 : w.ledger
                                       ->add(w.broadcast, {w.current->address, w.key, w.subject,
                                                           w.digest, v.outcome, v.step, v.reply})
                                       .has_value();
        if (!written)
            ledgerFailed(w);
    }
    if (w.rowOpen)
        w.record->endRow(v.outcome, v.step, v.reply);
    else
        w.record->writeRow({w.current->time, w.current->address, v.outcome, v.step, v.reply},
                           RunRecord::Write::Through);
    if (v.outcome != Outcome::Sent && v.outcome != Outcome::Uncertain &&
        v.outcome != Outcome::Queued)
        m_notReached << w.current->address;
    w.rowOpen = false;
    w.ledgerRow.reset();
    w.current.reset();
    checkRecord(w);
}

void BroadcastRun::finish(Walk& w, RunEnd end) {
    if (w.finished)
        return;
    w.finished = true;
    if (w.ledger && w.ledgerError.isEmpty() && !w.ledger->end(w.broadcast, end))
        ledgerFailed(w);
    if (!w.record) {
        say(QStringLiteral("The list '%1' has no recipients%2; nothing was sent.")
                .arg(w.list,
                     w.leftOut.done.isEmpty() ? QString() : QStringLiteral(" left to send to")));
        return;
    }
    // The last conversation's answer to QUIT may still be on its way: told before the summary,
    // so that the summary is the last line of the run.
    if (!w.cutShort && w.conversations > 0)
        m_control.AwaitQuit(mailcontrol::QuitWaitMs);
    const Tally& t = w.record->tally();
    const qint64 recipients = t.total() - t.of(Outcome::Duplicate);
    // A walk cut short never read the rest of the list, so it cannot say "of how many".
    QString counts =
        w.cutShort
            ? QStringLiteral("%1 sent").arg(number(t.of(Outcome::Sent)))
            : QStringLiteral("%1 of %2 sent").arg(number(t.of(Outcome::Sent)), number(recipients));
    for (const Outcome o : {Outcome::Queued, Outcome::Refused, Outcome::Deferred,
                            Outcome::Uncertain, Outcome::NotTried, Outcome::Duplicate}) {
        if (t.of(o) > 0)
            counts += QStringLiteral(", %1 %2").arg(number(t.of(o)), outcomeName(o)) +
                      (o == Outcome::Duplicate && t.of(o) > 1 ? QStringLiteral("s") : QString());
    }
    if (const ResumePlan& p = w.leftOut; !p.done.isEmpty()) {
        QStringList before;
        if (p.sent > 0)
            before << number(p.sent) + QStringLiteral(" sent");
        if (p.uncertain > 0)
            before << number(p.uncertain) + QStringLiteral(" uncertain");
        if (p.refused > 0)
            before << number(p.refused) + QStringLiteral(" refused");
        counts += QStringLiteral("; left out, as earlier broadcasts of it reached them: ") +
                  before.join(QStringLiteral(", "));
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
        how = QStringLiteral("gave up ") + w.gaveUpHow;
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
    case RunEnd::NoPassword:
        how = QStringLiteral("stopped, as the password box was cancelled");
        break;
    case RunEnd::LedgerFailed:
        how = QStringLiteral("stopped, as the delivery ledger could not be written (%1)")
                  .arg(w.ledgerError);
        break;
    case RunEnd::DailyLimit:
        how = QStringLiteral("stopped at the account's daily sending limit (%1)").arg(w.dailyLimit);
        break;
    }
    if (w.cutShort)
        counts += QStringLiteral("; the list's recipients after these were not come to");
    if (w.rateWaits > 0)
        counts += QStringLiteral("; waited out the server's rate limit %1 %2 (%3)")
                      .arg(number(w.rateWaits),
                           w.rateWaits == 1 ? QStringLiteral("time") : QStringLiteral("times"),
                           waitText(w.rateWaitedMs));
    QString line = QStringLiteral("Broadcast to '%1' %2: %3.").arg(w.list, how, counts);
    if (t.of(Outcome::Queued) > 0)
        line += QStringLiteral(" The relay on this computer delivers them: keep it running until "
                               "'relay.sh status' shows an empty queue; the next Send Now offers "
                               "those it bounced.");
    const QString messages =
        number(w.sent) + (w.sent == 1 ? QStringLiteral(" message") : QStringLiteral(" messages"));
    if (end == RunEnd::DailyLimit && w.dailyFigure)
        line += QStringLiteral(" The day's figure for %1 (about %2 a day from one account) is "
                               "reached; Send Now offers the rest tomorrow.")
                    .arg(w.server, number(w.pace.perDay));
    else if (end == RunEnd::DailyLimit)
        line += QStringLiteral(" The server's daily sending limit was reached after %1; Send Now "
                               "offers the rest, usually after 24 hours.")
                    .arg(messages);
    else if (end != RunEnd::Finished || w.cutShort ||
             t.of(Outcome::Deferred) + t.of(Outcome::NotTried) > 0)
        line += w.retryAfter > 0 && t.of(Outcome::Deferred) > 0
                    ? QStringLiteral(" Send Now offers to send to the rest later; the server "
                                     "asked to be tried again in %1.")
                          .arg(waitText(w.retryAfter * 1000))
                    : QStringLiteral(" Send Now offers to send to the rest later.");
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

void BroadcastRun::requestStopForPassword() {
    if (m_running && m_stop == Stop::None)
        m_stop = Stop::NoPassword;
}

void BroadcastRun::requestStopAfterRecipient() {
    if (!m_running || m_stop != Stop::None)
        return;
    m_stop = Stop::AfterRecipient;
    if (m_walk)
        say(QStringLiteral("The broadcast to '%1' stops after the current recipient.")
                .arg(m_walk->list));
}

QString BroadcastRun::progressText() const {
    if (!m_walk)
        return {};
    return QStringLiteral("%1 of %2 done")
        .arg(number(m_walk->conversations), number(m_walk->total));
}

QString BroadcastRun::stopQuestion() const {
    const QString list = m_walk ? m_walk->list : m_inputs.listName();
    return QStringLiteral("A broadcast to '%1' is in progress: %2. Stop it after the current "
                          "recipient?\r\n\r\nOK stops it then, Cancel lets it go on.")
        .arg(list, progressText());
}

QString BroadcastRun::exitQuestion() const {
    const QString list = m_walk ? m_walk->list : m_inputs.listName();
    return QStringLiteral("A broadcast to '%1' is in progress: %2. Stop it after the current "
                          "recipient and end Hurlix?\r\n\r\nOK ends Hurlix once the current "
                          "recipient's conversation is over; Send Now offers the rest at the next "
                          "start. Cancel lets the broadcast go on.")
        .arg(list, progressText());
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
