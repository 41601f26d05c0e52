// The notifications, without a server: how a step went in, its text out.
#include "mailcontrol/notices.h"

#include <QTest>

using namespace hurlix::mailcontrol;
using namespace Qt::StringLiterals;

// Checks the texts and reports made from a StepResult, by building such results by hand and
// comparing the outcome in full. Small builder functions start a result as replied to, waited for
// or decided without the server, and further ones take it by value, add details and hand it back,
// so they can be nested in a row. From there notice() gives the sentence for the user, report()
// the structured StepReport, noticeLine() the line with the recipient in front, and
// waitingNotice() the text while a wait is still going on. An empty notice means that there is
// nothing to tell at that step. The metatype declarations let QTest carry these types in data
// columns.
Q_DECLARE_METATYPE(hurlix::mailcontrol::StepResult)
Q_DECLARE_METATYPE(hurlix::mailcontrol::StepReport)
Q_DECLARE_METATYPE(hurlix::mailcontrol::Awaiting)

namespace {

// Starts with a blank because it follows the server's reply directly. A refused MAIL FROM has it
// before the outcome for the recipient, a refused login at the very end.
const QString Hint = u" (a provider's server takes mail on port 587 with STARTTLS or on port 465 "
                     u"with TLS, logging in with the sender address and an app password)"_s;

// Sets the reply but not the result's own code; rows that need that one add it with coded().
StepResult replied(Step step, int code, const QByteArray& text) {
    StepResult r;
    r.step = step;
    r.ended = Wait::Replied;
    r.reply = Reply{code, {text}};
    return r;
}

// The default of 1000 ms is what shows up as "within 1 s" in rows that give no time-out of their
// own.
StepResult waited(Step step, Wait ended, int timeoutMs = 1000) {
    StepResult r;
    r.step = step;
    r.ended = ended;
    r.detail.timeoutMs = timeoutMs;
    return r;
}

// Leaves ended and reply as StepResult initialises them, since no wait took place.
StepResult decided(Step step, Why why) {
    StepResult r;
    r.step = step;
    r.detail.why = why;
    return r;
}

// With tls set, the verified name is the host itself, the case where the certificate matches the
// server connected to.
StepResult at(StepResult r, const QString& host, quint16 port, bool tls = false) {
    r.detail.host = host;
    r.detail.port = port;
    if (tls) {
        r.detail.tlsProtocol = u"TLSv1.3"_s;
        r.detail.verifiedName = host;
    }
    return r;
}

// From a server elsewhere: a refusal for want of a login brings the provider hint.
StepResult elsewhere(StepResult r) {
    r.detail.remote = true;
    return r;
}

// Encrypted, with the certificate verified, not checked (on this computer) or not verifiable.
StepResult over(StepResult r, const QString& verifiedName, const QString& unverified = {}) {
    r.detail.tlsProtocol = u"TLSv1.3"_s;
    // Both names left empty stand for a certificate that was not checked; a text in unverified is
    // the reason why verification failed.
    r.detail.verifiedName = verifiedName;
    r.detail.unverified = unverified;
    return r;
}

// An accepted message whose why adds a remark on how it travelled; value holds the certificate
// error where there is one.
StepResult went(Why why, const QString& value = {}) {
    StepResult r = replied(Step::Message, 250, "2.0.0 Ok: queued");
    r.detail.why = why;
    r.detail.value = value;
    return r;
}

// The mechanism appears in the text only when the login succeeds; a refused login names just the
// address.
StepResult as(StepResult r, const QString& login) {
    r.detail.login = login;
    r.detail.mechanism = u"PLAIN"_s;
    return r;
}

// The fault selects the explanation in brackets; start is quoted only for a malformed reply, and
// the other rows leave it empty.
StepResult unreadable(Step step, ReplyStatus fault, const QByteArray& start = {}) {
    StepResult r = waited(step, Wait::Unreadable);
    r.detail.fault = fault;
    r.detail.unreadable = start;
    return r;
}

// Takes the platform's own words, which the texts repeat unchanged after a colon.
StepResult withError(StepResult r, const QString& error) {
    r.detail.error = error;
    return r;
}

// Takes either a Result value or the server's reply code, such as 550 for a refused recipient.
StepResult coded(StepResult r, qint16 code) {
    r.code = code;
    return r;
}

} // namespace

