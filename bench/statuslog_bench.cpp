// The status box's append cost: one typical notification line appended to an empty box, against
// the same line appended to a box at capacity (where the oldest characters have to make room).
// Both go through the main window's OutputText on the shown window, each followed by the event
// pump as in a broadcast, interleaved round by round; prints the mean time of one append in each
// case per round.
#include "app/frmnewmain.h"
#include "app/statuslog.h"
#include "benchsupport.h"
#include "ui/window.h"

#include "ui/textbox.h"
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

using namespace hurlix;

namespace {

const QString kLine = QStringLiteral("reader01234@example.com: RCPT TO accepted: 250 2.1.5 Ok\r\n");

int statusLength(const app::frmNewMain& window) {
    return window.txtOutput->document()->characterCount() - 1;
}

// One append as a broadcast makes it: the notification, then the event pump that follows every
// call into the mail control (which is where the gathered text reaches the box).
void appendAndPump(app::frmNewMain& window) {
    window.OutputText(kLine);
    ui::DoEvents();
}

// Lets the gathered text reach the box.
void settle() {
    QElapsedTimer wait;
    wait.start();
    while (wait.elapsed() < 3 * app::kStatusFlushMs)
        ui::DoEvents();
}

// Mean nanoseconds of one append to an empty box; the emptying between appends is not timed.
double appendToEmpty(app::frmNewMain& window, int appends) {
    settle();
    qint64 total = 0;
    QElapsedTimer timer;
    for (int i = 0; i < appends; ++i) {
        window.txtOutput->clear();
        ui::DoEvents(); // the emptied box's own repaint is not the append's
        timer.start();
        appendAndPump(window);
        total += timer.nsecsElapsed();
    }
    return double(total) / appends;
}

// Mean nanoseconds of one append to a box that is already full.
double appendToFull(app::frmNewMain& window, int appends) {
    // Full: twice the capacity written, so every further append has to drop old characters.
    window.txtOutput->clear();
    for (qsizetype written = 0; written < 2 * app::kStatusCapacity; written += kLine.size())
        window.OutputText(kLine);
    settle();
    if (statusLength(window) < app::kStatusCapacity - kLine.size())
        qFatal("the status box did not fill up");
    qint64 total = 0;
    QElapsedTimer timer;
    for (int i = 0; i < appends; ++i) {
        timer.start();
        appendAndPump(window);
        total += timer.nsecsElapsed();
    }
    settle();
    if (statusLength(window) > app::kStatusCapacity)
        qFatal("the status box grew past its capacity");
    return double(total) / appends;
}

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 3;
    const int appends = args.size() > 2 ? args.at(2).toInt() : 100000;

    // The window creates its list index where it starts: keep that out of the caller's folder.
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        qFatal("cannot make a working folder");
    app::frmNewMain window;
    window.Form_Load();
    window.show();
    ui::DoEvents();

    for (int round = 0; round < rounds; ++round) {
        // Alternate which case goes first, so a drift of the machine does not favour either.
        double empty = 0, full = 0;
        if (round % 2 == 0) {
            empty = appendToEmpty(window, appends);
            full = appendToFull(window, appends);
        } else {
            full = appendToFull(window, appends);
            empty = appendToEmpty(window, appends);
        }
        std::printf("round=%d empty_ns=%.1f full_ns=%.1f\n", round, empty, full);
        std::fflush(stdout);
        ui::DoEvents();
    }
    bench::figure("capacity_chars", app::kStatusCapacity);
    bench::figure("line_chars", double(kLine.size()));
    return 0;
}
