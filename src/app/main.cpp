#include "app/eventdispatcher.h"
#include "app/frmnewmain.h"
#include "app/pictures.h"
#include "store/atomicfile.h"

#include <QApplication>

int main(int argc, char** argv) {
    const hurlix::app::EventDispatcherChoice dispatcher;
    QApplication app(argc, argv);
    dispatcher.made();
    QApplication::setApplicationName(QStringLiteral("Hurlix"));
    // Links the window to the installed desktop entry and its icon on Wayland.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.hurlix.Hurlix"));
    QApplication::setWindowIcon(hurlix::app::ActionIcon(hurlix::app::ActionPicture::SendNow));
    // What a killed run left half-written beside the lists goes before anything reads them.
    hurlix::store::RemoveStaleTemporaries();
    hurlix::app::frmNewMain window;
    window.Form_Load();
    window.show();
    return app.exec();
}
