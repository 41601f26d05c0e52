/*
 * Resolves the documents path, makes the folder and enters it, each step only after the one before
 * succeeded; file system failures come back as text through one shared error_code.
 */
#include "app/workfolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace hurlix::app {

QString DocumentsWorkingFolder() {
    // Qt reads user-dirs.dirs as xdg-user-dir does, and falls back to ~/Documents without it.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without this check an empty location would give "/Hurlix", a folder at the root.
    if (documents.isEmpty())
        return {};
    return QDir::cleanPath(documents + QStringLiteral("/Hurlix"));
}

QString EnterWorkingFolder(const QStringList& arguments) {
    // mid(1) passes over the program's own name; the argument counts at any later place.
    if (!arguments.mid(1).contains(kDocumentsFolderArgument))
        return {};
    const QString folder = DocumentsWorkingFolder();
    if (folder.isEmpty())
        return QStringLiteral("Hurlix cannot find your documents folder to keep its lists in: "
                              "the home folder is not set.");
    const std::filesystem::path path(QFile::encodeName(folder).toStdString());
    std::error_code error;
    // A folder that is there already is no error; a file of that name is.
    std::filesystem::create_directories(path, error);
    // is_directory sets error as well, so a failed look-up keeps its own reason and only a plain
    // "no" becomes not_a_directory.
    if (!error && !std::filesystem::is_directory(path, error) && !error)
        error = std::make_error_code(std::errc::not_a_directory);
    if (error)
        return QStringLiteral("Hurlix keeps its lists in the folder %1, which cannot be made: %2.")
            .arg(folder, QString::fromLocal8Bit(error.message()));
    // This moves the whole process: relative file names resolve here from now on.
    std::filesystem::current_path(path, error);
    if (error)
        return QStringLiteral(
                   "Hurlix keeps its lists in the folder %1, which cannot be opened: %2.")
            .arg(folder, QString::fromLocal8Bit(error.message()));
    return {};
}

} // namespace hurlix::app
