/*
 * Plays a server's part on a line without a socket. Turns are taken in order by play, which stops
 * at one that must wait; a write, the start of TLS or a timer calls it again through the event
 * loop. What the client does is recorded in a shared Wire that outlives the line. Signals are thus
 * emitted from timers, not from inside the client's own connect, write or startTls call.
 */
#include "scriptedtransport.h"

#include <QSslConfiguration>
#include <QTimer>
#include <utility>

namespace hurlix::testing {

// A pause follows each byte, the last included: "OK" becomes send O, pause, send K, pause.
Script trickle(const QByteArray& bytes, int interval) {
    Script script;
    for (const char c : bytes)
        script << Turn::send(QByteArray(1, c)) << Turn::pause(interval);
    return script;
}

ScriptedTransport::ScriptedTransport(Script script, std::shared_ptr<Wire> wire, QObject* parent)
    : Transport(parent)
    , m_script(std::move(script))
    , m_wire(std::move(wire)) {}

mailcontrol::TransportFactory ScriptedTransport::factory(const Script& script,
                                                         const std::shared_ptr<Wire>& wire) {
    // The script is copied into the factory, so each line plays it from the start, while the wire
    // is shared and collects the writes of all of them.
    return [script, wire](QObject* parent) { return new ScriptedTransport(script, wire, parent); };
}

void ScriptedTransport::connectToHost(const QString& host, quint16 port) {
    // A line dialled again plays its script from the start, as a new connection would.
    m_next = m_written = m_read = 0;
    m_encrypted = m_tlsAsked = false;
    m_unread.clear();
    m_error.clear();
    m_wire->dialled = host + u':' + QString::number(port);
    QTimer::singleShot(0, this, [this] {
        m_connected = true;
        Q_EMIT connected();
        play();
    });
}

qint64 ScriptedTransport::write(const QByteArray& bytes) {
    // Before the connection and after an abort nothing is recorded, so the Wire holds only writes
    // that a server could have received.
    if (!m_connected)
        return -1;
    m_wire->writes.append(bytes);
    m_wire->encryptedWrites.append(m_encrypted);
    ++m_written;
    later();
    return bytes.size();
}

QByteArray ScriptedTransport::readAll() {
    return std::exchange(m_unread, {});
}

void ScriptedTransport::startTls(const QSslConfiguration& configuration,
                                 const QString& verifyName) {
    m_wire->verifyName = verifyName;
    m_wire->verifyMode = configuration.peerVerifyMode();
    m_tlsAsked = true;
    later();
}

QString ScriptedTransport::tlsProtocol() const {
    return QStringLiteral("TLSv1.3");
}
QHostAddress ScriptedTransport::peerAddress() const {
    return QHostAddress(QHostAddress::LocalHost);
}
QHostAddress ScriptedTransport::localAddress() const {
    return QHostAddress(QHostAddress::LocalHost);
}
QString ScriptedTransport::errorString() const {
    return m_error;
}

void ScriptedTransport::abort() {
    // The exchange makes a second abort do nothing, so disconnected is emitted once per
    // connection.
    if (!std::exchange(m_connected, false))
        return;
    m_next = m_script.size();
    Q_EMIT disconnected();
}

void ScriptedTransport::later(int ms) {
    QTimer::singleShot(ms, this, [this] { play(); });
}

// Plays turns until one must wait: for a line, the client's TLS, a pause, or the next read.
void ScriptedTransport::play() {
    // A write or a send may have queued a call that falls due during a pause; m_paused keeps it
    // from cutting the pause short.
    if (m_playing || m_paused || !m_connected)
        return;
    m_playing = true;
    while (m_next < m_script.size()) {
        const Turn& turn = m_script[m_next];
        if (turn.kind == Turn::Read) {
            // Each Read uses up one write. With two writes made and one read, m_read is 1 and
            // m_written 2, so the next Read passes at once.
            if (m_read == m_written)
                break;
            ++m_read;
            ++m_next;
            continue;
        }
        if (turn.kind == Turn::Tls && !m_tlsAsked)
            break;
        ++m_next;
        if (turn.kind == Turn::Send) {
            m_unread += turn.bytes;
            later(); // each read on a turn of the event loop of its own
            // Cleared before the signal because a slot may run an event loop of its own, in which
            // the queued play has to be able to go on.
            m_playing = false;
            Q_EMIT readyRead();
            return;
        }
        if (turn.kind == Turn::Pause) {
            m_paused = true;
            QTimer::singleShot(turn.ms, this, [this] {
                m_paused = false;
                play();
            });
            break;
        }
        if (turn.kind == Turn::Tls && turn.bytes.isEmpty()) {
            m_encrypted = true;
            m_playing = false;
            Q_EMIT encrypted();
            later();
            return;
        }
        // The server closing, or a failed handshake: the line is gone.
        m_playing = false;
        if (turn.kind == Turn::Tls) {
            m_error = QString::fromLatin1(turn.bytes);
            Q_EMIT sslErrors({m_error});
            Q_EMIT errorOccurred();
        }
        abort();
        return;
    }
    m_playing = false;
}

} // namespace hurlix::testing
