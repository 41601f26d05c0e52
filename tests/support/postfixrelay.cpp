#include "support/postfixrelay.h"

#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QSet>
#include <QTcpServer>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

namespace {

constexpr int kStartMs = 20000;
constexpr int kTries = 5;
// The master ends by itself after this long, should the test die without stopping it.
constexpr int kSelfStopSeconds = 1200;

QString script() {
    return QStringLiteral(HURLIX_SCRIPTS_DIR "/relay.sh");
}

// A port that is free now, below the range the system hands out for outgoing connections.
quint16 freeListeningPort() {
    quint16 ephemeralStart = 32768;
    QFile range(u"/proc/sys/net/ipv4/ip_local_port_range"_s);
    if (range.open(QIODevice::ReadOnly)) {
        // The file holds two numbers, such as "32768 60999" once simplified, and the first is
        // where the outgoing range starts. Unreadable text gives 0, which leaves the default in
        // place.
        const quint16 first = range.readAll().simplified().split(' ').value(0).toUShort();
        // A start at or below 11000 is passed over, since the draw below begins at 10000 and needs
        // room: it keeps at least 1000 ports to choose from.
        if (first > 11000)
            ephemeralStart = first;
    }
    for (int i = 0; i < 100; ++i) {
        const auto port =
            static_cast<quint16>(QRandomGenerator::global()->bounded(10000, ephemeralStart));
        // The probe closes at the end of each round, which frees the port again for Postfix to
        // bind.
        QTcpServer probe;
        if (probe.listen(QHostAddress::LocalHost, port))
            return port;
    }
    return 0;
}

bool accepts(quint16 port) {
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    const bool connected = socket.waitForConnected(200);
    socket.abort();
    return connected;
}

} // namespace

PostfixRelay::PostfixRelay(const Options& options) {
    // Postfix's services run as its own user and must reach the folder.
    if (!m_dir.isValid() ||
        !QFile::setPermissions(m_dir.path(), QFile::permissions(m_dir.path()) | QFile::ReadOther |
                                                 QFile::ExeOther | QFile::ReadGroup |
                                                 QFile::ExeGroup)) {
        m_error = u"no temporary folder for the relay"_s;
        return;
    }
    // Another test may take the port between the probe and Postfix's bind: then try another.
    for (int i = 0; i < kTries && !isRunning(); ++i) {
        const quint16 port = freeListeningPort();
        if (port == 0) {
            m_error = u"no free loopback port"_s;
            return;
        }
        // A failure is worth another port only if its message, which includes the relay's output
        // and the end of its log, says "in use". Any other failure would come back on each try, so
        // it ends the attempts.
        if (!start(port, options) && !m_error.contains(u"in use"_s))
            return;
    }
}

bool PostfixRelay::start(quint16 port, const Options& options) {
    const QString folder = m_dir.filePath(u"relay"_s);
    QStringList configure{
        script(),        u"configure"_s,
        u"--dir"_s,      folder,
        u"--port"_s,     QString::number(port),
        u"--next-hop"_s, options.nextHopName + u':' + QString::number(options.nextHopPort)};
    for (const QString& setting : options.settings)
        configure << u"--set"_s << setting;
    if (!options.login.isEmpty())
        configure << u"--login"_s << options.login;
    if (!options.caFile.isEmpty())
        configure << u"--ca-file"_s << options.caFile;
    configure << options.arguments;
    QProcess configuring;
    configuring.setProcessChannelMode(QProcess::MergedChannels);
    configuring.start(u"bash"_s, configure);
    // The password goes as a user's would: on standard input, never on a command line.
    configuring.write(options.password.toUtf8() + '\n');
    configuring.closeWriteChannel();
    if (!configuring.waitForFinished(60000) || configuring.exitStatus() != QProcess::NormalExit ||
        configuring.exitCode() != 0) {
        m_error = u"relay.sh configure failed: "_s + QString::fromUtf8(configuring.readAll());
        return false;
    }
    if (!options.reconfigure.isEmpty()) {
        int code = -1;
        const QString said = run(u"configure"_s, options.reconfigure, &code);
        if (code != 0) {
            m_error = u"the second relay.sh configure failed: "_s + said;
            return false;
        }
    }

    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(u"bash"_s, {script(), u"run"_s, u"--dir"_s, folder, u"--exit-after"_s,
                                QString::number(kSelfStopSeconds)});
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < kStartMs) {
        if (m_process.waitForFinished(20)) {
            m_error =
                u"the relay ended at once: "_s + QString::fromUtf8(m_process.readAll()) + tail();
            return false;
        }
        if (accepts(port)) {
            m_port = port;
            return true;
        }
    }
    m_error = u"the relay did not take connections within 20 s"_s + tail();
    return false;
}

PostfixRelay::~PostfixRelay() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM to the master, our own child, which passes it on to its services and ends.
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString PostfixRelay::folder() const {
    return m_dir.filePath(u"relay"_s);
}

QString PostfixRelay::run(const QString& command, const QStringList& arguments, int* code) const {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(u"bash"_s, QStringList{script(), command, u"--dir"_s, folder()} + arguments);
    process.closeWriteChannel();
    const bool ended = process.waitForFinished(60000);
    if (code)
        *code = ended && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return QString::fromUtf8(process.readAll());
}

QString PostfixRelay::log() const {
    QFile file(m_dir.filePath(u"relay/log/postfix.log"_s));
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString PostfixRelay::tail() const {
    const QString text = log();
    // The last 3000 characters are enough to show why it stopped without flooding the test's
    // message.
    return text.isEmpty() ? u" (no log)"_s : u"\n"_s + text.right(3000);
}

QSet<QString> PostfixRelay::queueIds() const {
    QSet<QString> ids;
    for (const QString& queue :
         {u"maildrop"_s, u"incoming"_s, u"active"_s, u"deferred"_s, u"hold"_s}) {
        QDirIterator it(m_dir.filePath(u"relay/queue/"_s + queue), QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            ids.insert(it.nextFileInfo().fileName());
    }
    return ids;
}

// The queue manager moves a message between queue folders while they are read one by one, so a
// single pass can see it twice or not at all. A message keeps its file name (its queue id) in
// every folder; two passes that agree give the count.
int PostfixRelay::queued() const {
    QSet<QString> last = queueIds();
    for (int pass = 0; pass < 20; ++pass) {
        QSet<QString> now = queueIds();
        if (now == last)
            break;
        last = std::move(now);
    }
    return int(last.size());
}

} // namespace hurlix::testing
