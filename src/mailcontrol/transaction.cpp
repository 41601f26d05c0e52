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

// What RCPT and DATA would refuse before sending anything; nothing when they may go.
std::optional<StepResult> Session::refuseRcpt(const QString& recipient) const {
    if (recipient.isEmpty())
        return notSent(Step::Rcpt, Why::NoRecipient);
    if (auto refused = refuseMailbox(Step::Rcpt, recipient))
        return refused;
    if (!isAscii(addressOf(recipient)) && !m_offered.smtpUtf8)
        return notSent(Step::Rcpt, Why::NeedsSmtpUtf8);
    return std::nullopt;
}

std::optional<StepResult> Session::refuseData(const QString& from, const QString& to,
                                              const ComposedMessage& message) const {
    // The mailboxes go into the From and To headers: the same guard as for the commands.
    for (const QString& value : {from, to})
        if (auto refused = refuseMailbox(Step::Data, value))
            return refused;
    return tooLarge(Step::Data, message);
}

// The reply to a pipelined command, once the replies due before it are taken.
Heard Session::dueReply(Step step) {
    while (!m_due.isEmpty()) {
        const Step due = m_due.takeFirst();
        const Heard heard = m_line.reply(timeouts.of(due));
        if (due == step || !heard.replied())
            return heard;
    }
    return m_line.reply(timeouts.of(step));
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
    command += "\r\n";
    // One round trip for the three where the server takes them in a group (RFC 2920 3.1: DATA
    // may end a group; its reply decides whether the message follows). Only commands that would
    // go anyway are grouped.
    m_due.clear();
    m_held.clear();
    m_heldRcpt = false;
    if (m_offered.pipelining && m_offered.chunking) {
        // The whole transaction then goes in one round trip, at DATA: the run counts the message
        // as on its way from there, and a run stopped before it has sent nothing.
        m_held = command;
        return decided(Step::Mail, Result::Ok, Why::None);
    }
    if (m_offered.pipelining && !refuseRcpt(recipient) && !refuseData(sender, recipient, message)) {
        command += "RCPT TO:<" + to.toUtf8() + ">\r\nDATA\r\n";
        m_due = {Step::Rcpt, Step::Data};
    }
    const Heard heard = m_line.exchange(command, timeouts.of(Step::Mail));
    return accepted(Step::Mail, heard) ? result(Step::Mail, Result::Ok, heard)
                                       : failed(Step::Mail, heard);
}

StepResult Session::rcpt(const QString& recipient) {
    if (!m_open)
        return decided(Step::Rcpt, Result::ConnectionClosed, Why::NotOpen);
    Heard heard;
    bool chunked = false;
    if (m_due.contains(Step::Message) && m_due.first() == Step::Rcpt) {
        // Sent with the message, after MAIL's reply was taken: the reply may wait on the
        // message as the reply to a final dot does.
        chunked = true;
        m_due.removeFirst();
        heard = m_line.reply(timeouts.of(Step::Message));
    } else if (m_due.contains(Step::Rcpt)) {
        heard = dueReply(Step::Rcpt); // sent with MAIL, for the recipient MAIL was sent for
    } else {
        if (auto refused = refuseRcpt(recipient))
            return *refused;
        const QByteArray command = "RCPT TO:<" + addressOf(recipient).toUtf8() + ">\r\n";
        if (holdsTransaction()) {
            m_held += command;
            m_heldRcpt = true;
            return decided(Step::Rcpt, Result::Ok, Why::None);
        }
        heard = m_line.exchange(command, timeouts.of(Step::Rcpt));
    }
    if (accepted(Step::Rcpt, heard))
        return result(Step::Rcpt, Result::Ok, heard);
    return failed(chunked && !heard.replied() ? Step::Message : Step::Rcpt, heard);
}

StepResult Session::chunk(const QString& from, const QString& to, const ComposedMessage& message) {
    if (!m_open || !m_line.isOpen())
        return decided(Step::Mail, Result::ConnectionClosed, Why::NotOpen);
    if (auto refused = refuseData(from, to, message))
        return *refused;
    QByteArray group = std::exchange(m_held, {});
    group += "BDAT " + QByteArray::number(message.bytes.size()) + " LAST\r\n" + message.bytes;
    m_due = std::exchange(m_heldRcpt, false) ? QList<Step>{Step::Rcpt, Step::Message}
                                             : QList<Step>{Step::Message};
    // A server may hold its replies to the group until it has taken the message.
    const Heard heard = m_line.exchange(group, timeouts.of(Step::Message));
    if (accepted(Step::Mail, heard))
        return result(Step::Mail, Result::Ok, heard);
    // The message went with the command: a reply that never came may have been held up behind
    // its delivery, so the server may deliver it.
    return failed(heard.replied() ? Step::Mail : Step::Message, heard);
}

StepResult Session::data(const QString& from, const QString& to, const ComposedMessage& message) {
    if (!m_open)
        return decided(Step::Data, Result::ConnectionClosed, Why::NotOpen);
    Heard heard;
    if (m_due.contains(Step::Data)) {
        heard = dueReply(Step::Data);
    } else {
        if (auto refused = refuseData(from, to, message))
            return *refused;
        heard = m_line.exchange("DATA\r\n", timeouts.of(Step::Data));
    }
    return accepted(Step::Data, heard) ? result(Step::Data, Result::Ok, heard)
                                       : failed(Step::Data, heard);
}

StepResult Session::message(const ComposedMessage& message) {
    // The whole message in one write; the server's answer to the final dot decides. With
    // CHUNKING the message has gone already, and the answer to BDAT decides.
    const Heard heard = m_due.contains(Step::Message)
                            ? dueReply(Step::Message)
                            : m_line.exchange(message.data, timeouts.of(Step::Message));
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
