/*
 * Places windows on their screen, shrinks captions that are too wide, and lets pending events run.
 * Centring happens in two stages: CentreOnScreen moves the window at once, and for a window not
 * yet visible it also leaves an event filter behind that repeats the move when a frame can be
 * measured. Both stages go through centre(), which takes its target from CentredFrameOrigin. The
 * filter is a child of the window and removes itself when its work is over, so callers have
 * nothing to keep or free.
 */
#include "ui/window.h"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QStyle>
#include <QWidget>

namespace hurlix::ui {

namespace {
void centre(QWidget& window) {
    QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QPoint origin = CentredFrameOrigin(screen->geometry(), screen->availableGeometry(),
                                             window.frameGeometry().size());
    window.move(window.x(), origin.y());
    window.move(origin.x(), window.y());
}

// Centres the window once more when it first has a frame. A window system that frames nothing
// (or takes too long) leaves it where the first centring put it.
class CentreWhenFramed : public QObject {
public:
    explicit CentreWhenFramed(QWidget& window)
        : QObject(&window)
        , m_window(window) {
        // The name is how CentreOnScreen finds a filter already waiting, so a second call before
        // the window shows adds no second one.
        setObjectName(kName);
        window.installEventFilter(this);
    }

    static constexpr const char* kName = "hurlix-centre-when-framed";

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Show:
            m_shown.start();
            break;
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Expose:
        case QEvent::WindowActivate:
        case QEvent::UpdateRequest:
            // The clock starts at Show, so a move or resize before that is ignored. No timer runs:
            // the patience limit is only looked at when one of these events arrives.
            if (!m_shown.isValid())
                break;
            if (m_window.frameGeometry().size() != m_window.size()) {
                centre(m_window);
                done();
            } else if (m_shown.elapsed() > kPatienceMs) {
                done();
            }
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    void done() {
        m_window.removeEventFilter(this);
        // This runs inside the object's own eventFilter, so deletion has to wait for the event
        // loop.
        deleteLater();
    }

    static constexpr int kPatienceMs = 2000;
    QWidget& m_window;
    QElapsedTimer m_shown;
};
} // namespace

QPoint CentredFrameOrigin(const QRect& screen, const QRect& freeArea, const QSize& frame) {
    // A frame 800 by 600 on a 1920 by 1080 screen at 0,0 goes to left 560, top 240. A frame 1200
    // high gives top -60, which the free area's top edge then replaces.
    const int top = screen.top() + (screen.height() - frame.height()) / 2;
    const int left = screen.left() + (screen.width() - frame.width()) / 2;
    return {qMax(left, freeArea.left()), qMax(top, freeArea.top())};
}

void CentreOnScreen(QWidget& window) {
    centre(window);
    if (!window.isVisible() && !window.findChild<QObject*>(QLatin1String(CentreWhenFramed::kName),
                                                           Qt::FindDirectChildrenOnly))
        new CentreWhenFramed(window);
}

void FitCaption(QWidget& control) {
    constexpr qreal kSmallest = 7.0;
    // The caption's width and what the control draws around it (a button's frame and margins).
    QString caption;
    int around = 0;
    if (const auto* button = qobject_cast<const QAbstractButton*>(&control)) {
        caption = QString(button->text()).remove(u'&');
        const QStyle* style = control.style();
        around = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, &control) +
                      style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &control));
    } else if (const auto* label = qobject_cast<const QLabel*>(&control)) {
        caption = label->text();
        // A negative indent, which is QLabel's default, counts as nothing.
        around = 2 * label->margin() + label->indent() * (label->indent() > 0);
    }
    // A font sized in pixels reports -1 points, so the loop ends at once and its size stays.
    QFont font = control.font();
    while (QFontMetricsF(font).horizontalAdvance(caption) + around > control.width() &&
           font.pointSizeF() - 0.5 >= kSmallest)
        font.setPointSizeF(font.pointSizeF() - 0.5);
    control.setFont(font);
}

void DoEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

} // namespace hurlix::ui
