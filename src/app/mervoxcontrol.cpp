/*
 * Implements WindowControl on top of a Mervox it owns: properties, steps and time-outs are passed
 * on unchanged, and results come back as they are. Only two calls are translated: the progress
 * handler becomes a signal connection, and the sign-in callbacks move into the control's own hooks
 * type.
 */
#include "app/windowcontrol.h"
#include "mailcontrol/mervox.h"

namespace hurlix::app {

namespace {

// The window's view of the real control, linked in.
class MervoxControl final : public WindowControl {
public:
    void SetDomainName(const Value& value) override { m_mervox.SetDomainName(value); }
    void SetServerName(const Value& value) override { m_mervox.SetServerName(value); }
    void SetServerAddress(const Value& value) override { m_mervox.SetServerAddress(value); }
    void SetPort(const Value& value) override { m_mervox.SetPort(value); }
    void SetSender(const Value& value) override { m_mervox.SetSender(value); }
    void SetRecipient(const Value& value) override { m_mervox.SetRecipient(value); }
    void SetSubject(const Value& value) override { m_mervox.SetSubject(value); }
    void SetBody(const Value& value) override { m_mervox.SetBody(value); }

    qint16 ConnectToSMTPServer() override { return m_mervox.ConnectToSMTPServer(); }
    qint16 HELO() override { return m_mervox.HELO(); }
    qint16 MAIL() override { return m_mervox.MAIL(); }
    qint16 RCPT() override { return m_mervox.RCPT(); }
    qint16 DATA() override { return m_mervox.DATA(); }
    qint16 Disconnect() override { return m_mervox.Disconnect(); }
    mailcontrol::StepReport LastStep() const override { return m_mervox.LastStep(); }

    void setProgressHandler(ProgressHandler handler) override {
        // The null receiver matches every connection to Progress, so a new handler replaces the
        // old one; without this each line would reach both.
        QObject::disconnect(&m_mervox, &mailcontrol::Mervox::Progress, nullptr, nullptr);
        QObject::connect(&m_mervox, &mailcontrol::Mervox::Progress, &m_mervox, std::move(handler));
    }
    void setPasswordProvider(PasswordProvider provider) override {
        m_mervox.setPasswordProvider(std::move(provider));
    }
    void setSignIn(SignIn signIn) override {
        // SignIn and SignInHooks are separate types, so windowcontrol.h does not need mervox.h; a
        // callback added to SignIn has to be carried over here too.
        mailcontrol::SignInHooks hooks;
        hooks.confirm = std::move(signIn.confirm);
        hooks.openBrowser = std::move(signIn.openBrowser);
        m_mervox.setSignIn(std::move(hooks));
    }
    void setReplyTimeout(int ms) override { m_mervox.setReplyTimeout(ms); }
    void setFinalDotTimeout(int ms) override { m_mervox.setFinalDotTimeout(ms); }
    qint16 AwaitQuit(int ms) override { return m_mervox.AwaitQuit(ms); }

private:
    mailcontrol::Mervox m_mervox;
};

} // namespace

// The reason parameter is unnamed because a linked-in control has no loading to fail: the result
// is never null and the caller's string stays untouched.
std::unique_ptr<WindowControl> MakeMailControl(QString*) {
    return std::make_unique<MervoxControl>();
}

} // namespace hurlix::app
