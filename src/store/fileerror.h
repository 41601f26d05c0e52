#pragma once

#include <QString>
#include <stdexcept>

namespace hurlix::store {

// A file that could not be opened, created, written, read or closed. Actions catch it, show its
// message and stop; the program goes on.
class FileError : public std::runtime_error {
public:
    enum class Reason { Other, NotFound, AlreadyExists, PastEnd, Unstorable };

    FileError(QString fileName, QString operation, QString detail, Reason reason = Reason::Other)
        : std::runtime_error("file error")
        , m_fileName(std::move(fileName))
        , m_operation(std::move(operation))
        , m_detail(std::move(detail))
        , m_reason(reason) {}

    const QString& fileName() const { return m_fileName; }
    Reason reason() const { return m_reason; }
    // One sentence naming the file and the error, for a message box.
    QString message() const {
        return QStringLiteral("Could not %1 the file \"%2\": %3.")
            .arg(m_operation, m_fileName, m_detail);
    }

private:
    QString m_fileName;
    QString m_operation;
    QString m_detail;
    Reason m_reason;
};

} // namespace hurlix::store
