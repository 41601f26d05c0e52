#pragma once

#include <QFile>
#include <QString>

namespace hurlix::store {

// The program's folder of state that outlives a run (records, drafts): hurlix in the XDG state
// folder ($XDG_STATE_HOME when absolute, else ~/.local/state), never the working folder.
QString StateFolder();

// Makes folder and every missing folder above it for the user alone (0700), whatever the umask.
// A folder that was there already is left as it is, except the state folder itself and the folder
// asked for when it lies within the state folder: those are made private. Returns an empty text,
// or why the folder could not be made.
QString MakePrivateFolder(const QString& folder);

// What stands at path when it is not a regular file: "a folder", "a symbolic link", "a FIFO", ...;
// empty when it is one, or when nothing is there.
QString NotARegularFile(const QString& path);

// Opens a file of the state folder for reading: never through a symbolic link, never anything but
// a regular file (a FIFO would block the reader for good, a device would never end), and never one
// of more than maxBytes. False, with why in problem ("is a symbolic link", "is larger than 16 MB",
// ...), when it is not opened; a missing file leaves problem empty.
bool OpenStateFile(QFile& file, const QString& path, qint64 maxBytes, QString& problem);

} // namespace hurlix::store
