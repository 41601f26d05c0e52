/*
 * Turns folder paths into what a file dialog shows, and a picked name into a full path. Paths are
 * taken apart and compared in "/" form, with rootLength telling which leading part has no folder
 * above it. DirectoryChain gives the entries whose names FolderName then shortens, and DriveOf
 * answers with one of the roots it is given, as written there. Only FolderProblem asks the file
 * system; the rest works on the text alone.
 */
#include "dialogs/importpath.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>

namespace hurlix::dialogs {

namespace {
bool isAsciiLetter(QChar c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// "C:", "c:\DOCS" and the like; the letter case does not matter for the form, only for the root.
bool hasDriveLetter(const QString& path) {
    return path.size() >= 2 && isAsciiLetter(path.at(0)) && path.at(1) == u':';
}

bool isUpperDriveRoot(const QString& path) {
    return path.size() == 3 && path.at(0) >= u'A' && path.at(0) <= u'Z' && path.at(1) == u':' &&
           path.at(2) == u'\\';
}

// The root part of a path written with "/": "/", "C:/" or "//server/share".
qsizetype rootLength(const QString& path) {
    // The slash is part of the test: "C:" or "C:docs" has no root here and gives 0.
    if (path.size() >= 3 && hasDriveLetter(path) && path.at(2) == u'/')
        return 3;
    if (path.startsWith(QStringLiteral("//"))) {
        // In "//server/share/a" host is 8 and share is 14, so the root is "//server/share" without
        // a closing slash.
        const qsizetype host = path.indexOf(u'/', 2);
        if (host < 0)
            return path.size();
        const qsizetype share = path.indexOf(u'/', host + 1);
        return share < 0 ? path.size() : share;
    }
    return path.startsWith(u'/') ? 1 : 0;
}

// Compares paths as the file system of this platform names them.
Qt::CaseSensitivity pathCase() {
#ifdef Q_OS_WIN
    return Qt::CaseInsensitive;
#else
    return Qt::CaseSensitive;
#endif
}
} // namespace

QString ComposeImportPath(const QString& directory, const QString& fileName) {
    if (isUpperDriveRoot(directory) || directory == u"/")
        return directory + fileName;
    const QChar separator = hasDriveLetter(directory) ? QChar(u'\\') : QDir::separator();
    return directory + separator + fileName;
}

QStringList DirectoryChain(const QString& directory) {
    const QString path = QDir::cleanPath(QDir::fromNativeSeparators(directory));
    const qsizetype root = rootLength(path);
    QStringList chain;
    QString walked = path.left(root);
    if (!walked.isEmpty())
        chain.append(QDir::toNativeSeparators(walked));
    const QStringList names = path.mid(root).split(u'/', Qt::SkipEmptyParts);
    for (const QString& name : names) {
        // A root such as "/" already ends in the separator and a relative path starts without one,
        // so "/home/ann" gives "/", "/home" and "/home/ann".
        if (!walked.isEmpty() && !walked.endsWith(u'/'))
            walked += u'/';
        walked += name;
        chain.append(QDir::toNativeSeparators(walked));
    }
    return chain;
}

QString FolderName(const QString& directory) {
    const QString path = QDir::fromNativeSeparators(directory);
    // A bare root has nothing after its last slash to show, so it goes back as it came.
    if (path.size() <= rootLength(path))
        return directory;
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QStringList OrderDrives(QStringList roots) {
    std::sort(roots.begin(), roots.end(), [](const QString& a, const QString& b) {
        // Two "/" entries must fall through and compare as not less, since std::sort needs a
        // strict order.
        if ((a == u"/") != (b == u"/"))
            return a == u"/";
        return QString::compare(a, b, Qt::CaseInsensitive) < 0;
    });
    // Only exact repeats go: "C:\" and "c:\" both stay.
    roots.removeDuplicates();
    return roots;
}

QString DriveOf(const QString& path, const QStringList& roots) {
    const QString target = QDir::cleanPath(QDir::fromNativeSeparators(path));
    QString best;
    qsizetype bestLength = -1;
    for (const QString& root : roots) {
        const QString prefix = QDir::cleanPath(QDir::fromNativeSeparators(root));
        if (!target.startsWith(prefix, pathCase()))
            continue;
        // "/work" holds "/work/a" but not "/workshop".
        const bool whole = target.size() == prefix.size() || prefix.endsWith(u'/') ||
                           target.at(prefix.size()) == u'/';
        // For "/home/ann" the roots "/" and "/home" measure 1 and 5, so "/home" wins; of equally
        // long roots the first one stays.
        if (whole && prefix.size() > bestLength) {
            best = root;
            bestLength = prefix.size();
        }
    }
    return best;
}

QString FolderProblem(const QString& directory) {
    const QFileInfo info(directory);
    QString why;
    if (!info.exists())
        why = QStringLiteral("it is not there");
    else if (!info.isDir())
        why = QStringLiteral("it is not a folder");
    else if (!info.isReadable() || !info.isExecutable())
        why = QStringLiteral("access is denied");
    else
        return {};
    return QStringLiteral("Could not open the folder \"%1\": %2.").arg(directory, why);
}

} // namespace hurlix::dialogs
