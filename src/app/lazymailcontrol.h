#pragma once

#include "app/windowcontrol.h"

#include <QObject>
#include <optional>

namespace hurlix::app {

// The main window's mail control, made at its first use by MakeMailControl: a start-up that
// sends nothing never loads it. Properties and steps go straight through; a control that could
// not be made fails each conversation at its connect and says why.
class LazyMailControl : public QObject, public mailcontrol::MailControl {
    Q_OBJECT
public:
    using Maker = std::unique_ptr<WindowControl> (*)(QString* why);
    explicit LazyMailControl(QObject* parent = nullptr, Maker make = &MakeMailControl);
    ~LazyMailControl() override;

    void SetDomainName(const Value& value) override;
    void SetServerName(const Value& value) override;
    void SetServerAddress(const Value& value) override;
    void SetPort(const Value& value) override;
    void SetSender(const Value& value) override;
    void SetRecipient(const Value& value) override;
    void SetSubject(const Value& value) override;
    void SetBody(const Value& value) override;

    qint16 ConnectToSMTPServer() override;
    qint16 HELO() override;
    qint16 MAIL() override;
    qint16 RCPT() override;
    qint16 DATA() override;
    // Without a control made there is no conversation to end: nothing is loaded for it.
    qint16 Disconnect() override;
    mailcontrol::StepReport LastStep() const override;

    void setPasswordProvider(WindowControl::PasswordProvider provider);
    void setSignIn(WindowControl::SignIn signIn);
    void setReplyTimeout(int ms);
    void setFinalDotTimeout(int ms);
    // Ok at once when no control was made.
    qint16 AwaitQuit(int ms) override;

Q_SIGNALS:
    // One line, ended by CR LF, per step.
    void Progress(const QString& text);

private:
    // The control, made now if it is not yet; null when it cannot be made.
    WindowControl* control();
    void set(void (MailControl::*property)(const Value&), const Value& value);
    qint16 step(qint16 (MailControl::*method)());

    Maker m_make;
    std::unique_ptr<WindowControl> m_control;
    QString m_whyNot; // why the control could not be made; empty until that happened
    WindowControl::PasswordProvider m_password;
    std::optional<WindowControl::SignIn> m_signIn;
    std::optional<int> m_replyTimeoutMs, m_finalDotTimeoutMs;
};

} // namespace hurlix::app
