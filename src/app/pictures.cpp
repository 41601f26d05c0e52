#include "app/pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <initializer_list>

namespace hurlix::app {

namespace {

// The classic 16-colour palette: every icon is drawn from these alone.
namespace ink {
const QColor black(0x00, 0x00, 0x00);
const QColor maroon(0x80, 0x00, 0x00);
const QColor green(0x00, 0x80, 0x00);
const QColor navy(0x00, 0x00, 0x80);
const QColor teal(0x00, 0x80, 0x80);
const QColor silver(0xC0, 0xC0, 0xC0);
const QColor grey(0x80, 0x80, 0x80);
const QColor red(0xFF, 0x00, 0x00);
const QColor lime(0x00, 0xFF, 0x00);
const QColor yellow(0xFF, 0xFF, 0x00);
const QColor blue(0x00, 0x00, 0xFF);
const QColor aqua(0x00, 0xFF, 0xFF);
const QColor white(0xFF, 0xFF, 0xFF);
} // namespace ink

// Drawing on a 32 x 32 grid of cells, whatever the size of the image. Strokes run through the
// cell centres, so a one-cell line covers exactly one row of pixels at 32 and scales cleanly.
class Grid {
public:
    Grid(QImage& image, bool smooth)
        : m_p(&image) {
        m_p.setRenderHint(QPainter::Antialiasing, smooth);
        m_p.scale(image.width() / 32.0, image.height() / 32.0);
    }

    void fill(int x, int y, int w, int h, const QColor& colour) {
        m_p.fillRect(QRectF(x, y, w, h), colour);
    }

    // A filled box with a one-cell black outline, like every shape of the set.
    void box(int x, int y, int w, int h, const QColor& colour) {
        fill(x, y, w, h, ink::black);
        fill(x + 1, y + 1, w - 2, h - 2, colour);
    }

    void line(int x1, int y1, int x2, int y2, const QColor& colour) {
        m_p.setPen(pen(colour));
        m_p.drawLine(QPointF(x1 + 0.5, y1 + 0.5), QPointF(x2 + 0.5, y2 + 0.5));
    }

    void polygon(std::initializer_list<QPoint> cells, const QColor& colour) {
        QPolygonF shape;
        for (QPoint c : cells)
            shape << QPointF(c.x() + 0.5, c.y() + 0.5);
        m_p.setPen(pen(ink::black));
        m_p.setBrush(colour);
        m_p.drawPolygon(shape);
    }

    void disc(int x, int y, int w, int h, const QColor& colour) {
        m_p.setPen(pen(ink::black));
        m_p.setBrush(colour);
        m_p.drawEllipse(QRectF(x + 0.5, y + 0.5, w - 1, h - 1));
    }

    void arc(int x, int y, int w, int h, int startDegrees, int spanDegrees, const QColor& colour) {
        m_p.setPen(pen(colour));
        m_p.setBrush(Qt::NoBrush);
        m_p.drawArc(QRectF(x + 0.5, y + 0.5, w - 1, h - 1), startDegrees * 16, spanDegrees * 16);
    }

    // The one arrow of the set, pointing right, its tip at (tipX, midY): green means "go".
    void arrow(int tailX, int tipX, int midY) {
        const int neck = tipX - 6;
        polygon({{tailX, midY - 2},
                 {neck, midY - 2},
                 {neck, midY - 5},
                 {tipX, midY},
                 {neck, midY + 5},
                 {neck, midY + 2},
                 {tailX, midY + 2}},
                ink::lime);
        line(tailX + 1, midY + 1, neck, midY + 1, ink::green);
        line(neck + 1, midY + 3, tipX - 2, midY + 1, ink::green);
    }

private:
    static QPen pen(const QColor& colour) {
        return QPen(colour, 1.0, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin);
    }

