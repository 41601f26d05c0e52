/*
 * Runs the mailing-list window through clicks, keys and scripted answers, and compares the files,
 * the messages and the contents of the boxes afterwards. The folder holds the index lists.txt and
 * one file per list, named like its index entry; picking an entry shows that file, and a changed
 * index is listed again in both the window's combo box and the main window's, which the
 * constructor receives. Answers must be queued with script() before press(), because the prompt is
 * answered during the click. Refusals and failed writes are checked by comparing a snapshot() of
 * the whole folder from before and after.
 */
#include "dialogs/frmlist.h"
#include "store/sequentialtextfile.h"
#include "support/comboentries.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/window.h"

#include "ui/textbox.h"
#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtTest>
#include <cmath>
#include <memory>

using hurlix::dialogs::frmList;
using hurlix::testing::entries;

using hurlix::testing::quoted;

namespace {
// Stops at the first NUL, as C strings do, so rows that need a NUL append QChar(0) instead.
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Every file of the working directory with its bytes (a directory shows as "<dir>").
using Snapshot = QMap<QString, QByteArray>;
// The map sorts by name, so two snapshots compare equal whatever order the directory is read in. A
// file that can't be opened counts as empty.
Snapshot snapshot() {
    Snapshot files;
    const QDir dir;
    for (const QFileInfo& info :
         dir.entryInfoList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        QFile file(info.filePath());
        files[info.fileName()] =
            info.isDir() ? QByteArray("<dir>")
                         : (file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray());
    }
    return files;
}

// The contrast ratio of two colours as the accessibility guidelines measure it (1 to 21).
double contrast(const QColor& a, const QColor& b) {
    // Relative luminance from 0 for black to 1 for white: each channel is made linear first, then
    // weighted, and the three weights add up to 1.
    const auto luminance = [](const QColor& c) {
        const auto linear = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The order of the colours doesn't matter. Black on white gives (1 + 0.05) / (0 + 0.05) = 21,
    // and two equal colours give 1.
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The scripted answer of one input box: a text, or Cancel for a null string.
using Answers = QStringList;
} // namespace

class TestFrmList : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<hurlix::testing::TempFolder> m_folder;
    std::unique_ptr<hurlix::ui::ScriptedBoxes> m_boxes;
    // Stands in for the main window's mailing-list box. The window under test is given a reference
    // to it, so it must outlive that window.
    std::unique_ptr<QComboBox> m_main;
    QPointer<frmList> m_window;

    // Three lists, A and B with recipients, C in the index without a file.
    void writeLists() {
        // C is in the index only. The files of A and B begin with an empty value, as a list made
        // by Add List does, which is why their recipients are shown below a blank line.
        m_folder->write(S("lists.txt"), quoted({S("None"), S("A"), S("B"), S("C")}));
        m_folder->write(S("A"), quoted({QString(), S("a1@x.org")}));
        m_folder->write(S("B"), quoted({QString(), S("b1@x.org"), S("b2@x.org")}));
    }
    // Overwrites m_window and passes m_main by reference, so init() must have run and no earlier
    // window may be open.
    frmList& open() {
        m_window = new frmList(*m_main);
        m_window->Form_Load();
        m_window->show();
        return *m_window;
    }
    // Queues the answers in the order in which the prompts will come; a null string queues a
    // Cancel.
    void script(const Answers& answers) {
        for (const QString& a : answers) {
            if (a.isNull())
                m_boxes->cancel();
            else
                m_boxes->answer(a);
        }
    }
    // Picks an entry the way the user does: opens the drop-down list and clicks the entry.
    void pick(const QString& name) {
        QComboBox* box = m_window->Combo1;
        const int row = box->findText(name, Qt::MatchExactly);
        // A failed check here leaves pick() only, and the calling test carries on.
        QVERIFY2(row >= 0, qPrintable(name));
        box->showPopup();
        QAbstractItemView* view = box->view();
        // The popup is a window of its own and has to be on screen before a click can land on an
        // entry.
        QVERIFY(QTest::qWaitForWindowExposed(view->window()));
        const QRect rect = view->visualRect(view->model()->index(row, 0));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
        // Waits until the popup has closed, so that later keys and clicks go to the window again.
        QTRY_VERIFY(!view->isVisible());
    }
    QString recipients() const { return m_window->txtRecipients->Text(); }
    // Types a list name into the list box's text field.
    void type(const QString& name) {
        // Sends real key events after clearing the field. This changes the text without picking an
        // entry, so the recipients shown stay as they are.
        m_window->Combo1->lineEdit()->clear();
        QTest::keyClicks(m_window->Combo1->lineEdit(), name);
    }
    void press(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Takes 1 to 4: Add Recipient, Remove Recipient, Add List, Remove List. The number is not
    // checked.
    QPushButton* button(int number) const {
        return std::array{m_window->Command1, m_window->Command2, m_window->Command3,
                          m_window->Command4}[number - 1];
    }

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<hurlix::testing::TempFolder>();
        m_boxes = std::make_unique<hurlix::ui::ScriptedBoxes>();
        m_main = std::make_unique<QComboBox>();
        m_main->setEditable(true);
        m_main->addItem(S("Old"));
        // "Old" is a marker: it stays while the main window's box is left alone and disappears
        // when an action lists the index again.
        m_main->setEditText(S("Old"));
    }
    void cleanup() {
        // Comes first so that a limit left behind by a test that stopped early can't reach the
        // next one.
        hurlix::store::testing::failWritesAfter(-1);
        // The window goes before m_main, to which it was given a reference.
        delete m_window;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The combo box has no parent and is a top-level widget itself, so it has to go before the
        // check that none is left.
        m_main.reset();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        m_boxes.reset();
        m_folder.reset();
    }

    void load_data() {
        QTest::addColumn<QByteArray>("index"); // null: no lists.txt
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QByteArray>("indexAfter");
        // With no lists.txt, opening the window creates one that holds None.
        QTest::newRow("first start: index made holding None")
            << QByteArray() << QStringList{S("None")} << quoted({S("None")});
        QTest::newRow("entries in file order")
            << quoted({S("None"), S("Friends"), S("Customers")})
            << QStringList{S("None"), S("Friends"), S("Customers")}
            << quoted({S("None"), S("Friends"), S("Customers")});
        // Bare 007 and 1.50 are read as numbers and listed as 7 and 1.5, while the quoted "007"
        // stays text. The file itself keeps its bytes, since opening does not rewrite an existing
        // index.
        QTest::newRow("numbers listed in their text form")
            << QByteArray("None\r\n007\r\n1.50\r\n\"007\"\r\n")
            << QStringList{S("None"), S("7"), S("1.5"), S("007")}
            << QByteArray("None\r\n007\r\n1.50\r\n\"007\"\r\n");
        // An index that exists but is empty stays empty; None is put only into a new one.
        QTest::newRow("empty index") << QByteArray("") << QStringList() << QByteArray("");
    }
    void load() {
        QFETCH(QByteArray, index);
        QFETCH(QStringList, listed);
        QFETCH(QByteArray, indexAfter);
        if (!index.isNull())
            m_folder->write(S("lists.txt"), index);
        // Gives None a file with a recipient, so that showing an entry by mistake while the box is
        // filled would be noticed.
        m_folder->write(S("None"), quoted({S("someone@x.org")}));
        open();
        QCOMPARE(entries(*m_window->Combo1), listed);
        QCOMPARE(m_window->Combo1->currentText(), QString());
        // Filling the box is not a pick: a list named None exists, yet nothing is shown.
        QCOMPARE(recipients(), QString());
        QCOMPARE(m_folder->read(S("lists.txt")), indexAfter);
        QVERIFY(m_boxes->messages.isEmpty());
    }

    void unreadableIndexStillOpens() {
        // A folder in the place of the index makes reading it fail. The window reports this once
        // and opens with an empty box.
        QVERIFY(QDir().mkdir(S("lists.txt")));
        open();
        QCOMPARE(m_boxes->messages.size(), 1);
        QVERIFY2(m_boxes->messages[0].contains(S("\"lists.txt\"")),
                 qPrintable(m_boxes->messages[0]));
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_window->Combo1->count(), 0);
    }

