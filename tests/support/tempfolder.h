#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace hurlix::testing {

// A file as the program writes it: every value quoted, CR LF after each.
QByteArray quoted(const QStringList& values);

// A fresh temporary folder made the working directory for one test; the old one comes back after.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    QString path() const { return m_dir.path(); }
    void write(const QString& name, const QByteArray& bytes) const;
    QByteArray read(const QString& name) const;

private:
    QString m_previous;
    QTemporaryDir m_dir;
};

} // namespace hurlix::testing
