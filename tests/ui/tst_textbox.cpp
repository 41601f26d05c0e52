// The multi-line text box: its text is exactly what went in, whatever the shape of the lines, and
// it keeps every block the layout sees short.
#include "ui/textbox.h"

#include <QApplication>
#include <QClipboard>
#include <QSignalSpy>
#include <QTest>
#include <QTextBlock>
#include <QVBoxLayout>

using hurlix::ui::TextBox;

namespace {
// Each letter follows from its index, so a lost or doubled character shifts all that follow and
// the comparison fails; letters(28) ends in "zab".
QString letters(qsizetype n) {
    QString s(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        s[i] = QChar(char16_t(u'a' + i % 26));
    return s;
}

// Words of five letters and a blank, as prose without line breaks.
QString words(qsizetype n) {
    // Every sixth character is the blank, and the letters still go by index: "abcde ghijk mnopq".
    QString s(n, Qt::Uninitialized);
    for (qsizetype i = 0; i < n; ++i)
        s[i] = i % 6 == 5 ? QChar(u' ') : QChar(char16_t(u'a' + i % 26));
    return s;
}

// A block's length() counts its separator too, hence the 1 taken off; an empty block gives 0.
int longestBlock(const TextBox& box) {
    int longest = 0;
    for (QTextBlock b = box.document()->begin(); b.isValid(); b = b.next())
        longest = qMax(longest, b.length() - 1);
    return longest;
}

// Types each character as the keyboard delivers it, whatever the character.
void type(QWidget& widget, const QString& text) {
    // The text of the event carries the character, so é or a no-break space needs no key code of
    // its own.
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, &widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

// Waits, with the event loop running, until the text is laid in. Tests call it before they look at
// blocks, since until then the pieces are not final.
void settle(TextBox& box) {
    QTRY_VERIFY(!box.inserting());
    QCoreApplication::processEvents(); // the cut of a piece grown long by typing
}
} // namespace

class TestTextBox : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void keepsEveryCharacter_data();
    void keepsEveryCharacter();
    void pastedTextIsExactAndOneUndo();
    void copyGivesTheTextWithoutSoftBreaks();
    void typedLineBreaksAreCrLf();
    void typingALongLineKeepsPiecesShort();
    void keysAtASoftBreakActOnTheText();
    void keysPressedDuringAnInsertionComeAfterIt();
    void tabMovesTheFocusAndAltTypesNothing();
};

void TestTextBox::keepsEveryCharacter_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // For text that must come back unchanged from an empty box.
    const auto same = [](const char* name, const QString& text) {
        QTest::newRow(name) << QString() << text << text;
    };
    // QTextDocument::toPlainText() gives a plain blank for U+00A0 and a line feed for U+2028,
    // U+2029, U+FDD0 and U+FDD1, so this row and the next two fail if Text() merely passes its
    // result on.
    same("no-break space before punctuation", QStringLiteral("Bonjour\u00A0! Voil\u00E0\u202F;"));
    same("line and paragraph separators", QStringLiteral("a\u2028b\u2029c"));
    same("characters the document would take as frame marks", QStringLiteral("x\uFDD0y\uFDD1z"));
    same("tab, zero-width and byte-order characters", QStringLiteral("\tA\u200BB\uFEFFC"));
    same("object replacement and astral characters", QStringLiteral("\uFFFC \U0001F600 e\u0301"));
    same("empty lines kept", QStringLiteral("\r\n\r\na\r\n\r\n"));
    // LF, CR and CR LF each count as one line end, but LF CR counts as two, which leaves an empty
    // line between d and e.
    QTest::newRow("every line end becomes CR LF")
        << QString() << QStringLiteral("a\nb\rc\r\nd\n\re")
        << QStringLiteral("a\r\nb\r\nc\r\nd\r\n\r\ne");
    same("a line of 5,000 letters", letters(5000));
    same("a line of 300,000 letters, laid in over several turns", letters(300000));
    same("300,000 characters of words on one line", words(300000));
    same("long lines between short ones", QStringLiteral("Hi\r\n") + letters(3000) +
                                              QStringLiteral("\r\n\r\n") + words(4000) +
                                              QStringLiteral("\u2029end"));
    // The appended text goes on in the same line, with no break before it: 1,500 and 3,000 letters
    // make one line of 4,500.
    QTest::newRow("appended to a long last line")
        << letters(1500) << letters(3000) + QStringLiteral("\r\n")
        << letters(1500) + letters(3000) + QStringLiteral("\r\n");
}

