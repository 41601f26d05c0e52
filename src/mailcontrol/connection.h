#pragma once

#include "mailcontrol/transport.h"
#include "mailcontrol/wait.h"

#include <QByteArray>
#include <QEventLoop>
#include <QHostAddress>
#include <QList>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace hurlix::mailcontrol {

// One line to the server at a time: it dials, writes, waits in a local event loop (so the user
// interface stays live) with a deadline per wait, sets up TLS and drops the line. A line whose
// conversation has ended can be let go with its last words (QUIT) before their answer comes, which
// is then taken while the next conversation goes on. Lines are kept for the next conversations
// once closed: a socket object is made once, not once per conversation. It says what happened and
// leaves the words to others.
class Connection {
public:
    Connection(QObject* owner, TransportFactory make);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Drops any line still there and dials anew: Connected, or why not.
    Heard open(const QString& host, quint16 port, int timeoutMs);
    // The next complete reply, which may already be here.
    Heard reply(int timeoutMs);
    // One write holding the whole command, then its reply.
    Heard exchange(const QByteArray& command, int timeoutMs);
    // The TLS handshake on the open line, the server verified by configuration and name. A
    // handshake that goes on in spite of its certificate's problems (the configuration says
    // whether it may) brings them as its error.
    Heard secure(const QSslConfiguration& configuration, const QString& verifyName, int timeoutMs);
    // Forgets everything received and not yet taken as a reply.
    void discardUnread();

    // Closes after the queued bytes have gone, or at once; the line is gone either way.
    void close();
    void drop();
    // Writes lastWords and lets the line go without waiting: once the replies still due to
    // earlier commands (skip of them) have come, the next one, or why none came within
    // timeoutMs, goes to answered, and the line is closed. False when the words could not go.
    using Answered = std::function<void(const Heard& heard)>;
    bool retire(const QByteArray& lastWords, int skip, int timeoutMs, Answered answered);
    // Waits at most timeoutMs for every line let go to have its answer; those still waiting are
    // then cut, and told TimedOut.
    void settle(int timeoutMs);
    // Told once in a wait that has gone on for StillWaitingMs (and may go on longer): what it
    // waits for, how long it has, and its deadline.
    using StillWaiting = std::function<void(Awaiting what, int waitedMs, int timeoutMs)>;
    void setStillWaiting(StillWaiting told) { m_stillWaiting = std::move(told); }
    // The TLS session of the line, to resume with the same server; empty when there is none.
    QByteArray sessionTicket() const;
    // For a caller inside a nested event loop while a wait is in progress: writes lastWords,
    // gives the server up to graceMs to close its end, then cuts the line, so the waiting step
    // sees it closed. The line itself goes when that step ends.
    void interrupt(const QByteArray& lastWords, int graceMs);

    bool hasLine() const { return m_line != nullptr; }
    bool isOpen() const { return m_line && m_line->isConnected(); }
    bool isEncrypted() const { return m_line && m_line->isEncrypted(); }
    QString tlsProtocol() const;
    QHostAddress peerAddress() const;
    QHostAddress localAddress() const;

private:
    enum class Until { Connected, Encrypted, Reply };
    Heard await(Until until, int timeoutMs);
    void attach(Transport* line);
    bool waitingFor(Until until) const;
    void finish(Heard heard);
    void take();
    void handshakeFailed(const QString& otherwise);
    class Retired;
    void keep(Transport* line);
    void finished(Retired* retired);

    QObject* m_owner;
    TransportFactory m_make;
    Transport* m_line = nullptr; // from the dial until the line is dropped
    QByteArray m_input;          // received and not yet taken as a reply
    QList<Retired*> m_retired;   // let go, their answer still due; oldest first
    QList<Retired*> m_spent;     // answered, to be deleted
    QList<Transport*> m_idle;    // closed, for the next conversations
    QEventLoop* m_settling = nullptr;
    StillWaiting m_stillWaiting;

    // The wait in progress, if any: one at a time, with its loop and timers kept from one to
    // the next.
    QObject m_context; // the receiver of every connection the waits use
    QEventLoop m_loop;
    QTimer m_deadline;
    QTimer m_patience;
    bool m_waiting = false;
    bool m_done = false;
    Until m_until = Until::Reply;
    Heard m_result;
    QStringList m_problems;
    struct {
        Awaiting what = Awaiting::Reply;
        int waitedMs = 0;
        int timeoutMs = 0;
    } m_patienceFor;
};

namespace testing {
// Tells a wait after ms instead of StillWaitingMs, for tests that cannot wait that long.
void stillWaitingAfter(int ms);
} // namespace testing

} // namespace hurlix::mailcontrol
