#pragma once

#include "broadcast/ledger.h"
#include "broadcast/pace.h"
#include "broadcast/runclock.h"
#include "broadcast/runrecord.h"
#include "mailcontrol/mailcontrol.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace hurlix::broadcast {

using mailcontrol::MailControl;
using mailcontrol::StepReport;

// Where a broadcast reads its inputs: the main window's fields, read afresh each time.
class BroadcastInputs {
public:
    virtual ~BroadcastInputs() = default;
    virtual QString message() const = 0; // line breaks as CR LF
    virtual QString subject() const = 0;
    virtual QString listName() const = 0;
};

// What a run tells the user while it goes on, and what it asks before it sends; the window shows
// them.
class RunDialogue {
public:
    enum class Resume { OnlyLeft, Everyone, Nothing };

    virtual ~RunDialogue() = default;
    // One line for the status box, ended by CR LF.
    virtual void statusLine(const QString& line) = 0;
    // Whether to send only to those earlier broadcasts of this subject did not reach, to
    // everyone, or to no one; asked before anything is sent. Cancel is the default when the text
    // they got differs from this one.
    virtual Resume askResume(const QString& question, bool cancelByDefault) = 0;
    // Whether to send to everyone again a message that an earlier run left no one out of; asked
    // before anything is sent. True for OK.
    virtual bool askSendAgain(const QString& question) = 0;
    // Whether to send although the delivery ledger cannot be had. True for OK.
    virtual bool askUntracked(const QString& question) = 0;
    // Whether to send a list larger than the server takes in a few minutes, or in what is left of
    // the day, as the question says Hurlix will; asked before anything is sent. True for OK.
    virtual bool askAboutPace(const QString& question) {
        (void)question;
        return true;
    }
    // The recipient whose conversation starts now is the how-manieth of how many this run sends
    // to: said with its first status line.
    virtual void progress(qint64 n, qint64 of, const QString& recipient) {
        (void)n;
        (void)of;
        (void)recipient;
    }
};

// How a Send Now ended, for the window to show.
struct RunOutcome {
    QStringList messages; // the message boxes to show, in order: a refusal or a file error
};

// Send Now: checks the inputs, reads the host settings once, then walks the chosen list one value
// at a time and holds one complete SMTP conversation per address, one per address however often
// the list holds it. After every call into the mail control it runs the event pump, so the window
// stays live during the run. What became of every recipient goes to the delivery ledger
// (ledger.h) before the next one starts, and to a readable record (runrecord.h). Send Now offers
// to send only to those whom no earlier broadcast of the same subject reached (or asks before
// sending everyone a second copy), gives up when recipients in a row fail alike before RCPT or
// the server falls silent, and ends with a status line saying how it went. It shows nothing
// itself.
class BroadcastRun {
public:
    BroadcastRun(MailControl& control, const BroadcastInputs& inputs, RunDialogue& dialogue,
                 std::function<void()> pump);
    ~BroadcastRun();

    // Runs a whole broadcast; while one is in progress, does nothing.
    RunOutcome Run();
    bool running() const { return m_running; }

    // Ends the run in progress after its current step: no further conversation starts (the
    // window is closing).
    void requestStop();
    // Ends the run in progress once the current recipient's conversation is over (the user asked).
    void requestStopAfterRecipient();
    // The password box was cancelled: the run stops before anything more is sent.
    void requestStopForPassword();
    // What to ask before requestStopAfterRecipient, and before the program ends during a run.
    QString stopQuestion() const;
    QString exitQuestion() const;
    // "14 of 41": how far the run in progress is.
    QString progressText() const;
    // The program ends now, in the middle of the run (by Exit, or as the window closed): completes
    // the record as far as is known.
    void abandon(RunEnd end = RunEnd::Exited);

    // Where records go; an empty folder keeps none (for measuring what a record costs).
    void setRecordsFolder(const QString& folder) { m_recordsFolder = folder; }
    // Where the delivery ledger is; an empty path keeps none (for measuring what it costs).
    void setLedgerPath(const QString& path);
    // The user's own rates (pace.h); an empty path reads only the providers' table.
    void setRatesPath(const QString& path) { m_ratesPath = path; }
    // The clock that paces the run and times its waits; null for the real one.
    void setClock(RunClock* clock) { m_clock = clock ? clock : &m_realClock; }
    // Without pacing the run reads no rates and keeps no time (for measuring what pacing costs).
    void setPacing(bool on) { m_pacing = on; }

    // Whether the latest broadcast of this subject to this list from this folder left anyone
    // not reached: its message is kept for the next start.
    bool leftSomeoneOut(const QString& list, const QString& subject);
    // The last broadcast's record, and the values it did not reach (refused, deferred, not
    // tried), in list order.
    const QString& lastRecord() const { return m_lastRecord; }
    const QStringList& notReached() const { return m_notReached; }
    // Recipients in a row that fail alike before RCPT before the run gives up.
    static constexpr int kGiveUpAfter = 3;
    // Time-outs in a row at DATA or after the final dot before the run gives up.
    static constexpr int kSilentAfterData = 3;
    // A rate limit that says no time is waited out this long at first, twice as long each time
    // after, at most kLongestWaitMs; the same recipient limited this many times in a row stops
    // the run.
    static constexpr qint64 kFirstWaitMs = 30'000;
    static constexpr qint64 kLongestWaitMs = 15 * 60'000;
    static constexpr int kRateLimitedTimes = 6;
    // A list the pace takes longer than this to send is said before it starts.
    static constexpr int kSayPaceAfterMinutes = 5;

private:
    struct Walk;
    enum class Stop { None, AfterStep, AfterRecipient, NoPassword };

    // The refusal of the first check that fails; empty when all pass.
    QStringList checkInputs() const;
    QStringList start(const QString& listName, const store::GeneralValue& sender,
                      const QString& server, const Pace& pace);
    Ledger* openLedger(bool* cancelled);
    bool askAboutEarlierRuns(Walk& w);
    bool askAboutPace(Walk& w);
    void keepPace(Walk& w);
    void adaptPace(Walk& w);
    bool waitOutRateLimit(Walk& w, const StepReport& last, int times);
    void walk(Walk& w);
    void skipRecipient(Walk& w, const QString& recipient, const QString& key, Outcome outcome,
                       const QString& why);
    void sendTo(Walk& w, const QString& recipient);
    StepReport converse(Walk& w);
    StepReport call(qint16 (MailControl::*method)(), bool connecting, bool* ok = nullptr);
    void judgeFailure(Walk& w, const StepReport& last);
    void recordStarted(Walk& w);
    bool inFlightToLedger(Walk& w);
    void completeRow(Walk& w);
    void ledgerFailed(Walk& w);
    void checkRecord(Walk& w);
    void finish(Walk& w, RunEnd end);
    void say(const QString& line);

    MailControl& m_control;
    const BroadcastInputs& m_inputs;
    RunDialogue& m_dialogue;
    std::function<void()> m_pump;
    QString m_recordsFolder = DefaultRecordsFolder();
    QString m_ledgerPath = DefaultLedgerPath();
    QString m_ratesPath = DefaultRatesPath();
    RunClock m_realClock;
    RunClock* m_clock = &m_realClock;
    bool m_pacing = true;
    bool m_serverOnThisComputer = false; // only then may its greeting name a relay's log
    std::unique_ptr<Ledger> m_ledger;    // opened at the first Send Now
    QString m_lastRecord;
    QStringList m_notReached;
    bool m_running = false;
    Stop m_stop = Stop::None;
    Walk* m_walk = nullptr; // the run in progress
};

} // namespace hurlix::broadcast
