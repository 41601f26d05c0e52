#pragma once

#include "mailcontrol/steps.h"
#include "store/generalvalue.h"

#include <QString>
#include <QtGlobal>

namespace hurlix::mailcontrol {

// What the mail control's methods return. ConnectToSMTPServer returns Connected or NotConnected;
// the other steps return Ok, the server's reply code, or one of the negative codes.
namespace Result {
constexpr qint16 Ok = 0;
constexpr qint16 Connected = 1;
constexpr qint16 NotConnected = 0;
constexpr qint16 TimedOut = -1;          // no (complete) reply within the step's time-out
constexpr qint16 ConnectionClosed = -2;  // the server closed the connection, or none was open
constexpr qint16 RefusedValue = -3;      // a property the control will not send (CR, LF, <, >...)
constexpr qint16 MalformedReply = -4;    // a reply that breaks the protocol, or is over-long
constexpr qint16 DeliveryUncertain = -5; // the message went out but its final reply never came
constexpr qint16 MessageTooLarge = -6;   // over the server's announced SIZE limit; nothing sent
constexpr qint16 SecurityFailed = -7;    // TLS could not be set up, or the login failed
} // namespace Result

// How a step ended, as far as a caller keeping account of each recipient tells endings apart.
enum class Ending {
    Done,          // the step went through
    Replied,       // the server refused it: the reply code says how
    NotSent,       // nothing went to the server: a value it will not send, or no conversation
    ConnectFailed, // no connection: the name did not resolve, the port was closed...
    TimedOut,      // no (complete) reply within the step's time-out
    Closed,        // the server closed the connection
    Unreadable,    // a reply that is not SMTP
    TlsFailed,     // TLS could not be set up
    Interrupted,   // the program is ending
};

// What the last method call ended with: the step it stopped at (its last step when it went
// through), how, and the server's last reply to it. Never holds a password.
struct StepReport {
    Step step = Step::Connect;
    Ending ending = Ending::Done;
    int code = 0;  // the server's reply code; 0 when there was none
    QString reply; // the reply on one line as it reads, code first, or why there was none

    friend bool operator==(const StepReport&, const StepReport&) = default;
};

// The SMTP mail control as the broadcast run drives it: eight properties and six methods, each
// method one protocol step that returns when the step is finished. Lets a test stand in for the
// real control and record the exact order of settings and calls.
class MailControl {
public:
    using Value = store::GeneralValue;

    virtual ~MailControl() = default;

    virtual void SetDomainName(const Value& value) = 0;
    virtual void SetServerName(const Value& value) = 0;
    virtual void SetServerAddress(const Value& value) = 0;
    virtual void SetPort(const Value& value) = 0;
    virtual void SetSender(const Value& value) = 0;
    virtual void SetRecipient(const Value& value) = 0;
    virtual void SetSubject(const Value& value) = 0;
    virtual void SetBody(const Value& value) = 0;

    virtual qint16 ConnectToSMTPServer() = 0;
    virtual qint16 HELO() = 0;
    virtual qint16 MAIL() = 0;
    virtual qint16 RCPT() = 0;
    virtual qint16 DATA() = 0;
    // Ends the conversation: QUIT when one is open, then close. Harmless when none is.
    virtual qint16 Disconnect() = 0;
    // Waits at most ms for the answer to the last QUIT, which may come after Disconnect has
    // returned, so that it is told before what follows; the answer's code.
    virtual qint16 AwaitQuit(int ms) {
        (void)ms;
        return Result::Ok;
    }

    // How the last method call ended.
    virtual StepReport LastStep() const = 0;
};

} // namespace hurlix::mailcontrol
