#pragma once

#include "mailcontrol/checks.h"
#include "mailcontrol/connection.h"
#include "mailcontrol/extensions.h"
#include "mailcontrol/stepresult.h"
#include "mailcontrol/tlspolicy.h"
#include "store/generalvalue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace hurlix::mailcontrol {

class Passwords;
class SignIns;
struct ComposedMessage;

// Where a conversation goes, as the properties say it.
struct Endpoint {
    QString serverName;
    QString serverAddress; // dialled when set; the name otherwise
    store::GeneralValue port;
};

// One SMTP conversation at a time, one function per step (RFC 5321 4.1, RFC 3207, RFC 4954).
// Each checks what it would send, sends it, and returns how the step went; none of them tells
// the user, which is the caller's part. A step that breaks the conversation off closes the line.
class Session {
public:
    Session(QObject* owner, TransportFactory make);

    Timeouts timeouts;

    StepResult connect(const Endpoint& endpoint); // ends any conversation left open first
    StepResult implicitTls();                     // where the port is encrypted from the start
    StepResult greeting();
    StepResult ehlo(const QString& domain); // Why::TryHelo for a server that knows no EHLO
    StepResult helo(const QString& domain);
    StepResult startTls();
    StepResult tls();
    // In login.cpp; again: the server refused the password just now.
    StepResult login(const QString& user, Passwords& passwords, bool again = false);
    // The login with an OAuth 2.0 sign-in, when the server offers a bearer mechanism over
    // verified TLS and the settings name a provider for it; nothing when the password login is to
    // follow instead. Tells the steps of a sign-in as they happen. In bearer.cpp.
    std::optional<StepResult> bearerLogin(const QString& user, SignIns& signIns,
                                          const std::function<void(const StepResult&)>& tell);
    // The sender and recipient as the properties hold them: an address, or "Name <address>".
    // Where the server offers PIPELINING, MAIL sends RCPT (for recipient) and DATA with it in one
    // write; rcpt and data then take their own replies, and the message goes only after a 354.
    StepResult mail(const QString& sender, const QString& recipient,
                    const ComposedMessage& message);
    // Where it offers CHUNKING as well, MAIL and RCPT send nothing yet: their commands are held
    // for the step where the message goes, so that nothing reaches the server before it.
    StepResult rcpt(const QString& recipient);
    StepResult data(const QString& from, const QString& to, const ComposedMessage& message);
    // The held MAIL and RCPT, "BDAT <size> LAST" and the message (not dot-stuffed, no final dot)
    // in one write (RFC 3030); MAIL's reply, with rcpt and message taking theirs after it.
    bool holdsTransaction() const { return !m_held.isEmpty(); }
    StepResult chunk(const QString& from, const QString& to, const ComposedMessage& message);
    StepResult message(const ComposedMessage& message);
    // Says QUIT and ends the conversation without waiting for the answer, which goes to
    // answered when it comes (while the next conversation may be going on). Ok once QUIT went.
    using QuitAnswered = std::function<void(const StepResult& answer)>;
    StepResult quit(QuitAnswered answered);
    // Waits at most timeoutMs for the answers to every QUIT said.
    void settle(int timeoutMs);
    // Ends the conversation from a nested event loop while a step waits: says QUIT without
    // waiting for its reply and cuts the line; the waiting step sees it closed.
    void interrupt();
    // See Connection::setStillWaiting.
    void setStillWaiting(Connection::StillWaiting told) { m_line.setStillWaiting(std::move(told)); }
    // Drops the line, if there is one, without a word.
    void end();

    bool isOpen() const { return m_open; } // greeted, and not broken off since
    bool encryptedFromTheStart() const;
    bool offersStartTls() const { return m_offered.startTls && !m_line.isEncrypted(); }
    const Extensions& offered() const { return m_offered; }

private:
    StepResult result(Step step, qint16 code, const Heard& heard) const;
    StepResult decided(Step step, qint16 code, Why why) const;
    StepResult notSent(Step step, Why why) const;
    std::optional<StepResult> refused(Step step, Unsafe problem) const;
    StepResult told(Why why, const QString& value, const QString& error = {}) const;
    std::optional<StepResult> refuseValue(Step step, const QString& value) const;
    std::optional<StepResult> refuseAddress(Step step, const QString& address) const;
    // A sender or recipient value that holds no mailbox the step may send (see parseMailbox).
    std::optional<StepResult> refuseMailbox(Step step, const QString& value) const;
    StepResult failed(Step step, const Heard& heard);
    StepResult secure(Step step);
    StepResult withEndpoint(StepResult r) const;
    bool accepted(Step step, const Heard& heard) const;
    // How a login's last exchange ended: logged in, the conversation broken or ended by the
    // server, or (refused set) the credentials turned down.
    StepResult loginOutcome(const Heard& heard, bool& refused);
    std::optional<StepResult> tooLarge(Step step, const ComposedMessage& message) const;
    std::optional<StepResult> refuseDomain(Step step, const QString& domain) const;
    QByteArray greetingName(const QString& domain) const;
    // A text of the server's with the password the last login sent, in any form and any part of
    // one, made "(password)", and the last bearer token likewise "(token)".
    QString scrub(const QString& text) const;

    Connection m_line;
    bool m_open = false;
    bool m_tlsStarted = false; // by STARTTLS in this conversation
    bool m_remote = false;     // the server is not on this computer
    bool m_verified = false;   // encrypted, and the certificate verified against the server name
    QString m_unverified;      // encrypted, and why the certificate could not be verified
    Extensions m_offered;      // what the last EHLO offered; forgotten when TLS starts
    quint16 m_configuredPort = 0;
    QString m_dialledHost;
    QString m_serverName;
    QString m_where; // the host as set, for notifications
    quint16 m_dialledPort = 0;
    QStringList m_secrets; // the last login's password in every form it went in
    QStringList m_tokens;  // the last bearer token, as itself and as it went in
    QList<Step> m_due;     // pipelined commands whose replies are still to be taken, in order
    QByteArray m_held;     // MAIL and RCPT, held to go with the message in one write
    bool m_heldRcpt = false;
    QHash<QString, QByteArray> m_tlsSessions; // per server and check: the last TLS session
    CertificateCheck m_tlsCheck = CertificateCheck::Required; // this conversation's
    QString tlsServer() const;
    void keepTlsSession();
    std::optional<StepResult> refuseRcpt(const QString& recipient) const;
    std::optional<StepResult> refuseData(const QString& from, const QString& to,
                                         const ComposedMessage& message) const;
    Heard dueReply(Step step);
};

} // namespace hurlix::mailcontrol
