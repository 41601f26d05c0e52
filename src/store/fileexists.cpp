#include "store/fileexists.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <filesystem>
#include <system_error>

namespace hurlix::store {

QString StoredFileName(const QString& name) {
    if (name.isEmpty() || name.contains(u'/') || name.contains(u'\\') || name.contains(u'*') ||
        name.contains(u'?') || name == u"." || name == u"..")
        return {};
    const QFileInfo info(name);
    if (!info.isFile())
        return {};
    // On a case-sensitive file system the name is stored exactly as given; look further only when
    // the directory does not hold that exact entry.
    if (QDir::current().entryList({}, QDir::Files | QDir::Hidden | QDir::System).contains(name))
        return name;
    std::error_code ec;
    const std::filesystem::path target = name.toStdString();
    QStringList candidates;
    QDirIterator it(QDir::currentPath(), QDir::Files | QDir::Hidden | QDir::System);
    while (it.hasNext()) {
        it.next();
        const QString entry = it.fileName();
        if (entry.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        if (std::filesystem::equivalent(entry.toStdString(), target, ec))
            return entry;
        candidates.append(entry);
    }
    // Some drivers (FUSE ones among them) give every spelling of a name its own inode, so the
    // identity test fails; the file opened is then the one entry that differs only in case.
    if (candidates.size() == 1)
        return candidates.front();
    return {};
}

bool FileExists(const QString& name) {
    return StoredFileName(name) == name && !name.isEmpty();
}

} // namespace hurlix::store
