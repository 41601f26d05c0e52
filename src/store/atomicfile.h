#pragma once

#include <QFile>
#include <QString>
#include <memory>

namespace hurlix::store {

// A whole file written aside and put in place in one step, so that a failed write or a killed
// process leaves the old file, or no file, never a half-written one. The bytes go to a temporary
// file of the program's own beside the final one (see IsTemporaryName), locked while it is in use
// so that a later start can tell one left by a killed process from one being written.
class AtomicFile {
public:
    enum class Placement {
        Replace,   // renamed over the file there, whose permissions it takes
        CreateNew, // linked in only where no file has that name
        // Renamed over the entry of that name, never following a symbolic link there (the link
        // goes, what it names is left alone), and readable by the user alone: for files of the
        // program's own state.
        ReplacePrivate,
    };

    // Creates the temporary file. Throws FileError naming fileName (Reason::AlreadyExists when
    // CreateNew finds the name taken).
    AtomicFile(const QString& fileName, Placement placement);
    // Removes the temporary file unless it was put in place.
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // Where the content goes.
    QFile& device() { return *m_device; }
    // Syncs the content to the disk and puts the file in place. Returns false, removing the
    // temporary file, when CreateNew finds that a file has taken the name meanwhile; throws
    // FileError when the content cannot be written or placed.
    bool commit();

private:
    [[noreturn]] void fail(const QString& detail);
    void removeTemporary();

    QString m_fileName;  // as the caller named it, for messages
    QString m_finalPath; // where the file goes: the caller's name, symbolic links followed
    QString m_tempPath;
    Placement m_placement;
    int m_fd = -1;
    std::unique_ptr<QFile> m_device;
};

// True for the names of the program's temporary files: ".hurlix-", twelve lower-case letters or
// digits, ".tmp".
bool IsTemporaryName(const QString& name);

// Removes the program's temporary files in folder that no process holds any more: those a process
// left when it was killed mid-write. Never throws; a file it cannot remove stays.
void RemoveStaleTemporaries(const QString& folder = QStringLiteral("."));

} // namespace hurlix::store
