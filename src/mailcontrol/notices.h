#pragma once

#include "mailcontrol/stepresult.h"

#include <QString>

namespace hurlix::mailcontrol {

// What the user reads of a step: the step as the table names it, what became of it and the
// server's reply; a failure says plainly that this recipient failed and why. Empty when the
// step has nothing to tell (a connect whose greeting tells it, a plain-text check that passed).
QString notice(const StepResult& result);

// How a step ended, as the caller keeps account of the recipient: the server's reply, or in a few
// words why there was none.
StepReport report(const StepResult& result);

// What the user reads while a wait goes on long: that it goes on, and how long it may.
QString waitingNotice(Awaiting what, int waitedMs, int timeoutMs);

// A notification as the control sends it: one line naming the recipient, ended by CR LF.
QString noticeLine(const QString& recipient, const QString& text);

} // namespace hurlix::mailcontrol
