#pragma once

#include "mailcontrol/login.h"
#include "mailcontrol/mailcontrol.h"
#include "mailcontrol/signins.h"
#include "mailcontrol/steps.h"
#include "mailcontrol/transport.h"

#include <QObject>
#include <QString>
#include <memory>

namespace hurlix::mailcontrol {

// The SMTP mail control: a real RFC 5321 client. Each method performs one protocol step and waits
// for its reply in a local event loop, so the user interface stays live; progress is reported one
// line per step through the Progress signal. The connection is encrypted from the start on port
// 465 and by STARTTLS wherever the server offers it, and HELO logs in when the server offers AUTH
// over TLS with a verified certificate, or on this computer. To a server that offers CHUNKING and
// PIPELINING, MAIL and RCPT return Ok without a round trip: DATA sends them with BDAT and the
// message in one write, and returns and tells each reply as its own step's.
class Mervox : public QObject, public MailControl {
    Q_OBJECT
public:
    explicit Mervox(QObject* parent = nullptr);
    // A control whose conversations go over the lines makeTransport makes (a test's script).
    Mervox(TransportFactory makeTransport, QObject* parent);
    ~Mervox() override;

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
    // Says QUIT and ends the conversation without waiting for the server's answer, which is
    // told when it comes: Ok once QUIT went (or no conversation was open), ConnectionClosed when
    // the line was gone. Called while a step waits, it cuts that step's line instead.
    qint16 Disconnect() override;
    StepReport LastStep() const override;
    // Waits at most ms for the answer to every QUIT said; returns how the last answer went: Ok,
    // the server's refusal, TimedOut or ConnectionClosed.
    qint16 AwaitQuit(int ms) override;

    // The instance's stored defaults: the port a new control dials, and the mailer text that
    // goes into every message's X-Mailer header.
    static constexpr int DefaultPort = 25;
    static constexpr const char16_t* MailerText = u"Hurlix Broadcast E-Mailer";

    // Time-outs in milliseconds: each reply, and the reply to the final dot.
    void setReplyTimeout(int ms);
    void setFinalDotTimeout(int ms);

    // Asks the user for a login's password: takes the prompt ("Password for 'sender' on server:")
    // and returns the password, or an empty text for Cancel, which sends without logging in.
    // A password given is kept, in memory only, for the login while the server takes it; one the
    // server refuses is asked for again at once ("The server refused the password for 'sender'.
    // Password for ..."), at most PasswordRetries times in a conversation. A Cancel is not kept:
    // the next conversation asks again. Without a provider the control never logs in.
    using PasswordProvider = mailcontrol::PasswordProvider;
    void setPasswordProvider(PasswordProvider provider);

    // Signs in with OAuth 2.0 where the server offers XOAUTH2 or OAUTHBEARER over verified TLS
    // and the sign-in settings name a provider for its name: at the first conversation that needs
    // it, a box says what is about to happen and the browser opens; Cancel asks for the password
    // instead. Without hooks, or without such a provider, the login is the password's.
    void setSignIn(SignInHooks hooks);

Q_SIGNALS:
    // One line, ended by CR LF, per step.
    void Progress(const QString& text);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace hurlix::mailcontrol