    QPainter m_p;
};

// An envelope lying on its back: the flap's edges meet at the middle of the face.
void paintSendNow(Grid& g) {
    g.box(9, 4, 22, 16, ink::white);
    g.line(10, 5, 19, 12, ink::grey);
    g.line(29, 5, 20, 12, ink::grey);
    g.line(10, 18, 16, 13, ink::silver);
    g.line(29, 18, 23, 13, ink::silver);
    g.fill(25, 7, 3, 3, ink::red);
    // Speed lines behind it, and the arrow it rides on.
    g.line(1, 7, 6, 7, ink::blue);
    g.line(3, 11, 6, 11, ink::blue);
    g.line(1, 15, 6, 15, ink::blue);
    g.arrow(1, 30, 25);
}

// A server tower beside the network it serves, shown as a globe.
void paintSetupHost(Grid& g) {
    g.box(3, 2, 15, 28, ink::silver);
    g.line(4, 3, 16, 3, ink::white);
    g.line(4, 3, 4, 28, ink::white);
    g.line(16, 4, 16, 28, ink::grey);
    g.line(5, 28, 16, 28, ink::grey);
    g.box(6, 6, 9, 4, ink::grey);
    g.line(7, 7, 13, 7, ink::black);
    g.box(6, 11, 9, 4, ink::grey);
    g.line(7, 12, 13, 12, ink::black);
    g.fill(6, 17, 2, 2, ink::lime);
    g.fill(9, 17, 2, 2, ink::yellow);
    for (int y = 21; y <= 25; y += 2)
        g.line(6, y, 14, y, ink::grey);
    g.line(17, 22, 19, 22, ink::black);
    g.disc(17, 13, 15, 15, ink::blue);
    // One meridian and the equator: more turns to noise at 32 pixels.
    g.arc(21, 14, 7, 13, 0, 360, ink::aqua);
    g.line(18, 20, 30, 20, ink::aqua);
}

// An address book: ringed cover, a person on it, index tabs at the edge.
void paintSetupLists(Grid& g) {
    g.fill(26, 5, 4, 5, ink::black);
    g.fill(26, 6, 3, 3, ink::red);
    g.fill(26, 11, 4, 5, ink::black);
    g.fill(26, 12, 3, 3, ink::yellow);
    g.fill(26, 17, 4, 5, ink::black);
    g.fill(26, 18, 3, 3, ink::lime);
    g.box(5, 1, 22, 30, ink::blue);
    g.line(6, 2, 6, 29, ink::navy);
    g.line(7, 2, 7, 29, ink::navy);
    for (int y = 4; y <= 26; y += 5) {
        g.fill(3, y, 6, 3, ink::black);
        g.fill(4, y + 1, 4, 1, ink::silver);
    }
    g.box(10, 4, 14, 23, ink::white);
    g.disc(14, 7, 7, 7, ink::yellow);
    g.polygon({{12, 24}, {12, 19}, {14, 16}, {20, 16}, {22, 19}, {22, 24}}, ink::teal);
    g.line(12, 25, 22, 25, ink::black);
}

// A page of text, the arrow bringing more text into it.
void paintImportText(Grid& g) {
    g.polygon({{9, 1}, {22, 1}, {28, 7}, {28, 30}, {9, 30}}, ink::white);
    g.polygon({{22, 1}, {22, 7}, {28, 7}}, ink::silver);
    for (int y = 5; y <= 27; y += 3)
        g.line(12, y, y < 8 ? 19 : 25, y, ink::grey);
    g.arrow(1, 22, 18);
}

// An open door, the arrow leading out through it.
void paintExit(Grid& g) {
    g.box(8, 2, 17, 29, ink::grey);
    g.fill(10, 4, 13, 27, ink::navy);
    g.line(9, 3, 23, 3, ink::silver);
    g.polygon({{10, 4}, {17, 7}, {17, 30}, {10, 29}}, ink::maroon);
    g.fill(15, 18, 2, 2, ink::yellow);
    g.line(2, 30, 30, 30, ink::black);
    g.arrow(13, 31, 16);
}

} // namespace

QImage ActionImage(ActionPicture action, int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    Grid g(image, size > 32);
    switch (action) {
    case ActionPicture::SendNow:
        paintSendNow(g);
        break;
    case ActionPicture::SetupHost:
        paintSetupHost(g);
        break;
    case ActionPicture::SetupLists:
        paintSetupLists(g);
        break;
    case ActionPicture::ImportText:
        paintImportText(g);
        break;
    case ActionPicture::Exit:
        paintExit(g);
        break;
    }
    return image;
}

QImage BackgroundImage() {
    QImage image(420, 300, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);

    // Pale and nearly flat, so black labels and the dark-blue highlight read on any part of it.
    QLinearGradient sky(0, 0, 420, 300);
    sky.setColorAt(0.0, QColor(0xF4, 0xF8, 0xFC));
    sky.setColorAt(1.0, QColor(0xE2, 0xEA, 0xF5));
    p.fillRect(image.rect(), sky);

    // Faint ruled lines, like letter paper; horizontal, so stretching keeps them straight.
    p.setPen(QPen(QColor(0x9A, 0xB4, 0xD4, 40), 1.0));
    for (int y = 15; y < 300; y += 20)
        p.drawLine(QPointF(0, y + 0.5), QPointF(420, y + 0.5));

    // A scatter of envelopes, barely there.
    p.setPen(QPen(QColor(0x7A, 0x96, 0xBE, 26), 1.5));
    p.setBrush(QColor(0xFF, 0xFF, 0xFF, 28));
    for (int row = 0; row < 5; ++row) {
        for (int col = 0; col < 6; ++col) {
            const qreal x = col * 72 + (row % 2 ? 44 : 8);
            const qreal y = row * 62 + 18;
            const QRectF face(x, y, 40, 26);
            p.drawRect(face);
            QPainterPath flap;
            flap.moveTo(face.topLeft());
            flap.lineTo(face.center().x(), face.top() + 15);
            flap.lineTo(face.topRight());
            p.drawPath(flap);
        }
    }
    return image;
}

QPixmap ActionIcon(ActionPicture action) {
    return QPixmap::fromImage(ActionImage(action));
}

} // namespace hurlix::app
