#include "app/frmnewmain.h"
#include "app/pictures.h"
#include "app/workfolder.h"
#include "store/atomicfile.h"
#include "ui/boxes.h"

#include <QApplication>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Hurlix"));
    // Links the window to the installed desktop entry and its icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.hurlix.Hurlix"));
    QApplication::setWindowIcon(hurlix::app::ActionIcon(hurlix::app::ActionPicture::SendNow));
    // Started from the menu, Hurlix works in a folder of its own; everything below works there.
    if (const QString error = hurlix::app::EnterWorkingFolder(QCoreApplication::arguments());
        !error.isEmpty()) {
        hurlix::ui::MsgBox(error);
        return 1;
    }
    // What a killed run left half-written beside the lists goes before anything reads them.
    hurlix::store::RemoveStaleTemporaries();
    hurlix::app::frmNewMain window;
    window.Form_Load();
    window.show();
    return app.exec();
}
