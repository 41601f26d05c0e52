#pragma once

#include "mailcontrol/mailcontrol.h"
#include "mailcontrol/steps.h"
#include "mailcontrol/wait.h"

#include <QString>

namespace hurlix::mailcontrol {

// What a step's notification must say besides its wait and its reply.
enum class Why {
    None,
    // Nothing was sent to the server.
    NotOpen,          // no conversation is open
    BadPort,          // the port is not a whole number from 1 to 65535 (value: as set)
    NoServer,         // neither a server address nor a server name is set
    LineBreak,        // the step's value holds CR or LF
    Nul,              // ... a NUL character
    AngleBracket,     // ... "<" or ">"
    Control,          // ... another control character (an address)
    SeveralAddresses, // ... more than one address
    NoAddress,        // ... no address at all
    NotPlainName,     // the domain name is not a plain ASCII name
    NeedsSmtpUtf8,    // the address is not ASCII and the server does not offer SMTPUTF8
    NoRecipient,      // the recipient address is empty
    TooLarge,         // over the server's announced size limit
    // The conversation goes on another way.
    TryHelo, // EHLO unknown to the server: HELO follows
    // The message went, and how it went is worth saying.
    Unencrypted, // in plain text to a server elsewhere that offers no STARTTLS
    Unverified,  // encrypted, but the certificate could not be verified (value: why not)
    // The message goes without a login.
    LoginUnprotected,      // neither TLS with a verified certificate nor on this computer
    LoginUnknownMechanism, // no mechanism this program knows (value: those offered)
    LoginNoProvider,       // no way to ask for a password
    LoginNoPassword,       // the user gave none
    PasswordAskedAgain,    // the server refused the password, which is asked for again now
    // An OAuth 2.0 sign-in (value: the provider, error: what went wrong).
    SignInSettings,    // the sign-in settings have a problem (value: the problem)
    SignInNote,        // something the user should know (value: it)
    SignInCancelled,   // the user cancelled the sign-in: a password instead
    SignInStarting,    // the browser opens (error: how many minutes it may take)
    SignInFailed,      // the sign-in did not succeed: a password instead
    SignInUnavailable, // no new access token could be had from the provider
    TokenRefused,      // the server refused the access token, also once renewed
};

struct Detail {
    Why why = Why::None;
    int timeoutMs = 0;     // the deadline of the step's wait
    QString error;         // a failed connect or handshake in the platform's words
    ReplyStatus fault{};   // an unreadable reply: what is wrong with it
    QByteArray unreadable; // ... and how its bytes began
    QString value;         // what a Why quotes
    QString host;          // the server dialled and its port
    quint16 port = 0;
    QString tlsProtocol;  // once encrypted: "TLSv1.3"
    QString verifiedName; // the name the certificate was verified against; empty when it was not
    QString unverified;   // why it could not be, when the conversation went on all the same
    bool remote = false;  // the server is not on this computer
    QString login;        // a login: as whom, and how
    QString mechanism;
    qint64 size = 0; // TooLarge: the message and the server's limit, in octets
    qint64 limit = 0;
};

// How one step went: the code its method returns, how its wait ended, the server's reply (with
// any password made unreadable) and what else its notification says.
struct StepResult {
    Step step = Step::Connect;
    qint16 code = Result::Ok;
    Wait ended = Wait::None;
    Reply reply;
    Detail detail;
};

} // namespace hurlix::mailcontrol
