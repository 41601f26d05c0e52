#pragma once

#include <QString>
#include <QStringList>

namespace hurlix::dialogs {

// The path of a file picked in the Import Text window. A drive root "A:\" to "Z:\" (upper-case
// letter only) and this platform's root "/" already end in a separator, so the file name follows
// directly; every other directory gets a separator first: "\" for a directory in drive-letter
// form (so "c:\" gets a second one), the native separator otherwise.
QString ComposeImportPath(const QString& directory, const QString& fileName);

// The directory and every folder above it, root first, each in native form: what a directory
// list shows above the folder's own subfolders.
QStringList DirectoryChain(const QString& directory);

// The shown name of one entry of a directory chain: the root as it is written, any other folder
// by its last name.
QString FolderName(const QString& directory);

// The drive roots in the order the drive list shows them: "/" first, then the rest by name.
QStringList OrderDrives(QStringList roots);

// The drive of the list that holds the path: the root that is the longest leading part of it.
// Empty when none does.
QString DriveOf(const QString& path, const QStringList& roots);

// Why the folder cannot be browsed, as a sentence for a message box; empty when it can.
QString FolderProblem(const QString& directory);

} // namespace hurlix::dialogs
