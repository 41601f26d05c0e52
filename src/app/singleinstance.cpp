#include "app/singleinstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

namespace hurlix::app {

namespace {

// What a later start says, and what the process holding the folder answers once it has come to
// the front; each a line of its own.
constexpr char Request[] = "raise\n";
constexpr char Answer[] = "ok\n";
// A request longer than this is no request.
constexpr qsizetype RequestLimit = 64;
// How long a connection may take to say what it wants.
constexpr int RequestWaitMs = 2000;
// How often a later start looks again while the holder is starting or ending.
constexpr useconds_t RetryUs = 20'000;

// "hurlix-" + 32 hex digits + ".socket" and the terminating NUL.
constexpr std::size_t NameRoom = 7 + 32 + 7 + 1;

QString errnoText(int error) {
    return qt_error_string(error);
}

// A sockaddr_un for path, or false when the path does not fit.
bool addressOf(const QByteArray& path, sockaddr_un* address) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    if (path.isEmpty() || static_cast<std::size_t>(path.size()) >= sizeof address->sun_path)
        return false;
    std::memcpy(address->sun_path, path.constData(), static_cast<std::size_t>(path.size()));
    return true;
}

// A folder fit for sockets of the user alone: a real folder, the user's, closed to others.
QString unfitness(const QString& path, bool followLink) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if ((followLink ? ::stat(name.constData(), &info) : ::lstat(name.constData(), &info)) != 0)
        return QStringLiteral("%1: %2").arg(path, errnoText(errno));
    if (S_ISLNK(info.st_mode))
        return QStringLiteral("%1 is a link").arg(path);
    if (!S_ISDIR(info.st_mode))
        return QStringLiteral("%1 is not a folder").arg(path);
    if (info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to another user").arg(path);
    if ((info.st_mode & 077) != 0)
        return QStringLiteral("others may enter %1").arg(path);
    return {};
}

void setTimeouts(int fd, qint64 ms) {
    timeval wait{};
    wait.tv_sec = static_cast<time_t>(ms / 1000);
    wait.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
}

enum class Asked { Answered, Gone, TimedOut };

// Asks the process listening at address to come to the front. Gone: nobody listens there (yet,
// or any more), so looking again may find the folder free or the holder ready.
Asked askToFront(const sockaddr_un& address, const QDeadlineTimer& deadline) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return Asked::Gone;
    setTimeouts(fd, qMax<qint64>(1, deadline.remainingTime()));
    Asked asked = Asked::Gone;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, Request, sizeof Request - 1, MSG_NOSIGNAL) ==
            static_cast<ssize_t>(sizeof Request - 1)) {
        QByteArray reply;
        char chunk[16];
        for (;;) {
            const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
            if (got > 0) {
                reply.append(chunk, got);
                if (reply.contains('\n') || reply.size() > RequestLimit)
                    break;
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                asked = Asked::TimedOut;
            break;
        }
        if (reply == Answer)
            asked = Asked::Answered;
    }
    ::close(fd);
    return asked;
}

} // namespace

RuntimeFolder PrivateFolderUnder(const QString& base) {
    const QString path = base + QStringLiteral("/hurlix-") + QString::number(::geteuid());
    const QByteArray name = QFile::encodeName(path);
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken the user's own rights away.
        ::chmod(name.constData(), 0700);
    } else if (errno != EEXIST) {
        return {{}, QStringLiteral("%1 could not be made: %2").arg(path, errnoText(errno))};
    }
    const QString unfit = unfitness(path, false);
    if (!unfit.isEmpty())
        return {{}, unfit};
    return {path, {}};
}

RuntimeFolder FindRuntimeFolder() {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (runtime.startsWith(u'/') &&
        static_cast<std::size_t>(QFile::encodeName(runtime).size()) + 1 + NameRoom <=
            sizeof(sockaddr_un::sun_path) &&
        unfitness(runtime, true).isEmpty())
        return {runtime, {}};
    return PrivateFolderUnder(QStringLiteral("/tmp"));
}

QString SingleInstance::SocketName(const QString& workingFolder, const QString& runtimeFolder) {
    const QFileInfo folder(workingFolder);
    QString canonical = folder.canonicalFilePath();
    if (canonical.isEmpty())
        canonical = folder.absoluteFilePath();
    const QByteArray digest =
        QCryptographicHash::hash(QFile::encodeName(canonical), QCryptographicHash::Sha256);
    return runtimeFolder + QStringLiteral("/hurlix-") +
           QString::fromLatin1(digest.toHex().left(32)) + QStringLiteral(".socket");
}

// One later start's connection: reads its request, brings the window to the front, answers.
class SingleInstance::Connection : public QObject {
public:
    Connection(int fd, SingleInstance* owner)
        : QObject(owner)
        , m_fd(fd)
        , m_owner(owner) {
        m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
        QObject::connect(m_notifier, &QSocketNotifier::activated, this, &Connection::read);
        QTimer::singleShot(RequestWaitMs, this, &Connection::finish);
    }
    ~Connection() override { ::close(m_fd); }

private:
    void read() {
        char chunk[64];
        for (;;) {
            const ssize_t got = ::recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (got > 0) {
                m_request.append(chunk, got);
                if (m_request.size() > RequestLimit)
                    return finish();
                if (m_request.contains('\n'))
                    return answer();
                continue;
            }
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
                return;
            return finish();
        }
    }

