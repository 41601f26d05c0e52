#include "store/statefolder.h"

#include <QDir>
#include <QLocale>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hurlix::store {

namespace {
constexpr mode_t kPrivateFolder = S_IRWXU;

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

bool within(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder + u'/');
}

// What stands at a path, for a message.
QString kindOf(mode_t mode) {
    if (S_ISLNK(mode))
        return QStringLiteral("a symbolic link");
    if (S_ISDIR(mode))
        return QStringLiteral("a folder");
    if (S_ISFIFO(mode))
        return QStringLiteral("a FIFO");
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("a device");
    return QStringLiteral("not a regular file");
}
} // namespace

QString StateFolder() {
    // A relative XDG_STATE_HOME is to be ignored, as the XDG base directory rules say.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return QDir::cleanPath(state + QStringLiteral("/hurlix"));
}

QString MakePrivateFolder(const QString& folder) {
    const QString path = QDir::cleanPath(QDir(folder).absolutePath());
    const QString state = StateFolder();
    // Each missing folder is made 0700 at once: mkdir's mode is only ever narrowed by the umask,
    // so no other user can get into one between its making and a later chmod.
    const QStringList parts = path.split(u'/', Qt::SkipEmptyParts);
    QString at;
    for (const QString& part : parts) {
        at += u'/' + part;
        if (::mkdir(native(at).constData(), kPrivateFolder) != 0 && errno != EEXIST)
            break;
    }
    if (!QFileInfo(path).isDir())
        return QStringLiteral("the folder %1 could not be made").arg(folder);
    // One made by an earlier version, or under another umask, may be open to every user.
    for (const QString& own : {state, path}) {
        if (within(path, state) && within(own, state) &&
            ::chmod(native(own).constData(), kPrivateFolder) != 0)
            return QStringLiteral("the folder %1 could not be made private: %2")
                .arg(own, qt_error_string(errno));
    }
    return {};
}

QString NotARegularFile(const QString& path) {
    struct stat st;
    if (::lstat(native(path).constData(), &st) != 0 || S_ISREG(st.st_mode))
        return {};
    return kindOf(st.st_mode);
}

bool OpenStateFile(QFile& file, const QString& path, qint64 maxBytes, QString& problem) {
    problem.clear();
    // Non-blocking, so that opening a FIFO does not wait for a writer; a regular file reads as
    // ever.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == ENOENT)
            return false;
        if (::lstat(native(path).constData(), &st) == 0 && !S_ISREG(st.st_mode))
            problem = QStringLiteral("it is %1").arg(kindOf(st.st_mode));
        else
            problem = qt_error_string(error);
        return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        problem = ::fstat(fd, &st) != 0 ? qt_error_string(errno)
                                        : QStringLiteral("it is %1").arg(kindOf(st.st_mode));
        ::close(fd);
        return false;
    }
    if (st.st_size > maxBytes) {
        problem = QStringLiteral("it is larger than %1 MB, more than Hurlix ever writes there")
                      .arg(QLocale(QLocale::English).toString(maxBytes / (1024 * 1024)));
        ::close(fd);
        return false;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        problem = file.errorString();
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace hurlix::store
