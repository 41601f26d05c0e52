#include "mailcontrol/session.h"

#include "mailcontrol/checks.h"
#include "mailcontrol/login.h"
#include "mailcontrol/tlspolicy.h"

namespace hurlix::mailcontrol {

Session::Session(QObject* owner, TransportFactory make)
    : m_line(owner, std::move(make)) {}

// Everything the server said reaches the result, and so a notification, through the same
// scrubbing: its reply, the bytes a broken reply began with, a handshake's error.
StepResult Session::result(Step step, qint16 code, const Heard& heard) const {
    StepResult r{step, code, heard.ended, heard.reply, {}};
    for (QByteArray& line : r.reply.lines)
        line = scrub(QString::fromUtf8(line)).toUtf8();
    r.detail.remote = m_remote;
    r.detail.timeoutMs = timeouts.of(step);
    r.detail.error = scrub(heard.error);
    r.detail.fault = heard.fault;
    // Raw octets, shown as Latin-1: matched against the octets the secrets went as.
    auto octets = [](const QStringList& secrets) {
        QStringList forms;
        for (const QString& secret : secrets)
            forms.append(QString::fromLatin1(secret.toUtf8()));
        return forms;
    };
    const QString unreadable =
        scrubbed(QString::fromLatin1(heard.unreadable), octets(m_secrets), u"(password)"_qs);
    r.detail.unreadable = scrubbed(unreadable, octets(m_tokens), u"(token)"_qs).toLatin1();
    return r;
}

StepResult Session::decided(Step step, qint16 code, Why why) const {
    StepResult r{step, code, Wait::None, {}, {}};
    r.detail.remote = m_remote;
    r.detail.why = why;
    return r;
}

StepResult Session::notSent(Step step, Why why) const {
    const bool connecting = step == Step::Connect;
    return decided(step, connecting ? Result::NotConnected : Result::RefusedValue, why);
}

// A value the step will not send, refused; nothing when it may go.
std::optional<StepResult> Session::refused(Step step, Unsafe problem) const {
    switch (problem) {
    case Unsafe::None:
        return std::nullopt;
    case Unsafe::LineBreak:
        return notSent(step, Why::LineBreak);
    case Unsafe::Nul:
        return notSent(step, Why::Nul);
    case Unsafe::AngleBracket:
        return notSent(step, Why::AngleBracket);
    case Unsafe::Control:
        return notSent(step, Why::Control);
    case Unsafe::SeveralAddresses:
        return notSent(step, Why::SeveralAddresses);
    case Unsafe::NoAddress:
        return notSent(step, Why::NoAddress);
    }
    return notSent(step, Why::AngleBracket);
}

std::optional<StepResult> Session::refuseValue(Step step, const QString& value) const {
    return refused(step, unsafe(value, true));
}

std::optional<StepResult> Session::refuseAddress(Step step, const QString& address) const {
    return refused(step, unsafeAddress(address));
}

// A step whose wait ended otherwise than hoped. A conversation whose step broke off (no reply, a
// broken reply, or a 421) is closed at once: no further command could be trusted.
StepResult Session::failed(Step step, const Heard& heard) {
    const bool afterDot = step == Step::Message;
    qint16 code = Result::ConnectionClosed;
    switch (heard.ended) {
    case Wait::Replied:
        code = static_cast<qint16>(heard.reply.code);
        if (!closesConversation(heard.reply.code))
            return result(step, code, heard);
        break;
    case Wait::TimedOut:
        code = Result::TimedOut;
        break;
    case Wait::HandshakeFailed:
        code = Result::SecurityFailed;
        break;
    case Wait::Unreadable:
        code = Result::MalformedReply;
        break;
    case Wait::None:
    case Wait::Connected:
    case Wait::Encrypted:
    case Wait::Closed:
    case Wait::ConnectFailed:
    case Wait::Aborted:
        break;
    }
    m_open = false;
    m_due.clear();
    m_held.clear();
    m_line.drop();
    if (afterDot && !heard.replied())
        code = Result::DeliveryUncertain;
    return result(step, code, heard);
}

bool Session::accepted(Step step, const Heard& heard) const {
    return heard.replied() && heard.reply.kind() == info(step).goesOn;
}

StepResult Session::withEndpoint(StepResult r) const {
    r.detail.host = m_where;
    r.detail.port = m_dialledPort;
    if (m_line.isEncrypted()) {
        r.detail.tlsProtocol = m_line.tlsProtocol();
        if (m_verified)
            r.detail.verifiedName = verifyName(m_serverName, m_dialledHost);
        r.detail.unverified = m_unverified;
    }
    return r;
}

QString Session::scrub(const QString& text) const {
    QString clean = m_secrets.isEmpty() ? text : scrubbed(text, m_secrets, u"(password)"_qs);
    return m_tokens.isEmpty() ? clean : scrubbed(clean, m_tokens, u"(token)"_qs);
}

StepResult Session::connect(const Endpoint& endpoint) {
    end(); // one conversation per connect: one left open is ended first
    m_offered = {};
    m_tlsStarted = m_remote = m_verified = false;
    m_unverified.clear();
    const auto port = portNumber(endpoint.port);
    if (!port) {
        StepResult r = notSent(Step::Connect, Why::BadPort);
        r.detail.value = endpoint.port.toText();
        return r;
    }
    const QString host =
        endpoint.serverAddress.isEmpty() ? endpoint.serverName : endpoint.serverAddress;
    if (host.trimmed().isEmpty())
        return notSent(Step::Connect, Why::NoServer);
    if (auto refused = refuseValue(Step::Connect, host))
        return *refused;

    m_configuredPort = *port;
    m_dialledHost = host.trimmed();
    m_serverName = endpoint.serverName;
    m_where = host;
    m_dialledPort = dialledPort(*port);
    const Heard heard = m_line.open(host, m_dialledPort, timeouts.of(Step::Connect));
    if (heard.ended != Wait::Connected) {
        m_line.drop();
        return withEndpoint(result(Step::Connect, Result::NotConnected, heard));
    }
    m_remote = !onThisComputer(m_line.peerAddress());
    return withEndpoint(result(Step::Connect, Result::Connected, heard));
}

bool Session::encryptedFromTheStart() const {
    return mailcontrol::encryptedFromTheStart(m_configuredPort);
}

// The server a TLS session belongs to: where it was dialled, the name it was verified for, and
// how its certificate was checked.
QString Session::tlsServer() const {
    return m_dialledHost + u':' + QString::number(m_dialledPort) + u'/' +
           verifyName(m_serverName, m_dialledHost) + u'/' + QString::number(int(m_tlsCheck));
}

// Keeps the conversation's TLS session, so that the next conversation with the same server
// resumes it instead of a full handshake (a session ticket, not the connection).
void Session::keepTlsSession() {
    // A resumed handshake checks no certificate of its own: a session whose certificate failed
    // the check it had is not kept, so that the next conversation checks afresh.
    if (!m_line.isEncrypted() || (m_tlsCheck == CertificateCheck::Reported && !m_verified))
        return;
    if (const QByteArray ticket = m_line.sessionTicket(); !ticket.isEmpty())
        m_tlsSessions.insert(tlsServer(), ticket);
}

StepResult Session::secure(Step step) {
    const bool implicit = step == Step::ImplicitTls;
    const CertificateCheck check = certificateCheck(implicit, m_line.peerAddress());
    m_tlsCheck = check;
    QSslConfiguration configuration = clientConfiguration(check);
    configuration.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
    configuration.setSessionTicket(m_tlsSessions.value(tlsServer()));
    const Heard heard =
        m_line.secure(configuration, verifyName(m_serverName, m_dialledHost), timeouts.of(step));
    if (heard.ended == Wait::Encrypted) {
        m_tlsStarted = !implicit;
        // A required check that failed has ended the handshake; a reported one tells its
        // problems, and with none the certificate was verified all the same.
        m_verified = check == CertificateCheck::Required ||
                     (check == CertificateCheck::Reported && heard.error.isEmpty());
        if (check == CertificateCheck::Reported)
            m_unverified = heard.error;
        return withEndpoint(result(step, implicit ? Result::Connected : Result::Ok, heard));
    }
    // A failed handshake closes the line: nothing more goes over it, encrypted or not. A session
    // that could not be resumed is not offered again.
    m_tlsSessions.remove(tlsServer());
    m_open = false;
    m_line.drop();
    return withEndpoint(
        result(step, implicit ? Result::NotConnected : Result::SecurityFailed, heard));
}

StepResult Session::implicitTls() {
    return secure(Step::ImplicitTls);
}

StepResult Session::tls() {
    return secure(Step::Tls);
}

StepResult Session::greeting() {
    const Heard heard = m_line.reply(timeouts.of(Step::Greeting));
    if (accepted(Step::Greeting, heard)) {
        m_open = true;
        return withEndpoint(result(Step::Greeting, Result::Connected, heard));
    }
    StepResult r = failed(Step::Greeting, heard);
    r.code = Result::NotConnected;
    m_line.drop();
    return r;
}

// A domain name EHLO and HELO will not send: a refusal of the step.
std::optional<StepResult> Session::refuseDomain(Step step, const QString& domain) const {
    if (auto refused = refuseValue(step, domain))
        return refused;
    if (!isAscii(domain) || domain.contains(u' ') || domain.contains(u'\t'))
        return notSent(step, Why::NotPlainName);
    return std::nullopt;
}

// The name EHLO and HELO send: the domain name, or the address literal of this end of the line.
QByteArray Session::greetingName(const QString& domain) const {
    if (!domain.isEmpty())
        return domain.toLatin1();
    const QHostAddress local = m_line.localAddress();
    bool v4 = false;
    const quint32 ip4 = local.toIPv4Address(&v4);
    const QString literal = v4 ? QString(u'[' + QHostAddress(ip4).toString() + u']')
                               : QString(u"[IPv6:"_qs + local.toString() + u']');
    return literal.toLatin1();
}

StepResult Session::ehlo(const QString& domain) {
    if (!m_open)
        return decided(Step::Ehlo, Result::ConnectionClosed, Why::NotOpen);
    if (auto refused = refuseDomain(Step::Ehlo, domain))
        return *refused;
    m_offered = {};
    const Heard heard =
        m_line.exchange("EHLO " + greetingName(domain) + "\r\n", timeouts.of(Step::Ehlo));
    if (accepted(Step::Ehlo, heard)) {
        m_offered = parseExtensions(heard.reply);
        return result(Step::Ehlo, Result::Ok, heard);
    }
    if (heard.replied() && unknownCommand(heard.reply.code) && !m_tlsStarted) {
        StepResult r = result(Step::Ehlo, static_cast<qint16>(heard.reply.code), heard);
        r.detail.why = Why::TryHelo;
        return r;
    }
    return failed(Step::Ehlo, heard);
}

StepResult Session::helo(const QString& domain) {
    if (auto refused = refuseDomain(Step::Helo, domain))
        return *refused;
    const Heard heard =
        m_line.exchange("HELO " + greetingName(domain) + "\r\n", timeouts.of(Step::Helo));
    return accepted(Step::Helo, heard) ? result(Step::Helo, Result::Ok, heard)
                                       : failed(Step::Helo, heard);
}

StepResult Session::startTls() {
    const Heard heard = m_line.exchange("STARTTLS\r\n", timeouts.of(Step::StartTls));
    if (accepted(Step::StartTls, heard)) {
        // Whatever came before the handshake was not protected by it: a reply, or a forged one
        // pushed in after the 220, must not be taken as an answer to what follows, nor the
        // extensions offered in plain text (the EHLO after the handshake learns them afresh).
        m_line.discardUnread();
        m_offered = {};
        return result(Step::StartTls, Result::Ok, heard);
    }
    // Offered and then refused: the message is not sent unencrypted instead.
    if (heard.replied() && !closesConversation(heard.reply.code))
        return result(Step::StartTls, Result::SecurityFailed, heard);
    return failed(Step::StartTls, heard);
}

StepResult Session::quit(QuitAnswered answered) {
    m_open = false;
    m_held.clear(); // nothing of it went
    if (m_due.contains(Step::Data)) {
        // DATA went with MAIL and its reply was not taken: after a 354 the server would take
        // QUIT as the message, so the replies are heard out first, and the line cut instead.
        while (!m_due.isEmpty()) {
            const Step step = m_due.takeFirst();
            const Heard heard = m_line.reply(timeouts.of(step));
            if (!heard.replied() || (step == Step::Data && heard.reply.code == 354)) {
                m_due.clear();
                m_line.drop();
                return decided(Step::Quit, Result::ConnectionClosed, Why::None);
            }
        }
    }
    keepTlsSession();
    const int skip = int(std::exchange(m_due, {}).size());
    const bool said = m_line.retire(
        "QUIT\r\n", skip, timeouts.of(Step::Quit), [this, answered](const Heard& heard) {
            qint16 code =
                heard.ended == Wait::TimedOut ? Result::TimedOut : Result::ConnectionClosed;
            if (heard.replied())
                code = accepted(Step::Quit, heard) ? Result::Ok
                                                   : static_cast<qint16>(heard.reply.code);
            if (answered)
                answered(result(Step::Quit, code, heard));
        });
    return decided(Step::Quit, said ? Result::Ok : Result::ConnectionClosed, Why::None);
}

void Session::settle(int timeoutMs) {
    m_line.settle(timeoutMs);
}

void Session::interrupt() {
    m_line.interrupt(m_open ? QByteArray("QUIT\r\n") : QByteArray(), QuitWaitMs);
    m_open = false;
}

void Session::end() {
    m_open = false;
    m_due.clear();
    m_held.clear();
    m_line.drop();
}

} // namespace hurlix::mailcontrol
