#pragma once

#include <QLabel>
#include <QtGlobal>

namespace hurlix::ui {

// A text colour as the windows use it: either the system's text colour (a reference that never
// equals an explicit value, even where it looks black) or an explicit 0x00BBGGRR value.
class Colour {
public:
    static constexpr Colour SystemText() { return Colour(true, 0); }
    static constexpr Colour Rgb(quint32 bbggrr) { return Colour(false, bbggrr & 0xFFFFFFu); }
    constexpr bool isSystemText() const { return m_system; }
    constexpr quint32 value() const { return m_value; }
    QColor toQColor() const;
    friend constexpr bool operator==(Colour, Colour) = default;

private:
    constexpr Colour(bool system, quint32 value)
        : m_system(system)
        , m_value(value) {}
    bool m_system;
    quint32 m_value;
};

inline constexpr Colour kBlack = Colour::Rgb(0);

// How the windows' controls report a click, as the toolkit they were first drawn for does: the
// release that ends a press raises Click, but the second press of a double-click raises DblClick
// and its release raises nothing, so a double-click is one click and one double-click.
class ClickRule {
public:
    // Each returns true when the control is to raise the event.
    bool release(const QMouseEvent& event, const QWidget& control);
    void doubleClick() { m_inDoubleClick = true; }

private:
    bool m_inDoubleClick = false;
};

// A label with no background of its own and a settable text colour that reports clicks and mouse
// moves. Every colour write is announced, so a test can record their order.
class Label : public QLabel {
    Q_OBJECT
public:
    explicit Label(const QString& text, QWidget* parent = nullptr);
    Colour ForeColor() const { return m_colour; }
    void SetForeColor(Colour colour);
    // Off by default: only labels the program handles react to the mouse.
    void setReportsMouse(bool on);

Q_SIGNALS:
    void Click();
    void DblClick();
    void MouseMove();
    void ForeColorWritten(hurlix::ui::Colour colour);

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    Colour m_colour = Colour::SystemText();
    bool m_reportsMouse = false;
    ClickRule m_clicks;
};

// A picture: an icon or a bitmap stretched to fill its box, reporting clicks and mouse moves.
class Picture : public QLabel {
    Q_OBJECT
public:
    explicit Picture(QWidget* parent = nullptr);
    // Stretches the picture to the box once, now; Qt::FastTransformation suits a soft bitmap and
    // saves the smooth scaling at the first paint.
    void setPicture(const QPixmap& pixmap, Qt::TransformationMode mode = Qt::SmoothTransformation);

    // What a screen reader's press does: the same as a click.
    void press() { Q_EMIT Click(); }

Q_SIGNALS:
    void Click();
    void DblClick();
    void MouseMove();

protected:
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    ClickRule m_clicks;
};

// Lets assistive technology see each Picture as a button it can press.
void InstallAccessiblePictures();

} // namespace hurlix::ui