    void createdState() {
        open();
        QCOMPARE(m_window->windowTitle(), S("Hurlix - Mailing Lists"));
        QVERIFY(m_window->Label1->font().bold() && !m_window->Command1->font().bold());
        QCOMPARE(m_window->Command4->parentWidget(), m_window->Frame3);
        QCOMPARE(m_window->Combo1->accessibleName(), S("Current Mailing List"));
        QCOMPARE(m_window->txtRecipients->accessibleName(), S("Recipients"));
        QVERIFY(QTest::qWaitForWindowActive(m_window));
        QCOMPARE(QApplication::focusWidget(), m_window->Combo1);
        QStringList order;
        // Five Tabs reach the other controls and the sixth comes back round to the combo box.
        for (int i = 0; i < 6; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            order << QApplication::focusWidget()->accessibleName();
        }
        // The recipients box comes last, so a keyboard alone can scroll and copy it.
        QCOMPARE(order,
                 (QStringList{S("Add Recipient"), S("Remove Recipient"), S("Add List"),
                              S("Remove List"), S("Recipients"), S("Current Mailing List")}));
    }

    void showRecipients_data() {
        QTest::addColumn<QStringList>("picks");
        QTest::addColumn<QString>("shown");
        QTest::newRow("None") << QStringList{S("None")} << QString();
        // B's file holds an empty value and two addresses. Each value is followed by a line end,
        // which gives the blank first line.
        QTest::newRow("A then B shows B only")
            << QStringList{S("A"), S("B")} << S("\r\nb1@x.org\r\nb2@x.org\r\n");
        QTest::newRow("the same list twice shows it once")
            << QStringList{S("A"), S("A")} << S("\r\na1@x.org\r\n");
        QTest::newRow("a list then None empties the box")
            << QStringList{S("B"), S("None")} << QString();
        // A list that is in the index but has no file is shown as empty, without a message; the
        // recipients of A must not stay behind.
        QTest::newRow("a list without a file") << QStringList{S("A"), S("C")} << QString();
    }
    void showRecipients() {
        QFETCH(QStringList, picks);
        QFETCH(QString, shown);
        writeLists();
        open();
        // Each pick replaces what the one before it showed; nothing is appended.
        for (const QString& name : picks)
            pick(name);
        QCOMPARE(recipients(), shown);
        QVERIFY(m_boxes->messages.isEmpty());
    }

