#include "mailcontrol/session.h"

#include "mailcontrol/checks.h"
#include "mailcontrol/mailbox.h"
#include "mailcontrol/messagecomposer.h"

// The mail transaction of a session (RFC 5321 3.3): MAIL, RCPT, DATA and the message.

namespace hurlix::mailcontrol {

std::optional<StepResult> Session::tooLarge(Step step, const ComposedMessage& message) const {
    const qint64 size = message.bytes.size();
    if (!m_offered.sizeLimit || *m_offered.sizeLimit <= 0 || size <= *m_offered.sizeLimit)
        return std::nullopt;
    StepResult r = decided(step, Result::MessageTooLarge, Why::TooLarge);
    r.detail.size = size;
    r.detail.limit = *m_offered.sizeLimit;
    return r;
}

std::optional<StepResult> Session::refuseMailbox(Step step, const QString& value) const {
    const auto parsed = parseMailbox(value);
    if (const Unsafe* problem = std::get_if<Unsafe>(&parsed))
        return refused(step, *problem);
    return std::nullopt;
}

StepResult Session::mail(const QString& sender, const QString& recipient,
                         const ComposedMessage& message) {
    if (!m_open)
        return decided(Step::Mail, Result::ConnectionClosed, Why::NotOpen);
    if (auto refused = refuseMailbox(Step::Mail, sender))
        return *refused;
    // The envelope carries the addresses alone; the headers carry the mailboxes.
    const QString from = addressOf(sender);
    const QString to = addressOf(recipient);
    if (!isAscii(from) && !m_offered.smtpUtf8)
        return notSent(Step::Mail, Why::NeedsSmtpUtf8);
    if (auto refused = tooLarge(Step::Mail, message))
        return *refused;

    QByteArray command = "MAIL FROM:<" + from.toUtf8() + '>';
    if (m_offered.sizeLimit)
        command += " SIZE=" + QByteArray::number(message.bytes.size());
    if (message.eightBit && m_offered.eightBitMime)
        command += " BODY=8BITMIME";
    if (m_offered.smtpUtf8 && (!isAscii(from) || !isAscii(to)))
        command += " SMTPUTF8";
    const Heard heard = m_line.exchange(command + "\r\n", timeouts.of(Step::Mail));
    return accepted(Step::Mail, heard) ? result(Step::Mail, Result::Ok, heard)
                                       : failed(Step::Mail, heard);
}

StepResult Session::rcpt(const QString& recipient) {
    if (!m_open)
        return decided(Step::Rcpt, Result::ConnectionClosed, Why::NotOpen);
    if (recipient.isEmpty())
        return notSent(Step::Rcpt, Why::NoRecipient);
    if (auto refused = refuseMailbox(Step::Rcpt, recipient))
        return *refused;
    const QString to = addressOf(recipient);
    if (!isAscii(to) && !m_offered.smtpUtf8)
        return notSent(Step::Rcpt, Why::NeedsSmtpUtf8);
    const Heard heard =
        m_line.exchange("RCPT TO:<" + to.toUtf8() + ">\r\n", timeouts.of(Step::Rcpt));
    return accepted(Step::Rcpt, heard) ? result(Step::Rcpt, Result::Ok, heard)
                                       : failed(Step::Rcpt, heard);
}

StepResult Session::data(const QString& from, const QString& to, const ComposedMessage& message) {
    if (!m_open)
        return decided(Step::Data, Result::ConnectionClosed, Why::NotOpen);
    // The mailboxes go into the From and To headers: the same guard as for the commands.
    for (const QString& value : {from, to})
        if (auto refused = refuseMailbox(Step::Data, value))
            return *refused;
    if (auto refused = tooLarge(Step::Data, message))
        return *refused;
    const Heard heard = m_line.exchange("DATA\r\n", timeouts.of(Step::Data));
    return accepted(Step::Data, heard) ? result(Step::Data, Result::Ok, heard)
                                       : failed(Step::Data, heard);
}

StepResult Session::message(const ComposedMessage& message) {
    // The whole message in one write; the server's answer to the final dot decides.
    const Heard heard = m_line.exchange(smtpDataBytes(message.bytes), timeouts.of(Step::Message));
    if (!accepted(Step::Message, heard))
        return failed(Step::Message, heard);
    // How it went, when that is less than TLS with a verified certificate or this computer.
    StepResult r = result(Step::Message, Result::Ok, heard);
    if (m_remote && !m_line.isEncrypted()) {
        r.detail.why = Why::Unencrypted;
    } else if (!m_unverified.isEmpty()) {
        r.detail.why = Why::Unverified;
        r.detail.value = m_unverified;
    }
    return r;
}

} // namespace hurlix::mailcontrol
