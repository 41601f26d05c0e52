#include "ui/controls.h"

#include <QMouseEvent>

namespace hurlix::ui {

QColor Colour::toQColor() const {
    return QColor(int(m_value & 0xFF), int((m_value >> 8) & 0xFF), int((m_value >> 16) & 0xFF));
}

Label::Label(const QString& text, QWidget* parent)
    : QLabel(text, parent) {
    setAutoFillBackground(false);
}

void Label::SetForeColor(Colour colour) {
    m_colour = colour;
    QPalette p = palette();
    if (colour.isSystemText())
        p.setColor(QPalette::WindowText, QPalette().color(QPalette::WindowText));
    else
        p.setColor(QPalette::WindowText, colour.toQColor());
    setPalette(p);
    Q_EMIT ForeColorWritten(colour);
}

void Label::setReportsMouse(bool on) {
    m_reportsMouse = on;
    setMouseTracking(on);
}

void Label::mouseMoveEvent(QMouseEvent* event) {
    if (!m_reportsMouse)
        return QLabel::mouseMoveEvent(event);
    Q_EMIT MouseMove();
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_reportsMouse || event->button() != Qt::LeftButton)
        return QLabel::mouseReleaseEvent(event);
    if (rect().contains(event->position().toPoint()))
        Q_EMIT Click();
}

Picture::Picture(QWidget* parent)
    : QLabel(parent) {
    setMouseTracking(true);
}

void Picture::setPicture(const QPixmap& pixmap, Qt::TransformationMode mode) {
    setScaledContents(false);
    setPixmap(pixmap.scaled(size(), Qt::IgnoreAspectRatio, mode));
}

void Picture::mouseMoveEvent(QMouseEvent*) {
    Q_EMIT MouseMove();
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
        Q_EMIT Click();
}

} // namespace hurlix::ui