    void recipientsReadPlainlyAndCopy() {
        writeLists();
        open();
        pick(S("B"));
        hurlix::ui::TextBox& box = *m_window->txtRecipients;
        // Not editable (see createdState for Tab), yet drawn as ordinary text.
        const QPalette::ColorGroup group = box.isEnabled() ? QPalette::Active : QPalette::Disabled;
        // 4.5 is the least contrast the accessibility guidelines accept for text of normal size.
        QVERIFY2(contrast(box.palette().color(group, QPalette::Text),
                          box.palette().color(group, QPalette::Base)) >= 4.5,
                 "the recipients are hard to read");
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, QPoint(4, 4));
        QTest::keyClick(&box, Qt::Key_Down);
        QTest::keyClick(&box, Qt::Key_End, Qt::ShiftModifier);
        QTest::keyClick(&box, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QApplication::clipboard()->text(), S("b1@x.org"));
        // Typing and Delete must have no effect, as the box is read-only.
        QTest::keyClicks(&box, S("typed"));
        QTest::keyClick(&box, Qt::Key_Delete);
        QCOMPARE(recipients(), S("\r\nb1@x.org\r\nb2@x.org\r\n"));
    }

    void eachRecipientShowsOnOneLine() {
        // A display name and its address wrapped onto two lines read as two recipients.
        m_folder->write(S("lists.txt"), quoted({S("None"), S("Club")}));
        m_folder->write(S("Club"), quoted({QString(),
                                           S("Jean-Baptiste Dupont <jean-baptiste."
                                             "dupont@example.org>"),
                                           S("Smith, Anne <anne@x.org>")}));
        open();
        pick(S("Club"));
        QTRY_VERIFY(m_window->txtRecipients->isVisible());
        const QTextDocument& doc = *m_window->txtRecipients->document();
        // Four blocks: the empty first value, the two recipients, and the empty block after the
        // last line end.
        QCOMPARE(doc.blockCount(), 4);
        // A block laid out on more than one line would mean that the box had wrapped it.
        for (QTextBlock b = doc.begin(); b.isValid(); b = b.next())
            QCOMPARE(b.layout()->lineCount(), 1);
    }

    void typingShowsNothing() {
        writeLists();
        open();
        type(S("B"));
        // By default an editable QComboBox takes Return on a text it already lists as choosing
        // that entry, which here would show B's recipients.
        QTest::keyClick(m_window->Combo1->lineEdit(), Qt::Key_Return);
        QTest::keyClick(m_window->Combo1, Qt::Key_Enter);
        QCOMPARE(recipients(), QString());
        QCOMPARE(m_window->Combo1->currentText(), S("B"));
        QCOMPARE(entries(*m_window->Combo1), (QStringList{S("None"), S("A"), S("B"), S("C")}));
    }

    void addList_data() {
        QTest::addColumn<Answers>("answers"); // one Add List per answer
        QTest::addColumn<QStringList>("listed");
        QTest::addColumn<QString>("created"); // the new list's file, if any
        QTest::addColumn<int>("messages");
        const QStringList before{S("None"), S("A"), S("B"), S("C")};
        QTest::newRow("new name") << Answers{S("Friends")} << before + QStringList{S("Friends")}
                                  << S("Friends") << 0;
        QTest::newRow("two new names in order")
            << Answers{S("Friends"), S("Customers")}
            << before + QStringList{S("Friends"), S("Customers")} << S("Customers") << 0;
        // The name must be stored as quoted text: a bare 007 in the index would be listed as 7 and
        // no longer match the file 007.
        QTest::newRow("a name that reads as a number keeps its digits")
            << Answers{S("007")} << before + QStringList{S("007")} << S("007") << 0;
        QTest::newRow("cancelled") << Answers{QString()} << before << QString() << 0;
        QTest::newRow("empty answer") << Answers{S("")} << before << QString() << 0;
    }
    void addList() {
        QFETCH(Answers, answers);
        QFETCH(QStringList, listed);
        QFETCH(QString, created);
        QFETCH(int, messages);
        writeLists();
        open();
        // Shows A's recipients first, so the end of the test can tell that Add List leaves that
        // box alone.
        pick(S("A"));
        const Snapshot lists = snapshot();
        for (const QString& answer : answers) {
            // One answer is queued for each press, so every press uses exactly its own.
            script({answer});
            press(m_window->Command3);
        }
        QCOMPARE(m_boxes->prompts.size(), answers.size());
        QCOMPARE(m_boxes->prompts.value(0), S("Enter the name for the new mailing list."));
        QCOMPARE(m_boxes->messages.size(), messages);
        QCOMPARE(m_folder->read(S("lists.txt")), quoted(listed));
        // A new list's file holds a single empty value, 4 bytes in all with its line end.
        if (!created.isEmpty())
            QCOMPARE(m_folder->read(created), QByteArray("\"\"\r\n"));
        // No list file but the new one changed.
        Snapshot after = snapshot();
        // The index and the files named in the answers are taken out of the comparison; everything
        // else must be byte for byte the same. A cancelled answer names no file, so it removes
        // nothing.
        after.remove(S("lists.txt"));
        for (const QString& answer : answers)
            after.remove(answer);
        Snapshot unchanged = lists;
        unchanged.remove(S("lists.txt"));
        QCOMPARE(after, unchanged);
        // Both boxes list the whole index with their texts emptied, even after a cancel.
        QCOMPARE(entries(*m_window->Combo1), listed);
        QCOMPARE(entries(*m_main), listed);
        QCOMPARE(m_window->Combo1->currentText(), QString());
        QCOMPARE(m_main->currentText(), QString());
        // The recipients box still shows the list picked before.
        QCOMPARE(recipients(), S("\r\na1@x.org\r\n"));
    }

    // Two kinds of refusal: a name that could never be a list, and a valid one that is already
    // used in the index or the folder.
    void addListRefused_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("says");
        const QString invalid = S("cannot be the name of a mailing list");
        const QString taken = S("already exists");
        QTest::newRow("parent folder path") << S("../escape") << invalid;
        QTest::newRow("sub-folder path") << S("sub/list") << invalid;
        QTest::newRow("backslash path") << S("sub\\list") << invalid;
        QTest::newRow("dot") << S(".") << invalid;
        QTest::newRow("dot dot") << S("..") << invalid;
        // host.txt exists in this test and is still reported as an invalid name, not as a taken
        // one.
        QTest::newRow("host.txt") << S("host.txt") << invalid;
        // Reserved names are compared without regard to letter case.
        QTest::newRow("lists.txt in other case") << S("LISTS.TXT") << invalid;
        QTest::newRow("control character") << S("tab\there") << invalid;
        QTest::newRow("double quote") << S("say \"hi\"") << invalid;
        QTest::newRow("wildcard") << S("list*") << invalid;
        QTest::newRow("an existing list") << S("A") << taken;
        // C is in the index without a file, and notes.txt below is a file without an index entry.
        // Either one is enough to make the name taken.
        QTest::newRow("an index entry without a file") << S("C") << taken;
        QTest::newRow("None") << S("None") << taken;
        QTest::newRow("a file that is not a list") << S("notes.txt") << taken;
        QTest::newRow("a folder") << S("folder") << taken;
    }
    void addListRefused() {
        QFETCH(QString, name);
        QFETCH(QString, says);
        writeLists();
        m_folder->write(S("host.txt"), quoted({S("d"), S("s"), S("a"), S("25"), S("me@x")}));
        m_folder->write(S("notes.txt"), QByteArray("keep me"));
        QVERIFY(QDir().mkdir(S("folder")));
        open();
        pick(S("B"));
        // Taken after open() and pick(), so a difference can come only from the refused Add List.
        const Snapshot before = snapshot();
        script({name});
        press(m_window->Command3);
        QCOMPARE(m_boxes->messages.size(), 1);
        QVERIFY2(m_boxes->messages[0].contains(says), qPrintable(m_boxes->messages[0]));
        QCOMPARE(snapshot(), before);
        // A refusal leaves the window as it was.
        QCOMPARE(m_window->Combo1->currentText(), S("B"));
        QCOMPARE(m_main->currentText(), S("Old"));
    }

    void indexGoneWhileOpen() {
        writeLists();
        open();
        // The index is made anew holding None, and Fresh is added to it. A, B and C are not listed
        // again, although the files of A and B are still there.
        QVERIFY(QFile::remove(S("lists.txt")));
        script({S("Fresh")});
        press(m_window->Command3);
        QVERIFY(m_boxes->messages.isEmpty());
        QCOMPARE(m_folder->read(S("lists.txt")), quoted({S("None"), S("Fresh")}));
        QCOMPARE(entries(*m_main), (QStringList{S("None"), S("Fresh")}));
    }

    void addRecipient_data() {
        QTest::addColumn<QString>("list");    // picked when in the index, typed otherwise
        QTest::addColumn<Answers>("answers"); // one Add Recipient per answer
        QTest::addColumn<QString>("file");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("says"); // the boxes, one per answer that had one
        QTest::newRow("to a list") << S("A") << Answers{S("new@x.org")} << S("A")
                                   << quoted({QString(), S("a1@x.org"), S("new@x.org")})
                                   << S("\r\na1@x.org\r\nnew@x.org\r\n") << QStringList();
        QTest::newRow("the same address twice is kept twice, and said")
            << S("A") << Answers{S("a1@x.org"), S("A1@X.org")} << S("A")
            << quoted({QString(), S("a1@x.org"), S("a1@x.org"), S("A1@X.org")})
            << S("\r\na1@x.org\r\na1@x.org\r\nA1@X.org\r\n")
            << QStringList{S("Added 1 recipient to 'A'. 'a1@x.org' is now on the list twice; a "
                             "broadcast sends it one message."),
                           S("Added 1 recipient to 'A'. 'a1@x.org' is now on the list 3 times; a "
                             "broadcast sends it one message.")};
        QTest::newRow("cancelled")
            << S("A") << Answers{QString()} << S("A") << quoted({QString(), S("a1@x.org")})
            << S("\r\na1@x.org\r\n") << QStringList();
        // The first recipient creates the missing file. It gets no empty first value, so no blank
        // line is shown above the address.
        QTest::newRow("to an index entry without a file")
            << S("C") << Answers{S("c@x.org")} << S("C") << quoted({S("c@x.org")})
            << S("c@x.org\r\n") << QStringList();
        // A typed name that is not in the index still gets a file, but the index is left as it
        // was.
        QTest::newRow("typed name not in the index")
            << S("Other") << Answers{S("o@x.org")} << S("Other") << quoted({S("o@x.org")})
            << S("o@x.org\r\n") << QStringList();
        // The comma belongs to the name before the bracketed address and does not split the
        // answer; the leading blank is dropped.
        QTest::newRow("an address-book line: one mailbox, its comma kept")
            << S("B") << Answers{S(" Doe, Jane <j@x.org>")} << S("B")
            << quoted({QString(), S("b1@x.org"), S("b2@x.org"), S("Doe, Jane <j@x.org>")})
            << S("\r\nb1@x.org\r\nb2@x.org\r\nDoe, Jane <j@x.org>\r\n") << QStringList();
        // A stored value can't hold a double quote, so the quotes around the name are taken off
        // rather than the entry refused.
        QTest::newRow("a quoted name is stored without its quotes")
            << S("C") << Answers{S("\"Doe, John\" <john@x.test>")} << S("C")
            << quoted({S("Doe, John <john@x.test>")}) << S("Doe, John <john@x.test>\r\n")
            << QStringList();
        // Semicolons separate the addresses. One message gives the total, whereas adding a single
        // new address passes without one.
        QTest::newRow("a spreadsheet column, as the box keeps its lines")
            << S("C") << Answers{S("anne@x.test; bruno@x.test; chloe@x.test")} << S("C")
            << quoted({S("anne@x.test"), S("bruno@x.test"), S("chloe@x.test")})
            << S("anne@x.test\r\nbruno@x.test\r\nchloe@x.test\r\n")
            << QStringList{S("Added 3 recipients to 'C'.")};
        QTest::newRow("a typo among them is left out and named")
            << S("C") << Answers{S("anne@x.test, pierre.x.test, Smith, Bob <bob@x.test>")} << S("C")
            << quoted({S("anne@x.test"), S("Smith, Bob <bob@x.test>")})
            << S("anne@x.test\r\nSmith, Bob <bob@x.test>\r\n")
            << QStringList{S("Added 2 recipients to 'C'. Not added: 'pierre.x.test' is not an "
                             "e-mail address.")};
        QTest::newRow("a name without an address adds nothing")
            << S("A") << Answers{S("Jean Dupont")} << S("A") << quoted({QString(), S("a1@x.org")})
            << S("\r\na1@x.org\r\n")
            << QStringList{S("Nothing was added to 'A'. Not added: 'Jean Dupont' is not an e-mail "
                             "address.")};
    }
    void addRecipient() {
        QFETCH(QString, list);
        QFETCH(Answers, answers);
        QFETCH(QString, file);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, shown);
        QFETCH(QStringList, says);
        writeLists();
        open();
        // pick() needs an entry in the index, so other names are typed instead.
        if (m_window->Combo1->findText(list) >= 0)
            pick(list);
        else
            type(list);
        for (const QString& answer : answers) {
            script({answer});
            press(m_window->Command1);
        }
        QCOMPARE(m_boxes->messages, says);
        // The prompt must name the list, so the user can see where the address will go.
        QCOMPARE(m_boxes->prompts.value(0),
                 S("Enter the e-mail address of the person to add to mailing list '") + list +
                     u'\'');
        QCOMPARE(m_folder->read(file), bytes);
        QCOMPARE(recipients(), shown);
        // Adding recipients must not change the index, even for a list that isn't in it.
        QCOMPARE(m_folder->read(S("lists.txt")), quoted({S("None"), S("A"), S("B"), S("C")}));
    }

    void addRecipientCancelledReloads() {
        writeLists();
        open();
        pick(S("A"));
        // Changed behind the window's back: a cancelled prompt still shows the file as it is.
        m_folder->write(S("A"), quoted({QString(), S("edited@x.org")}));
        script({QString()});
        press(m_window->Command1);
        QCOMPARE(recipients(), S("\r\nedited@x.org\r\n"));
    }

    void addRecipientToNewList() {
        writeLists();
        open();
        script({S("Club")});
        press(m_window->Command3);
        // Add List leaves the box's text empty, so the new list has to be named before a recipient
        // can be added.
        type(S("Club"));
        script({S("first@x.org")});
        press(m_window->Command1);
        QCOMPARE(recipients(), S("\r\nfirst@x.org\r\n"));
        // The empty value from the list's creation stays in front; the address is added after it.
        QCOMPARE(m_folder->read(S("Club")), quoted({QString(), S("first@x.org")}));
    }

    // A prompts value of 0 marks a list name refused before anything is asked; 1 marks an answer
    // refused after the prompt.
    void addRecipientRefused_data() {
        QTest::addColumn<QString>("list"); // typed
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<int>("prompts");
        QTest::addColumn<QString>("says"); // empty: only that a box came
        const QString nothing = S("Nothing was added to 'A'. Not added: ");
        QTest::newRow("empty list text: no input box")
            << QString() << Answers{S("a@x.org")} << 0 << QString();
        QTest::newRow("path-like list name")
            << S("../A") << Answers{S("a@x.org")} << 0 << QString();
        QTest::newRow("the index as a list")
            << S("lists.txt") << Answers{S("a@x.org")} << 0 << QString();
        QTest::newRow("None, which stands for no list")
            << S("None") << Answers{S("a@x.org")} << 0 << QString();
        QTest::newRow("address with a double quote")
            << S("A") << Answers{S("\"a\"@x.org")} << 1
            << nothing + S("'\"a\"@x.org' holds a double quote, which a mailing list cannot "
                           "store.");
        // The message shows the NUL as a blank, so the text quoted in it can still be read to its
        // end.
        QTest::newRow("address with a NUL character")
            << S("A") << Answers{S("a@x.org") + QChar(0)} << 1
            << nothing + S("'a@x.org ' holds a NUL character, which a mailing list cannot store.");
        // Half a surrogate pair is no complete character, so it can't be stored as text. The
        // message repeats it as it was entered.
        QTest::newRow("address with half a surrogate pair")
            << S("A") << Answers{S("a@x.org") + QChar(0xD83D)} << 1
            << nothing + S("'a@x.org") + QChar(0xD83D) +
                   S("' holds an incomplete character (half a surrogate pair), which a mailing "
                     "list cannot store.");
        // The literal is split after \x01 because a hex escape takes in all the hex digits that
        // follow, and the "b" is one.
        QTest::newRow("address with a control character, the mail control's refusal")
            << S("A")
            << Answers{S("a\x01"
                         "b@x.org")}
            << 1 << nothing + S("'a b@x.org' holds a control character.");
        QTest::newRow("no at sign") << S("A") << Answers{S("pierre.x.test")} << 1
                                    << nothing + S("'pierre.x.test' is not an e-mail address.");
        QTest::newRow("nothing after the at sign")
            << S("A") << Answers{S("Jean <jean@>")} << 1
            << nothing + S("'Jean <jean@>' is not an e-mail address.");
    }
    void addRecipientRefused() {
        QFETCH(QString, list);
        QFETCH(Answers, answers);
        QFETCH(int, prompts);
        QFETCH(QString, says);
        writeLists();
        open();
        // Typing shows no recipients, so the box is still empty if the name is refused. Once the
        // prompt has been answered, the list is shown even though nothing was added.
        type(list);
        const Snapshot before = snapshot();
        script(answers);
        press(m_window->Command1);
        QCOMPARE(m_boxes->prompts.size(), prompts);
        // One message, not more, for each refused press.
        QCOMPARE(m_boxes->messages.size(), 1);
        if (!says.isEmpty())
            QCOMPARE(m_boxes->messages[0], says);
        QCOMPARE(snapshot(), before);
        // Once asked, the box shows the list as it still is.
        QCOMPARE(recipients(), prompts ? S("\r\na1@x.org\r\n") : QString());
    }

    // The answer is matched by its address, in any letter case, with or without a display name.
    void removeRecipient_data() {
        QTest::addColumn<QByteArray>("file"); // the list file "A"
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QByteArray>("after");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("says"); // empty: no message
        // Removing the one line that matches is the ordinary case and brings no message.
        QTest::newRow("one line goes without a word")
            << quoted({QString(), S("a@x.org"), S("b@x.org")}) << Answers{S("a@x.org")}
            << quoted({QString(), S("b@x.org")}) << S("\r\nb@x.org\r\n") << QString();
        QTest::newRow("a bare address against a named line")
            << quoted({QString(), S("Jean Dupont <jean@x.test>"), S("b@x.org")})
            << Answers{S("jean@x.test")} << quoted({QString(), S("b@x.org")})
            << S("\r\nb@x.org\r\n") << QString();
        QTest::newRow("letter case does not count")
            << quoted({QString(), S("Zoe@X.test"), S("b@x.org")}) << Answers{S("zoe@x.test")}
            << quoted({QString(), S("b@x.org")}) << S("\r\nb@x.org\r\n") << QString();
        // The name in the answer plays no part and the address decides. The empty first value
        // remains, so the box shows one blank line.
        QTest::newRow("a named answer against a bare line")
            << quoted({QString(), S("zoe@x.test")}) << Answers{S("\"Zoe, Z\" <ZOE@x.test>")}
            << quoted({QString()}) << S("\r\n") << QString();
        // Both the bare and the named line match by address, so both go, and the message gives the
        // count because it is more than one.
        QTest::newRow("two matches both go, and are counted")
            << quoted({QString(), S("marie@x.test"), S("b@x.org"), S("Marie <MARIE@x.test>")})
            << Answers{S("marie@x.test")} << quoted({QString(), S("b@x.org")})
            << S("\r\nb@x.org\r\n") << S("Removed 2 lines holding marie@x.test from 'A'.");
        QTest::newRow("no match") << quoted({QString(), S("a@x.org")}) << Answers{S("jean@x.test")}
                                  << quoted({QString(), S("a@x.org")}) << S("\r\na@x.org\r\n")
                                  << S("'jean@x.test' is not on mailing list 'A'.");
        QTest::newRow("another address of the same person is no match")
            << quoted({QString(), S("jean@x.test")}) << Answers{S("jean@y.test")}
            << quoted({QString(), S("jean@x.test")}) << S("\r\njean@x.test\r\n")
            << S("'jean@y.test' is not on mailing list 'A'.");
        QTest::newRow("several pasted at once, one box for all")
            << quoted({QString(), S("a@x.org"), S("b@x.org"), S("B@X.org"), S("c@x.org")})
            << Answers{S("a@x.org; b@x.org; gone@x.org")} << quoted({QString(), S("c@x.org")})
            << S("\r\nc@x.org\r\n")
            << S("Removed 3 lines from 'A'. 2 lines held b@x.org. Not on the list: "
                 "'gone@x.org'.");
        QTest::newRow("a line stored whole before it could be split goes whole")
            << quoted({QString(), S("anne@x.test bruno@x.test"), S("anne@x.test")})
            << Answers{S("anne@x.test bruno@x.test")} << quoted({QString(), S("anne@x.test")})
            << S("\r\nanne@x.test\r\n") << QString();
        // Without an address to compare, the whole text is matched, again without regard to letter
        // case.
        QTest::newRow("a line that is no address goes by its text")
            << quoted({QString(), S("pierre.x.test"), S("a@x.org")}) << Answers{S("Pierre.x.test")}
            << quoted({QString(), S("a@x.org")}) << S("\r\na@x.org\r\n") << QString();
        // The file is rewritten with each value in quotes. The bare 007 keeps its zeros here,
        // unlike in the index, and the blanks around "padded" stay.
        QTest::newRow("hand-edited file keeps its other values")
            << QByteArray("\n007\na@x.org\n\" padded \"\n") << Answers{S("a@x.org")}
            << quoted({QString(), S("007"), S(" padded ")}) << S("\r\n007\r\n padded \r\n")
            << QString();
        QTest::newRow("cancelled")
            << quoted({QString(), S("a@x.org")}) << Answers{QString()}
            << quoted({QString(), S("a@x.org")}) << S("\r\na@x.org\r\n") << QString();
    }
    void removeRecipient() {
        QFETCH(QByteArray, file);
        QFETCH(Answers, answers);
        QFETCH(QByteArray, after);
        QFETCH(QString, shown);
        QFETCH(QString, says);
        writeLists();
        // Replaces the file that writeLists() made for A with the one of the row.
        m_folder->write(S("A"), file);
        open();
        pick(S("A"));
        script(answers);
        press(m_window->Command2);
        QCOMPARE(m_boxes->prompts,
                 QStringList{
                     S("Enter the e-mail address of the person to remove from mailing list 'A'")});
        // Nothing was chosen in the recipients box, so the prompt comes empty.
        QCOMPARE(m_boxes->filled, QStringList{QString()});
        QCOMPARE(m_folder->read(S("A")), after);
        QCOMPARE(recipients(), shown);
        // A row without a text expects no message at all, not an empty one.
        QCOMPARE(m_boxes->messages, says.isEmpty() ? QStringList() : QStringList{says});
        QCOMPARE(m_folder->read(S("lists.txt")), quoted({S("None"), S("A"), S("B"), S("C")}));
    }

    void removeRecipientOffersTheLineChosen() {
        writeLists();
        m_folder->write(S("A"), quoted({QString(), S("Jean Dupont <jean@x.test>"), S("b@x.org")}));
        open();
        pick(S("A"));
        QTRY_VERIFY(m_window->txtRecipients->isVisible());
        hurlix::ui::TextBox& box = *m_window->txtRecipients;
        // Block 0 is the blank line of the empty first value, so the first recipient is block 1.
        const QTextBlock line = box.document()->findBlockByNumber(1);
        // The rectangle is in viewport coordinates, which is what the click below needs.
        const QRect place = box.cursorRect(QTextCursor(line));
        QTest::mouseClick(box.viewport(), Qt::LeftButton, {}, place.center());
        // Answers the prompt with the text already in it, as a user pressing OK would.
        m_boxes->keep();
        press(m_window->Command2);
        // The whole line is offered, with its display name, and is accepted as an answer.
        QCOMPARE(m_boxes->filled, QStringList{S("Jean Dupont <jean@x.test>")});
        QCOMPARE(m_folder->read(S("A")), quoted({QString(), S("b@x.org")}));
        QVERIFY(m_boxes->messages.isEmpty());
        // Filled again, the box offers nothing until a line is chosen anew.
        m_boxes->cancel();
        // The second press must not offer the old line, which has been removed.
        press(m_window->Command2);
        QCOMPARE(m_boxes->filled.value(1), QString());
    }

    void recipientsAreCountedAndLongLinesScroll() {
        writeLists();
        const QString named = S("Jean-Baptiste Dupont de la Tour <jean-baptiste@x.test>");
        // Of the four values, the empty one and the single blank are not counted, which leaves 2.
        m_folder->write(S("A"), quoted({QString(), named, S("b@x.org"), S(" ")}));
        open();
        // Before a list is picked the label has no count.
        QCOMPARE(m_window->Label2->text(), S("Recipients"));
        pick(S("A"));
        // The leading empty value of a new list and a lone blank are no recipients.
        QCOMPARE(m_window->Label2->text(), S("Recipients (2)"));
        QCOMPARE(m_window->txtRecipients->accessibleDescription(), S("2 recipients"));
        QTRY_VERIFY(m_window->txtRecipients->isVisible());
        const QPlainTextEdit& box = *m_window->txtRecipients;
        const int wide = box.fontMetrics().horizontalAdvance(named);
        // Makes sure that the name really is wider than the box; otherwise the scroll bar check
        // would prove nothing.
        QVERIFY(wide > box.viewport()->width());
        QVERIFY2(box.horizontalScrollBar()->maximum() > 0, "a long line cannot be scrolled to");
        // The box keeps its count through Add Recipient.
        script({S("new@x.org")});
        press(m_window->Command1);
        QCOMPARE(m_window->Label2->text(), S("Recipients (3)"));
    }

    // Both Remove buttons refuse "None" and invalid names before they ask anything.
    void removeRefused_data() {
        QTest::addColumn<int>("button"); // 2: Remove Recipient, 4: Remove List
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("says");
        const QString invalid = S("cannot be the name of a mailing list");
        // None is refused for what it stands for: the test writes a file of that name, and it
        // still can't be used as a list.
        QTest::newRow("recipient: None, even with a file of that name")
            << 2 << S("None") << S("'None'");
        // Here the list is in the index, but without a file there is no recipient to remove.
        QTest::newRow("recipient: a list without a file")
            << 2 << S("C") << S("There is no mailing list named 'C'.");
        QTest::newRow("recipient: a path") << 2 << S("sub/A") << invalid;
        QTest::newRow("recipient: host.txt") << 2 << S("host.txt") << invalid;
        QTest::newRow("list: None") << 4 << S("None") << S("'None'");
        QTest::newRow("list: the host settings") << 4 << S("host.txt") << invalid;
        QTest::newRow("list: a path") << 4 << S("../A") << invalid;
    }
    void removeRefused() {
        QFETCH(int, button);
        QFETCH(QString, list);
        QFETCH(QString, says);
        writeLists();
        // None and host.txt both exist and hold the same address, so a removal that got past the
        // name check would change the snapshot.
        m_folder->write(S("None"), quoted({S("a@x.org")}));
        m_folder->write(S("host.txt"), quoted({S("a@x.org")}));
        frmList& window = open();
        type(list);
        const Snapshot before = snapshot();
        // The answer would confirm the removal if a prompt came, so an unchanged folder is down to
        // the refusal alone.
        script({list});
        press(button == 2 ? window.Command2 : window.Command4);
        QVERIFY(m_boxes->prompts.isEmpty());
        QCOMPARE(m_boxes->messages.size(), 1);
        QVERIFY2(m_boxes->messages[0].contains(says), qPrintable(m_boxes->messages[0]));
        QCOMPARE(snapshot(), before);
    }

    void removeList_data() {
        QTest::addColumn<QByteArray>("index");
        QTest::addColumn<QString>("shownFirst"); // the list shown before the removal
        QTest::addColumn<QString>("list");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<QStringList>("listed"); // the index afterwards
        QTest::addColumn<QStringList>("files");  // the list files left
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("says");
        // A is listed twice, so a removal that stopped at the first match would leave an entry
        // behind.
        const QByteArray index = quoted({S("None"), S("A"), S("B"), S("A"), S("C")});
        const QStringList all{S("None"), S("A"), S("B"), S("A"), S("C")};
        QTest::newRow("every entry and the file go")
            << index << S("A") << S("A") << Answers{S("A")}
            << QStringList{S("None"), S("B"), S("C")} << QStringList{S("B")} << QString()
            << QString();
        // The box shows B while A is typed and removed. Recipients are cleared only when their own
        // list goes.
        QTest::newRow("the list shown stays shown")
            << index << S("B") << S("A") << Answers{S("A")}
            << QStringList{S("None"), S("B"), S("C")} << QStringList{S("B")}
            << S("\r\nb1@x.org\r\nb2@x.org\r\n") << QString();
        // A list without a file can still be removed; its index entry is all there is to take
        // away.
        QTest::newRow("an index entry without a file")
            << index << S("B") << S("C") << Answers{S("C")}
            << QStringList{S("None"), S("A"), S("B"), S("A")} << QStringList{S("A"), S("B")}
            << S("\r\nb1@x.org\r\nb2@x.org\r\n") << QString();
        // A's file exists, but Remove List goes by the index, so the file is not touched.
        QTest::newRow("a typed list without an index entry is refused, its file kept")
            << quoted({S("None"), S("B")}) << QString() << S("A") << Answers{S("A")}
            << QStringList{S("None"), S("B")} << QStringList{S("A"), S("B")} << QString()
            << S("There is no mailing list named 'A'.");
        QTest::newRow("an ordinary file of the folder is no list")
            << index << QString() << S("hw.txt") << Answers{S("hw.txt")} << all
            << QStringList{S("A"), S("B"), S("hw.txt")} << QString()
            << S("There is no mailing list named 'hw.txt'.");
        // The bare 07 is read as the number 7 and is written back as "7" when the index is saved
        // without A.
        QTest::newRow("an entry read as a number goes with the others")
            << QByteArray("None\r\n\"A\"\r\n07\r\n\"B\"\r\n") << QString() << S("A")
            << Answers{S("A")} << QStringList{S("None"), S("7"), S("B")} << QStringList{S("B")}
            << QString() << QString();
        QTest::newRow("cancelled")
            << index << S("A") << S("A") << Answers{QString()} << all << QStringList{S("A"), S("B")}
            << S("\r\na1@x.org\r\n") << QString();
        // The confirmation must match in letter case too: "a" does not confirm "A".
        QTest::newRow("name not confirmed")
            << index << S("A") << S("A") << Answers{S("a")} << all << QStringList{S("A"), S("B")}
            << S("\r\na1@x.org\r\n") << S("The name does not match 'A'. No list was removed.");
        QTest::newRow("no such list") << index << QString() << S("Gone") << Answers{S("Gone")}
                                      << all << QStringList{S("A"), S("B")} << QString()
                                      << S("There is no mailing list named 'Gone'.");
    }
    void removeList() {
        QFETCH(QByteArray, index);
        QFETCH(QString, shownFirst);
        QFETCH(QString, list);
        QFETCH(Answers, answers);
        QFETCH(QStringList, listed);
        QFETCH(QStringList, files);
        QFETCH(QString, shown);
        QFETCH(QString, says);
        writeLists();
        m_folder->write(S("lists.txt"), index);
        m_folder->write(S("hw.txt"), QByteArray("hello world\n"));
        open();
        // The picked list stays on show while another name is typed over it, so the list shown and
        // the list removed can differ.
        if (!shownFirst.isEmpty())
            pick(shownFirst);
        type(list);
        // A name the index does not hold is refused before the confirmation is asked.
        const bool inIndex = m_window->Combo1->findText(list) >= 0;
        script(answers);
        press(m_window->Command4);
        // The prompt is expected only for names in the index.
        QCOMPARE(m_boxes->prompts,
                 inIndex ? QStringList{S("To remove mailing list '") + list +
                                       S("' and all its recipients, enter its name again.")}
                         : QStringList());
        QCOMPARE(m_folder->read(S("hw.txt")), QByteArray("hello world\n"));
        QCOMPARE(m_boxes->messages, says.isEmpty() ? QStringList() : QStringList{says});
        // The names come sorted, as in the expected lists. The index is left out, and hw.txt too
        // unless the row lists it.
        QStringList left = QDir().entryList(QDir::Files);
        left.removeAll(S("lists.txt"));
        if (!files.contains(S("hw.txt")))
            left.removeAll(S("hw.txt"));
        QCOMPARE(left, files);
        QCOMPARE(m_folder->read(S("B")), quoted({QString(), S("b1@x.org"), S("b2@x.org")}));
        QCOMPARE(recipients(), shown);
        // Both conditions are needed, because a cancelled removal brings no message either and yet
        // changes nothing.
        const bool changed = says.isEmpty() && !answers[0].isNull();
        if (changed) {
            QCOMPARE(m_folder->read(S("lists.txt")), quoted(listed));
            QCOMPARE(entries(*m_window->Combo1), listed);
            QCOMPARE(entries(*m_main), listed);
            QCOMPARE(m_main->currentText(), QString());
        } else {
            // Compared with the bytes put in at the start: an action that removes nothing must not
            // even rewrite the index.
            QCOMPARE(m_folder->read(S("lists.txt")), index);
            QCOMPARE(m_main->currentText(), S("Old"));
        }
    }

    void aButtonPressedWithNoListSaysSo() {
        // As after Add List, which empties the list box: the next press must not go unanswered.
        writeLists();
        open();
        const Snapshot before = snapshot();
        // Add List is left out because it needs no list to be chosen.
        for (QPushButton* button : {m_window->Command1, m_window->Command2, m_window->Command4})
            press(button);
        QVERIFY(m_boxes->prompts.isEmpty());
        QCOMPARE(m_boxes->messages,
                 QStringList(3, S("First choose a mailing list: pick one in the box under "
                                  "\"Current Mailing List\", or type its name there.")));
        QCOMPARE(snapshot(), before);
    }

    // The budget is how much may be written before writing fails, so 0 stops the first write and
    // larger values stop a later one.
    void failedWriteKeepsFiles_data() {
        QTest::addColumn<int>("command");
        QTest::addColumn<Answers>("answers");
        QTest::addColumn<qint64>("budget");
        QTest::newRow("Add Recipient") << 1 << Answers{S("new@x.org")} << qint64(0);
        QTest::newRow("Remove Recipient") << 2 << Answers{S("a1@x.org")} << qint64(0);
        // The empty value left at the front takes 4 bytes with its quotes and line end, so a
        // budget of 3 ends within it.
        QTest::newRow("Remove Recipient, disk full midway")
            << 2 << Answers{S("a1@x.org")} << qint64(3);
        QTest::newRow("Add List") << 3 << Answers{S("New")} << qint64(0);
        // The new list's file uses up the 4 bytes and the index can't be written. The file must
        // then be gone again, or the snapshots would differ.
        QTest::newRow("Add List, disk full at the index") << 3 << Answers{S("New")} << qint64(4);
        QTest::newRow("Remove List") << 4 << Answers{S("A")} << qint64(0);
        // The line for None takes 8 bytes, so the index breaks off in the line after it. The old
        // index and A's file must both survive.
        QTest::newRow("Remove List, disk full midway") << 4 << Answers{S("A")} << qint64(9);
    }
    void failedWriteKeepsFiles() {
        QFETCH(int, command);
        QFETCH(Answers, answers);
        QFETCH(qint64, budget);
        writeLists();
        // A second recipient gives Remove Recipient more than the empty value to write back.
        m_folder->write(S("A"), quoted({QString(), S("a1@x.org"), S("a2@x.org")}));
        open();
        pick(S("A"));
        const Snapshot before = snapshot();
        script(answers);
        // Set after the test's own files are written and lifted right after the press, so only the
        // command itself meets the limit.
        hurlix::store::testing::failWritesAfter(budget);
        press(button(command));
        hurlix::store::testing::failWritesAfter(-1);
        QCOMPARE(m_boxes->messages.size(), 1);
        // One message starting with "Could not" reports the failure, whichever command was
        // pressed.
        QVERIFY2(m_boxes->messages[0].startsWith(S("Could not")), qPrintable(m_boxes->messages[0]));
        QCOMPARE(snapshot(), before);
        // The window keeps what it showed and the main window's choice stays.
        QCOMPARE(recipients(), S("\r\na1@x.org\r\na2@x.org\r\n"));
        QCOMPARE(m_main->currentText(), S("Old"));
        QVERIFY(m_window->isVisible());
    }
};

QTEST_MAIN(TestFrmList)
#include "tst_frmlist.moc"
