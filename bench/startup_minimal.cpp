// The anchor for start-up: the least a Qt Widgets program does to show a window, built like
// Hurlix and ending the same way once its window has painted.
#include "benchsupport.h"
#include "exitwhenshown.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
    hurlix::bench::useOffscreenUnlessSet();
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("Minimal"));
    window.resize(449, 282);
    hurlix::bench::ExitWhenShown exitWhenShown;
    window.installEventFilter(&exitWhenShown);
    window.show();
    return app.exec();
}
