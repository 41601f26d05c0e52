// The one-line boxes hold one line: what is pasted into them holds what the box shows.
#include "ui/textinput.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

using namespace hurlix::ui;

Q_DECLARE_METATYPE(hurlix::ui::PastedBreak)

class TestTextInput : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void pastedLineBreaksLeaveOneLine_data();
    void pastedLineBreaksLeaveOneLine();
    void theNameBoxTakesOneLineToo();
};

void TestTextInput::pastedLineBreaksLeaveOneLine_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("cursorAfter");
    QTest::addColumn<PastedBreak>("breaks");
    QTest::newRow("a name copied with its line end")
        << QString() << 0 << QStringLiteral("smtp.example.com\n")
        << QStringLiteral("smtp.example.com") << 16 << PastedBreak::Blank;
    // CR LF counts as one break, so a single blank joins the lines, and the final break leaves
    // nothing: 10 characters, the blank and 16 more put the cursor at 27.
    QTest::newRow("Windows line ends inside and at the end")
        << QString() << 0 << QStringLiteral("Smith, Ann\r\nann@example.test\r\n")
        << QStringLiteral("Smith, Ann ann@example.test") << 27 << PastedBreak::Blank;
    QTest::newRow("a lone CR and leading breaks")
        << QString() << 0 << QStringLiteral("\n\rone\rtwo") << QStringLiteral("one two") << 7
        << PastedBreak::Blank;
    // Here the final break does become a blank, because text follows the cursor: "x" and the blank
    // go in after "a", and the cursor moves from 1 to 3.
    QTest::newRow("into the middle of a text") << QStringLiteral("ab") << 1 << QStringLiteral("x\n")
                                               << QStringLiteral("ax b") << 3 << PastedBreak::Blank;
    QTest::newRow("nothing but a line end") << QStringLiteral("ab") << 2 << QStringLiteral("\r\n")
                                            << QStringLiteral("ab") << 2 << PastedBreak::Blank;
    // The seven pasted characters go in unchanged, the leading blank and the no-break space
    // included, so the cursor moves from 1 to 8. Trimming the paste would fail this row.
    QTest::newRow("no line break: as pasted")
        << QStringLiteral("ab") << 1 << QStringLiteral(" \"q\", \u00a0")
        << QStringLiteral("a \"q\", \u00a0b") << 8 << PastedBreak::Blank;
    // One name holds a comma and blanks, so neither could mark where an address ends; the
    // semicolon can. The last break adds no separator.
    QTest::newRow("a column of addresses keeps its lines apart")
        << QString() << 0 << QStringLiteral("anne@x.test\r\nSmith, Bob <bob@x.test>\ncarl@x.test\n")
        << QStringLiteral("anne@x.test; Smith, Bob <bob@x.test>; carl@x.test") << 49
        << PastedBreak::Semicolon;
}

void TestTextInput::pastedLineBreaksLeaveOneLine() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    QFETCH(int, cursorAfter);
    QFETCH(PastedBreak, breaks);
    QLineEdit box;
    PrepareLineBox(box, breaks);
    // The order matters: setText puts the cursor at the end, so the row's position has to be set
    // after it.
    box.setText(before);
    box.setCursorPosition(cursor);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box.text(), after);
    QCOMPARE(box.cursorPosition(), cursorAfter);
}

void TestTextInput::theNameBoxTakesOneLineToo() {
    QComboBox box;
    // A QComboBox has no line edit until it is editable, so the key click below relies on this
    // call having made it so.
    PrepareNameBox(box);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QApplication::clipboard()->setText(QStringLiteral("Friends\r\n"));
    QTest::keyClick(box.lineEdit(), Qt::Key_V, Qt::ControlModifier);
    QCOMPARE(box.currentText(), QStringLiteral("Friends"));
}

QTEST_MAIN(TestTextInput)
#include "tst_textinput.moc"
