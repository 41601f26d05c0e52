#include "broadcast/runclock.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace hurlix::broadcast {

namespace {
// How often a wait asks whether to stop: a press of Stop is answered within this.
constexpr qint64 kStopCheckMs = 100;
} // namespace

qint64 RunClock::nowMs() const {
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.elapsed();
}

void RunClock::wait(qint64 ms, const std::function<bool()>& stop) {
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    QEventLoop loop;
    QTimer tick;
    tick.setInterval(kStopCheckMs);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (deadline.hasExpired() || stop())
            loop.quit();
        else
            tick.setInterval(
                int(qBound<qint64>(qint64(1), deadline.remainingTime(), kStopCheckMs)));
    });
    if (deadline.hasExpired() || stop())
        return;
    tick.start(int(qBound<qint64>(qint64(1), ms, kStopCheckMs)));
    loop.exec();
}

} // namespace hurlix::broadcast
