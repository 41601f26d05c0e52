// The status box: appends exactly what arrives, trims its oldest characters when full.
#include "app/statuslog.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextBlock>
#include <functional>

using hurlix::app::AppendStatus;
using hurlix::app::StatusLog;

// Two ways of writing are held against each other: AppendStatus writes into the box at once,
// StatusLog gathers texts and writes them later or at flush(). AppendStatus is checked by itself
// first, then serves as the model for StatusLog. Qt Test runs a function once per row of its _data
// partner.
class TestStatusLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appends_data();
    void appends();
    void caretEndsAtTheEnd();
    void keepsTheUserText();
    void aLongLastLineShowsFromItsStart();
    void gatheredAppendsEndAsOneByOne_data();
    void gatheredAppendsEndAsOneByOne();
    void typingBetweenAppendsEndsAsOneByOne_data();
    void typingBetweenAppendsEndsAsOneByOne();
    void writesAtDisplayRate();
    void aSteadyStreamStillReachesTheBox();
};

void TestStatusLog::appends_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("after");
    QTest::newRow("room: appended as it is")
        << QStringLiteral("ab") << QStringLiteral("cd") << 10 << QStringLiteral("abcd");
    QTest::newRow("empty text changes nothing")
        << QStringLiteral("ab") << QString() << 2 << QStringLiteral("ab");
    // Ten characters are there and three come, so the first three, "abc", go and the length stays
    // 10.
    QTest::newRow("full: the first n characters go")
        << QStringLiteral("abcdefghij") << QStringLiteral("XYZ") << 10
        << QStringLiteral("defghijXYZ");
    // One character fewer would do: 8 + 3 is 11, one over 10. Still three go, as many as arrive,
    // which leaves "defgh" and a box of 8.
    QTest::newRow("no room for part of it: still the first n go")
        << QStringLiteral("abcdefgh") << QStringLiteral("XYZ") << 10 << QStringLiteral("defghXYZ");
    QTest::newRow("longer than the content: the text alone")
        << QStringLiteral("abc") << QStringLiteral("0123456789") << 10
        << QStringLiteral("0123456789");
    // CR LF, a lone CR and a lone LF each become one newline in the box, so the new text takes 6
    // characters of the capacity, not 7.
    QTest::newRow("line ends count once, in any form")
        << QStringLiteral("a\nb") << QStringLiteral("c\r\nd\re\n") << 20
        << QStringLiteral("a\nbc\nd\ne\n");
    // The box holds exactly 12 characters and "x" with its line end brings two, so "li" goes from
    // the middle of the first line.
    QTest::newRow("the trim may cut a line")
        << QStringLiteral("line1\nline2\n") << QStringLiteral("x\n") << 12
        << QStringLiteral("ne1\nline2\nx\n");
}

void TestStatusLog::appends() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(int, capacity);
    QFETCH(QString, after);
    QPlainTextEdit box;
    box.setPlainText(before);
    AppendStatus(box, text, capacity);
    QCOMPARE(box.toPlainText(), after);
}

void TestStatusLog::caretEndsAtTheEnd() {
    QPlainTextEdit box;
    box.setPlainText(QStringLiteral("first\nsecond"));
    // textCursor() hands out a copy, so the selection of the first three characters takes effect
    // only through setTextCursor().
    QTextCursor start = box.textCursor();
    start.setPosition(0);
    start.setPosition(3, QTextCursor::KeepAnchor);
    box.setTextCursor(start);
    // Even an empty text has to drop the selection and bring the caret to the end.
    AppendStatus(box, QString());
    QCOMPARE(box.textCursor().position(), int(box.toPlainText().size()));
    QVERIFY(!box.textCursor().hasSelection());

    // Once full, each notification pushes out as many characters as it brings: the length stays.
    box.clear();
    // The four-digit number keeps each line the same length: 24 characters with CR LF, 23 once in
    // the box.
    const auto line = [](int i) {
        return QStringLiteral("%1: message accepted\r\n").arg(i, 4, 10, QLatin1Char('0'));
    };
    int i = 0;
    // The - 1 stands for CR LF becoming one character. The loop stops at 43 lines, 989 characters,
    // as a 44th would make 1012.
    while (box.toPlainText().size() + line(i).size() - 1 <= 1000)
        AppendStatus(box, line(i++), 1000);
    const qsizetype full = box.toPlainText().size();
    for (int k = 0; k < 500; ++k)
        AppendStatus(box, line(i++), 1000);
    QCOMPARE(box.toPlainText().size(), full);
    QVERIFY(box.toPlainText().endsWith(
        QStringLiteral("%1: message accepted\n").arg(i - 1, 4, 10, QLatin1Char('0'))));
    QCOMPARE(box.textCursor().position(), int(full));
}