    void answer() {
        if (m_request == Request) {
            Q_EMIT m_owner->activationRequested();
            // Small enough for any socket buffer; a later start that has gone misses nothing.
            ::send(m_fd, Answer, sizeof Answer - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        finish();
    }

    void finish() {
        m_notifier->setEnabled(false);
        deleteLater();
    }

    int m_fd;
    SingleInstance* m_owner;
    QSocketNotifier* m_notifier;
    QByteArray m_request;
};

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent) {}

SingleInstance::~SingleInstance() {
    m_notifier.reset();
    if (m_listenFd >= 0) {
        ::close(m_listenFd);
        // Still under the lock, so no later start has put its own socket there.
        ::unlink(QFile::encodeName(m_socketPath).constData());
    }
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

SingleInstance::Claim SingleInstance::fail(const QString& problem) {
    m_problem = problem;
    if (m_lockFd >= 0)
        ::close(m_lockFd);
    m_lockFd = -1;
    return Claim::Unguarded;
}

SingleInstance::Claim SingleInstance::claim(const QString& workingFolder,
                                            const RuntimeFolder& runtime) {
    if (runtime.path.isEmpty())
        return fail(runtime.problem);
    m_socketPath = SocketName(workingFolder, runtime.path);
    sockaddr_un address{};
    if (!addressOf(QFile::encodeName(m_socketPath), &address))
        return fail(QStringLiteral("the name %1 is too long for a socket").arg(m_socketPath));
    // The lock beside the socket decides who holds the folder: the kernel lets it go when its
    // holder ends, however it ends, so a socket left behind by a killed program is known stale.
    // The lock file itself stays: one removed under a waiting start could be locked twice.
    QString lockPath = m_socketPath;
    lockPath.replace(lockPath.size() - 6, 6, QStringLiteral("lock"));
    const int lockFd = ::open(QFile::encodeName(lockPath).constData(),
                              O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lockFd < 0)
        return fail(QStringLiteral("%1 could not be opened: %2").arg(lockPath, errnoText(errno)));
    const QDeadlineTimer deadline(AnswerWaitMs);
    for (;;) {
        if (::flock(lockFd, LOCK_EX | LOCK_NB) == 0) {
            m_lockFd = lockFd;
            listen();
            return m_listenFd >= 0 ? Claim::First : Claim::Unguarded;
        }
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int error = errno;
            ::close(lockFd);
            return fail(
                QStringLiteral("%1 could not be locked: %2").arg(lockPath, errnoText(error)));
        }
        // Held: the holder is running, or is starting and not yet listening, or is ending.
        const Asked asked = askToFront(address, deadline);
        if (asked != Asked::Gone || deadline.hasExpired()) {
            ::close(lockFd);
            return asked == Asked::Answered ? Claim::BroughtToFront : Claim::NoAnswer;
        }
        ::usleep(RetryUs);
    }
}

void SingleInstance::listen() {
    const QByteArray name = QFile::encodeName(m_socketPath);
    sockaddr_un address{};
    addressOf(name, &address);
    // Whatever is there was left by a holder that has ended: the lock was free.
    if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        fail(QStringLiteral("%1 could not be removed: %2").arg(m_socketPath, errnoText(errno)));
        return;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) {
        fail(QStringLiteral("no socket could be made: %1").arg(errnoText(errno)));
        return;
    }
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, 16) != 0) {
        const int error = errno;
        ::close(fd);
        fail(QStringLiteral("%1 could not be listened on: %2").arg(m_socketPath, errnoText(error)));
        return;
    }
    m_listenFd = fd;
}

void SingleInstance::serve() {
    if (m_listenFd < 0 || m_notifier)
        return;
    m_notifier = std::make_unique<QSocketNotifier>(m_listenFd, QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, this, &SingleInstance::accept);
}

void SingleInstance::accept() {
    for (;;) {
        const int fd = ::accept4(m_listenFd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return;
        }
        ucred peer{};
        socklen_t size = sizeof peer;
        // Only the user's own programs may ask; the folder is closed to others anyway.
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 ||
            peer.uid != ::geteuid()) {
            ::close(fd);
            continue;
        }
        new Connection(fd, this);
    }
}

std::optional<int> ClaimOrHandOver(SingleInstance& instance, const QString& workingFolder) {
    const QString folder = QFileInfo(workingFolder).absoluteFilePath();
    QString line;
    std::optional<int> ending;
    switch (instance.claim(workingFolder)) {
    case SingleInstance::Claim::First:
        return std::nullopt;
    case SingleInstance::Claim::BroughtToFront:
        line = QStringLiteral("Hurlix is already open in this folder (%1) and was brought to the "
                              "front.")
                   .arg(folder);
        ending = 0;
        break;
    case SingleInstance::Claim::NoAnswer:
        line = QStringLiteral("Hurlix is already open in this folder (%1) but did not answer; no "
                              "second window was opened.")
                   .arg(folder);
        ending = 1;
        break;
    case SingleInstance::Claim::Unguarded:
        line = QStringLiteral("Hurlix cannot tell whether it is already open in this folder: %1.")
                   .arg(instance.problem());
        break;
    }
    std::fputs((line + u'\n').toLocal8Bit().constData(), stderr);
    return ending;
}

} // namespace hurlix::app
