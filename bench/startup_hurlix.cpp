// Hurlix's start-up exactly as main() does it, ending once the main window has painted.
#include "app/eventdispatcher.h"
#include "app/frmnewmain.h"
#include "app/pictures.h"
#include "app/singleinstance.h"
#include "benchsupport.h"
#include "exitwhenshown.h"

#include <QApplication>
#include <QDir>

int main(int argc, char** argv) {
    hurlix::bench::useOffscreenUnlessSet();
    const hurlix::app::EventDispatcherChoice dispatcher;
    // Each probe ends at once and so leaves its socket behind: the next one takes it over.
    hurlix::app::SingleInstance instance;
    if (const auto ending = hurlix::app::ClaimOrHandOver(instance, QDir::currentPath()))
        return *ending;
    QApplication app(argc, argv);
    dispatcher.made();
    QApplication::setApplicationName(QStringLiteral("Hurlix"));
    QApplication::setWindowIcon(hurlix::app::ActionIcon(hurlix::app::ActionPicture::SendNow));
    hurlix::app::frmNewMain window;
    hurlix::bench::ExitWhenShown exitWhenShown;
    window.installEventFilter(&exitWhenShown);
    window.Form_Load();
    window.show();
    instance.serve();
    return app.exec();
}
