#include "broadcast/broadcastrun.h"

#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/fileexists.h"
#include "store/sequentialtextfile.h"

namespace hurlix::broadcast {

namespace {
constexpr int kChannel = 1;
const QString kCrLf = QStringLiteral("\r\n");

// Clears the running flag however the run ends.
struct RunningGuard {
    bool& flag;
    explicit RunningGuard(bool& f)
        : flag(f) {
        flag = true;
    }
    ~RunningGuard() { flag = false; }
};
} // namespace

BroadcastRun::BroadcastRun(MailControl& control, const BroadcastInputs& inputs,
                           std::function<void()> pump)
    : m_control(control)
    , m_inputs(inputs)
    , m_pump(std::move(pump)) {}

QStringList BroadcastRun::checkInputs() const {
    if (m_inputs.message().isEmpty())
        return {QStringLiteral("Unable to send... No MESSAGE.")};
    if (m_inputs.subject().isEmpty())
        return {QStringLiteral("Unable to send... No SUBJECT.")};
    const QString listName = m_inputs.listName();
    if (listName.isEmpty() || listName == store::kNoList) {
        return {QStringLiteral("Unable to send... No Mailing List specified."),
                QStringLiteral(
                    "You can configure mailing lists by clicking on the 'Setup Lists' icon.")};
    }
    if (!store::IsValidListName(listName)) {
        return {QStringLiteral("Unable to send... '%1' is not a mailing list name. A list name "
                               "is a plain file name, and not host.txt or lists.txt.")
                    .arg(listName)};
    }
    if (!store::FileExists(store::kHostFile))
        return {QStringLiteral("Hosts not configured.  Please select the 'Setup Host' icon.")};
    return {};
}

RunOutcome BroadcastRun::Run() {
    if (m_running)
        return {false, {}};
    RunningGuard guard(m_running);
    m_stopRequested = false;
    if (const QStringList refusal = checkInputs(); !refusal.isEmpty())
        return {true, refusal};
    try {
        const auto host = store::ReadHostSettings();
        if (!host || !host->complete()) {
            return {true,
                    {QStringLiteral("Unable to send... The host settings are incomplete.  "
                                    "Please select the 'Setup Host' icon.")}};
        }
        using F = store::HostSettings;
        m_control.SetDomainName((*host)[F::DomainName]);
        m_control.SetServerName((*host)[F::ServerName]);
        m_control.SetServerAddress((*host)[F::ServerAddress]);
        m_control.SetPort((*host)[F::ServerPort]);
        m_control.SetSender((*host)[F::SenderAddress]);
        walk(m_inputs.listName(), (*host)[F::SenderAddress]);
    } catch (const store::FileError& error) {
        return {true, {error.message()}};
    }
    return {};
}

void BroadcastRun::walk(const QString& listName, const store::GeneralValue& sender) {
    if (!store::FileExists(listName))
        return;
    // The run's own channel table: no other action can close or move this file.
    store::SequentialTextFile files;
    files.Open(listName, store::Mode::Input, kChannel);
    while (!m_stopRequested && !files.AtEnd(kChannel)) {
        const QString recipient = files.ReadText(kChannel);
        if (recipient.isEmpty() || recipient == u" ")
            continue;
        m_control.SetRecipient(store::GeneralValue::text(recipient));
        m_control.SetSender(sender);
        m_control.SetSubject(store::GeneralValue::text(m_inputs.subject()));
        m_control.SetBody(store::GeneralValue::text(m_inputs.message() + kCrLf + kCrLf));
        converse();
    }
    files.Close(kChannel);
}

qint16 BroadcastRun::call(qint16 (MailControl::*method)()) {
    const qint16 result = (m_control.*method)();
    m_pump();
    return result;
}

void BroadcastRun::converse() {
    if (call(&MailControl::ConnectToSMTPServer) == 0) {
        m_pump();
        return;
    }
    // Each step runs only while the ones before it succeeded and no stop was asked for.
    for (auto step : {&MailControl::HELO, &MailControl::MAIL, &MailControl::RCPT}) {
        if (m_stopRequested || call(step) != 0) {
            call(&MailControl::Disconnect);
            return;
        }
    }
    if (!m_stopRequested)
        call(&MailControl::DATA);
    call(&MailControl::Disconnect);
}

} // namespace hurlix::broadcast
