#include "app/eventdispatcher.h"
#include "app/frmnewmain.h"
#include "app/pictures.h"
#include "app/singleinstance.h"
#include "app/workfolder.h"
#include "store/atomicfile.h"
#include "ui/boxes.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    // Started from the menu, Hurlix works in a folder of its own; everything below works there.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString folderError = hurlix::app::EnterWorkingFolder(arguments);
    // A second start in this folder hands over to the first before it makes anything.
    hurlix::app::SingleInstance instance;
    if (folderError.isEmpty()) {
        if (const auto ending = hurlix::app::ClaimOrHandOver(instance, QDir::currentPath()))
            return *ending;
    }
    const hurlix::app::EventDispatcherChoice dispatcher;
    QApplication app(argc, argv);
    dispatcher.made();
    QApplication::setApplicationName(QStringLiteral("Hurlix"));
    // Links the window to the installed desktop entry and its icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.hurlix.Hurlix"));
    QApplication::setWindowIcon(hurlix::app::ActionIcon(hurlix::app::ActionPicture::SendNow));
    if (!folderError.isEmpty()) {
        hurlix::ui::MsgBox(folderError);
        return 1;
    }
    // What a killed run left half-written beside the lists goes before anything reads them.
    hurlix::store::RemoveStaleTemporaries();
    hurlix::app::frmNewMain window;
    window.Form_Load();
    window.show();
    QObject::connect(&instance, &hurlix::app::SingleInstance::activationRequested, &window,
                     [&window] {
                         // Un-minimised, keeping any other state the user gave it.
                         window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
                         window.show();
                         window.raise();
                         window.activateWindow();
                     });
    instance.serve();
    return app.exec();
}
