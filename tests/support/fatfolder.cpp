/*
 * Builds a FAT image in a temporary folder and mounts it, so that tests can work on a real file
 * system of that kind. The constructor tries the kernel's loop mount first and then the fusefat
 * driver, and leaves a reason in m_why when it gives up. Only a mount found in the kernel's own
 * table counts as mounted, and enter() refuses to work without one.
 */
#include "support/fatfolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace hurlix::testing {

namespace {

bool isMountPoint(const QString& path) {
    QFile mounts(QStringLiteral("/proc/self/mountinfo"));
    if (!mounts.open(QIODevice::ReadOnly))
        return false;
    // The spaces around the path make it match a whole field: "/tmp/x/mnt" must not be found in
    // "/tmp/x/mnt2". The table holds resolved paths, hence the canonical one.
    const QByteArray needle = ' ' + QDir(path).canonicalPath().toUtf8() + ' ';
    return mounts.readAll().contains(needle);
}

// Runs a tool quietly: its chatter would only bury the test's own output.
int run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

FatFolder::FatFolder() {
    const QStringList sbin{u"/usr/sbin"_qs, u"/sbin"_qs};
    const QString mkfs = QStandardPaths::findExecutable(u"mkfs.vfat"_qs, sbin);
    if (mkfs.isEmpty() || !m_dir.isValid()) {
        m_why = u"mkfs.vfat (dosfstools) is not installed"_qs;
        return;
    }
    const QString image = m_dir.filePath(u"fat.img"_qs);
    m_mountPoint = m_dir.filePath(u"mnt"_qs);
    QFile imageFile(image);
    if (!QDir().mkdir(m_mountPoint) || !imageFile.open(QIODevice::WriteOnly) ||
        !imageFile.resize(4 * 1024 * 1024))
        return;
    imageFile.close();
    if (run(mkfs, {image}) != 0) {
        m_why = u"mkfs.vfat failed"_qs;
        return;
    }
    if (run(u"mount"_qs, {u"-o"_qs, u"loop"_qs, image, m_mountPoint}) == 0 &&
        isMountPoint(m_mountPoint)) {
        m_mounted = true;
        return;
    }
    const QString fusefat = QStandardPaths::findExecutable(u"fusefat"_qs);
    if (fusefat.isEmpty()) {
        m_why = u"no vfat in the kernel and fusefat is not installed"_qs;
        return;
    }
    m_driver.setStandardOutputFile(QProcess::nullDevice());
    m_driver.setStandardErrorFile(QProcess::nullDevice());
    m_driver.start(fusefat, {u"-f"_qs, u"-o"_qs, u"rw+"_qs, image, m_mountPoint});
    // Up to 100 waits of 50 ms, about 5 s, for the mount to appear. The wait doubles as the pause
    // between looks and ends the loop early if the driver exits.
    for (int i = 0; i < 100 && !isMountPoint(m_mountPoint); ++i) {
        if (m_driver.waitForFinished(50))
            break;
    }
    m_mounted = isMountPoint(m_mountPoint);
    if (!m_mounted)
        m_why = u"cannot mount a FAT image here"_qs;
}

bool FatFolder::enter() {
    if (!m_mounted)
        return false;
    // Only the first call notes the folder, so a second enter() does not replace it with the mount
    // itself.
    if (m_left.isEmpty())
        m_left = QDir::currentPath();
    return QDir::setCurrent(m_mountPoint);
}

FatFolder::~FatFolder() {
    if (!m_left.isEmpty())
        QDir::setCurrent(m_left);
    if (m_mounted)
        run(u"umount"_qs, {m_mountPoint});
    // The driver runs in the foreground and ends once its file system is unmounted; it is killed
    // only if that takes over 5 s.
    if (m_driver.state() != QProcess::NotRunning && !m_driver.waitForFinished(5000)) {
        m_driver.kill();
        m_driver.waitForFinished(5000);
    }
}

} // namespace hurlix::testing
