#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace hurlix::testing {

// A small FAT file system, which ignores letter case, mounted on a temporary folder: through the
// kernel when it can, else through the FUSE driver. Unmounted, and its driver stopped, on leaving.
class FatFolder {
public:
    FatFolder();
    ~FatFolder();
    FatFolder(const FatFolder&) = delete;
    FatFolder& operator=(const FatFolder&) = delete;

    bool mounted() const { return m_mounted; }
    QString why() const { return m_why; }
    QString path() const { return m_mountPoint; }
    // Makes the mounted folder the working directory until the helper goes (the folder it left
    // comes back first, so that the file system can be unmounted).
    bool enter();

private:
    QTemporaryDir m_dir;
    QString m_mountPoint;
    QProcess m_driver;
    bool m_mounted = false;
    QString m_left; // the working directory before enter()
    QString m_why = u"cannot prepare a FAT image"_qs;
};

} // namespace hurlix::testing
