/*
 * Gives each test a private working directory, so that code using relative paths reads and writes
 * there, with helpers to make and check files in it.
 */
#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <stdexcept>

namespace hurlix::testing {

QByteArray quoted(const QStringList& values) {
    QByteArray bytes;
    for (const QString& value : values)
        bytes += '"' + value.toUtf8() + "\"\r\n";
    return bytes;
}

TempFolder::TempFolder()
    : m_previous(QDir::currentPath()) {
    if (!m_dir.isValid() || !QDir::setCurrent(m_dir.path()))
        throw std::runtime_error("cannot make a temporary working folder");
}

TempFolder::~TempFolder() {
    // Runs before the members are destroyed, so the process has left the folder when m_dir removes
    // it.
    QDir::setCurrent(m_previous);
}

void TempFolder::write(const QString& name, const QByteArray& bytes) const {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write a test file");
}

QByteArray TempFolder::read(const QString& name) const {
    QFile file(m_dir.filePath(name));
    // The marker tells a file that cannot be opened from an empty one.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray("<missing>");
    return file.readAll();
}

} // namespace hurlix::testing
