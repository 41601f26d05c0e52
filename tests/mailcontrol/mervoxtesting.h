#pragma once

#include "mailcontrol/mervox.h"

#include <QList>
#include <QSignalSpy>
#include <QString>

namespace hurlix::testing {

// Holds the conversation as the broadcast run does: stops at the first failure, then disconnects
// after any successful connect. Returns the result of each step it called.
inline QList<int> converse(mailcontrol::Mervox& m) {
    using mailcontrol::Mervox;
    QList<int> results{m.ConnectToSMTPServer()};
    if (results.last() == mailcontrol::Result::NotConnected)
        return results;
    for (auto step : {&Mervox::HELO, &Mervox::MAIL, &Mervox::RCPT, &Mervox::DATA}) {
        results.append((m.*step)());
        if (results.last() != mailcontrol::Result::Ok)
            break;
    }
    m.Disconnect();
    return results;
}

// Every notification a spy on Progress caught, one after another.
inline QString joined(const QSignalSpy& spy) {
    QString all;
    for (const QList<QVariant>& args : spy)
        all += args.at(0).toString();
    return all;
}

} // namespace hurlix::testing
