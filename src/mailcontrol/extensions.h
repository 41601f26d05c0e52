#pragma once

#include "mailcontrol/reply.h"

#include <QByteArray>
#include <QList>
#include <optional>

namespace hurlix::mailcontrol {

// What a server offers in its reply to EHLO (RFC 5321 4.1.1.1): the lines after the first.
struct Extensions {
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    bool startTls = false;
    bool pipelining = false; // RFC 2920: commands may go in groups, their replies come in order
    bool chunking = false;   // RFC 3030: BDAT takes the message by its size, without a final dot
    std::optional<qint64> sizeLimit;             // 0: SIZE announced without a limit
    std::optional<QList<QByteArray>> mechanisms; // set when AUTH is offered
};

Extensions parseExtensions(const Reply& ehlo);

} // namespace hurlix::mailcontrol
