/*
 * Turns the result of one SMTP step into English: a full sentence for the user and a short account
 * for the caller. The sentence is chosen first by how the step's wait ended: a decision made
 * without a wait, a reply of the class the step table expects, a reply of another class, or no
 * usable reply. Each of these has its own helper, which then looks at the step and the reason for
 * the exact words. The short account takes the same result but leaves out the step name and the
 * consequence where it has a brief wording. The functions keep no state between calls and only
 * read the result, so they can be called in any order.
 */
#include "mailcontrol/notices.h"

#include "mailcontrol/checks.h"

namespace hurlix::mailcontrol {

namespace {

// Said wherever a server elsewhere turned the conversation away for want of a login: a provider's.
constexpr const char16_t* ProviderHint =
    u" (a provider's server takes mail on port 587 with STARTTLS or on port 465 with TLS, "
    u"logging in with the sender address and an app password)";

// Whole seconds are written as seconds and anything else stays in milliseconds, so nothing is
// rounded: 30000 gives "30 s", 1500 gives "1500 ms" and 0 gives "0 s". The two explicit QString
// conversions give both arms of the conditional one type, even where + on strings yields Qt's
// string builder types.
QString duration(int ms) {
    return ms % 1000 == 0 ? QString(QString::number(ms / 1000) + u" s")
                          : QString(QString::number(ms) + u" ms");
}

QString where(const Detail& d) {
    return printable(d.host) + u" port " + QString::number(d.port);
}

// The order of the tests carries the meaning: a verified name wins, then the reason a certificate
// could not be verified. When both are empty the text says the server is on this computer, so
// whoever fills the detail must set one of the two for a server elsewhere.
QString tls(const Detail& d) {
    if (!d.verifiedName.isEmpty())
        return u"TLS ("_qs + d.tlsProtocol + u", certificate of " + printable(d.verifiedName) +
               u" verified)";
    if (!d.unverified.isEmpty())
        return u"TLS ("_qs + d.tlsProtocol +
               u"), encrypted, but the certificate could not be verified: " +
               printable(d.unverified) + u"; no password goes over it";
    return u"TLS ("_qs + d.tlsProtocol +
           u", certificate not checked: the server is on this computer)";
}

// The hint begins with a blank and is empty for a server that is not remote, so callers append it
// without a test of their own.
QString hint(const Detail& d) {
    return d.remote ? QString::fromUtf16(ProviderHint) : QString();
}

// How a message went, when that is less than TLS with a verified certificate or this computer.
QString how(const Detail& d) {
    // The reason here goes with a message that was accepted, so it is a remark and not a failure.
    // Each text begins with "; " because it is added to the end of the sentence about the
    // acceptance.
    switch (d.why) {
    case Why::Unencrypted:
        return u"; sent without encryption: the server offers no STARTTLS"_qs;
    case Why::Unverified:
        return u"; encrypted, but the certificate could not be verified: "_qs + printable(d.value);
    default:
        return {};
    }
}

QString as(const Detail& d) {
    return u"'"_qs + printable(d.login) + u"'";
}

// Why a reply could not be read.
QString unreadable(const Detail& d) {
    switch (d.fault) {
    case ReplyStatus::Empty:
        return u"an empty line"_qs;
    case ReplyStatus::TooLong: {
        // The numbers come from a default-made ReplyLimits and not from the result, so the
        // sentence is true only while replies are read with those same defaults.
        const ReplyLimits limits;
        return u"over "_qs + QString::number(limits.maxLineOctets) + u" octets in a line or over " +
               QString::number(limits.maxLines) + u" lines";
    }
    // These leave the switch for the sentence below, which quotes how the reply began. They are
    // named instead of caught by a default, so that a compiler can warn when a status is added and
    // has no wording.
    case ReplyStatus::Malformed:
    case ReplyStatus::Incomplete:
    case ReplyStatus::Complete:
        break;
    }
    // Latin-1 gives every byte a character of its own, so a reply that is not valid UTF-8 can
    // still be quoted; printable then prepares the characters for display.
    return u"it began \""_qs + printable(QString::fromLatin1(d.unreadable)) + u'"';
}

// Why a handshake failed, for the notice of the step that asked for it.
QString handshakeProblem(const StepResult& r) {
    // Only the way the wait ended is looked at, so the same words serve a handshake at connect and
    // one after STARTTLS; the callers put the step in front.
    switch (r.ended) {
    case Wait::TimedOut:
        return u"no TLS handshake within "_qs + duration(r.detail.timeoutMs);
    case Wait::Aborted:
        return u"the program is ending"_qs;
    case Wait::Closed:
        return u"the connection is gone"_qs;
    default:
        // What is left is mostly a handshake that failed with an error text. Without such a text
        // the closed connection is given as the cause, so the sentence around it is not left
        // without a reason.
        return r.detail.error.isEmpty() ? u"the server closed the connection"_qs : r.detail.error;
    }
}

// What a value the step would send holds that keeps it from the wire; empty for other reasons.
QString valueProblem(Why why) {
    // Each phrase is a predicate that follows the name of the value from the step table, as in
    // "... holds a line break". New phrases must fit after a subject in the same way.
    switch (why) {
    case Why::LineBreak:
        return u"holds a line break"_qs;
    case Why::Nul:
        return u"holds a NUL character"_qs;
    case Why::AngleBracket:
        return u"holds \"<\" or \">\""_qs;
    case Why::Control:
        return u"holds a control character"_qs;
    case Why::SeveralAddresses:
        return u"holds more than one address (a list takes one address per line)"_qs;
    case Why::NoAddress:
        return u"holds no e-mail address (one is written user@example.com, or "
               u"Name <user@example.com>)"_qs;
    case Why::NotPlainName:
        return u"is not a plain ASCII name"_qs;
    case Why::NeedsSmtpUtf8:
        return u"is not ASCII and the server does not offer SMTPUTF8"_qs;
    case Why::NoRecipient:
        return u"is empty"_qs;
    default:
        return {};
    }
}

// A step that ended without a wait: by the control's own decision.
QString decided(const StepResult& r) {
    const QString name = stepName(r.step);
    const Detail& d = r.detail;
    // The table may have a null pointer for a step that names no value; the test puts an empty
    // literal in its place before the conversion.
    const QString value = QString::fromUtf16(info(r.step).value ? info(r.step).value : u"");
    switch (d.why) {
    // A step that ended without a wait and without a reason has nothing to tell, and the empty
    // text says so to the caller.
    case Why::None:
        return {};
    case Why::NotOpen:
        return name + u" not sent: no conversation is open; this recipient failed because the "
                      u"connection is gone";
    case Why::BadPort:
        return u"connect: this recipient failed because the port \""_qs + printable(d.value) +
               u"\" is not a whole number from 1 to 65535";
    case Why::NoServer:
        return u"connect: this recipient failed because neither a server address nor a server "
               u"name is set"_qs;
    case Why::TooLarge:
        return name + u" not sent: the message is " + QString::number(d.size) +
               u" octets, over the server's limit of " + QString::number(d.limit) +
               u"; this recipient failed because the message is too large";
    // This reason and the three after it only skip the login: the conversation goes on, so their
    // texts end in "sending without logging in" and do not say that the recipient failed.
    case Why::LoginUnprotected:
        return name + u" not sent: a password goes only over TLS whose certificate was verified, "
                      u"or to a server on this computer; sending without logging in";
    case Why::LoginUnknownMechanism:
        return name + u" not sent: the server offers no login method this program knows (" +
               printable(d.value) + u"); sending without logging in";
    case Why::LoginNoProvider:
        return name + u" not sent: no password can be asked for; sending without logging in";
    case Why::LoginNoPassword:
        return name + u" not sent: no password was given; sending without logging in";
    case Why::SignInSettings:
        return name + u": a sign-in setting is not used: " + printable(d.value);
    case Why::SignInNote:
        return name + u": " + printable(d.value);
    case Why::SignInCancelled:
        return name + u": the sign-in to " + d.value +
               u" was cancelled; the password is asked for instead";
    // For this reason d.error carries the number of minutes as text, not an error.
    case Why::SignInStarting:
        return name + u": signing in to " + d.value +
               u" in the web browser; waiting for the sign-in (up to " + d.error + u" minutes)";
    case Why::SignInFailed:
        return name + u": the sign-in to " + d.value + u" did not succeed (" + printable(d.error) +
               u"); the password is asked for instead";
    // Unlike a sign-in that was cancelled or did not succeed, this one does not fall back to a
    // password: the recipient fails, and the text says so.
    case Why::SignInUnavailable:
        return name + u" not sent: no new access token could be had from " + d.value + u" (" +
               printable(d.error) +
               u"); this recipient failed, and the sign-in is tried again at the next "
               u"conversation";
    // The reasons about a value go on to the sentences below. The others in this list are worded
    // elsewhere: TokenRefused, PasswordAskedAgain and TryHelo in refused, Unencrypted and
    // Unverified in how. valueProblem has no phrase for those five, so a result that brought one
    // here would get a sentence that breaks off after the value.
    case Why::TokenRefused:
    case Why::PasswordAskedAgain:
    case Why::LineBreak:
    case Why::Nul:
    case Why::AngleBracket:
    case Why::Control:
    case Why::SeveralAddresses:
    case Why::NoAddress:
    case Why::NotPlainName:
    case Why::NeedsSmtpUtf8:
    case Why::NoRecipient:
    case Why::TryHelo:
    case Why::Unencrypted:
    case Why::Unverified:
        break;
    }
    // At connect there is no conversation yet, so the wording is about the connection and leaves
    // out the remark that nothing was sent to the server.
    if (r.step == Step::Connect)
        return u"connect: this recipient failed because "_qs + value + u' ' + valueProblem(d.why);
    return name + u" not sent: " + value + u' ' + valueProblem(d.why) +
           u"; this recipient failed and nothing was sent to the server";
}

QString accepted(const StepResult& r) {
    const QString text = r.reply.text();
    switch (r.step) {
    // The protocol is named only when it is already known at the greeting, which is when the
    // connection was encrypted from the start. With STARTTLS the encryption comes later and the
    // Tls step reports it.
    case Step::Greeting: {
        const QString over = r.detail.tlsProtocol.isEmpty() ? QString() : u" over " + tls(r.detail);
        return u"connected to "_qs + where(r.detail) + over + u": " + text;
    }
    case Step::StartTls:
        return {}; // the handshake that follows tells it
    case Step::Auth:
        return u"logged in as "_qs + as(r.detail) + u" with " + r.detail.mechanism + u": " + text;
    case Step::Quit:
        return u"QUIT: "_qs + text;
    case Step::Data:
        // The server may take minutes over the message; this line stands until it answers.
        return u"DATA accepted: "_qs + text +
               u"; sending the message and waiting for the server "
               u"to take it";
    // The remark about encryption is added here alone, so the user reads it once for each message,
    // with the news that the server took it.
    case Step::Message:
        return u"message accepted: "_qs + text + how(r.detail);
    default:
        return stepName(r.step) + u" accepted: " + text;
    }
}

// The tests run from the special to the general and the first match decides the text, so their
// order matters. A reply that closes the conversation, for instance, is told as that even when it
// answers STARTTLS or a login.
QString refused(const StepResult& r) {
    const QString text = r.reply.text();
    const int code = r.reply.code;
    const QString said = stepName(r.step) + u" refused by the server: " + text;
    // A refused QUIT says nothing of a failed recipient, because the message has been dealt with
    // by then.
    if (r.step == Step::Quit)
        return u"QUIT: "_qs + text;
    // This refusal is not the end for the recipient, since HELO is still to be tried, so it has to
    // come before the tests whose texts report a failure.
    if (r.detail.why == Why::TryHelo)
        return said + u"; trying HELO";
    if (closesConversation(code))
        return said + u"; this recipient failed for now, and the server ended the conversation";
    if (r.step == Step::StartTls)
        return said + u"; this recipient failed because the connection could not be secured, and "
                      u"the message is not sent unencrypted instead";
    // This must stand before the general login test, which would match as well and would lose the
    // fact that a renewed token was refused too.
    if (r.step == Step::Auth && r.detail.why == Why::TokenRefused)
        return u"login as "_qs + as(r.detail) + u" with " + r.detail.mechanism +
               u" refused by the server, also with a renewed access token: " + text +
               u"; this recipient failed (the provider may not let this account send through "
               u"SMTP)";
    if (r.step == Step::Auth) {
        QString refusal = u"login as "_qs + as(r.detail) + u" refused by the server: " + text +
                          u"; this recipient failed";
        // The recipient has not failed yet, as another password is asked for, so this returns its
        // own sentence instead of the one built above.
        if (r.detail.why == Why::PasswordAskedAgain)
            return u"login as "_qs + as(r.detail) + u" refused by the server: " + text +
                   u"; asking for the password again";
        // The sentence promises a new question for the password at the next conversation, so the
        // code that keeps the password must use the same test to forget it.
        if (credentialsRefused(code))
            refusal += u", and the password will be asked for again at the next conversation";
        return refusal + hint(r.detail);
    }
    // The provider hint is added only when the code says that a login is wanted; after other
    // refusals, such as an unknown recipient, it would mislead.
    const QString why = loginRequired(code) ? hint(r.detail) : QString();
    switch (r.reply.kind()) {
    case ReplyClass::Transient:
        return said + why + u"; this recipient failed for now (a temporary refusal)";
    case ReplyClass::Permanent:
        return said + why + u"; this recipient failed (a permanent refusal)";
    // A reply of a good class still lands here when it is not the class the step waits for, for
    // example a 250 where the table expects an intermediate reply such as 354. It is then called
    // unexpected.
    case ReplyClass::Positive:
    case ReplyClass::Intermediate:
        break;
    }
    return said + why + u"; this recipient failed (an unexpected reply)";
}

// A wait that brought no reply to the step.
QString lost(const StepResult& r) {
    const QString name = stepName(r.step);
    const Detail& d = r.detail;
    // Steps whose loss needs words of its own are answered here by step; the rest leave this
    // switch and are worded below by how the wait ended.
    switch (r.step) {
    case Step::Connect: {
        const QString why = r.ended == Wait::TimedOut
                                ? u"no connection within "_qs + duration(d.timeoutMs)
                            : r.ended == Wait::Aborted ? u"the program is ending"_qs
                                                       : d.error;
        return u"connect: this recipient failed because the connection to "_qs + where(d) +
               u" could not be made: " + why;
    }
    // The text begins with "connect" because, to the user, a handshake on a connection encrypted
    // from the start is part of connecting.
    case Step::ImplicitTls:
        return u"connect: this recipient failed because the TLS handshake with "_qs + where(d) +
               u" failed, so the connection could not be secured: " + handshakeProblem(r);
    case Step::Tls:
        return u"STARTTLS: the TLS handshake failed ("_qs + handshakeProblem(r) +
               u"); this recipient failed because the connection could not be secured";
    case Step::Quit:
        return u"QUIT: no reply from the server; the connection is closed"_qs;
    // Once the end of the message has gone out, the server may have taken it even though no reply
    // arrived. The texts therefore say "delivery uncertain" and not that the recipient failed,
    // which could lead the user to send the message twice.
    case Step::Message:
        switch (r.ended) {
        case Wait::TimedOut:
            return u"delivery uncertain: no reply to the end of the message within "_qs +
                   duration(d.timeoutMs) + u"; the server may or may not deliver it";
        case Wait::Unreadable:
            return u"delivery uncertain: the reply to the end of the message was not valid SMTP ("_qs +
                   unreadable(d) + u"); the server may or may not deliver it";
        case Wait::Aborted:
            return u"delivery uncertain: the program is ending before the server replied to the "
                   u"end of the message"_qs;
        default:
            return u"delivery uncertain: the server closed the connection before it replied to "
                   u"the end of the message; it may or may not deliver it"_qs;
        }
    default:
        break;
    }
    switch (r.ended) {
    case Wait::TimedOut:
        return name + u": no reply from the server within " + duration(d.timeoutMs) +
               u"; this recipient failed because the server did not answer";
    case Wait::Unreadable:
        return name + u": the server's reply was not valid SMTP (" + unreadable(d) +
               u"); this recipient failed because the reply could not be understood";
    case Wait::Aborted:
        return name + u": stopped because the program is ending; this recipient failed";
    case Wait::HandshakeFailed:
        return name + u": the TLS handshake failed (" + handshakeProblem(r) +
               u"); this recipient failed because the connection could not be secured";
    // Mainly a closed connection; a way of ending that is added later would also be told as one
    // until it gets a case of its own.
    default:
        return name + u": the server closed the connection; this recipient failed because the "
                      u"connection was lost";
    }
}

// Why a step that went nowhere near the server ended, in a few words.
QString briefDecision(const StepResult& r) {
    // Gives the reason without the step name or the consequence, because the caller gets the step
    // and the ending in separate fields of the report.
    const Detail& d = r.detail;
    const QString value = QString::fromUtf16(info(r.step).value ? info(r.step).value : u"");
    switch (d.why) {
    case Why::NotOpen:
        return u"no conversation is open"_qs;
    case Why::BadPort:
        return u"the port \""_qs + printable(d.value) + u"\" is not a whole number from 1 to 65535";
    case Why::NoServer:
        return u"neither a server address nor a server name is set"_qs;
    case Why::TooLarge:
        return u"the message is "_qs + QString::number(d.size) +
               u" octets, over the server's limit of " + QString::number(d.limit);
    case Why::LineBreak:
    case Why::Nul:
    case Why::AngleBracket:
    case Why::Control:
    case Why::SeveralAddresses:
    case Why::NoAddress:
    case Why::NotPlainName:
    case Why::NeedsSmtpUtf8:
    case Why::NoRecipient:
        return value + u' ' + valueProblem(d.why);
    // Reasons without a short form, such as those about login and sign-in, use the whole sentence
    // from decided, step name included.
    default:
        return decided(r);
    }
}

// Success is read from the result code and not from how the wait ended. The three steps that open
// the connection succeed with Connected and the others with Ok, so an Ok at the greeting does not
// count as success.
bool succeeded(const StepResult& r) {
    const bool connecting =
        r.step == Step::Connect || r.step == Step::ImplicitTls || r.step == Step::Greeting;
    return r.code == (connecting ? Result::Connected : Result::Ok);
}

} // namespace

StepReport report(const StepResult& r) {
    StepReport out{r.step, Ending::Done, 0, {}};
    // Filled in before the test for success, so an accepted step also hands on the server's code
    // and text. Without a reply the code stays 0.
    if (r.ended == Wait::Replied) {
        out.code = r.reply.code;
        out.reply = r.reply.text();
    }
    if (succeeded(r))
        return out;
    const Detail& d = r.detail;
    switch (r.ended) {
    case Wait::Replied:
        out.ending = Ending::Replied;
        break;
    // No reply was read, so the text field carries the reason for the decision instead.
    case Wait::None:
        out.ending = Ending::NotSent;
        out.reply = briefDecision(r);
        break;
    case Wait::TimedOut:
        out.ending = Ending::TimedOut;
        out.reply = (r.step == Step::Connect   ? u"no connection within "_qs
                     : r.step == Step::Message ? u"no reply to the end of the message within "_qs
                                               : u"no reply within "_qs) +
                    duration(d.timeoutMs);
        break;
    case Wait::ConnectFailed:
        out.ending = Ending::ConnectFailed;
        out.reply = d.error;
        break;
    case Wait::HandshakeFailed:
        out.ending = Ending::TlsFailed;
        out.reply = u"the TLS handshake failed: "_qs + handshakeProblem(r);
        break;
    case Wait::Unreadable:
        out.ending = Ending::Unreadable;
        out.reply = u"the reply was not valid SMTP: "_qs + unreadable(d);
        break;
    case Wait::Aborted:
        out.ending = Ending::Interrupted;
        out.reply = u"the program is ending"_qs;
        break;
    // Connected and Encrypted are good ends that normally return at the test for success. One that
    // gets this far did not succeed, and it is reported as a closed connection.
    case Wait::Closed:
    case Wait::Connected:
    case Wait::Encrypted:
        out.ending = Ending::Closed;
        out.reply = u"the server closed the connection"_qs;
        break;
    }
    return out;
}

QString notice(const StepResult& r) {
    switch (r.ended) {
    case Wait::None:
        return decided(r);
    case Wait::Connected:
        return {}; // the greeting tells where the connection goes
    case Wait::Encrypted:
        // After STARTTLS; a connection encrypted from the start says so with its greeting.
        return r.step == Step::Tls ? u"STARTTLS: the conversation goes on over "_qs + tls(r.detail)
                                   : QString();
    // The class of the reply is compared with the one the step table gives for going on, not just
    // with success: a positive reply to a step that waits for an intermediate one is told as a
    // refusal.
    case Wait::Replied:
        return r.reply.kind() == info(r.step).goesOn ? accepted(r) : refused(r);
    case Wait::TimedOut:
    case Wait::Closed:
    case Wait::ConnectFailed:
    case Wait::HandshakeFailed:
    case Wait::Unreadable:
    case Wait::Aborted:
        break;
    }
    return lost(r);
}

// timeoutMs is the limit of the whole wait and is printed as given, not reduced by waitedMs. With
// 10000 and 300000 a wait for a reply reads "the server has not answered for 10 s; waiting up to
// 300 s for its answer before this recipient fails".
QString waitingNotice(Awaiting what, int waitedMs, int timeoutMs) {
    const QString waited = duration(waitedMs);
    const QString until = u" before this recipient fails"_qs;
    switch (what) {
    case Awaiting::Connection:
        return u"no connection to the server yet after "_qs + waited + u"; trying for up to " +
               duration(timeoutMs) + until;
    case Awaiting::Handshake:
        return u"the TLS handshake has not finished after "_qs + waited + u"; waiting up to " +
               duration(timeoutMs) + until;
    case Awaiting::Reply:
        break;
    }
    return u"the server has not answered for "_qs + waited + u"; waiting up to " +
           duration(timeoutMs) + u" for its answer" + until;
}

// Only the recipient goes through printable; the text is put in as it is, so it must already be a
// single line. An empty text would still give a line with just the recipient, so a caller has to
// leave out empty notices itself.
QString noticeLine(const QString& recipient, const QString& text) {
    const QString who = printable(recipient);
    return (who.isEmpty() ? u"(no recipient)"_qs : who) + u": " + text + u"\r\n";
}

} // namespace hurlix::mailcontrol
