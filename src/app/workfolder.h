#pragma once

#include <QString>
#include <QStringList>

// The folder Hurlix works in: the current one, or, started from the desktop menu, a folder of its
// own in the documents folder, so that the menu never spreads lists over the home folder.
namespace hurlix::app {

// The argument the desktop entry starts Hurlix with.
inline const QString kDocumentsFolderArgument = QStringLiteral("--documents-folder");

// "Hurlix" in the user's documents folder: XDG_DOCUMENTS_DIR of user-dirs.dirs, else ~/Documents.
QString DocumentsWorkingFolder();

// With kDocumentsFolderArgument among the arguments: makes DocumentsWorkingFolder() when it is
// missing and makes it the current folder. Without it nothing changes. Returns what went wrong,
// for a message box, or an empty text.
QString EnterWorkingFolder(const QStringList& arguments);

} // namespace hurlix::app