void TestStatusLog::aLongLastLineShowsFromItsStart() {
    // A box two lines high, as the main window's is.
    QPlainTextEdit box;
    // The height is what matters: with room for only two rows, the long summary wraps past the box
    // and its start can be scrolled out of sight.
    box.resize(300, box.fontMetrics().lineSpacing() * 2 + 2 * box.frameWidth() + 8);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // The line whose beginning is at the top of the box; empty when the top shows a line's middle.
    const auto topLeft = [&] {
        // A position of 0 in its block means that the top row is the first row of a line; on a
        // wrapped row further down it is greater, and the result is empty.
        const QTextCursor at = box.cursorForPosition(QPoint(4, 4));
        return at.positionInBlock() == 0 ? at.block().text() : QString();
    };
    const QString summary = QStringLiteral(
        "Broadcast to 'Club' gave up after 3 recipients in a row failed alike before RCPT "
        "(connect: Connection refused): 0 of 4 sent, 3 deferred, 1 not tried. Send Now offers to "
        "send to the rest later. Record: /home/someone/.local/state/hurlix/runs/x.csv");
    AppendStatus(box, QStringLiteral("r01: connected\r\nr02: connected\r\n") + summary +
                          QStringLiteral("\r\n"));
    QCOMPARE(topLeft(), summary);
    // The view stays at the summary's start although the caret is at the very end, so the two have
    // to be set apart from each other.
    QCOMPARE(box.textCursor().position(), int(box.toPlainText().size()));
    // A short last line: the end of the log, as ever.
    AppendStatus(box, QStringLiteral("r03: connected\r\n"));
    QCOMPARE(topLeft(), QStringLiteral("r03: connected"));
}

void TestStatusLog::keepsTheUserText() {
    // The user may type into the box; the log goes on after whatever is there.
    QPlainTextEdit box;
    QTest::keyClicks(&box, QStringLiteral("note"));
    AppendStatus(box, QStringLiteral(" then\r\n"));
    QCOMPARE(box.toPlainText(), QStringLiteral("note then\n"));
}

void TestStatusLog::gatheredAppendsEndAsOneByOne_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QStringList>("texts");
    // The third text ends in CR and the fourth begins with LF. Simply joined they would read as
    // one CR LF, while written one by one they are two separate texts, and the gathered result has
    // to match the latter.
    const QStringList lines = {QStringLiteral("a: connected\r\n"),
                               QStringLiteral("a: EHLO ok\r\n"),
                               QStringLiteral("b: x\r"),
                               QStringLiteral("\nb: RCPT refused by the server\n"),
                               QString(),
                               QStringLiteral("c")};
    QTest::newRow("filling up") << QString() << lines;
    QTest::newRow("already full") << QStringLiteral("0123456789012345678901234567890123456789")
                                  << lines;
    // The text of 70 characters is longer than the capacity of 50 by itself, so part of the new
    // text has to go as well.
    QTest::newRow("one text longer than the box")
        << QStringLiteral("start\n")
        << (QStringList{QStringLiteral("x"), QString(70, u'L'), QStringLiteral("y")});
    QStringList many;
    // The lines come to over 200 times the capacity, so nearly everything gathered is pushed out
    // again before it could be seen.
    for (int i = 0; i < 500; ++i)
        many << QStringLiteral("%1: message accepted\r\n").arg(i);
    QTest::newRow("far more than a box-full") << QStringLiteral("old") << many;
}

