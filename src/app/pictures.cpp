#include "app/pictures.h"

#include <QPainter>

namespace hurlix::app {

QPixmap ActionIcon(ActionPicture action)
{
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30 + 0x30 * int(action), 0x60, 0xA0));
    p.drawRoundedRect(2, 2, 28, 28, 6, 6);
    return pixmap;
}

QPixmap BackgroundPicture()
{
    QPixmap pixmap(420, 300);
    pixmap.fill(QColor(0xE8, 0xEE, 0xF4));
    return pixmap;
}

} // namespace hurlix::app
