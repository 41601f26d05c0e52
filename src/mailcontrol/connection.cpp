#include "mailcontrol/connection.h"
#include "mailcontrol/steps.h"

#include <QEventLoop>
#include <QTimer>
#include <optional>
#include <utility>

namespace hurlix::mailcontrol {

namespace {
int g_stillWaitingMs = StillWaitingMs;

Heard ended(Wait how, QString error = {}) {
    Heard heard;
    heard.ended = how;
    heard.error = std::move(error);
    return heard;
}

// How many bytes of an unreadable reply a notification quotes.
constexpr qsizetype UnreadableStart = 40;
// Lines let go whose answer is still due, at most; a further one cuts the oldest. Closed lines
// kept for later conversations, at most.
constexpr qsizetype MaxRetired = 8;
constexpr qsizetype MaxIdle = 2;

// The next reply in input, taken out of it: Replied or Unreadable, or nothing while incomplete.
std::optional<Heard> takeReply(QByteArray& input) {
    const ParsedReply parsed = parseReply(input);
    if (parsed.status == ReplyStatus::Incomplete)
        return std::nullopt;
    if (parsed.status == ReplyStatus::Complete) {
        input.remove(0, parsed.consumed);
        Heard heard = ended(Wait::Replied);
        heard.reply = parsed.reply;
        return heard;
    }
    Heard heard = ended(Wait::Unreadable);
    heard.fault = parsed.status;
    heard.unreadable = input.left(UnreadableStart);
    return heard;
}

} // namespace

// A line let go: it waits, without holding anything up, for the answer to its last words.
class Connection::Retired : public QObject {
public:
    Retired(Connection& connection, Transport* line, QByteArray input, int skip, int timeoutMs,
            Answered answered)
        : m_connection(connection)
        , m_line(line)
        , m_input(std::move(input))
        , m_skip(skip)
        , m_answered(std::move(answered)) {
        connect(line, &Transport::readyRead, this, [this] { take(); });
        connect(line, &Transport::disconnected, this, [this] {
            take();
            finish(ended(Wait::Closed));
        });
        connect(line, &Transport::errorOccurred, this, [this] {
            take();
            finish(ended(Wait::Closed, m_line->errorString()));
        });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] { finish(ended(Wait::TimedOut)); });
        m_deadline.start(timeoutMs);
    }

    Transport* line() const { return m_line; }

    void take() {
        if (m_done)
            return;
        m_input += m_line->readAll();
        while (std::optional<Heard> heard = takeReply(m_input)) {
            if (m_skip > 0 && heard->replied()) {
                --m_skip;
                continue;
            }
            finish(std::move(*heard));
            return;
        }
    }

    // Hands the answer on once; the connection then closes the line and forgets this.
    void finish(Heard heard) {
        if (std::exchange(m_done, true))
            return;
        m_deadline.stop();
        m_line->disconnect(this);
        if (m_answered)
            m_answered(heard);
        m_connection.finished(this);
    }

private:
    Connection& m_connection;
    Transport* m_line;
    QByteArray m_input;
    int m_skip;
    Answered m_answered;
    QTimer m_deadline;
    bool m_done = false;
};

Connection::Connection(QObject* owner, TransportFactory make)
    : m_owner(owner)
    , m_make(std::move(make)) {
    m_deadline.setSingleShot(true);
    QObject::connect(&m_deadline, &QTimer::timeout, &m_context,
                     [this] { finish(ended(Wait::TimedOut)); });
    m_patience.setSingleShot(true);
    QObject::connect(&m_patience, &QTimer::timeout, &m_context, [this] {
        if (m_stillWaiting && m_waiting && !m_done)
            m_stillWaiting(m_patienceFor.what, m_patienceFor.waitedMs, m_patienceFor.timeoutMs);
    });
}

Connection::~Connection() {
    drop();
    for (Retired* retired : std::exchange(m_retired, {})) {
        Transport* line = retired->line();
        delete retired;
        line->abort();
        delete line;
    }
    qDeleteAll(std::exchange(m_idle, {}));
    qDeleteAll(std::exchange(m_spent, {}));
}

