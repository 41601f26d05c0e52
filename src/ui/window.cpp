#include "ui/window.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace hurlix::ui {

void CentreOnScreen(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = window.frameGeometry().size();
    const int top = area.top() + (area.height() - outer.height()) / 2;
    const int left = area.left() + (area.width() - outer.width()) / 2;
    window.move(window.x(), top);
    window.move(left, window.y());
}

void DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace hurlix::ui