void TestTextBox::keepsEveryCharacter() {
    QFETCH(QString, before);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    TextBox box;
    box.resize(300, 120);
    box.show();
    box.SetText(before);
    // Lets the first text go in fully, so that AppendText() below meets a finished document.
    settle(box);
    box.AppendText(text);
    // Exact at once, while the rest is still being laid in, and once it is in.
    QCOMPARE(box.Text(), expected);
    settle(box);
    QCOMPARE(box.Text(), expected);
    // Long lines must have been cut into several blocks by now, though no cut shows in Text().
    QVERIFY2(longestBlock(box) <= TextBox::kLongestPiece,
             qPrintable(QString::number(longestBlock(box))));
}

void TestTextBox::pastedTextIsExactAndOneUndo() {
    TextBox box;
    box.show();
    box.SetText(QStringLiteral("Dear all,\r\n\r\nregards"));
    settle(box);
    QTextCursor caret = box.textCursor();
    // Document positions count a line end as one: "Dear all," takes 0 to 8, its end 9, so the
    // empty line is at 10.
    caret.setPosition(10); // the empty line
    box.setTextCursor(caret);
    const QString pasted =
        words(200000) + QStringLiteral("\n") + letters(200000) + QStringLiteral("\u00A0!");
    QApplication::clipboard()->setText(pasted);
    QTest::keyClick(&box, Qt::Key_V, Qt::ControlModifier);
    // The paste fills the empty line, so the line ends on both sides of it stay, and its own LF
    // comes back as CR LF.
    const QString expected = QStringLiteral("Dear all,\r\n") + words(200000) +
                             QStringLiteral("\r\n") + letters(200000) +
                             QStringLiteral("\u00A0!\r\nregards");
    QCOMPARE(box.Text(), expected);
    settle(box);
    QCOMPARE(box.Text(), expected);
    QVERIFY(longestBlock(box) <= TextBox::kLongestPiece);
    // A single undo must take out the whole paste, together with the soft breaks put into it.
    QTest::keyClick(&box, Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(box.Text(), QStringLiteral("Dear all,\r\n\r\nregards"));
}

void TestTextBox::copyGivesTheTextWithoutSoftBreaks() {
    TextBox box;
    box.show();
    const QString text = QStringLiteral("a\u00A0b\r\n") + letters(5000) + QStringLiteral("\u2028z");
    box.SetText(text);
    settle(box);
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
    // The clipboard has LF where Text() has CR LF, and the 5,000 letters come out as one line
    // although they lie in several blocks.
    QCOMPARE(QApplication::clipboard()->text(),
             QStringLiteral("a\u00A0b\n") + letters(5000) + QStringLiteral("\u2028z"));
}

void TestTextBox::typedLineBreaksAreCrLf() {
    TextBox box;
    box.show();
    type(box, QStringLiteral("caf\u00E9\u00A0:"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTest::keyClicks(&box, QStringLiteral("b"));
    // QTextEdit by itself makes Shift+Return a U+2028 line separator; here it has to end the line
    // as Return and the keypad's Enter do.
    QTest::keyClick(&box, Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(&box, QStringLiteral("c"));
    QTest::keyClick(&box, Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(box.Text(), QStringLiteral("caf\u00E9\u00A0:\r\nb\r\nc\r\n"));
}

void TestTextBox::typingALongLineKeepsPiecesShort() {
    TextBox box;
    box.show();
    // Most of a long piece arrives in one edit (as an input method commits it), the rest typed.
    const QString start = letters(TextBox::kLongestPiece - 50);
    // This leaves the piece 50 characters under the limit, so the 100 typed next carry it 50 over
    // and force a cut.
    QTextCursor(box.document()).insertText(start);
    const QString typed = letters(100);
    QTest::keyClicks(&box, typed);
    settle(box);
    QCOMPARE(box.Text(), start + typed);
    QVERIFY(longestBlock(box) <= TextBox::kLongestPiece);
    QVERIFY(box.document()->blockCount() > 1);
    // Undo takes back the typing and the cuts with it.
    while (box.document()->isUndoAvailable())
        box.undo();
    QCOMPARE(box.Text(), QString());
}

void TestTextBox::keysAtASoftBreakActOnTheText() {
    TextBox box;
    box.show();
    const QString line = letters(3000);
    box.SetText(line);
    settle(box);
    // The line has no line end of its own, so a second block can only come from a soft break.
    const QTextBlock second = box.document()->begin().next();
    QVERIFY(second.isValid());
    // If the first piece held 1,000 letters, they would be at 0 to 999, the break at 1000 and the
    // second piece at 1001. Text() leaves the break out, so index 1000 there is the second piece's
    // first letter.
    const int cut = second.position() - 1; // where the first piece ends, in text and document
    QTextCursor caret = box.textCursor();
    caret.setPosition(second.position());
    box.setTextCursor(caret);

    // At the start of the second piece, Backspace must take the last letter of the first (cut -
    // 1), not just the break, which is no part of the text.
    QTest::keyClick(&box, Qt::Key_Backspace);
    QString expected = line;
    expected.remove(cut - 1, 1);
    QCOMPARE(box.Text(), expected);

    // Left and Right step over the break: one press, one character.
    caret = box.textCursor();
    // Looked up again, because the Backspace moved the second piece one position back.
    caret.setPosition(box.document()->begin().next().position());
    box.setTextCursor(caret);
    // Left passes the break and one letter, so Delete takes the letter at cut - 2, and the caret
    // is then at the end of the first piece.
    QTest::keyClick(&box, Qt::Key_Left);
    QTest::keyClick(&box, Qt::Key_Delete);
    expected.remove(cut - 2, 1);
    QCOMPARE(box.Text(), expected);
    // The selection runs over the break to the next letter, now at index cut - 2, and X replaces
    // that letter.
    QTest::keyClick(&box, Qt::Key_Right, Qt::ShiftModifier);
    QTest::keyClicks(&box, QStringLiteral("X"));
    expected[cut - 2] = u'X';
    QCOMPARE(box.Text(), expected);

    // Delete at the end of a piece takes the first character of the next.
    const QTextBlock first = box.document()->begin();
    caret.setPosition(first.position() + first.length() - 1);
    box.setTextCursor(caret);
    QTest::keyClick(&box, Qt::Key_Delete);
    // The first block starts at 0, so its length without the separator is also the text index of
    // the letter after the break. It is read after the key press, which works because the letter
    // goes from the next piece and the first keeps its length.
    expected.remove(first.length() - 1, 1);
    QCOMPARE(box.Text(), expected);
}

void TestTextBox::keysPressedDuringAnInsertionComeAfterIt() {
    TextBox box;
    box.show();
    box.setFocus();
    // Four slices, so that the insertion is still going on when AppendText() returns and the keys
    // arrive in the middle of it.
    const QString big = letters(4 * TextBox::kSlice);
    QSignalSpy finished(&box, &TextBox::insertionFinished);
    box.AppendText(big);
    QVERIFY(box.inserting());
    QTest::keyClicks(&box, QStringLiteral("xyz"));
    QTest::keyClick(&box, Qt::Key_Return);
    QTRY_COMPARE(finished.size(), 1);
    // There is no settle() before this: once insertionFinished has been seen, the keys must be in
    // the text, in the order pressed.
    QCOMPARE(box.Text(), big + QStringLiteral("xyz\r\n"));
}

void TestTextBox::tabMovesTheFocusAndAltTypesNothing() {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* first = new TextBox;
    auto* second = new TextBox;
    layout->addWidget(first);
    layout->addWidget(second);
    window.show();
    // A widget gets the keyboard focus only in an active window, so being exposed would not be
    // enough for the focusWidget() checks.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    QTest::keyClicks(first, QStringLiteral("a"));
    QTest::keyClick(first, Qt::Key_S, Qt::AltModifier);
    QTest::keyClick(first, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), second);
    // Shift+Tab reaches a widget as Key_Backtab.
    QTest::keyClick(second, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), first);
    // Only the plain "a" may have arrived: no s from Alt+S, and no tab character, which a
    // QTextEdit takes by default.
    QCOMPARE(first->Text(), QStringLiteral("a"));
    QCOMPARE(second->Text(), QString());
}

QTEST_MAIN(TestTextBox)
#include "tst_textbox.moc"
