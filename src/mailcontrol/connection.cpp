#include "mailcontrol/connection.h"

#include <QEventLoop>
#include <QTimer>
#include <utility>

namespace hurlix::mailcontrol {

namespace {

Heard ended(Wait how, QString error = {}) {
    Heard heard;
    heard.ended = how;
    heard.error = std::move(error);
    return heard;
}

// How many bytes of an unreadable reply a notification quotes.
constexpr qsizetype UnreadableStart = 40;

} // namespace

Connection::Connection(QObject* owner, TransportFactory make)
    : m_owner(owner)
    , m_make(std::move(make)) {}

Connection::~Connection() {
    drop();
}

Heard Connection::open(const QString& host, quint16 port, int timeoutMs) {
    drop();
    m_line = m_make(m_owner);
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
    if (Transport* line = std::exchange(m_line, nullptr)) {
        line->disconnect();
        line->abort();
        delete line;
    }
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

// The deadline covers the whole wait, so a server that trickles its bytes cannot stretch a step.
// Once an outcome is recorded nothing changes it; the loop may return later than asked (a modal
// box opened meanwhile runs its own loop), and it returns unasked when the application quits,
// which counts as Aborted.
Heard Connection::await(Until until, int timeoutMs) {
    Heard result;
    bool done = false;
    QStringList problems; // a handshake's certificate errors, as the platform words them
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject guard; // ends every connection below when the wait ends
    Transport* line = m_line;

    auto finish = [&](Heard heard) {
        if (done)
            return;
        done = true;
        result = std::move(heard);
        deadline.stop();
        loop.quit();
    };
    auto take = [&] {
        if (done)
            return;
        m_input += line->readAll();
        const ParsedReply parsed = parseReply(m_input);
        if (parsed.status == ReplyStatus::Incomplete)
            return;
        if (parsed.status == ReplyStatus::Complete) {
            m_input.remove(0, parsed.consumed);
            Heard heard = ended(Wait::Replied);
            heard.reply = parsed.reply;
            finish(std::move(heard));
            return;
        }
        Heard heard = ended(Wait::Unreadable);
        heard.fault = parsed.status;
        heard.unreadable = m_input.left(UnreadableStart);
        finish(std::move(heard));
    };
    auto handshakeFailed = [&](const QString& otherwise) {
        finish(ended(Wait::HandshakeFailed, problems.isEmpty() ? otherwise : problems.join(u"; ")));
    };

    switch (until) {
    case Until::Connected:
        QObject::connect(line, &Transport::connected, &guard,
                         [&] { finish(ended(Wait::Connected)); });
        break;
    case Until::Encrypted:
        QObject::connect(line, &Transport::encrypted, &guard,
                         [&] { finish(ended(Wait::Encrypted, problems.join(u"; "))); });
        QObject::connect(line, &Transport::sslErrors, &guard,
                         [&](const QStringList& errors) { problems += errors; });
        break;
    case Until::Reply:
        QObject::connect(line, &Transport::readyRead, &guard, take);
        break;
    }
    QObject::connect(line, &Transport::disconnected, &guard, [&] {
        if (until == Until::Reply)
            take();
        if (until == Until::Encrypted)
            handshakeFailed({});
        finish(ended(Wait::Closed));
    });
    QObject::connect(line, &Transport::errorOccurred, &guard, [&] {
        switch (until) {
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
    QObject::connect(&deadline, &QTimer::timeout, &guard, [&] { finish(ended(Wait::TimedOut)); });
    deadline.start(timeoutMs);

    if (until == Until::Reply) {
        take(); // a reply may have come with the previous one
        if (!done && !line->isConnected())
            finish(ended(Wait::Closed));
    }
    if (!done)
        loop.exec();
    if (!done)
        finish(ended(Wait::Aborted));
    return result;
}

} // namespace hurlix::mailcontrol