class TestNotices : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void notice_data();
    void notice();
    void line_data();
    void line();
    void report_data();
    void report();
    void waiting_data();
    void waiting();
};

// The expected texts are whole sentences, so a changed word or punctuation mark in a notice has to
// be changed here too.
void TestNotices::notice_data() {
    QTest::addColumn<StepResult>("result");
    QTest::addColumn<QString>("text");

    // A reply: accepted by the class the step table names, refused by class otherwise.
    QTest::newRow("2xx accepted") << replied(Step::Mail, 250, "2.1.0 Ok")
                                  << u"MAIL FROM accepted: 250 2.1.0 Ok"_s;
    // DATA is the step where 3xx means success. The notice also says what comes next, because the
    // wait for the final reply can be long.
    QTest::newRow("DATA goes on with 3xx")
        << replied(Step::Data, 354, "End data with <CR><LF>.<CR><LF>")
        << u"DATA accepted: 354 End data with <CR><LF>.<CR><LF>; sending the message and waiting "
           u"for the server to take it"_s;
    // The first digit decides the ending: 451 is a failure for now, while the 554 in the next row
    // is permanent.
    QTest::newRow("4xx") << replied(Step::Rcpt, 451, "4.3.0 Try again later")
                         << u"RCPT TO refused by the server: 451 4.3.0 Try again later; this "
                            u"recipient failed for now (a temporary refusal)"_s;
    QTest::newRow("5xx") << replied(Step::Message, 554, "5.7.1 Refused here")
                         << u"message refused by the server: 554 5.7.1 Refused here; this "
                            u"recipient failed (a permanent refusal)"_s;
    // A 250 is success elsewhere, but here the server has not asked for the message text. Being
    // neither 4xx nor 5xx, it counts as an unexpected reply.
    QTest::newRow("2xx where DATA needs 3xx")
        << replied(Step::Data, 250, "Ok")
        << u"DATA refused by the server: 250 Ok; this recipient failed (an unexpected reply)"_s;
    QTest::newRow("3xx where MAIL needs 2xx")
        << replied(Step::Mail, 334, "VXNlcm5hbWU6")
        << u"MAIL FROM refused by the server: 334 VXNlcm5hbWU6; this recipient failed (an "
           u"unexpected reply)"_s;
    // 421 takes precedence over the step's own wording: with 454 the same step speaks of a
    // connection that could not be secured, as a row further down shows.
    QTest::newRow("421 ends the conversation")
        << replied(Step::StartTls, 421, "4.7.0 Closing")
        << u"STARTTLS refused by the server: 421 4.7.0 Closing; this recipient failed for now, "
           u"and the server ended the conversation"_s;
    // The hint depends on detail.remote, which elsewhere() sets. The next row has the same reply
    // without it and gets no hint.
    QTest::newRow("530 asks for a login")
        << elsewhere(replied(Step::Mail, 530, "5.7.0 Authentication required"))
        << u"MAIL FROM refused by the server: 530 5.7.0 Authentication required"_s + Hint +
               u"; this recipient failed (a permanent refusal)";
    QTest::newRow("530 from this computer: no provider to point to")
        << replied(Step::Mail, 530, "5.7.0 Authentication required")
        << u"MAIL FROM refused by the server: 530 5.7.0 Authentication required; this recipient "
           u"failed (a permanent refusal)"_s;
    StepResult tryHelo = replied(Step::Ehlo, 502, "5.5.2 Error: command not recognized");
    // With this why, a refused EHLO is no failure of the recipient, so "trying HELO" takes the
    // place of the usual ending.
    tryHelo.detail.why = Why::TryHelo;
    QTest::newRow("EHLO unknown, HELO follows")
        << tryHelo
        << u"EHLO refused by the server: 502 5.5.2 Error: command not recognized; "
           u"trying HELO"_s;
    QTest::newRow("STARTTLS refused")
        << replied(Step::StartTls, 454, "4.7.0 TLS not available")
        << u"STARTTLS refused by the server: 454 4.7.0 TLS not available; this recipient failed "
           u"because the connection could not be secured, and the message is not sent "
           u"unencrypted instead"_s;
    // Accepting STARTTLS secures nothing yet, so the notice stays empty until the handshake has
    // ended one way or the other.
    QTest::newRow("STARTTLS accepted: the handshake tells")
        << replied(Step::StartTls, 220, "Ready") << QString();
    // Server and port are told together with the greeting, which is why a bare connection gives an
    // empty notice further down.
    QTest::newRow("greeting") << at(replied(Step::Greeting, 220, "mx.example ESMTP"),
                                    u"192.0.2.1"_s, 25)
                              << u"connected to 192.0.2.1 port 25: 220 mx.example ESMTP"_s;
    QTest::newRow("greeting over TLS")
        << at(replied(Step::Greeting, 220, "hi"), u"mx.example"_s, 465, true)
        << u"connected to mx.example port 465 over TLS (TLSv1.3, certificate of mx.example "
           u"verified): 220 hi"_s;
    QTest::newRow("logged in") << as(replied(Step::Auth, 235, "2.7.0 Ok"), u"me@example.com"_s)
                               << u"logged in as 'me@example.com' with PLAIN: 235 2.7.0 Ok"_s;
    // Only 535 announces that the password will be asked for again; the 534 in the next row is a
    // refusal that says nothing of the password.
    QTest::newRow("wrong password")
        << elsewhere(as(replied(Step::Auth, 535, "5.7.8 Bad credentials"), u"me@example.com"_s))
        << u"login as 'me@example.com' refused by the server: 535 5.7.8 Bad credentials; this "
           u"recipient failed, and the password will be asked for again at the next "
           u"conversation"_s +
               Hint;
    QTest::newRow("login refused otherwise")
        << elsewhere(as(replied(Step::Auth, 534, "5.7.9 Use the web first"), u"me@example.com"_s))
        << u"login as 'me@example.com' refused by the server: 534 5.7.9 Use the web first; this "
           u"recipient failed"_s +
               Hint;
    // By the time of QUIT the recipient's outcome is settled, so neither this row nor the one
    // without a reply says that a recipient failed.
    QTest::newRow("QUIT refused is told alike")
        << replied(Step::Quit, 500, "What?") << u"QUIT: 500 What?"_s;

    // No reply: what the wait ran into, with the step's own time-out.
    QTest::newRow("timed out") << waited(Step::Rcpt, Wait::TimedOut)
                               << u"RCPT TO: no reply from the server within 1 s; this recipient "
                                  u"failed because the server did not answer"_s;
    // Whole seconds are written in s and anything else in ms: 1000 gives "1 s", 600'000 gives "600
    // s", but 2500 stays "2500 ms".
    QTest::newRow("timed out, not whole seconds")
        << waited(Step::Greeting, Wait::TimedOut, 2500)
        << u"greeting: no reply from the server within 2500 ms; this recipient failed because "
           u"the server did not answer"_s;
    QTest::newRow("closed") << waited(Step::Helo, Wait::Closed)
                            << u"HELO: the server closed the connection; this recipient failed "
                               u"because the connection was lost"_s;
    QTest::newRow("program ending") << waited(Step::Ehlo, Wait::Aborted)
                                    << u"EHLO: stopped because the program is ending; this "
                                       u"recipient failed"_s;
    // The bytes 0x01 and 0x02 become one blank each, hence the two blanks before the closing
    // quote. Raw server bytes must not reach the notice as control characters.
    QTest::newRow("garbage, its control characters made blanks")
        << unreadable(Step::Mail, ReplyStatus::Malformed, "HTTP/1.1 400\x01\x02")
        << u"MAIL FROM: the server's reply was not valid SMTP (it began \"HTTP/1.1 400  \"); this "
           u"recipient failed because the reply could not be understood"_s;
    QTest::newRow("empty line") << unreadable(Step::Ehlo, ReplyStatus::Empty)
                                << u"EHLO: the server's reply was not valid SMTP (an empty line); "
                                   u"this recipient failed because the reply could not be "
                                   u"understood"_s;
    // No start of the reply is given here, so the text names the limits that were exceeded
    // instead.
    QTest::newRow("over-long reply")
        << unreadable(Step::Ehlo, ReplyStatus::TooLong)
        << u"EHLO: the server's reply was not valid SMTP (over 1024 octets in a line or over 50 "
           u"lines); this recipient failed because the reply could not be understood"_s;
    // Once the whole message has gone out, a missing reply no longer proves failure, since the
    // server may already have taken it. These four rows therefore say "delivery uncertain" and not
    // that the recipient failed.
    QTest::newRow("final dot timed out")
        << waited(Step::Message, Wait::TimedOut, 600'000)
        << u"delivery uncertain: no reply to the end of the message within 600 s; the server may "
           u"or may not deliver it"_s;
    QTest::newRow("final dot closed")
        << waited(Step::Message, Wait::Closed)
        << u"delivery uncertain: the server closed the connection before it replied to the end "
           u"of the message; it may or may not deliver it"_s;
    QTest::newRow("final dot unreadable")
        << unreadable(Step::Message, ReplyStatus::Empty)
        << u"delivery uncertain: the reply to the end of the message was not valid SMTP (an "
           u"empty line); the server may or may not deliver it"_s;
    QTest::newRow("final dot, program ending")
        << waited(Step::Message, Wait::Aborted)
        << u"delivery uncertain: the program is ending before the server replied to the end of "
           u"the message"_s;
    QTest::newRow("QUIT without reply") << waited(Step::Quit, Wait::TimedOut)
                                        << u"QUIT: no reply from the server; the connection is "
                                           u"closed"_s;

    // Connecting and TLS: where, and what the platform said.
    QTest::newRow("connected: the greeting tells")
        << at(waited(Step::Connect, Wait::Connected), u"mx.example"_s, 25) << QString();
    // The platform's error ends the sentence. On a time-out, as in the next row, the length of the
    // wait stands there instead.
    QTest::newRow("connection refused")
        << at(withError(waited(Step::Connect, Wait::ConnectFailed), u"Connection refused"_s),
              u"mx.example"_s, 25)
        << u"connect: this recipient failed because the connection to mx.example port 25 could "
           u"not be made: Connection refused"_s;
    QTest::newRow("no connection in time")
        << at(waited(Step::Connect, Wait::TimedOut, 60'000), u"mx.example"_s, 587)
        << u"connect: this recipient failed because the connection to mx.example port 587 could "
           u"not be made: no connection within 60 s"_s;
    // TLS from the start is part of connecting for the user, so the step is called "connect" and
    // host and port are named, unlike the STARTTLS handshake below.
    QTest::newRow("TLS from the start failed")
        << at(withError(waited(Step::ImplicitTls, Wait::HandshakeFailed),
                        u"The host name did not match any of the valid hosts"_s),
              u"mx.example"_s, 465)
        << u"connect: this recipient failed because the TLS handshake with mx.example port 465 "
           u"failed, so the connection could not be secured: The host name did not match any of "
           u"the valid hosts"_s;
    QTest::newRow("TLS from the start timed out")
        << at(waited(Step::ImplicitTls, Wait::TimedOut, 60'000), u"mx.example"_s, 465)
        << u"connect: this recipient failed because the TLS handshake with mx.example port 465 "
           u"failed, so the connection could not be secured: no TLS handshake within 60 s"_s;
    // No error text is set here, and the notice then puts the failure down to the server closing
    // the connection. The next row ends in Wait::Closed and reads "the connection is gone".
    QTest::newRow("STARTTLS handshake: server closed")
        << waited(Step::Tls, Wait::HandshakeFailed)
        << u"STARTTLS: the TLS handshake failed (the server closed the connection); this "
           u"recipient failed because the connection could not be secured"_s;
    QTest::newRow("STARTTLS handshake: line gone")
        << waited(Step::Tls, Wait::Closed)
        << u"STARTTLS: the TLS handshake failed (the connection is gone); this recipient failed "
           u"because the connection could not be secured"_s;
    QTest::newRow("STARTTLS handshake done")
        << at(waited(Step::Tls, Wait::Encrypted), u"mx.example"_s, 587, true)
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3, certificate of mx.example "
           u"verified)"_s;
    // An empty reason and an empty verified name together give "not checked".
    QTest::newRow("STARTTLS to this computer: the certificate is not checked")
        << over(waited(Step::Tls, Wait::Encrypted), QString())
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3, certificate not checked: the "
           u"server is on this computer)"_s;
    // Encryption without a verified certificate is no failure, but the notice has to add that no
    // password is sent over such a connection.
    QTest::newRow("STARTTLS elsewhere: the certificate could not be verified")
        << over(waited(Step::Tls, Wait::Encrypted), QString(),
                u"The certificate is self-signed, and untrusted"_s)
        << u"STARTTLS: the conversation goes on over TLS (TLSv1.3), encrypted, but the "
           u"certificate could not be verified: The certificate is self-signed, and untrusted; "
           u"no password goes over it"_s;
    // Empty for the same reason as a bare connection: the greeting over TLS names protocol and
    // certificate.
    QTest::newRow("TLS from the start done: the greeting tells")
        << at(waited(Step::ImplicitTls, Wait::Encrypted), u"mx.example"_s, 465, true) << QString();

    // Decided without the server: each step names the value it would have sent.
    QTest::newRow("not open") << decided(Step::Mail, Why::NotOpen)
                              << u"MAIL FROM not sent: no conversation is open; this recipient "
                                 u"failed because the connection is gone"_s;
    StepResult badPort = decided(Step::Connect, Why::BadPort);
    // The tab comes out as a blank, "sm tp", so a value taken from the settings cannot break up
    // the notice either.
    badPort.detail.value = u"sm\ttp"_s;
    QTest::newRow("port") << badPort
                          << u"connect: this recipient failed because the port \"sm tp\" is not a "
                             u"whole number from 1 to 65535"_s;
    QTest::newRow("no server") << decided(Step::Connect, Why::NoServer)
                               << u"connect: this recipient failed because neither a server "
                                  u"address nor a server name is set"_s;
    // The same why reads differently by step: the server's name here, the recipient address at
    // RCPT TO, the sender address at AUTH and just "an address" at DATA.
    QTest::newRow("server's name") << decided(Step::Connect, Why::LineBreak)
                                   << u"connect: this recipient failed because the server's name "
                                      u"holds a line break"_s;
    // The common ending for values turned down before their command goes out. It starts with the
    // semicolon so that it can be appended directly.
    const QString nothingSent = u"; this recipient failed and nothing was sent to the server"_s;
    QTest::newRow("domain name") << decided(Step::Ehlo, Why::NotPlainName)
                                 << u"EHLO not sent: the domain name is not a plain ASCII name"_s +
                                        nothingSent;
    QTest::newRow("sender") << decided(Step::Mail, Why::Nul)
                            << u"MAIL FROM not sent: the sender address holds a NUL character"_s +
                                   nothingSent;
    QTest::newRow("recipient")
        << decided(Step::Rcpt, Why::AngleBracket)
        << u"RCPT TO not sent: the recipient address holds \"<\" or \">\""_s + nothingSent;
    QTest::newRow("control character") << decided(Step::Rcpt, Why::Control)
                                       << u"RCPT TO not sent: the recipient address holds a "
                                          u"control character"_s +
                                              nothingSent;
    QTest::newRow("several addresses")
        << decided(Step::Rcpt, Why::SeveralAddresses)
        << u"RCPT TO not sent: the recipient address holds more than one address (a list takes "
           u"one address per line)"_s +
               nothingSent;
    QTest::newRow("no recipient") << decided(Step::Rcpt, Why::NoRecipient)
                                  << u"RCPT TO not sent: the recipient address is empty"_s +
                                         nothingSent;
    // Without SMTPUTF8 a server cannot be given a non-ASCII address, so the step ends before MAIL
    // FROM is sent.
    QTest::newRow("SMTPUTF8") << decided(Step::Mail, Why::NeedsSmtpUtf8)
                              << u"MAIL FROM not sent: the sender address is not ASCII and the "
                                 u"server does not offer SMTPUTF8"_s +
                                     nothingSent;
    QTest::newRow("an address in the headers")
        << decided(Step::Data, Why::LineBreak)
        << u"DATA not sent: an address holds a line break"_s + nothingSent;
    QTest::newRow("the login") << decided(Step::Auth, Why::LineBreak)
                               << u"AUTH not sent: the sender address holds a line break"_s +
                                      nothingSent;
    // 2048 octets against a limit of 1000. Both numbers are told, and the ending gives the size as
    // the reason instead of using nothingSent.
    StepResult large = decided(Step::Data, Why::TooLarge);
    large.detail.size = 2048;
    large.detail.limit = 1000;
    QTest::newRow("too large") << large
                               << u"DATA not sent: the message is 2048 octets, over the server's "
                                  u"limit of 1000; this recipient failed because the message is "
                                  u"too large"_s;
    // The message was accepted, so this why adds a remark after the server's reply and does not
    // turn the notice into a failure.
    QTest::newRow("message sent in plain text elsewhere")
        << went(Why::Unencrypted)
        << u"message accepted: 250 2.0.0 Ok: queued; sent without encryption: the server offers "
           u"no STARTTLS"_s;
    QTest::newRow("message sent over TLS, certificate not verified")
        << went(Why::Unverified, u"The host name did not match any of the valid hosts"_s)
        << u"message accepted: 250 2.0.0 Ok: queued; encrypted, but the certificate could not be "
           u"verified: The host name did not match any of the valid hosts"_s;
    // A login left out does not fail the recipient. The three rows on this all end in "sending
    // without logging in".
    QTest::newRow("no login over a line that is not safe for it")
        << decided(Step::Auth, Why::LoginUnprotected)
        << u"AUTH not sent: a password goes only over TLS whose certificate was verified, or to "
           u"a server on this computer; sending without logging in"_s;
    StepResult unknown = decided(Step::Auth, Why::LoginUnknownMechanism);
    // The methods the server offered are repeated in brackets, so the user can see what was asked
    // for.
    unknown.detail.value = u"CRAM-MD5 GSSAPI"_s;
    QTest::newRow("no known login method")
        << unknown
        << u"AUTH not sent: the server offers no login method this program knows "
           u"(CRAM-MD5 GSSAPI); sending without logging in"_s;
    QTest::newRow("no password") << decided(Step::Auth, Why::LoginNoPassword)
                                 << u"AUTH not sent: no password was given; sending without "
                                    u"logging in"_s;
    // Nothing was sent and nothing is wrong, so there is no text. The report for the same result
    // is Ending::Done.
    QTest::newRow("decided, nothing to tell") << decided(Step::Ehlo, Why::None) << QString();
}

void TestNotices::notice() {
    QFETCH(StepResult, result);
    // The qualified name is needed because the test slot of the same name hides the free function
    // inside this class.
    QTEST(hurlix::mailcontrol::notice(result), "text");
}

void TestNotices::line_data() {
    QTest::addColumn<QString>("recipient");
    QTest::addColumn<QString>("line");
    QTest::newRow("recipient") << u"user@example.com"_s << u"user@example.com: told\r\n"_s;
    QTest::newRow("none") << QString() << u"(no recipient): told\r\n"_s;
    // Carriage return and line feed become one blank each, which gives the two blanks after "a@b".
    // A recipient cannot start a second line this way; the only line break is the one at the end.
    QTest::newRow("line break in it")
        << u"a@b\r\nRCPT TO:<c@d>"_s << u"a@b  RCPT TO:<c@d>: told\r\n"_s;
}

void TestNotices::line() {
    QFETCH(QString, recipient);
    QTEST(noticeLine(recipient, u"told"_s), "line");
}

// A report holds the step, how it ended, the server's reply code and a short text. In these rows
// the code is 0 wherever no reply came.
void TestNotices::report_data() {
    QTest::addColumn<StepResult>("result");
    QTest::addColumn<StepReport>("report");
    using E = Ending;
    QTest::newRow("message accepted")
        << replied(Step::Message, 250, "2.0.0 Ok: queued")
        << StepReport{Step::Message, E::Done, 250, u"250 2.0.0 Ok: queued"_s};
    // The 220 in the report is taken from the reply; Result::Connected, set by coded(), does not
    // appear in it.
    QTest::newRow("greeted") << coded(replied(Step::Greeting, 220, "ready"), Result::Connected)
                             << StepReport{Step::Greeting, E::Done, 220, u"220 ready"_s};
    QTest::newRow("a plain-text check that passed")
        << decided(Step::Ehlo, Why::None) << StepReport{Step::Ehlo, E::Done, 0, {}};
    // Counts as Done, not as NotSent, because the conversation goes on without the login. NotSent
    // is for a value that stops the recipient, like the line break in a row further down.
    QTest::newRow("a login left out goes on")
        << decided(Step::Auth, Why::LoginNoPassword) << StepReport{Step::Auth, E::Done, 0, {}};
    QTest::newRow("RCPT refused") << coded(replied(Step::Rcpt, 550, "5.1.1 No such user"), 550)
                                  << StepReport{Step::Rcpt, E::Replied, 550,
                                                u"550 5.1.1 No such user"_s};
    // The result's own code says NotConnected, yet the ending is Replied with 554, since the
    // server did answer.
    QTest::newRow("greeting refused")
        << coded(replied(Step::Greeting, 554, "go away"), Result::NotConnected)
        << StepReport{Step::Greeting, E::Replied, 554, u"554 go away"_s};
    QTest::newRow("connection refused")
        << coded(withError(waited(Step::Connect, Wait::ConnectFailed), u"Connection refused"_s),
                 Result::NotConnected)
        << StepReport{Step::Connect, E::ConnectFailed, 0, u"Connection refused"_s};
    // Connecting has its own wording, "no connection within", where a command has "no reply
    // within". Seconds and milliseconds are chosen as in the notices.
    QTest::newRow("no connection in time")
        << coded(waited(Step::Connect, Wait::TimedOut, 60000), Result::NotConnected)
        << StepReport{Step::Connect, E::TimedOut, 0, u"no connection within 60 s"_s};
    QTest::newRow("no reply to MAIL")
        << coded(waited(Step::Mail, Wait::TimedOut, 1500), Result::TimedOut)
        << StepReport{Step::Mail, E::TimedOut, 0, u"no reply within 1500 ms"_s};
    // The ending is a plain TimedOut; that the delivery is uncertain shows only in the result's
    // code and in the longer text.
    QTest::newRow("no reply to the final dot")
        << coded(waited(Step::Message, Wait::TimedOut, 600000), Result::DeliveryUncertain)
        << StepReport{Step::Message, E::TimedOut, 0,
                      u"no reply to the end of the message within 600 s"_s};
    QTest::newRow("dropped") << coded(waited(Step::Data, Wait::Closed), Result::ConnectionClosed)
                             << StepReport{Step::Data, E::Closed, 0,
                                           u"the server closed the connection"_s};
    QTest::newRow("an unsendable recipient")
        << coded(decided(Step::Rcpt, Why::LineBreak), Result::RefusedValue)
        << StepReport{Step::Rcpt, E::NotSent, 0, u"the recipient address holds a line break"_s};
    // The platform's error gets a lead-in here, while a refused connection is reported with the
    // error alone.
    QTest::newRow("a handshake that failed")
        << coded(withError(waited(Step::Tls, Wait::HandshakeFailed), u"bad certificate"_s),
                 Result::SecurityFailed)
        << StepReport{Step::Tls, E::TlsFailed, 0, u"the TLS handshake failed: bad certificate"_s};
    // Has the same ConnectionClosed code as the dropped connection above but ends as Interrupted,
    // so the ending has to come from how the wait ended and not from the code.
    QTest::newRow("the program ending")
        << coded(waited(Step::Rcpt, Wait::Aborted), Result::ConnectionClosed)
        << StepReport{Step::Rcpt, E::Interrupted, 0, u"the program is ending"_s};
}

void TestNotices::report() {
    QFETCH(StepResult, result);
    // Qualified because the test slot report() hides the free function.
    QTEST(hurlix::mailcontrol::report(result), "report");
}

// Each kind of wait has its own sentence; the times are the same in all three rows and are passed
// in by waiting().
void TestNotices::waiting_data() {
    QTest::addColumn<Awaiting>("what");
    QTest::addColumn<QString>("text");
    QTest::newRow("connect") << Awaiting::Connection
                             << u"no connection to the server yet after 5 s; trying for up to 60 s "
                                u"before this recipient fails"_s;
    QTest::newRow("handshake") << Awaiting::Handshake
                               << u"the TLS handshake has not finished after 5 s; waiting up to 60 "
                                  u"s before this recipient fails"_s;
    QTest::newRow("reply") << Awaiting::Reply
                           << u"the server has not answered for 5 s; waiting up to 60 s for its "
                              u"answer before this recipient fails"_s;
}

void TestNotices::waiting() {
    QFETCH(Awaiting, what);
    QFETCH(QString, text);
    // Both times are in milliseconds, first the time already waited and then the limit: 5000 reads
    // "5 s" and 60'000 reads "60 s".
    QCOMPARE(waitingNotice(what, 5000, 60'000), text);
}

// The tests need neither a GUI nor a server. The moc output follows because TestNotices is defined
// in this source file.
QTEST_GUILESS_MAIN(TestNotices)
#include "tst_notices.moc"
