/*
 * Passes a broadcast's properties and steps on to a mail control that is made on demand. Property
 * setters, the connect and the steps after it go through control(), which makes it at the first
 * such call; the configuration setters, AwaitQuit, LastStep and Disconnect use only one that
 * already exists. Configuration given earlier waits in members and is handed over right after the
 * making.
 */
#include "app/lazymailcontrol.h"

namespace hurlix::app {

LazyMailControl::LazyMailControl(QObject* parent, Maker make)
    : QObject(parent)
    , m_make(make) {}

LazyMailControl::~LazyMailControl() = default;

WindowControl* LazyMailControl::control() {
    // A non-empty m_whyNot marks an earlier failure, so the maker runs at most once, whether it
    // succeeds or not.
    if (m_control || !m_whyNot.isEmpty())
        return m_control.get();
    m_control = m_make(&m_whyNot);
    if (!m_control) {
        // The reason must not stay empty: that would read as not tried yet, and the next call
        // would run the maker again.
        if (m_whyNot.isEmpty())
            m_whyNot = QStringLiteral("it could not be made");
        return nullptr;
    }
    m_control->setProgressHandler([this](const QString& text) { Q_EMIT Progress(text); });
    if (m_password)
        m_control->setPasswordProvider(m_password);
    if (m_signIn)
        m_control->setSignIn(*m_signIn);
    // The test is for presence, not value: a stored 0 is passed on, while a time-out never set
    // leaves the control's own in place.
    if (m_replyTimeoutMs)
        m_control->setReplyTimeout(*m_replyTimeoutMs);
    if (m_finalDotTimeoutMs)
        m_control->setFinalDotTimeout(*m_finalDotTimeoutMs);
    return m_control.get();
}

// Stored as well as passed on, so the order of configuring and first use does not matter; the
// setters below do the same.
void LazyMailControl::setPasswordProvider(WindowControl::PasswordProvider provider) {
    m_password = std::move(provider);
    if (m_control)
        m_control->setPasswordProvider(m_password);
}

void LazyMailControl::setSignIn(WindowControl::SignIn signIn) {
    m_signIn = std::move(signIn);
    if (m_control)
        m_control->setSignIn(*m_signIn);
}

void LazyMailControl::setReplyTimeout(int ms) {
    m_replyTimeoutMs = ms;
    if (m_control)
        m_control->setReplyTimeout(ms);
}

void LazyMailControl::setFinalDotTimeout(int ms) {
    m_finalDotTimeoutMs = ms;
    if (m_control)
        m_control->setFinalDotTimeout(ms);
}

qint16 LazyMailControl::AwaitQuit(int ms) {
    return m_control ? m_control->AwaitQuit(ms) : mailcontrol::Result::Ok;
}

// When the control cannot be made the value is dropped silently; the failure comes out at the
// connect.
void LazyMailControl::set(void (MailControl::*property)(const Value&), const Value& value) {
    if (WindowControl* c = control())
        (c->*property)(value);
}

void LazyMailControl::SetDomainName(const Value& value) {
    set(&MailControl::SetDomainName, value);
}
void LazyMailControl::SetServerName(const Value& value) {
    set(&MailControl::SetServerName, value);
}
void LazyMailControl::SetServerAddress(const Value& value) {
    set(&MailControl::SetServerAddress, value);
}
void LazyMailControl::SetPort(const Value& value) {
    set(&MailControl::SetPort, value);
}
void LazyMailControl::SetSender(const Value& value) {
    set(&MailControl::SetSender, value);
}
void LazyMailControl::SetRecipient(const Value& value) {
    set(&MailControl::SetRecipient, value);
}
void LazyMailControl::SetSubject(const Value& value) {
    set(&MailControl::SetSubject, value);
}
void LazyMailControl::SetBody(const Value& value) {
    set(&MailControl::SetBody, value);
}

qint16 LazyMailControl::ConnectToSMTPServer() {
    if (WindowControl* c = control())
        return c->ConnectToSMTPServer();
    // With no control to report the failure, the line is emitted here, in the place of the
    // control's own.
    Q_EMIT Progress(QStringLiteral("connect: this recipient failed because the mail control "
                                   "could not be loaded: %1\r\n")
                        .arg(m_whyNot));
    return mailcontrol::Result::NotConnected;
}

qint16 LazyMailControl::step(qint16 (MailControl::*method)()) {
    WindowControl* c = control();
    return c ? (c->*method)() : mailcontrol::Result::ConnectionClosed;
}

qint16 LazyMailControl::HELO() {
    return step(&MailControl::HELO);
}
qint16 LazyMailControl::MAIL() {
    return step(&MailControl::MAIL);
}
qint16 LazyMailControl::RCPT() {
    return step(&MailControl::RCPT);
}
qint16 LazyMailControl::DATA() {
    return step(&MailControl::DATA);
}

mailcontrol::StepReport LazyMailControl::LastStep() const {
    if (m_control)
        return m_control->LastStep();
    // Nothing has failed and nothing was made, so there is no step to tell of.
    if (m_whyNot.isEmpty())
        return {};
    return {mailcontrol::Step::Connect, mailcontrol::Ending::NotSent, 0,
            QStringLiteral("the mail control could not be loaded: %1").arg(m_whyNot)};
}

qint16 LazyMailControl::Disconnect() {
    return m_control ? m_control->Disconnect() : mailcontrol::Result::Ok;
}

} // namespace hurlix::app
