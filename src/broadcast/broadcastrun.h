#pragma once

#include "broadcast/runrecord.h"
#include "mailcontrol/mailcontrol.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace hurlix::broadcast {

using mailcontrol::MailControl;
using mailcontrol::StepReport;

struct EarlierRun;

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
    // Whether to send only to those an earlier run of this message left out, to everyone, or to
    // no one; asked before anything is sent.
    virtual Resume askResume(const QString& question) = 0;
    // Whether to send to everyone again a message that an earlier run left no one out of; asked
    // before anything is sent. True for OK.
    virtual bool askSendAgain(const QString& question) = 0;
};

// How a Send Now ended, for the window to show.
struct RunOutcome {
    QStringList messages; // the message boxes to show, in order: a refusal or a file error
};

// Send Now: checks the inputs, reads the host settings once, then walks the chosen list one value
// at a time and holds one complete SMTP conversation per recipient. After every call into the mail
// control it runs the event pump, so the window stays live during the run. Each run keeps a
// record (runrecord.h) of what became of every recipient, offers to send only to those an earlier
// run of the same message left out (or asks before sending it to everyone a second time), gives up
// when recipients in a row fail alike before RCPT, and ends with a status line saying how it went.
// It shows nothing itself.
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
    // What to ask before requestStopAfterRecipient.
    QString stopQuestion() const;
    // The program ends now, in the middle of the run (by Exit, or as the window closed): completes
    // the record as far as is known.
    void abandon(RunEnd end = RunEnd::Exited);

    // Where records go; an empty folder keeps none (for measuring what a record costs).
    void setRecordsFolder(const QString& folder) { m_recordsFolder = folder; }
    // Recipients in a row that fail alike before RCPT before the run gives up.
    static constexpr int kGiveUpAfter = 3;

private:
    struct Walk;
    enum class Stop { None, AfterStep, AfterRecipient };

    // The refusal of the first check that fails; empty when all pass.
    QStringList checkInputs() const;
    void start(const QString& listName, const store::GeneralValue& sender);
    bool askAboutEarlierRun(Walk& w);
    void walk(Walk& w);
    void sendTo(Walk& w, const QString& recipient);
    StepReport converse(Walk& w);
    StepReport call(qint16 (MailControl::*method)(), bool connecting, bool* ok = nullptr);
    void recordStarted(Walk& w);
    void completeRow(Walk& w);
    void checkRecord(Walk& w);
    void finish(Walk& w, RunEnd end);
    void say(const QString& line);

    MailControl& m_control;
    const BroadcastInputs& m_inputs;
    RunDialogue& m_dialogue;
    std::function<void()> m_pump;
    QString m_recordsFolder = DefaultRecordsFolder();
    bool m_running = false;
    Stop m_stop = Stop::None;
    Walk* m_walk = nullptr; // the run in progress
};

} // namespace hurlix::broadcast