Heard Connection::open(const QString& host, quint16 port, int timeoutMs) {
    drop();
    m_line = m_idle.isEmpty() ? m_make(m_owner) : m_idle.takeLast();
    attach(m_line);
    m_line->connectToHost(host, port);
    return await(Until::Connected, timeoutMs);
}

Heard Connection::reply(int timeoutMs) {
    if (!m_line)
        return ended(Wait::Closed);
    return await(Until::Reply, timeoutMs);
}

Heard Connection::exchange(const QByteArray& command, int timeoutMs) {
    if (!isOpen() || m_line->write(command) != command.size())
        return ended(Wait::Closed);
    // Written now, not at the event loop's next turn: that turn would be a poll of its own.
    m_line->flush();
    return await(Until::Reply, timeoutMs);
}

Heard Connection::secure(const QSslConfiguration& configuration, const QString& verifyName,
                         int timeoutMs) {
    if (!isOpen())
        return ended(Wait::Closed);
    m_line->startTls(configuration, verifyName);
    return await(Until::Encrypted, timeoutMs);
}

void Connection::discardUnread() {
    m_input.clear();
    if (m_line)
        m_line->readAll();
}

void Connection::close() {
    if (m_line)
        m_line->disconnectFromHost();
    drop();
}

void Connection::drop() {
    m_input.clear();
    if (Transport* line = std::exchange(m_line, nullptr))
        keep(line);
}

// A line no longer in use: closed at once, and kept for a later conversation.
void Connection::keep(Transport* line) {
    line->disconnect();
    line->abort();
    if (m_idle.size() < MaxIdle)
        m_idle.append(line);
    else
        line->deleteLater();
}

bool Connection::retire(const QByteArray& lastWords, int skip, int timeoutMs, Answered answered) {
    if (!isOpen() || m_line->write(lastWords) != lastWords.size()) {
        drop();
        return false;
    }
    m_line->flush();
    qDeleteAll(std::exchange(m_spent, {}));
    if (m_retired.size() >= MaxRetired)
        m_retired.first()->finish(ended(Wait::TimedOut));
    Transport* line = std::exchange(m_line, nullptr);
    m_retired.append(
        new Retired(*this, line, std::exchange(m_input, {}), skip, timeoutMs, std::move(answered)));
    m_retired.last()->take(); // the answer may be here already
    return true;
}

void Connection::finished(Retired* retired) {
    m_retired.removeOne(retired);
    keep(retired->line());
    // Deleted at the next retire, outside its own handlers: a deleteLater would post an event,
    // which wakes the event dispatcher.
    m_spent.append(retired);
    if (m_settling && m_retired.isEmpty())
        m_settling->quit();
}

void Connection::settle(int timeoutMs) {
    if (m_retired.isEmpty())
        return;
    QEventLoop loop;
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    m_settling = &loop;
    loop.exec();
    m_settling = nullptr;
    while (!m_retired.isEmpty())
        m_retired.first()->finish(ended(Wait::TimedOut));
}

QByteArray Connection::sessionTicket() const {
    return m_line ? m_line->sessionTicket() : QByteArray();
}

void Connection::interrupt(const QByteArray& lastWords, int graceMs) {
    if (!m_line)
        return;
    if (!lastWords.isEmpty() && m_line->isConnected()) {
        m_line->write(lastWords);
        m_line->flush();
        // A server that reads no further once its peer has gone would never see the words.
        QEventLoop grace;
        QTimer::singleShot(graceMs, &grace, &QEventLoop::quit);
        QObject::connect(m_line, &Transport::disconnected, &grace, &QEventLoop::quit);
        grace.exec();
    }
    m_line->abort();
}

QString Connection::tlsProtocol() const {
    return m_line ? m_line->tlsProtocol() : QString();
}
QHostAddress Connection::peerAddress() const {
    return m_line ? m_line->peerAddress() : QHostAddress();
}
QHostAddress Connection::localAddress() const {
    return m_line ? m_line->localAddress() : QHostAddress();
}

