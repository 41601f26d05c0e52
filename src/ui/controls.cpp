/*
 * Turns raw mouse events on labels and pictures into Click, DblClick and MouseMove signals, and
 * presents pictures to screen readers as buttons. Label and Picture each keep a ClickRule, which
 * their double-click handler arms and their release handler consults before raising Click. A Label
 * does this only while reporting is on and otherwise leaves the event to QLabel.
 */
#include "ui/controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>

namespace hurlix::ui {

// Qt delivers a double-click as press, release, double-click, release. The first release returns
// true; the double-click sets the flag, so the second returns false and clears it for the next
// press. Other buttons leave the flag alone.
bool ClickRule::release(const QMouseEvent& event, const QWidget& control) {
    if (event.button() != Qt::LeftButton)
        return false;
    if (m_inDoubleClick) {
        m_inDoubleClick = false;
        return false;
    }
    // Dragging off the control before letting go cancels the click.
    return control.rect().contains(event.position().toPoint());
}

QColor Colour::toQColor() const {
    // Red is the low byte: 0xFF8000 gives red 0, green 128, blue 255. The system colour holds 0
    // and would come out black, so test isSystemText() first.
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
    // Sent even when the colour is unchanged, and after the palette is set, so a listener already
    // sees the new colour.
    Q_EMIT ForeColorWritten(colour);
}

void Label::setReportsMouse(bool on) {
    m_reportsMouse = on;
    // Without tracking, Qt sends moves only while a button is held.
    setMouseTracking(on);
}

void Label::mouseMoveEvent(QMouseEvent* event) {
    if (!m_reportsMouse)
        return QLabel::mouseMoveEvent(event);
    Q_EMIT MouseMove();
}

void Label::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_reportsMouse)
        return QLabel::mouseReleaseEvent(event);
    if (m_clicks.release(*event, *this))
        Q_EMIT Click();
}

void Label::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_reportsMouse || event->button() != Qt::LeftButton)
        return QLabel::mouseDoubleClickEvent(event);
    // Not passed on as a press, and its release is no click.
    m_clicks.doubleClick();
    Q_EMIT DblClick();
}

Picture::Picture(QWidget* parent)
    : QLabel(parent) {
    setMouseTracking(true);
}

void Picture::setPicture(const QPixmap& pixmap, Qt::TransformationMode mode) {
    setScaledContents(false);
    // Scaled to the size the box has now; a later resize does not rescale it, so size the box
    // first.
    setPixmap(pixmap.scaled(size(), Qt::IgnoreAspectRatio, mode));
}

void Picture::mouseMoveEvent(QMouseEvent*) {
    Q_EMIT MouseMove();
}

void Picture::mouseReleaseEvent(QMouseEvent* event) {
    if (m_clicks.release(*event, *this))
        Q_EMIT Click();
}

void Picture::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QLabel::mouseDoubleClickEvent(event);
    m_clicks.doubleClick();
    Q_EMIT DblClick();
}

namespace {
// A picture as a screen reader sees it: a button named by its accessible name, described by its
// tooltip, whose press action clicks it.
class AccessiblePicture : public QAccessibleWidget {
public:
    explicit AccessiblePicture(Picture* picture)
        : QAccessibleWidget(picture, QAccessible::Button) {}

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Description)
            return widget()->toolTip();
        return QAccessibleWidget::text(t);
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& action) override {
        // Raises Click directly, without passing through ClickRule.
        if (action == pressAction())
            static_cast<Picture*>(widget())->press();
    }
};

// Qt asks with the class name of the object and then of its base classes; nullptr leaves the
// object to other factories. Qt's accessibility code takes over the returned interface.
QAccessibleInterface* pictureFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(Picture::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new AccessiblePicture(static_cast<Picture*>(object));
    return nullptr;
}
} // namespace

void InstallAccessiblePictures() {
    // The static's initialiser runs once, so repeated calls install nothing more.
    static const bool installed = [] {
        QAccessible::installFactory(pictureFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace hurlix::ui
