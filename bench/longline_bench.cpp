// A large message in the main window's message box: the longest gap of a 10 ms timer on the
// user-interface thread while a text of the given size is imported (through the Import Text
// window) or pasted, until the box has taken it whole and shown it, in three shapes: one line
// without blanks (base64 or minified data), one line of words without line breaks, and prose in
// lines of 72 characters. Also the time to read the whole text back as a broadcast reads it, and
// whether it came back exactly. Prints one line per round, shape and way.
#include "app/frmnewmain.h"
#include "benchsupport.h"
#include "dialogs/frmimporttext.h"
#include "dialogs/importlists.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/window.h"

#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>

using namespace hurlix;

namespace {

QString makeText(const QString& shape, qsizetype size) {
    static const char base64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    static const char* const words[] = {"the ", "letter ", "is ",     "out: ",    "three ",
                                        "new ", "lists, ", "a ",      "quicker ", "broadcast ",
                                        "and ", "calmer ", "status ", "box. "};
    QString text;
    text.reserve(size + 80);
    if (shape == u"base64") {
        for (qsizetype i = 0; i < size; ++i)
            text += QLatin1Char(base64[(i * 7 + i / 64) % 64]);
    } else if (shape == u"words") {
        for (int i = 0; text.size() < size; ++i)
            text += QLatin1String(words[i % 14]);
    } else {
        qsizetype lineStart = 0;
        for (int i = 0; text.size() < size; ++i) {
            text += QLatin1String(words[i % 14]);
            if (text.size() - lineStart >= 72) {
                text += QStringLiteral("\r\n");
                lineStart = text.size();
            }
        }
    }
    text.truncate(size);
    return text;
}

struct Result {
    double gapMs = 0;
    double totalMs = 0;
    double readMs = 0;
    bool exact = false;
};

Result measure(const QString& shape, const QString& way, qsizetype size) {
    QTemporaryDir folder;
    if (!folder.isValid() || !QDir::setCurrent(folder.path()))
        qFatal("cannot make a working folder");
    const QString text = makeText(shape, size);
    QString expected = text;
    if (way == u"import") {
        QFile file(QStringLiteral("message.txt"));
        if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
            qFatal("cannot write the file to import");
        // The import ends each line with CR LF, the last one too.
        if (!expected.endsWith(u'\n'))
            expected += QStringLiteral("\r\n");
    } else {
        QApplication::clipboard()->setText(text);
    }

    ui::ScriptedBoxes boxes;
    app::frmNewMain window;
    window.setEndProgram([] { qFatal("the program was ended during the benchmark"); });
    window.Form_Load();
    window.show();
    QPointer<dialogs::frmImportText> import;
    if (way == u"import") {
        import = window.ShowImportText();
        import->File1->setCurrentRow(import->File1->row(
            import->File1->findItems(QStringLiteral("message.txt"), Qt::MatchExactly).value(0)));
    }
    window.activateWindow();
    window.txtMessage->setFocus();
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 200)
        ui::DoEvents();

    QEventLoop loop;
    // Done once the box holds the whole text and has shown it: a few quiet ticks after the last
    // slice went in.
    QTimer quiet;
    quiet.setSingleShot(true);
    quiet.setInterval(100);
    QObject::connect(&quiet, &QTimer::timeout, &loop, &QEventLoop::quit);
    QElapsedTimer sinceTick, total;
    qint64 longestGapNs = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    QObject::connect(&ticker, &QTimer::timeout, &window, [&] {
        longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());
        sinceTick.restart();
        // Complete once the file has been read (the window closes then) and laid in.
        const bool reading = import && import->isVisible();
        if (total.isValid() && !reading && !window.txtMessage->inserting() && !quiet.isActive())
            quiet.start();
    });
    QTimer::singleShot(0, &window, [&] {
        total.start();
        sinceTick.start();
        if (import)
            import->File1_DblClick();
        else
            window.txtMessage->paste();
    });
    ticker.start(10);
    loop.exec();
    ticker.stop();
    longestGapNs = std::max(longestGapNs, sinceTick.nsecsElapsed());

    Result result;
    result.gapMs = double(longestGapNs) / 1e6;
    result.totalMs = double(total.nsecsElapsed()) / 1e6 - quiet.interval();
    QElapsedTimer read;
    read.start();
    const QString back = window.txtMessage->Text();
    result.readMs = double(read.nsecsElapsed()) / 1e6;
    result.exact = back == expected;
    window.close();
    QDir::setCurrent(QDir::tempPath());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    bench::useOffscreenUnlessSet();
    QApplication app(argc, argv);
    const QStringList args = QApplication::arguments();
    const int rounds = args.size() > 1 ? args.at(1).toInt() : 3;
    const auto size = qsizetype((args.size() > 2 ? args.at(2).toDouble() : 10.0) * 1e6);
    for (int round = 0; round < rounds; ++round) {
        for (const QString& shape :
             {QStringLiteral("base64"), QStringLiteral("words"), QStringLiteral("prose")}) {
            for (const QString& way : {QStringLiteral("import"), QStringLiteral("paste")}) {
                const Result r = measure(shape, way, size);
                std::printf("round=%d shape=%s way=%s gap_ms=%.2f total_ms=%.1f read_ms=%.1f "
                            "exact=%d\n",
                            round, qPrintable(shape), qPrintable(way), r.gapMs, r.totalMs, r.readMs,
                            int(r.exact));
                std::fflush(stdout);
            }
        }
    }
    bench::figure("chars", double(size));
    return 0;
}
