#pragma once

#include "mailcontrol/reply.h"

#include <QString>
#include <array>
#include <cstddef>

namespace hurlix::mailcontrol {

// The steps of one conversation, in the order they come and in the order of the table below.
enum class Step {
    Connect,
    ImplicitTls, // the handshake on a port encrypted from the first byte
    Greeting,
    Ehlo,
    Helo,
    StartTls,
    Tls, // the handshake after STARTTLS
    Auth,
    Mail,
    Rcpt,
    Data,
    Message, // the message itself, up to the reply to its final dot
    Quit
};

enum class TimeoutKind { Connect, Reply, FinalDot };

struct StepInfo {
    Step step;
    const char16_t* name;  // as a notification names the step: "RCPT TO"
    TimeoutKind timeout;   // how long its wait may take
    ReplyClass goesOn;     // the reply class that lets the conversation go on
    const char16_t* value; // the property it sends, as a notification names it; null for none
};

// Connect and every reply: RFC 5321 4.5.3.2 allows the server minutes per step; a desktop user
// waits a minute. The final dot gets the RFC's full ten minutes, since the server may be scanning.
constexpr int DefaultConnectTimeoutMs = 60'000;
constexpr int DefaultReplyTimeoutMs = 60'000;
constexpr int DefaultFinalDotTimeoutMs = 600'000;
// How long a disconnect waits for the server's answer to QUIT when the program is ending.
constexpr int QuitWaitMs = 800;
// A wait that has gone on this long is told while it goes on, so that a server that says nothing
// does not look like a program that hangs.
constexpr int StillWaitingMs = 5'000;

// The two handshakes are told as part of the step that asks for them ("connect: ...",
// "STARTTLS: ..."), so they carry that step's name.
constexpr std::array Steps{
    StepInfo{Step::Connect, u"connect", TimeoutKind::Connect, ReplyClass::Positive,
             u"the server's name"},
    StepInfo{Step::ImplicitTls, u"connect", TimeoutKind::Connect, ReplyClass::Positive, nullptr},
    StepInfo{Step::Greeting, u"greeting", TimeoutKind::Reply, ReplyClass::Positive, nullptr},
    StepInfo{Step::Ehlo, u"EHLO", TimeoutKind::Reply, ReplyClass::Positive, u"the domain name"},
    StepInfo{Step::Helo, u"HELO", TimeoutKind::Reply, ReplyClass::Positive, u"the domain name"},
    StepInfo{Step::StartTls, u"STARTTLS", TimeoutKind::Reply, ReplyClass::Positive, nullptr},
    StepInfo{Step::Tls, u"STARTTLS", TimeoutKind::Connect, ReplyClass::Positive, nullptr},
    StepInfo{Step::Auth, u"AUTH", TimeoutKind::Reply, ReplyClass::Positive, u"the sender address"},
    StepInfo{Step::Mail, u"MAIL FROM", TimeoutKind::Reply, ReplyClass::Positive,
             u"the sender address"},
    StepInfo{Step::Rcpt, u"RCPT TO", TimeoutKind::Reply, ReplyClass::Positive,
             u"the recipient address"},
    StepInfo{Step::Data, u"DATA", TimeoutKind::Reply, ReplyClass::Intermediate, u"an address"},
    StepInfo{Step::Message, u"message", TimeoutKind::FinalDot, ReplyClass::Positive, nullptr},
    StepInfo{Step::Quit, u"QUIT", TimeoutKind::Reply, ReplyClass::Positive, nullptr},
};

constexpr bool inStepOrder() {
    for (std::size_t i = 0; i < Steps.size(); ++i)
        if (static_cast<std::size_t>(Steps[i].step) != i)
            return false;
    return Steps.size() == static_cast<std::size_t>(Step::Quit) + 1;
}
static_assert(inStepOrder(), "the step table holds every step, in the order of the enum");

constexpr const StepInfo& info(Step step) {
    return Steps[static_cast<std::size_t>(step)];
}
inline QString stepName(Step step) {
    return QString::fromUtf16(info(step).name);
}

// The deadlines of the three kinds of wait, in milliseconds.
struct Timeouts {
    int connect = DefaultConnectTimeoutMs;
    int reply = DefaultReplyTimeoutMs;
    int finalDot = DefaultFinalDotTimeoutMs;

    constexpr int of(Step step) const {
        switch (info(step).timeout) {
        case TimeoutKind::Connect:
            return connect;
        case TimeoutKind::Reply:
            return reply;
        case TimeoutKind::FinalDot:
            return finalDot;
        }
        return reply;
    }
};

} // namespace hurlix::mailcontrol
