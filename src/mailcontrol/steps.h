#pragma once

#include <QString>
#include <array>

namespace hurlix::mailcontrol {

// The steps of one conversation. Each names itself in the notifications and picks its time-out.
enum class Step {
    Connect,
    Greeting,
    Ehlo,
    Helo,
    Mail,
    Rcpt,
    Data,
    Message,
    Quit,
    StartTls,
    Tls,
    Auth
};

enum class TimeoutKind { Connect, Reply, FinalDot };

struct StepInfo {
    Step step;
    const char16_t* name; // as a notification names the step: "RCPT TO"
    TimeoutKind timeout;
};

// Connect and every reply: RFC 5321 4.5.3.2 allows the server minutes per step; a desktop user
// waits a minute. The final dot gets the RFC's full ten minutes, since the server may be scanning.
constexpr int DefaultConnectTimeoutMs = 60'000;
constexpr int DefaultReplyTimeoutMs = 60'000;
constexpr int DefaultFinalDotTimeoutMs = 600'000;

constexpr std::array<StepInfo, 12> Steps{{
    {Step::Connect, u"connect", TimeoutKind::Connect},
    {Step::Greeting, u"greeting", TimeoutKind::Reply},
    {Step::Ehlo, u"EHLO", TimeoutKind::Reply},
    {Step::Helo, u"HELO", TimeoutKind::Reply},
    {Step::Mail, u"MAIL FROM", TimeoutKind::Reply},
    {Step::Rcpt, u"RCPT TO", TimeoutKind::Reply},
    {Step::Data, u"DATA", TimeoutKind::Reply},
    {Step::Message, u"message", TimeoutKind::FinalDot},
    {Step::Quit, u"QUIT", TimeoutKind::Reply},
    {Step::StartTls, u"STARTTLS", TimeoutKind::Reply},
    {Step::Tls, u"TLS handshake", TimeoutKind::Connect},
    {Step::Auth, u"AUTH", TimeoutKind::Reply},
}};

constexpr const StepInfo& info(Step step) {
    return Steps[static_cast<std::size_t>(step)];
}
inline QString stepName(Step step) {
    return QString::fromUtf16(info(step).name);
}

} // namespace hurlix::mailcontrol
