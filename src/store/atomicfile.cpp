#include "store/atomicfile.h"

#include "store/fileerror.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hurlix::store {

namespace {
constexpr QStringView kPrefix = u".hurlix-";
constexpr QStringView kSuffix = u".tmp";
constexpr qsizetype kRandomLength = 12;
constexpr QStringView kAlphabet = u"abcdefghijklmnopqrstuvwxyz0123456789";

QString temporaryName() {
    QString name = kPrefix.toString();
    for (qsizetype i = 0; i < kRandomLength; ++i)
        name += kAlphabet[QRandomGenerator::global()->bounded(int(kAlphabet.size()))];
    return name + kSuffix;
}

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// The errors of a file system that lacks a way of placing a file, as opposed to a real failure.
bool unsupported(int error) {
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP || error == EPERM;
}

// Puts the file at `from` under the name `to` only where no entry has that name. Returns 0 when
// it is in place (the name `from` then gone), EEXIST when the name is taken, or another errno.
int placeWithoutReplacing(const QByteArray& from, const QByteArray& to) {
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    if (!unsupported(errno))
        return errno;
    // File systems without that flag (many FUSE drivers) mostly still make hard links. A kill
    // between the two calls leaves the temporary name as a second link, which start-up removes.
    if (::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        return 0;
    }
    if (!unsupported(errno))
        return errno;
    // FAT has neither: look, then rename. Only another process creating the very same name in
    // the moment between could lose its file.
    struct stat st;
    if (::lstat(to.constData(), &st) == 0)
        return EEXIST;
    if (errno != ENOENT)
        return errno;
    return ::rename(from.constData(), to.constData()) == 0 ? 0 : errno;
}
} // namespace

AtomicFile::AtomicFile(const QString& fileName, Placement placement)
    : m_fileName(fileName)
    , m_finalPath(fileName)
    , m_placement(placement) {
    const QString operation =
        placement == Placement::CreateNew ? QStringLiteral("create") : QStringLiteral("write");
    if (placement == Placement::ReplacePrivate) {
        struct stat st;
        if (::lstat(native(fileName).constData(), &st) == 0 && S_ISDIR(st.st_mode))
            throw FileError(fileName, operation, qt_error_string(EISDIR));
    } else if (placement == Placement::Replace) {
        // A symbolic link goes on naming the file it names; that file is the one replaced.
        QFileInfo info(fileName);
        int depth = 128;
        while (--depth > 0 && info.isSymLink())
            info.setFile(info.symLinkTarget());
        if (depth > 0)
            m_finalPath = info.filePath();
        if (info.isDir())
            throw FileError(fileName, operation, qt_error_string(EISDIR));
    } else {
        struct stat st;
        if (::lstat(native(fileName).constData(), &st) == 0)
            throw FileError(fileName, operation, qt_error_string(EEXIST),
                            FileError::Reason::AlreadyExists);
    }

    const QString folder = QFileInfo(m_finalPath).path();
    for (int attempt = 0; m_fd < 0; ++attempt) {
        m_tempPath = folder + u'/' + temporaryName();
        // A private file is never open to others, not even for the moment before a chmod.
        m_fd = ::open(native(m_tempPath).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                      placement == Placement::ReplacePrivate ? 0600 : 0666);
        if (m_fd < 0 && (errno != EEXIST || attempt == 100)) {
            const int error = errno;
            m_tempPath.clear();
            throw FileError(fileName, operation, qt_error_string(error));
        }
    }
    // Held until the file is placed or removed, and let go by the kernel when the process dies.
    ::flock(m_fd, LOCK_EX);
    struct stat old;
    if (placement == Placement::Replace && ::stat(native(m_finalPath).constData(), &old) == 0)
        ::fchmod(m_fd, old.st_mode & 07777);
    else if (placement == Placement::ReplacePrivate)
        ::fchmod(m_fd, 0600);
    m_device = std::make_unique<QFile>();
    m_device->open(m_fd, QIODevice::WriteOnly, QFileDevice::DontCloseHandle);
}

AtomicFile::~AtomicFile() {
    m_device.reset();
    removeTemporary();
    if (m_fd >= 0)
        ::close(m_fd);
}

void AtomicFile::removeTemporary() {
    if (!m_tempPath.isEmpty())
        ::unlink(native(m_tempPath).constData());
    m_tempPath.clear();
}

void AtomicFile::fail(const QString& detail) {
    removeTemporary();
    throw FileError(m_fileName,
                    m_placement == Placement::CreateNew ? QStringLiteral("create")
                                                        : QStringLiteral("write"),
                    detail);
}

bool AtomicFile::commit() {
    if (!m_device->flush())
        fail(m_device->errorString());
    m_device->close();
    // A file system that cannot sync says so with EINVAL; the content is still whole.
    if (::fsync(m_fd) != 0 && errno != EINVAL)
        fail(qt_error_string(errno));
    const QByteArray from = native(m_tempPath);
    const QByteArray to = native(m_finalPath);
    if (m_placement != Placement::CreateNew) {
        if (::rename(from.constData(), to.constData()) != 0)
            fail(qt_error_string(errno));
    } else if (const int error = placeWithoutReplacing(from, to); error == EEXIST) {
        removeTemporary();
        return false;
    } else if (error != 0) {
        fail(qt_error_string(error));
    }
    m_tempPath.clear();
    return true;
}

bool IsTemporaryName(const QString& name) {
    if (name.size() != kPrefix.size() + kRandomLength + kSuffix.size() ||
        !name.startsWith(kPrefix) || !name.endsWith(kSuffix))
        return false;
    const QStringView random = QStringView(name).sliced(kPrefix.size(), kRandomLength);
    return std::all_of(random.begin(), random.end(), [](QChar c) { return kAlphabet.contains(c); });
}

void RemoveStaleTemporaries(const QString& folder) {
    const QDir dir(folder);
    for (const QString& name : dir.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (!IsTemporaryName(name))
            continue;
        const QByteArray path = native(dir.filePath(name));
        const int fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        // A lock free for the taking means its writer has gone; the name must still be that file.
        struct stat held, named;
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::lstat(path.constData(), &named) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino)
            ::unlink(path.constData());
        ::close(fd);
    }
}

} // namespace hurlix::store
