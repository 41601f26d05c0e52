#include "app/controlmodule.h"
#include "app/windowcontrol.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibrary>

namespace hurlix::app {

// Looks for the module beside the program (the build tree), then where it is installed.
QFunctionPointer ControlModuleEntry(const char* name, QString* why) {
    const QDir programDir(QCoreApplication::applicationDirPath());
    QStringList tried;
    for (const QString& dir : {QStringLiteral("."), QStringLiteral(HURLIX_CONTROL_MODULE_DIR)}) {
        const QString path = QDir::cleanPath(
            programDir.filePath(dir + u'/' + QStringLiteral(HURLIX_CONTROL_MODULE)));
        QLibrary module(path);
        // Stays loaded for the rest of the program: the control's code lives in it.
        if (QFunctionPointer entry = module.resolve(name))
            return entry;
        tried.append(module.errorString());
    }
    if (why)
        *why = tried.join(QStringLiteral("; "));
    return nullptr;
}

std::unique_ptr<WindowControl> MakeMailControl(QString* why) {
    if (auto make = reinterpret_cast<MakeWindowControl>(
            ControlModuleEntry(HURLIX_CONTROL_MODULE_ENTRY, why)))
        return std::unique_ptr<WindowControl>(make());
    return nullptr;
}

} // namespace hurlix::app
