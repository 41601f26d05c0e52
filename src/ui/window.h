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

// Sets the window's top edge to (screen height - window height) / 2, then its left edge to
// (screen width - window width) / 2, the window measured with its frame.
void CentreOnScreen(QWidget& window);

// Lets every pending user-interface event run, then returns.
void DoEvents();

} // namespace hurlix::ui