// The line's signals reach the wait through connections made once per conversation, not once
// per step; between waits they find nothing waiting and leave what came for the next one.
void Connection::attach(Transport* line) {
    QObject::connect(line, &Transport::connected, &m_context, [this] {
        if (waitingFor(Until::Connected))
            finish(ended(Wait::Connected));
    });
    QObject::connect(line, &Transport::encrypted, &m_context, [this] {
        if (waitingFor(Until::Encrypted))
            finish(ended(Wait::Encrypted, m_problems.join(u"; ")));
    });
    QObject::connect(line, &Transport::sslErrors, &m_context, [this](const QStringList& errors) {
        if (waitingFor(Until::Encrypted))
            m_problems += errors;
    });
    QObject::connect(line, &Transport::readyRead, &m_context, [this] {
        if (waitingFor(Until::Reply))
            take();
    });
    QObject::connect(line, &Transport::disconnected, &m_context, [this] {
        if (!m_waiting || m_done)
            return;
        if (m_until == Until::Reply)
            take();
        if (m_until == Until::Encrypted)
            handshakeFailed({});
        finish(ended(Wait::Closed));
    });
    QObject::connect(line, &Transport::errorOccurred, &m_context, [this, line] {
        if (!m_waiting || m_done)
            return;
        switch (m_until) {
        case Until::Connected:
            finish(ended(Wait::ConnectFailed, line->errorString()));
            return;
        case Until::Encrypted:
            handshakeFailed(line->errorString());
            return;
        case Until::Reply:
            take();
            finish(ended(Wait::Closed, line->errorString()));
            return;
        }
    });
}

bool Connection::waitingFor(Until until) const {
    return m_waiting && !m_done && m_until == until;
}

// Once an outcome is recorded nothing changes it.
void Connection::finish(Heard heard) {
    if (m_done)
        return;
    m_done = true;
    m_result = std::move(heard);
    m_deadline.stop();
    m_patience.stop();
    if (m_loop.isRunning()) // quitting wakes the event dispatcher, a system call or two
        m_loop.quit();
}

void Connection::take() {
    if (m_done || !m_line)
        return;
    m_input += m_line->readAll();
    if (std::optional<Heard> heard = takeReply(m_input))
        finish(std::move(*heard));
}

void Connection::handshakeFailed(const QString& otherwise) {
    finish(ended(Wait::HandshakeFailed, m_problems.isEmpty() ? otherwise : m_problems.join(u"; ")));
}

// The deadline covers the whole wait, so a server that trickles its bytes cannot stretch a step.
// The loop may return later than asked (a modal box opened meanwhile runs its own loop), and it
// returns unasked when the application quits, which counts as Aborted.
Heard Connection::await(Until until, int timeoutMs) {
    if (until == Until::Reply) {
        // A reply that came with the previous one (a pipelined group's) needs no wait at all.
        m_input += m_line->readAll();
        if (std::optional<Heard> heard = takeReply(m_input))
            return std::move(*heard);
    }
    m_until = until;
    m_done = false;
    m_result = Heard();
    m_problems.clear(); // a handshake's certificate errors, as the platform words them
    m_waiting = true;
    m_deadline.start(timeoutMs);
    m_patienceFor = {until == Until::Connected   ? Awaiting::Connection
                     : until == Until::Encrypted ? Awaiting::Handshake
                                                 : Awaiting::Reply,
                     g_stillWaitingMs, timeoutMs};
    if (m_stillWaiting && timeoutMs > g_stillWaitingMs)
        m_patience.start(g_stillWaitingMs);

    if (until == Until::Reply) {
        take(); // a reply may have come with the previous one
        if (!m_done && !m_line->isConnected())
            finish(ended(Wait::Closed));
    }
    if (!m_done)
        m_loop.exec();
    if (!m_done)
        finish(ended(Wait::Aborted));
    m_waiting = false;
    return std::exchange(m_result, Heard());
}

void testing::stillWaitingAfter(int ms) {
    g_stillWaitingMs = ms;
}

} // namespace hurlix::mailcontrol
