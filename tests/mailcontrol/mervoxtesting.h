#pragma once

#include "mailcontrol/mervox.h"

#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>
#include <algorithm>

namespace hurlix::testing {

inline store::GeneralValue text(const QString& t) {
    return store::GeneralValue::text(t);
}
inline store::GeneralValue number(int n) {
    return *store::GeneralValue::number(QString::number(n));
}

// A control set up as a broadcast sets it: the server named localhost, its address 127.0.0.1
// dialled at port, no domain name of its own, and timeoutMs for each reply and the final dot.
inline void setUp(mailcontrol::Mervox& m, quint16 port, int timeoutMs) {
    m.SetDomainName(store::GeneralValue());
    m.SetServerName(text(QStringLiteral("localhost")));
    m.SetServerAddress(text(QStringLiteral("127.0.0.1")));
    m.SetPort(number(port));
    m.SetSender(text(QStringLiteral("sender@example.com")));
    m.SetRecipient(text(QStringLiteral("user@example.com")));
    m.SetSubject(text(QStringLiteral("Greetings")));
    m.SetBody(text(QStringLiteral("Hello\r\n\r\n")));
    m.setReplyTimeout(timeoutMs);
    m.setFinalDotTimeout(timeoutMs);
}

// How long a test waits for the answer to QUIT, which a disconnect does not wait for.
constexpr int QuitAnswerWaitMs = 3000;

// Holds the conversation as the broadcast run does: stops at the first failure, then disconnects
// after any successful connect; then waits for QUIT's answer, as Exit does. Returns the result of
// each step it called.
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
    m.AwaitQuit(QuitAnswerWaitMs);
    return results;
}

// No line of the control's is connected still: closed ones are kept for the next conversation.
inline bool noLineOpen(const QObject& control) {
    const auto lines = control.findChildren<mailcontrol::Transport*>();
    return std::none_of(lines.begin(), lines.end(),
                        [](const mailcontrol::Transport* t) { return t->isConnected(); });
}

// Every notification a spy on Progress caught, one after another.
inline QString joined(const QSignalSpy& spy) {
    QString all;
    for (const QList<QVariant>& args : spy)
        all += args.at(0).toString();
    return all;
}

// The command verbs a server saw, without their arguments.
inline QStringList verbs(const QStringList& commands) {
    QStringList list;
    for (const QString& c : commands)
        list.append(c.section(u' ', 0, 0).section(u':', 0, 0));
    return list;
}

} // namespace hurlix::testing
