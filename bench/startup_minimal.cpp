// The anchor for start-up: the least a Qt Widgets program does to show a window, built like
// Hurlix and ending the same way once its window has painted. With --label the window is Qt's
// "hello world", a label: a window that shows any text also pays for the font database.
#include "benchsupport.h"
#include "exitwhenshown.h"

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <memory>

int main(int argc, char** argv) {
    hurlix::bench::useOffscreenUnlessSet();
    QApplication app(argc, argv);
    std::unique_ptr<QWidget> window;
    if (QApplication::arguments().contains(QStringLiteral("--label")))
        window = std::make_unique<QLabel>(QStringLiteral("Hello world"));
    else
        window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Minimal"));
    window->resize(449, 282);
    hurlix::bench::ExitWhenShown exitWhenShown;
    window->installEventFilter(&exitWhenShown);
    window->show();
    return app.exec();
}
