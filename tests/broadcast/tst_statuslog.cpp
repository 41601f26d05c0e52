// The status box: appends exactly what arrives, trims its oldest characters when full.
#include "broadcast/statuslog.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>

using hurlix::broadcast::AppendStatus;

// AppendStatus is called on real text boxes, with small capacities so that a few characters are
// enough to fill them.
class TestStatusLog : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void appends_data();
    void appends();
    void caretEndsAtTheEnd();
    void keepsTheUserText();
};

void TestStatusLog::appends_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("capacity");
    QTest::addColumn<QString>("after");
    QTest::newRow("room: appended as it is")
        << QStringLiteral("ab") << QStringLiteral("cd") << 10 << QStringLiteral("abcd");
    // The box holds exactly its capacity of 2, and still nothing is trimmed, because no characters
    // arrive.
    QTest::newRow("empty text changes nothing")
        << QStringLiteral("ab") << QString() << 2 << QStringLiteral("ab");
    // Ten characters are there and three arrive, so "abc" goes and the length stays 10.
    QTest::newRow("full: the first n characters go")
        << QStringLiteral("abcdefghij") << QStringLiteral("XYZ") << 10
        << QStringLiteral("defghijXYZ");
    // 8 + 3 is only one over the capacity of 10, yet three characters go, not one. The trim
    // follows the length of the new text, not the overflow, and leaves 5 + 3 = 8.
    QTest::newRow("no room for part of it: still the first n go")
        << QStringLiteral("abcdefgh") << QStringLiteral("XYZ") << 10 << QStringLiteral("defghXYZ");
    QTest::newRow("longer than the content: the text alone")
        << QStringLiteral("abc") << QStringLiteral("0123456789") << 10
        << QStringLiteral("0123456789");
    // CRLF, a lone CR and a lone LF each become a single line feed in the box.
    QTest::newRow("line ends count once, in any form")
        << QStringLiteral("a\nb") << QStringLiteral("c\r\nd\re\n") << 20
        << QStringLiteral("a\nbc\nd\ne\n");
    // The box is full at 12 characters and "x\n" brings two, so "li" goes from the first line.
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
    QTextCursor start = box.textCursor();
    start.setPosition(0);
    // Selects "fir" with the caret at 3. Even an empty append must drop the selection and move the
    // caret to the end.
    start.setPosition(3, QTextCursor::KeepAnchor);
    box.setTextCursor(start);
    AppendStatus(box, QString());
    QCOMPARE(box.textCursor().position(), int(box.toPlainText().size()));
    QVERIFY(!box.textCursor().hasSelection());

    // Once full, each notification pushes out as many characters as it brings: the length stays.
    box.clear();
    const auto line = [](int i) {
        // The number is padded to four digits, so all lines used here have the same length.
        return QStringLiteral("%1: message accepted\r\n").arg(i, 4, 10, QLatin1Char('0'));
    };
    int i = 0;
    // The 1 is taken off because CRLF counts as one character in the box. A line then takes 23, so
    // the loop stops after 43 lines at 989, as 989 + 23 is over 1000.
    while (box.toPlainText().size() + line(i).size() - 1 <= 1000)
        AppendStatus(box, line(i++), 1000);
    const qsizetype full = box.toPlainText().size();
    for (int k = 0; k < 500; ++k)
        AppendStatus(box, line(i++), 1000);
    QCOMPARE(box.toPlainText().size(), full);
    // i has already moved past the last line appended, hence i - 1. After 43 + 500 lines that is
    // 0542.
    QVERIFY(box.toPlainText().endsWith(
        QStringLiteral("%1: message accepted\n").arg(i - 1, 4, 10, QLatin1Char('0'))));
    QCOMPARE(box.textCursor().position(), int(full));
}

void TestStatusLog::keepsTheUserText() {
    // The user may type into the box; the log goes on after whatever is there.
    QPlainTextEdit box;
    // Real key events are sent, so the text gets in the way a user's typing does.
    QTest::keyClicks(&box, QStringLiteral("note"));
    AppendStatus(box, QStringLiteral(" then\r\n"));
    QCOMPARE(box.toPlainText(), QStringLiteral("note then\n"));
}

QTEST_MAIN(TestStatusLog)
#include "tst_statuslog.moc"
