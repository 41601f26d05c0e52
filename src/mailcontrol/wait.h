#pragma once

#include "mailcontrol/reply.h"

#include <QByteArray>
#include <QString>

namespace hurlix::mailcontrol {

// How a wait for the server ended.
enum class Wait {
    None, // there was no wait: the step ended before anything went to the server
    Connected,
    Encrypted,
    Replied,
    TimedOut,
    Closed,
    ConnectFailed,
    HandshakeFailed,
    Unreadable,
    Aborted, // the application is quitting
};

// What a wait is for, as a notice of a long one names it.
enum class Awaiting { Connection, Handshake, Reply };

// What one wait brought: a complete reply, or why there is none.
struct Heard {
    Wait ended = Wait::Aborted;
    Reply reply;
    QString error;         // a failed connect or handshake in the platform's words; after a
                           // handshake that went on, what kept the certificate from being verified
    ReplyStatus fault{};   // Unreadable: what is wrong with the reply
    QByteArray unreadable; // Unreadable: how the bytes began

    bool replied() const { return ended == Wait::Replied; }
};

} // namespace hurlix::mailcontrol
