#pragma once

#include <QtGlobal>
#include <functional>

namespace hurlix::broadcast {

// The time as a run keeps it, to pace its conversations and to wait out a server's limit; a test
// puts a clock of its own in, so that a minute passes without anybody waiting for it.
class RunClock {
public:
    virtual ~RunClock() = default;
    // Milliseconds on a clock that never goes back.
    virtual qint64 nowMs() const;
    // Waits ms, the window live all the while (the events run in a local loop, nothing sleeps);
    // returns sooner once stop() is true, which it asks several times a second.
    virtual void wait(qint64 ms, const std::function<bool()>& stop);
};

} // namespace hurlix::broadcast
