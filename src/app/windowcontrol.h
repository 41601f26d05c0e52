#pragma once

#include "mailcontrol/mailcontrol.h"

#include <QString>
#include <QUrl>
#include <functional>
#include <memory>

namespace hurlix::app {

// The mail control as the main window holds it: the run's steps, plus where its notifications
// go, and how it asks for a password or signs the user in at a provider. The window reaches the
// real control only through this, so the program can start without the network and message
// libraries that only a broadcast needs.
class WindowControl : public mailcontrol::MailControl {
public:
    using ProgressHandler = std::function<void(const QString& text)>;
    using PasswordProvider = std::function<QString(const QString& prompt)>;
    // A sign-in through the browser: a box that says what is about to happen (true for OK), and
    // the user's browser.
    struct SignIn {
        std::function<bool(const QString& prompt)> confirm;
        std::function<bool(const QUrl& url)> openBrowser;
    };

    virtual void setProgressHandler(ProgressHandler handler) = 0;
    virtual void setPasswordProvider(PasswordProvider provider) = 0;
    virtual void setSignIn(SignIn signIn) = 0;
    // Time-outs in milliseconds: each reply, and the reply to the final dot.
    virtual void setReplyTimeout(int ms) = 0;
    virtual void setFinalDotTimeout(int ms) = 0;
};

// Makes the program's mail control, or returns null and says why in *why. Two builds of it: the
// control linked in (mervoxcontrol.cpp: tests and benchmarks), and the control loaded from its
// module at the first use (controlmodule.cpp: the program).
std::unique_ptr<WindowControl> MakeMailControl(QString* why);

} // namespace hurlix::app
