#pragma once

#include "mailcontrol/mailcontrol.h"

#include <QString>
#include <QStringList>
#include <functional>

namespace hurlix::broadcast {

using mailcontrol::MailControl;

// Where a broadcast reads its inputs: the main window's fields, read afresh each time.
class BroadcastInputs {
public:
    virtual ~BroadcastInputs() = default;
    virtual QString message() const = 0; // line breaks as CR LF
    virtual QString subject() const = 0;
    virtual QString listName() const = 0;
};

// How a Send Now ended, for the window to show.
struct RunOutcome {
    bool ran = true;      // false: a run was already in progress, and nothing was touched
    QStringList messages; // the message boxes to show, in order: a refusal or a file error
};

// Send Now: checks the inputs, reads the host settings once, then walks the chosen list one value
// at a time and holds one complete SMTP conversation per recipient. After every call into the mail
// control it runs the event pump, so the window stays live during the run. It shows nothing
// itself: what the user must be told comes back in the outcome.
class BroadcastRun {
public:
    BroadcastRun(MailControl& control, const BroadcastInputs& inputs, std::function<void()> pump);

    // Runs a whole broadcast.
    RunOutcome Run();
    bool running() const { return m_running; }
    // Ends the run in progress after its current step: no further conversation starts.
    void requestStop() { m_stopRequested = true; }

private:
    // The refusal of the first check that fails; empty when all pass.
    QStringList checkInputs() const;
    void walk(const QString& listName, const store::GeneralValue& sender);
    void converse();
    qint16 call(qint16 (MailControl::*method)());

    MailControl& m_control;
    const BroadcastInputs& m_inputs;
    std::function<void()> m_pump;
    bool m_running = false;
    bool m_stopRequested = false;
};

} // namespace hurlix::broadcast
