#pragma once

#include <QRect>
#include <QString>

class QWidget;

namespace hurlix::ui {

// Window layouts are designed in twips: 15 twips make one device-independent pixel.
constexpr int Twips(int twips) {
    return (twips * 2 + 15) / 30;
}
inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

// Where a window's frame of this size goes on this screen: its top edge at (screen height - frame
// height) / 2 and its left edge at (screen width - frame width) / 2, but never above or left of
// the screen's free area, so the title bar stays on the screen however large the window is.
QPoint CentredFrameOrigin(const QRect& screen, const QRect& freeArea, const QSize& frame);

// Centres the window by its frame: its top edge first, then its left edge. A window not yet shown
// has no frame to measure, so it is centred again once the window system has framed it.
void CentreOnScreen(QWidget& window);

// Steps the control's font down, half a point at a time and not below 7 points, until its caption
// fits its width. The layouts were measured with a narrower default font than most desktops have;
// a smaller caption is better than one cut off at both ends.
void FitCaption(QWidget& control);

// Lets every pending user-interface event run, then returns.
void DoEvents();

} // namespace hurlix::ui
