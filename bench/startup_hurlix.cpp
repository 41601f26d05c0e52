// Hurlix's start-up exactly as main() does it, ending once the main window has painted.
#include "app/eventdispatcher.h"
#include "app/frmnewmain.h"
#include "app/pictures.h"
#include "benchsupport.h"
#include "exitwhenshown.h"

#include <QApplication>

int main(int argc, char** argv) {
    hurlix::bench::useOffscreenUnlessSet();
    const hurlix::app::EventDispatcherChoice dispatcher;
    QApplication app(argc, argv);
    dispatcher.made();
    QApplication::setApplicationName(QStringLiteral("Hurlix"));
    QApplication::setWindowIcon(hurlix::app::ActionIcon(hurlix::app::ActionPicture::SendNow));
    hurlix::app::frmNewMain window;
    hurlix::bench::ExitWhenShown exitWhenShown;
    window.installEventFilter(&exitWhenShown);
    window.Form_Load();
    window.show();
    return app.exec();
}