void TestStatusLog::gatheredAppendsEndAsOneByOne() {
    QFETCH(QString, before);
    QFETCH(QStringList, texts);
    constexpr int capacity = 50;
    QPlainTextEdit oneByOne, gathered;
    oneByOne.setPlainText(before);
    gathered.setPlainText(before);
    StatusLog log(gathered, capacity);
    for (const QString& text : texts) {
        AppendStatus(oneByOne, text, capacity);
        log.append(text);
    }
    // No event loop runs in this test, so flush() is what brings the gathered text into the box
    // before the comparison.
    log.flush();
    QCOMPARE(gathered.toPlainText(), oneByOne.toPlainText());
    QVERIFY(gathered.toPlainText().size() <= capacity);
    QCOMPARE(gathered.textCursor().position(), int(gathered.toPlainText().size()));
}

void TestStatusLog::typingBetweenAppendsEndsAsOneByOne_data() {
    QTest::addColumn<QString>("before");
    QTest::newRow("empty box") << QString();
    QTest::newRow("nearly full") << QString(45, u'o');
    QTest::newRow("full") << QString(50, u'o');
}

// Text still held back must not end up behind a key that was pressed after it: the gathered box
// has to end as if each append had been written before the next key.
void TestStatusLog::typingBetweenAppendsEndsAsOneByOne() {
    QFETCH(QString, before);
    constexpr int capacity = 50;
    QPlainTextEdit oneByOne, gathered;
    // The boxes are shown so that they are laid out and a click at a point finds its place in the
    // text.
    for (QPlainTextEdit* box : {&oneByOne, &gathered}) {
        box->setPlainText(before);
        box->show();
    }
    StatusLog log(gathered, capacity);
    // The same notifications and the same keys and clicks in both boxes, in the same order.
    const auto append = [&](const QString& text) {
        AppendStatus(oneByOne, text, capacity);
        log.append(text);
    };
    const auto both = [&](const std::function<void(QPlainTextEdit&)>& act) {
        act(oneByOne);
        act(gathered);
    };
    append(QStringLiteral("a: connected\r\n"));
    both([](QPlainTextEdit& box) { QTest::keyClicks(&box, QStringLiteral("note")); });
    append(QStringLiteral("a: EHLO ok\r\n"));
    both([](QPlainTextEdit& box) {
        // The click moves the caret to the top left, so "Z" lands near the start. The next append
        // still belongs at the end of the text.
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(2, 4));
        QTest::keyClicks(&box, QStringLiteral("Z"));
    });
    append(QString(30, u'L'));
    both([](QPlainTextEdit& box) { QTest::keyClick(&box, Qt::Key_Backspace); });
    append(QStringLiteral("b: sent\r\n"));
    log.flush();
    QCOMPARE(gathered.toPlainText(), oneByOne.toPlainText());
}

void TestStatusLog::writesAtDisplayRate() {
    QPlainTextEdit box;
    StatusLog log(box);
    for (int i = 0; i < 1000; ++i)
        log.append(QStringLiteral("line\r\n"));
    QCOMPARE(box.toPlainText(), QString()); // nothing written yet: no layout per line
    // Waiting here runs the event loop, which lets the log write. Each of the 1000 lines is 5
    // characters in the box, "line" and its newline.
    QTRY_COMPARE(box.toPlainText().size(), 5000);
}

// Notifications that never pause (a run to a quick server) still reach the box while they come,
// not only once they stop.
void TestStatusLog::aSteadyStreamStillReachesTheBox() {
    QPlainTextEdit box;
    StatusLog log(box);
    QElapsedTimer streaming;
    streaming.start();
    // The loop ends at the first text seen in the box, or gives up after twenty times the busy
    // flush interval.
    while (box.toPlainText().isEmpty() &&
           streaming.elapsed() < 20 * hurlix::app::kStatusBusyFlushMs) {
        log.append(QStringLiteral("line\r\n"));
        // The wait lets timers fire, but the next append follows after about 2 ms. A timer that
        // each append started afresh might never run out.
        QTest::qWait(2);
    }
    QVERIFY2(!box.toPlainText().isEmpty(), "nothing written while the appends went on");
}

// The widgets need a QApplication, which this main creates.
QTEST_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
