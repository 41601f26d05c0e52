/*
 * Runs the host configuration window by itself against host.txt in a temporary working folder, and
 * checks how the file fills the five boxes, when Done is enabled, and what saving, closing, key
 * presses and failed writes leave behind. open() creates, loads and shows the window; texts() and
 * field() then reach the boxes in file order. The window deletes itself on closing, so the tests
 * hold it in a QPointer and, after flushDeletes(), read a null pointer as closed and a non-null
 * one as still open. Tests that need the state before Form_Load(), or a load that fails, create
 * the window themselves.
 */
#include "dialogs/frmhost.h"
#include "store/sequentialtextfile.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"

#include <QApplication>
#include <QClipboard>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <memory>

using hurlix::dialogs::frmHost;

using hurlix::testing::quoted;

namespace {

// One value per box, in the order of the lines in host.txt: domain, server name, server address,
// port, e-mail.
const QStringList kFive{QStringLiteral("example.org"), QStringLiteral("mail.example.org"),
                        QStringLiteral("192.0.2.25"), QStringLiteral("25"),
                        QStringLiteral("me@example.org")};
} // namespace

class TestFrmHost : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<hurlix::testing::TempFolder> m_folder;
    std::unique_ptr<hurlix::ui::ScriptedBoxes> m_boxes;
    // Not an owner: the pointer turns null when the window deletes itself, and cleanup() deletes a
    // window that is still there.
    QPointer<frmHost> m_window;

    // Overwrites m_window, so an earlier window must already be gone; the tests that open twice
    // check for null in between.
    frmHost& open() {
        m_window = new frmHost();
        m_window->Form_Load();
        m_window->show();
        return *m_window;
    }
    QStringList texts() const {
        return {m_window->Text1->text(), m_window->Text2->text(), m_window->Text3->text(),
                m_window->Text4->text(), m_window->Text5->text()};
    }
    // The index runs from 0 (Text1) to 4 (Text5) and is not checked.
    QLineEdit* field(int i) const {
        return std::array{m_window->Text1, m_window->Text2, m_window->Text3, m_window->Text4,
                          m_window->Text5}[i];
    }
    // Has to run between closing the window and testing m_window, since the deletion is only
    // posted.
    static void flushDeletes() {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<hurlix::testing::TempFolder>();
        m_boxes = std::make_unique<hurlix::ui::ScriptedBoxes>();
    }
    void cleanup() {
        // A check that fails returns from its test at once, perhaps with the write limit still
        // set. Lifting it here keeps the limit out of the next test.
        hurlix::store::testing::failWritesAfter(-1);
        // Deleting is harmless when the window has already gone, as the QPointer is then null.
        delete m_window;
        flushDeletes();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        m_boxes.reset();
        m_folder.reset();
    }

    void fieldsTakeAnyLengthAndDoneSavesIt() {
        open();
        // 40008 characters, more than the 32767 that a QLineEdit accepts by default, so a box left
        // at that default would cut the text.
        const QString long40k = QString(40000, u'h') + QStringLiteral(".example");
        QApplication::clipboard()->setText(long40k);
        for (int i = 0; i < 5; ++i) {
            field(i)->selectAll();
            // Pasting takes the user's way into the box; the text replaces the selection, so the
            // box ends up holding exactly the clipboard's text.
            QTest::keyClick(field(i), Qt::Key_V, Qt::ControlModifier);
            QCOMPARE(field(i)->text(), long40k);
        }
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")), quoted(QStringList(5, long40k)));
    }

    void createdState() {
        frmHost window;
        // This window lives on the stack and must not be deleted by a close. Form_Load() is not
        // called, so the boxes still hold their creation texts and Done is disabled.
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        QCOMPARE(window.windowTitle(), QStringLiteral("Hurlix - Host Configuration"));
        QCOMPARE(window.Text1->text(), QStringLiteral("Text1"));
        QCOMPARE(window.Text5->text(), QStringLiteral("Text5"));
        QCOMPARE(window.Command1->text(), QStringLiteral("&Done"));
        QVERIFY(!window.Command1->isEnabled());
        // Either property would let Enter press Done from within a text box; keys() checks the
        // behaviour itself.
        QVERIFY(!window.Command1->isDefault() && !window.Command1->autoDefault());
        QCOMPARE(window.Text5->accessibleName(), QStringLiteral("Your e-mail"));
        QCOMPARE(window.Text5->parentWidget(), window.Frame1);
    }

    // The "file" column separates a null array, which stands for no file, from an empty one, which
    // makes load() write a file of zero bytes.
    void load_data() {
        QTest::addColumn<QByteArray>("file"); // null: no host.txt
        QTest::addColumn<QStringList>("shown");
        const QStringList empty(5, QString());
        QTest::newRow("no host.txt") << QByteArray() << empty;
        QTest::newRow("five values") << quoted(kFive) << kFive;
        // Lines after the fifth are ignored on loading, and doneWrites() shows that saving drops
        // them.
        QTest::newRow("more than five lines")
            << quoted(kFive + QStringList{QStringLiteral("sixth"), QStringLiteral("seventh")})
            << kFive;
        QTest::newRow("four values, fifth empty")
            << quoted(kFive.mid(0, 4)) << kFive.mid(0, 4) + QStringList{QString()};
        QTest::newRow("empty file") << QByteArray("") << empty;
        // An unquoted value that reads as a number is shown in its shortest form, so the bare 0025
        // appears as 25. The last line needs no line end.
        QTest::newRow("numbers in shortest form, hand-edited")
            << QByteArray("a.org\nsmtp\n10\n0025\nme@a.org")
            << QStringList{QStringLiteral("a.org"), QStringLiteral("smtp"), QStringLiteral("10"),
                           QStringLiteral("25"), QStringLiteral("me@a.org")};
        // Loading the texts the boxes were created with changes nothing, yet still counts.
        QTest::newRow("the creation texts themselves")
            << quoted({QStringLiteral("Text1"), QStringLiteral("Text2"), QStringLiteral("Text3"),
                       QStringLiteral("Text4"), QStringLiteral("Text5")})
            << QStringList{QStringLiteral("Text1"), QStringLiteral("Text2"),
                           QStringLiteral("Text3"), QStringLiteral("Text4"),
                           QStringLiteral("Text5")};
    }
    void load() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, shown);
        if (!file.isNull())
            m_folder->write(QStringLiteral("host.txt"), file);
        open();
        QCOMPARE(texts(), shown);
        // Loading enables Done in every row, including the one without a file, so that the user
        // can save straight away.
        QVERIFY(m_window->Command1->isEnabled());
        QVERIFY(m_boxes->messages.isEmpty());
        // Loading must not create the file; read() gives "<missing>" for one that isn't there.
        if (file.isNull())
            QCOMPARE(m_folder->read(QStringLiteral("host.txt")), QByteArray("<missing>"));
    }

    void unreadableSettingsAreNeverOverwritten() {
        // host.txt is there but every read of it fails with an I/O error: this process's memory
        // read from address 0 (permission bits would stop nothing, as the tests run as root).
        QVERIFY(QFile::link(QStringLiteral("/proc/self/mem"), QStringLiteral("host.txt")));
        m_window = new frmHost();
        m_window->Form_Load();
        // show() is called even though the load has failed, because the window has to stay hidden
        // in spite of it.
        m_window->show();
        QCOMPARE(m_boxes->messages.size(), 1);
        QVERIFY2(m_boxes->messages[0].contains(QStringLiteral("\"host.txt\"")),
                 qPrintable(m_boxes->messages[0]));
        // The action stops there: no window, so no Done that could replace the settings.
        QVERIFY(!m_window->isVisible());
        // The failed load has already posted the window's deletion; this carries it out.
        flushDeletes();
        QVERIFY(!m_window);
        // The link is still in place. A save that put a new file under this name would have
        // replaced it.
        QCOMPARE(QFileInfo(QStringLiteral("host.txt")).symLinkTarget(),
                 QStringLiteral("/proc/self/mem"));
    }

    void changeEnablesDone_data() {
        QTest::addColumn<int>("fieldIndex");
        QTest::addColumn<bool>("enables");
        QTest::newRow("Domain Name") << 0 << true;
        QTest::newRow("SMTP Server Name") << 1 << true;
        QTest::newRow("SMTP Server Address") << 2 << true;
        QTest::newRow("SMTP Server Port") << 3 << true;
        // An edit of the e-mail box alone leaves Done disabled, unlike an edit of the other four.
        QTest::newRow("Your e-mail") << 4 << false;
    }
    void changeEnablesDone() {
        QFETCH(int, fieldIndex);
        QFETCH(bool, enables);
        // Form_Load() is left out because it enables Done, which would hide the effect of the key
        // press.
        m_window = new frmHost();
        m_window->show();
        // Focus can be given and keys typed reliably only once the window is active.
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        field(fieldIndex)->setFocus();
        QTest::keyClicks(field(fieldIndex), QStringLiteral("x"));
        QCOMPARE(m_window->Command1->isEnabled(), enables);
    }

    // Each row goes from a starting file through optional edits to the exact bytes that Done must
    // write.
    void doneWrites_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("typed"); // empty: no edit
        QTest::addColumn<QByteArray>("written");
        QTest::newRow("no host.txt, five empty values")
            << QByteArray() << QStringList()
            << QByteArray("\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n");
        QTest::newRow("five values back byte for byte")
            << quoted(kFive) << QStringList() << quoted(kFive);
        QTest::newRow("more than five lines leave five")
            << quoted(kFive + QStringList{QStringLiteral("sixth")}) << QStringList()
            << quoted(kFive);
        // The missing fifth value is loaded as empty and written back as "", so a saved file has
        // five lines whatever it had before.
        QTest::newRow("four values leave five") << quoted(kFive.mid(0, 4)) << QStringList()
                                                << quoted(kFive.mid(0, 4) + QStringList{QString()});
        // Saved values are put in quotes, which keeps leading blanks, commas and zeros. A typed
        // 007 therefore comes back as 007, whereas a bare 007 in the file would be loaded as 7.
        const QStringList odd{QStringLiteral(" lead"), QStringLiteral("a, b"),
                              QStringLiteral("007"), QStringLiteral("not a port"),
                              QStringLiteral("Jürgen <j@x>")};
        QTest::newRow("typed texts kept exactly") << quoted(kFive) << odd << quoted(odd);
    }
    void doneWrites() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, typed);
        QFETCH(QByteArray, written);
        if (!file.isNull())
            m_folder->write(QStringLiteral("host.txt"), file);
        open();
        // With no typed texts the loop does nothing and Done saves what was loaded.
        for (int i = 0; i < typed.size(); ++i)
            field(i)->setText(typed[i]);
        // Read before the click, since a successful Done closes the window and takes the boxes
        // with it.
        const QStringList sent = texts();
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")), written);
        QVERIFY(m_boxes->messages.isEmpty());
        flushDeletes();
        QVERIFY(m_window.isNull());
        // What was written is what the next opening shows.
        open();
        QCOMPARE(texts(), sent);
    }

    // Values are stored between double quotes, so a text holding one can't be saved. The NUL row
    // gives its length, 6, explicitly because a count that stops at the NUL would give 4.
    void unstorableFieldRefused_data() {
        QTest::addColumn<int>("fieldIndex");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("named");
        QTest::addColumn<QString>("found"); // what the message says the field holds
        QTest::newRow("quote in Domain Name")
            << 0 << QStringLiteral("a\"b") << QStringLiteral("Domain Name") << u"a double quote"_qs;
        QTest::newRow("quote in SMTP Server Port")
            << 3 << QStringLiteral("\"25\"") << QStringLiteral("SMTP Server Port")
            << u"a double quote"_qs;
        // A one-line box holds no line break, but a pasted NUL stays.
        QTest::newRow("NUL in SMTP Server Name")
            << 1 << QStringView(u"mail\0x", 6).toString() << QStringLiteral("SMTP Server Name")
            << u"a NUL character"_qs;
    }
    void unstorableFieldRefused() {
        QFETCH(int, fieldIndex);
        QFETCH(QString, text);
        QFETCH(QString, named);
        QFETCH(QString, found);
        m_folder->write(QStringLiteral("host.txt"), quoted(kFive));
        open();
        field(fieldIndex)->setText(text);
        m_window->Command1_Click();
        QCOMPARE(m_boxes->messages.size(), 1);
        // The message must name the box by its label and say what is wrong with it, as in "Domain
        // Name" holds a double quote.
        QVERIFY2(m_boxes->messages[0].contains(u'"' + named + u"\" holds " + found + u','),
                 qPrintable(m_boxes->messages[0]));
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")), quoted(kFive));
        // Running the posted deletions first gives the check below its meaning: a window that had
        // closed would be null by now.
        flushDeletes();
        QVERIFY(!m_window.isNull());
        QCOMPARE(field(fieldIndex)->text(), text);
    }

    void pastedLineEndIsNotStored() {
        // A server name copied from a web page or an e-mail comes with its line end.
        open();
        QApplication::clipboard()->setText(QStringLiteral("mail.example.org\r\n"));
        m_window->Text2->selectAll();
        // The text has to come in by a paste, since it is the box's handling of pasted line ends
        // that is tested.
        QTest::keyClick(m_window->Text2, Qt::Key_V, Qt::ControlModifier);
        QTest::mouseClick(m_window->Command1, Qt::LeftButton);
        QCOMPARE(m_boxes->messages, QStringList());
        // The file did not exist, so the other four values are written empty.
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")),
                 quoted({QString(), QStringLiteral("mail.example.org"), QString(), QString(),
                         QString()}));
    }

    void failedSaveKeepsOldFile_data() {
        // The budget is how much may still be written before writing fails; 0 fails at the first
        // write.
        QTest::addColumn<qint64>("budget");
        QTest::newRow("nothing can be written") << qint64(0);
        QTest::newRow("disk full after two values") << qint64(30);
    }
    void failedSaveKeepsOldFile() {
        QFETCH(qint64, budget);
        m_folder->write(QStringLiteral("host.txt"), quoted(kFive));
        open();
        m_window->Text1->setText(QStringLiteral("changed.example"));
        // The limit is set just before the save, after the test's own file is written, and lifted
        // before the results are examined.
        hurlix::store::testing::failWritesAfter(budget);
        m_window->Command1_Click();
        hurlix::store::testing::failWritesAfter(-1);
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")), quoted(kFive));
        QCOMPARE(m_boxes->messages.size(), 1);
        QVERIFY2(m_boxes->messages[0].contains(QStringLiteral("\"host.txt\"")),
                 qPrintable(m_boxes->messages[0]));
        flushDeletes();
        QVERIFY(!m_window.isNull());
        // The window stays open with the edit in it, so the user can try again.
        QCOMPARE(m_window->Text1->text(), QStringLiteral("changed.example"));
        // No temporary file is left beside it.
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("host.txt")});
    }

    void closeBoxWritesNothing() {
        m_folder->write(QStringLiteral("host.txt"), quoted(kFive));
        open();
        m_window->Text1->setText(QStringLiteral("edited"));
        m_window->Text5->setText(QStringLiteral("edited@x"));
        // Closing is accepted at once, and the edits are dropped without being written.
        QVERIFY(m_window->close());
        flushDeletes();
        QVERIFY(m_window.isNull());
        QCOMPARE(m_folder->read(QStringLiteral("host.txt")), quoted(kFive));
        open();
        QCOMPARE(texts(), kFive);
    }

    // Keys and modifiers travel as plain ints and are turned back into Qt types in keys().
    void keys_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("saves");
        QTest::newRow("Alt+D presses Done") << int(Qt::Key_D) << int(Qt::AltModifier) << true;
        QTest::newRow("Enter presses nothing")
            << int(Qt::Key_Return) << int(Qt::NoModifier) << false;
        QTest::newRow("Esc presses nothing") << int(Qt::Key_Escape) << int(Qt::NoModifier) << false;
    }
    void keys() {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, saves);
        // No host.txt is written beforehand, so its existence afterwards shows whether Done was
        // pressed.
        open();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QTest::keyClick(m_window->Text1, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // An access key presses the button at once and releases it (the click) a moment later.
        QCOMPARE(m_window->Command1->isDown(), saves);
        if (saves) {
            // The click comes with the delayed release, so the test has to wait for the file
            // rather than look once.
            QTRY_VERIFY(QFile::exists(QStringLiteral("host.txt")));
            flushDeletes();
            QVERIFY(m_window.isNull());
        } else {
            QVERIFY(!QFile::exists(QStringLiteral("host.txt")));
            QVERIFY(m_window->isVisible());
        }
    }

    void tabOrder_data() {
        QTest::addColumn<bool>("loaded");
        QTest::addColumn<QStringList>("afterText4");
        QTest::newRow("Done enabled")
            << true
            << QStringList{QStringLiteral("Done"), QStringLiteral("Your e-mail"),
                           QStringLiteral("Domain Name")};
        QTest::newRow("Done disabled is passed over")
            << false << QStringList{QStringLiteral("Your e-mail"), QStringLiteral("Domain Name")};
    }
    // Starts in Text4, the box before Done. Loading is what enables Done, so the unloaded row
    // shows Tab going straight on to the e-mail box and then round to the first box.
    void tabOrder() {
        QFETCH(bool, loaded);
        QFETCH(QStringList, afterText4);
        m_window = new frmHost();
        if (loaded)
            m_window->Form_Load();
        m_window->show();
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        if (loaded)
            QCOMPARE(QApplication::focusWidget(), m_window->Text1);
        m_window->Text4->setFocus();
        QStringList reached;
        for (int i = 0; i < afterText4.size(); ++i) {
            // Each Tab goes to whichever widget has the focus now, so the walk follows the real
            // tab order.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            reached << QApplication::focusWidget()->accessibleName();
        }
        QCOMPARE(reached, afterText4);
    }
};

QTEST_MAIN(TestFrmHost)
#include "tst_frmhost.moc"
