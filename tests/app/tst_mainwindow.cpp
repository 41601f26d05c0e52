// The main window at start-up, its layout, its hover highlighting, its actions and what it gives
// back of the typing after an unclean end.
#include "app/frmnewmain.h"
#include "app/lazymailcontrol.h"
#include "dialogs/frmhost.h"
#include "dialogs/frmimporttext.h"
#include "dialogs/frmlist.h"
#include "dialogs/importlists.h"
#include "mailcontrol/mervox.h"
#include "store/draftfile.h"
#include "support/comboentries.h"
#include "support/fatfolder.h"
#include "support/smtpserver.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/window.h"

#include "ui/textbox.h"
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QScreen>
#include <QTest>

using namespace hurlix;
using app::frmNewMain;
using testing::entries;

namespace {
// Ordered from top to bottom as they stand in the window. highlight() pairs this list with a list
// of names by position, so both must keep the same order.
QList<ui::Label*> actionLabels(frmNewMain& w) {
    return {w.Label1, w.Label6, w.Label7, w.Label8, w.Label5};
}

const QString kTypingIsBack = QStringLiteral(
    "What you had typed is back: last time Hurlix ended before its broadcast had finished, or did "
    "not close normally.  If it was being sent, Send Now offers to send it only to those it had "
    "not reached.\r\n");

// Where the window keeps the draft of the working folder.
QString draftFile() {
    // The name depends on the current folder, so ask for it only while the test's own folder is
    // the working one.
    return store::DraftFile::NameFor(QDir::currentPath(), store::DefaultDraftsFolder());
}

// One value of the draft kept now; empty when there is none.
QString drafted(const QString& key) {
    // A file that is missing, or that does not parse as JSON, gives an empty string rather than an
    // error. Tests can therefore poll this until the draft has been saved.
    QFile file(draftFile());
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QJsonDocument::fromJson(file.readAll()).object().value(key).toString();
}

// Sends real key presses, so whatever the window does on typing happens here too. Return is
// pressed between lines only: "a\r\n\r\nb" splits into three parts and takes two presses. The list
// name comes last, and the callers rely on that when they wait for the draft.
void typeInto(frmNewMain& w, const QString& message, const QString& subject, const QString& list) {
    const QStringList lines = message.split(QStringLiteral("\r\n"));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (i > 0)
            QTest::keyClick(w.txtMessage, Qt::Key_Return);
        QTest::keyClicks(w.txtMessage, lines[i]);
    }
    QTest::keyClicks(w.txtSubject, subject);
    QTest::keyClicks(w.comboMailList->lineEdit(), list);
}
} // namespace

class TestMainWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void geometry();
    void startUp_data();
    void startUp();
    void startUpShowsAnIndexThatCannotBeCreated();
    void startUpReadsAnIndexStoredInAnotherCase();
    void fieldsFocusAndCentre();
    void tabAndAltTypeNothing();
    void mailListTakesTheTypedName();
    void oneLineBoxesHaveNoLengthLimit();
    void everyActionHasAKey_data();
    void everyActionHasAKey();
    void highlight_data();
    void highlight();
    void clearingWritesNothingWhenAllAreBlack();
    void dialogsOpenOnceAndRaise();
    void browsingElsewhereKeepsTheWorkingFolder();
    void exitDisconnectsAndEnds();
    void closingEndsTheDialogsToo();
    void typingIsGivenBackAfterAnUncleanEnd();
    void aNormalEndLeavesNoDraft_data();
    void aNormalEndLeavesNoDraft();
    void aDraftThatCannotBeKeptIsSaidInTheStatusBox();
    void aSecondProgramInTheFolderSaysItKeepsNoDraft();
};

void TestMainWindow::cleanup() {
    QApplication::processEvents();
    // processEvents() leaves deferred deletions alone, so closed dialogs are deleted here
    // explicitly before the windows are looked at.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QVERIFY2(QApplication::topLevelWidgets().isEmpty() ||
                 std::none_of(QApplication::topLevelWidgets().begin(),
                              QApplication::topLevelWidgets().end(),
                              [](QWidget* w) { return w->isVisible(); }),
             "a window was left open");
}

void TestMainWindow::geometry() {
    // Becomes the working folder for as long as it lives. It is declared before the window so that
    // it is destroyed after it.
    testing::TempFolder folder;
    frmNewMain w;
    // Form_Load() is not called in this test: the size and layout come from the constructor alone.
    QCOMPARE(w.size(), QSize(ui::Twips(6732), ui::Twips(4236)));
    // Left, top, width and height in twips. The five icons are 384 square, and the label of each
    // starts at 5400, to the right of it.
    const struct {
        QWidget* widget;
        int l, t, wd, h;
    } table[] = {
        {w.Image1, 0, 0, 4692, 4212},     {w.Image2, 4800, 0, 1932, 4212},
        {w.Label3, 120, 120, 3732, 252},  {w.comboMailList, 120, 360, 4452, 288},
        {w.Label9, 120, 720, 2532, 252},  {w.txtSubject, 120, 960, 4452, 288},
        {w.Label2, 120, 1320, 2532, 252}, {w.txtMessage, 120, 1560, 4452, 1692},
        {w.Label4, 120, 3360, 2652, 252}, {w.txtOutput, 120, 3600, 4452, 492},
        {w.Image3, 4920, 240, 384, 384},  {w.Label1, 5400, 360, 1092, 252},
        {w.Image5, 4920, 840, 384, 384},  {w.Label6, 5400, 960, 1332, 252},
        {w.Image6, 4920, 1560, 384, 384}, {w.Label7, 5400, 1680, 1332, 252},
        {w.Image7, 4920, 2280, 384, 384}, {w.Label8, 5400, 2400, 1332, 252},
        {w.Image4, 4920, 3000, 384, 384}, {w.Label5, 5400, 3120, 1332, 252},
    };
    for (const auto& row : table)
        QCOMPARE(row.widget->geometry(), ui::TwipsRect(row.l, row.t, row.wd, row.h));
    // Resizing moves nothing.
    w.resize(900, 700);
    // One control near the bottom stands for the rest: a layout that stretched or moved with the
    // window would shift it.
    QCOMPARE(w.txtOutput->geometry(), ui::TwipsRect(120, 3600, 4452, 492));
    // The backgrounds lie beneath the labels and boxes drawn over them.
    QCOMPARE(w.childAt(ui::TwipsRect(5400, 360, 1092, 252).center()),
             static_cast<QWidget*>(w.Label1));
    // Only the beginning is compared, since more text may follow the blank.
    QVERIFY(w.windowTitle().startsWith(QStringLiteral("Hurlix Broadcast E-Mailer ")));
    QCOMPARE(w.Label1->font().family(), QStringLiteral("Arial"));
    QVERIFY(w.Label1->font().bold());
    QCOMPARE(w.txtOutput->font().pointSizeF(), 6.0);
    QCOMPARE(w.txtMessage->accessibleName(), QStringLiteral("Message to send"));
    // An icon has no text of its own, so this name is what a screen reader can say for it.
    QCOMPARE(w.Image6->accessibleName(), QStringLiteral("Setup Lists"));
}

void TestMainWindow::startUp_data() {
    // When this is false no file is written at all, which is not the same as an empty index. The
    // last column is what the file must hold afterwards.
    QTest::addColumn<bool>("present");
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QStringList>("listed");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("first start") << false << QByteArray() << QStringList{QStringLiteral("None")}
                                 << QByteArray("\"None\"\r\n");
    // "None" is written only when the file is missing. An existing file without entries is taken
    // as it is, so the box stays empty and nothing is added.
    QTest::newRow("empty index stays empty")
        << true << QByteArray() << QStringList{} << QByteArray();
    QTest::newRow("None and two lists")
        << true << QByteArray("\"None\"\r\n\"Friends\"\r\n\"Customers\"\r\n")
        << QStringList{QStringLiteral("None"), QStringLiteral("Friends"),
                       QStringLiteral("Customers")}
        << QByteArray("\"None\"\r\n\"Friends\"\r\n\"Customers\"\r\n");
    QTest::newRow("an empty line is an empty entry")
        << true << QByteArray("None\r\n\r\nA\r\n")
        << QStringList{QStringLiteral("None"), QString(), QStringLiteral("A")}
        << QByteArray("None\r\n\r\nA\r\n");
    // The blank after the comma is dropped from the entry, but the file keeps its bytes: reading
    // must not rewrite it.
    QTest::newRow("a comma splits a line")
        << true << QByteArray("A, B\r\n") << QStringList{QStringLiteral("A"), QStringLiteral("B")}
        << QByteArray("A, B\r\n");
    // The entry is read as a number, so 007 is listed as 7 while the file still says 007.
    QTest::newRow("a number shows in its shortest form")
        << true << QByteArray("007\r\n") << QStringList{QStringLiteral("7")}
        << QByteArray("007\r\n");
}

void TestMainWindow::startUp() {
    QFETCH(bool, present);
    QFETCH(QByteArray, index);
    QFETCH(QStringList, listed);
    QFETCH(QByteArray, after);
    testing::TempFolder folder;
    if (present)
        folder.write(QStringLiteral("lists.txt"), index);
    // Collects messages that would otherwise open a box and wait for someone to answer it.
    ui::ScriptedBoxes boxes;
    frmNewMain w;
    w.Form_Load();
    QCOMPARE(entries(*w.comboMailList), listed);
    // Whatever is listed, nothing is chosen beforehand.
    QCOMPARE(w.comboMailList->currentText(), QString());
    QCOMPARE(folder.read(QStringLiteral("lists.txt")), after);
    QVERIFY(boxes.messages.isEmpty());
    // host.txt is not read, nor asked for, at start.
    QVERIFY(!QFile::exists(QStringLiteral("host.txt")));
}

void TestMainWindow::startUpShowsAnIndexThatCannotBeCreated() {
    testing::TempFolder folder;
    // A folder of that name blocks the file whatever rights the user running the test has, which
    // taking away write permission would not do for a superuser.
    QVERIFY(QDir().mkdir(QStringLiteral("lists.txt")));
    ui::ScriptedBoxes boxes;
    frmNewMain w;
    w.Form_Load();
    w.show();
    // One message, and the program carries on: the window still opens, only with no lists to
    // choose from.
    QCOMPARE(boxes.messages.size(), 1);
    // It says what stands in the way, not that nothing is there.
    QCOMPARE(boxes.messages[0],
             QStringLiteral("Could not create the file \"lists.txt\": a folder of that name is in "
                            "the way."));
    QVERIFY(w.isVisible());
    QCOMPARE(w.comboMailList->count(), 0);
    w.close();
}

void TestMainWindow::startUpReadsAnIndexStoredInAnotherCase() {
    testing::FatFolder fat;
    // The case-insensitive file system this test depends on cannot be had everywhere, so it is
    // skipped with the reason when there is none.
    if (!fat.mounted())
        QSKIP(qPrintable(fat.why()));
    QVERIFY(fat.enter());
    // Two of the four entries are a quoted nothing and a quoted blank, and both are left out of
    // the box. Compare the row in startUp_data() where an unquoted empty line is listed.
    const QByteArray index("\"None\"\r\n\"\"\r\n\" \"\r\n\"Friends\"\r\n");
    {
        // The inner block closes the file, so its bytes are on disk before the window reads them.
        QFile file(QStringLiteral("LISTS.TXT"));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(index) == index.size());
    }
    ui::ScriptedBoxes boxes;
    {
        frmNewMain w;
        w.Form_Load();
        // Read under its stored name, without the empty and one-blank entries; left untouched.
        QCOMPARE(entries(*w.comboMailList),
                 (QStringList{QStringLiteral("None"), QStringLiteral("Friends")}));
        QVERIFY(boxes.messages.isEmpty());
    }
    // Opening by this name proves little on a file system that ignores case. The folder listing at
    // the end is what shows that the file was neither renamed nor joined by a second one.
    QFile file(QStringLiteral("LISTS.TXT"));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), index);
    QCOMPARE(QDir().entryList(QDir::Files), QStringList{QStringLiteral("LISTS.TXT")});
}

void TestMainWindow::fieldsFocusAndCentre() {
    testing::TempFolder folder;
    frmNewMain w;
    // Left-over text is put in before loading, so the empty boxes below show that Form_Load()
    // clears them.
    w.txtSubject->setText(QStringLiteral("old"));
    w.txtOutput->setPlainText(QStringLiteral("from before"));
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    QCOMPARE(w.txtSubject->text(), QString());
    QCOMPARE(w.txtMessage->toPlainText(), QString());
    QCOMPARE(w.txtOutput->toPlainText(), QString());
    QCOMPARE(w.comboMailList->currentText(), QString());
    // Focus arrives through the event loop some time after the window is shown, hence the retry.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtMessage));

    // Centred when it loaded, before the platform added its frame.
    const QRect screen = w.screen()->geometry();
    const QRect frame = w.frameGeometry();
    // The height added by the platform's frame, plus one pixel for rounding. With a 24-pixel title
    // bar the centre may be off by up to 25 pixels. The same allowance serves for the horizontal
    // direction.
    const int margin = frame.height() - w.height() + 1;
    QVERIFY(qAbs(frame.center().y() - screen.center().y()) <= margin);
    QVERIFY(qAbs(frame.center().x() - screen.center().x()) <= margin);

    w.close();
}

void TestMainWindow::tabAndAltTypeNothing() {
    testing::TempFolder folder;
    frmNewMain w;
    w.Form_Load();
    w.show();
    // Focus and Tab work only in an active window; being exposed is not enough.
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // Tab goes message, mailing list, status box, subject, and round again; Shift+Tab back. Alt
    // with a letter that nothing binds types nothing on the way.
    QList<QWidget*> order;
    for (int i = 0; i < 4; ++i) {
        // The focused widget is asked for again before each key, because Tab has moved it. The Alt
        // key thus visits all four boxes, starting with the message.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_S, Qt::AltModifier);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        order << QApplication::focusWidget();
    }
    QCOMPARE(order, (QList<QWidget*>{w.comboMailList, w.txtOutput, w.txtSubject, w.txtMessage}));
    // The round has ended in the message box, so one step back must lead to the subject.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtSubject));
    QCOMPARE(w.txtMessage->Text(), QString());
    QCOMPARE(w.txtOutput->Text(), QString());
    QCOMPARE(w.txtSubject->text(), QString());
    QCOMPARE(w.comboMailList->currentText(), QString());
    w.close();
}

void TestMainWindow::mailListTakesTheTypedName() {
    testing::TempFolder folder;
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    frmNewMain w;
    w.Form_Load();
    w.show();
    QVERIFY(QTest::qWaitForWindowActive(&w));
    // -1 means that no entry is current, which is where Down starts from.
    QCOMPARE(w.comboMailList->currentIndex(), -1);
    w.comboMailList->setFocus();
    // Nothing is chosen: Down from the empty box goes to the first entry.
    QTest::keyClick(w.comboMailList, Qt::Key_Down);
    QCOMPARE(w.comboMailList->currentText(), QStringLiteral("None"));
    // "Fri" is the beginning of an entry and "friends" differs from it only in case. Both must
    // stay as typed, neither completed nor corrected, before Return and after it.
    for (const QString& typed : {QStringLiteral("Fri"), QStringLiteral("friends")}) {
        w.comboMailList->lineEdit()->selectAll();
        QTest::keyClicks(w.comboMailList->lineEdit(), typed);
        QCOMPARE(w.comboMailList->currentText(), typed);
        QTest::keyClick(w.comboMailList->lineEdit(), Qt::Key_Return);
        QCOMPARE(w.comboMailList->currentText(), typed);
    }
    // An editable QComboBox inserts the typed text at Return by default. The unchanged entries
    // show that this is turned off here.
    QCOMPARE(entries(*w.comboMailList),
             (QStringList{QStringLiteral("None"), QStringLiteral("Friends")}));
    w.close();
}

void TestMainWindow::oneLineBoxesHaveNoLengthLimit() {
    testing::TempFolder folder;
    frmNewMain w;
    w.Form_Load();
    w.show();
    // QLineEdit stops at 32767 characters by default, so 40000 goes past that limit. The ending
    // shows that the tail is not cut off and that the no-break space is not turned into an
    // ordinary one.
    const QString text = QString(40000, u'x') + QStringLiteral("\u00A0end");
    QApplication::clipboard()->setText(text);
    // The drop-down box is tested through its inner line edit, which has a limit of its own to
    // lift.
    for (QWidget* box :
         std::initializer_list<QWidget*>{w.txtSubject, w.comboMailList->lineEdit()}) {
        box->setFocus();
        QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    }
    QCOMPARE(w.txtSubject->text(), text);
    QCOMPARE(w.comboMailList->currentText(), text);
    w.close();
}

void TestMainWindow::everyActionHasAKey_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QKeySequence>("key");
    QTest::newRow("Send Now") << QStringLiteral("Send Now")
                              << QKeySequence(Qt::CTRL | Qt::Key_Return);
    QTest::newRow("Setup Host") << QStringLiteral("Setup Host")
                                << QKeySequence(Qt::CTRL | Qt::Key_H);
    QTest::newRow("Setup Lists") << QStringLiteral("Setup Lists")
                                 << QKeySequence(Qt::CTRL | Qt::Key_L);
    QTest::newRow("Import Text") << QStringLiteral("Import Text")
                                 << QKeySequence(Qt::CTRL | Qt::Key_I);
    QTest::newRow("Exit") << QStringLiteral("Exit Hurlix") << QKeySequence(Qt::CTRL | Qt::Key_Q);
}

void TestMainWindow::everyActionHasAKey() {
    QFETCH(QString, action);
    QFETCH(QKeySequence, key);
    testing::TempFolder folder;
    ui::ScriptedBoxes boxes;
    frmNewMain w;
    int ended = 0;
    // Replaces the real end of the program by a counter, so Exit can be tried several times in one
    // process.
    w.setEndProgram([&ended] { ++ended; });
    w.Form_Load();
    w.show();
    const QHash<QString, std::pair<ui::Picture*, ui::Label*>> pairs = {
        {QStringLiteral("Send Now"), {w.Image3, w.Label1}},
        {QStringLiteral("Setup Host"), {w.Image5, w.Label6}},
        {QStringLiteral("Setup Lists"), {w.Image6, w.Label7}},
        {QStringLiteral("Import Text"), {w.Image7, w.Label8}},
        {QStringLiteral("Exit Hurlix"), {w.Image4, w.Label5}},
    };
    const auto [icon, label] = pairs.value(action);
    // The tip names the action and its key in the platform's spelling, such as "Setup Host
    // (Ctrl+H)", and is the same for the icon and its label.
    const QString tip =
        action + QStringLiteral(" (") + key.toString(QKeySequence::NativeText) + u')';
    QCOMPARE(icon->toolTip(), tip);
    QCOMPARE(label->toolTip(), tip);

    // Whether the action happened, undoing it for the next try: the dialog it opened is closed.
    const auto happened = [&]() -> bool {
        // The message is empty, so Send Now refuses, and that refusal is the sign that it ran.
        // Removing exactly one entry shows that it ran once and clears the log for the next try.
        if (action == u"Send Now")
            return boxes.messages.removeAll(QStringLiteral("Unable to send... No MESSAGE.")) == 1;
        // exchange() sets the counter back to 0 while reading it, so every try starts afresh.
        if (action == u"Exit Hurlix")
            return std::exchange(ended, 0) == 1;
        const QHash<QString, QString> titles = {
            {QStringLiteral("Setup Host"), QStringLiteral("Hurlix - Host Configuration")},
            {QStringLiteral("Setup Lists"), QStringLiteral("Hurlix - Mailing Lists")},
            {QStringLiteral("Import Text"), QStringLiteral("Hurlix - Import Text File")},
        };
        // Leaves the loop as soon as the dialog is closed, because the list of widgets being
        // walked may now hold a pointer to one that was deleted. Deleting it at once also means
        // that the next key press has to open a new dialog.
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (top->isVisible() && top->windowTitle() == titles.value(action)) {
                top->close();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return true;
            }
        }
        return false;
    };

    // The key from every text box of the window, typing nothing into it.
    for (QWidget* box : std::initializer_list<QWidget*>{w.txtMessage, w.comboMailList, w.txtOutput,
                                                        w.txtSubject}) {
        // A dialog opened in the round before may have taken the activation with it.
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        box->setFocus();
        QTest::keySequence(&w, key);
        QVERIFY2(happened(), qPrintable(box->accessibleName()));
    }
    QCOMPARE(w.txtMessage->Text(), QString());
    QCOMPARE(w.txtOutput->Text(), QString());
    QCOMPARE(w.txtSubject->text(), QString());
    QCOMPARE(w.comboMailList->currentText(), QString());

    // The key from another of the program's windows, where a keyboard user may well be.
    QWidget* other = action == u"Setup Lists" ? static_cast<QWidget*>(w.ShowImportText())
                                              : static_cast<QWidget*>(w.ShowLists());
    // The other window must not be the one the key opens, or happened() would find it already
    // there. Setup Lists is therefore tried from the import dialog and the rest from the lists
    // dialog.
    QVERIFY(QTest::qWaitForWindowActive(other));
    QTest::keySequence(other, key);
    QVERIFY2(happened(), "from another window");
    other->close();

    // A screen reader presses the icon.
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(icon);
    // Without an action interface a screen reader could name the icon but not press it.
    QVERIFY(seen && seen->actionInterface());
    QCOMPARE(seen->role(), QAccessible::Button);
    seen->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    QVERIFY(happened());
    w.close();
}

void TestMainWindow::highlight_data() {
    QTest::addColumn<QString>("handler");
    QTest::addColumn<QStringList>("writes");
    // The handler's name doubles as the row's name, and the writes are split at the blanks between
    // them.
    const auto row = [](const char* handler, const char* writes) {
        QTest::newRow(handler) << QString::fromLatin1(handler)
                               << QString::fromLatin1(writes).split(u' ');
    };
    // The order counts, since the log is compared as a list: the label under the mouse is written
    // first, then the other four. "hi" is the highlight colour and 0 is black in hexadecimal. An
    // icon and its label give the same writes.
    row("Image3_MouseMove", "Label1=hi Label7=0 Label6=0 Label5=0 Label8=0");
    row("Label1_MouseMove", "Label1=hi Label7=0 Label6=0 Label5=0 Label8=0");
    row("Image5_MouseMove", "Label6=hi Label7=0 Label1=0 Label5=0 Label8=0");
    row("Label6_MouseMove", "Label6=hi Label7=0 Label1=0 Label5=0 Label8=0");
    row("Image6_MouseMove", "Label7=hi Label6=0 Label1=0 Label5=0 Label8=0");
    row("Label7_MouseMove", "Label7=hi Label6=0 Label1=0 Label5=0 Label8=0");
    row("Image7_MouseMove", "Label8=hi Label7=0 Label6=0 Label1=0 Label5=0");
    row("Label8_MouseMove", "Label8=hi Label7=0 Label6=0 Label1=0 Label5=0");
    row("Image4_MouseMove", "Label5=hi Label7=0 Label6=0 Label1=0 Label8=0");
    row("Label5_MouseMove", "Label5=hi Label7=0 Label6=0 Label1=0 Label8=0");
    // The two backgrounds highlight nothing and write black to all five labels.
    row("Image1_MouseMove", "Label1=0 Label7=0 Label6=0 Label5=0 Label8=0");
    row("Image2_MouseMove", "Label1=0 Label7=0 Label6=0 Label5=0 Label8=0");
}

void TestMainWindow::highlight() {
    QFETCH(QString, handler);
    QFETCH(QStringList, writes);
    testing::TempFolder folder;
    frmNewMain w;
    QStringList log;
    const QStringList names = {QStringLiteral("Label1"), QStringLiteral("Label6"),
                               QStringLiteral("Label7"), QStringLiteral("Label8"),
                               QStringLiteral("Label5")};
    // The name is copied into the handler, because the loop variable has moved on when it runs.
    // The log is shared by reference, so the writes of different labels stay in order.
    for (int i = 0; i < 5; ++i) {
        connect(actionLabels(w)[i], &ui::Label::ForeColorWritten, this,
                [&log, name = names[i]](ui::Colour c) {
                    log << name + u'=' +
                               (c == frmNewMain::HighlightColour ? QStringLiteral("hi")
                                                                 : QString::number(c.value(), 16));
                });
    }
    // At start four labels have the system's text colour and Setup Lists is black.
    QVERIFY(w.Label1->ForeColor().isSystemText());
    QCOMPARE(w.Label7->ForeColor(), ui::kBlack);

    // Raised as a real mouse move over the control would raise it.
    auto* control = w.findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
    Q_UNUSED(control);
    QVERIFY(QMetaObject::invokeMethod(&w, [&] {
        // A name missing from this table would give a null member pointer to call, so a handler
        // added to highlight_data() needs an entry here too.
        const QHash<QString, void (frmNewMain::*)()> handlers = {
            {QStringLiteral("Image3_MouseMove"), &frmNewMain::Image3_MouseMove},
            {QStringLiteral("Label1_MouseMove"), &frmNewMain::Label1_MouseMove},
            {QStringLiteral("Image5_MouseMove"), &frmNewMain::Image5_MouseMove},
            {QStringLiteral("Label6_MouseMove"), &frmNewMain::Label6_MouseMove},
            {QStringLiteral("Image6_MouseMove"), &frmNewMain::Image6_MouseMove},
            {QStringLiteral("Label7_MouseMove"), &frmNewMain::Label7_MouseMove},
            {QStringLiteral("Image7_MouseMove"), &frmNewMain::Image7_MouseMove},
            {QStringLiteral("Label8_MouseMove"), &frmNewMain::Label8_MouseMove},
            {QStringLiteral("Image4_MouseMove"), &frmNewMain::Image4_MouseMove},
            {QStringLiteral("Label5_MouseMove"), &frmNewMain::Label5_MouseMove},
            {QStringLiteral("Image1_MouseMove"), &frmNewMain::Image1_MouseMove},
            {QStringLiteral("Image2_MouseMove"), &frmNewMain::Image2_MouseMove},
        };
        (w.*handlers.value(handler))();
    }));
    QCOMPARE(log, writes);
    // Afterwards: at most one label highlighted, every other one black.
    int highlighted = 0;
    for (ui::Label* label : actionLabels(w)) {
        if (label->ForeColor() == frmNewMain::HighlightColour)
            ++highlighted;
        else
            QCOMPARE(label->ForeColor(), ui::kBlack);
    }
    // The background pictures leave none highlighted; the other ten handlers leave exactly one.
    QCOMPARE(highlighted, handler.startsWith(QStringLiteral("Image1")) ||
                                  handler.startsWith(QStringLiteral("Image2"))
                              ? 0
                              : 1);
}

void TestMainWindow::clearingWritesNothingWhenAllAreBlack() {
    testing::TempFolder folder;
    frmNewMain w;
    w.resize(w.size());
    w.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    int writes = 0;
    // Counts the writes themselves, not the changes, so repainting a black label black would show
    // up.
    for (ui::Label* label : actionLabels(w))
        connect(label, &ui::Label::ForeColorWritten, this, [&writes] { ++writes; });

    // Real mouse moves: over the background, then again, then icon to label, then other controls.
    // (The boxes cover most of the left picture; its right edge is bare.)
    QTest::mouseMove(w.Image1, QPoint(309, 150));
    // All five were written, although Setup Lists was black already: the question asked is whether
    // the whole set is black, not each label separately. From here on a background move has to be
    // free.
    QCOMPARE(writes, 5);
    QTest::mouseMove(w.Image1, QPoint(310, 160));
    QTest::mouseMove(w.Image2, QPoint(60, 270));
    // Neither another spot on the same picture nor the other background adds a write.
    QCOMPARE(writes, 5);
    QTest::mouseMove(w.Image3, QPoint(10, 10));
    QTest::mouseMove(w.Label1, QPoint(5, 5));
    QCOMPARE(w.Label1->ForeColor(), frmNewMain::HighlightColour);
    // How many writes the icon and its label took does not matter here; only what comes after them
    // is measured.
    const int before = writes;
    for (QWidget* other :
         std::initializer_list<QWidget*>{w.Label3, w.Label9, w.txtSubject, w.comboMailList})
        QTest::mouseMove(other, QPoint(4, 4));
    // Headings, subject and list box do not clear the highlight. It stays until the mouse reaches
    // a background or another action.
    QCOMPARE(writes, before);
    QCOMPARE(w.Label1->ForeColor(), frmNewMain::HighlightColour);
    w.close();
}

void TestMainWindow::dialogsOpenOnceAndRaise() {
    testing::TempFolder folder;
    ui::ScriptedBoxes boxes;
    frmNewMain w;
    w.Form_Load();
    w.show();
    auto* lists = w.ShowLists();
    QVERIFY(lists && lists->isVisible());
    QCOMPARE(w.ShowLists(), lists); // only raised, not loaded again
    auto* host = w.ShowHost();
    QCOMPARE(w.ShowHost(), host);
    auto* import = w.ShowImportText();
    QCOMPARE(w.ShowImportText(), import);
    // Turns null by itself when the dialog is deleted, which comes after the close and not within
    // it.
    QPointer<dialogs::frmList> gone(lists);
    lists->close();
    QTRY_VERIFY(gone.isNull());
    // Once the dialog is deleted the window must load a new one and not hand out the old pointer.
    QVERIFY(w.ShowLists() != nullptr);
    w.close();
}

void TestMainWindow::browsingElsewhereKeepsTheWorkingFolder() {
    testing::TempFolder folder;
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Here\"\r\n");
    // Another folder holding decoys of every data file.
    QVERIFY(QDir().mkdir(QStringLiteral("elsewhere")));
    folder.write(QStringLiteral("elsewhere/lists.txt"), "\"None\"\r\n\"There\"\r\n");
    folder.write(QStringLiteral("elsewhere/host.txt"),
                 "\"a\"\r\n\"b\"\r\n\"c\"\r\n\"25\"\r\n\"d\"\r\n");
    // The list exists only in the other folder, so sending to "There" could succeed only if the
    // files were looked up there.
    folder.write(QStringLiteral("elsewhere/There"), "\"x@y.test\"\r\n");

    ui::ScriptedBoxes boxes;
    frmNewMain w;
    w.Form_Load();
    w.show();
    auto* import = w.ShowImportText();
    QVERIFY(import->Dir1->setPath(QDir(folder.path()).filePath(QStringLiteral("elsewhere"))));
    // The data files are opened by bare names, so a changed working folder would silently switch
    // all of them.
    QCOMPARE(QDir::currentPath(), folder.path());

    auto* host = w.ShowHost();
    QCOMPARE(host->Text1->text(), QString()); // no host.txt here, whatever the other folder holds
    auto* lists = w.ShowLists();
    QCOMPARE(entries(*lists->Combo1),
             (QStringList{QStringLiteral("None"), QStringLiteral("Here")}));
    // Filled in so that Send Now gets beyond its check for an empty message and on to the hosts.
    w.txtSubject->setText(QStringLiteral("s"));
    w.txtMessage->setPlainText(QStringLiteral("m"));
    w.comboMailList->setEditText(QStringLiteral("There"));
    w.Image3_Click();
    // The other folder does hold a host.txt, so this message shows that it was not used.
    QCOMPARE(boxes.messages, QStringList{QStringLiteral(
                                 "Hosts not configured.  Please select the 'Setup Host' icon.")});
    w.close();
}

void TestMainWindow::exitDisconnectsAndEnds() {
    testing::TempFolder folder;
    frmNewMain w;
    int ended = 0;
    w.setEndProgram([&ended] { ++ended; });
    w.Label5_Click(); // no conversation open: the disconnect is harmless
    QCOMPARE(ended, 1);

    // An open conversation whose server never answers QUIT: Exit says QUIT and still ends at once
    // (the reply time-out of a step is a minute).
    testing::SmtpServer::Options options;
    // The server still receives QUIT and records it, but sends no reply.
    options.silent << QStringLiteral("QUIT");
    testing::SmtpServer server(options);
    QVERIFY2(server.isRunning(), qPrintable(server.error()));
    w.Mervox1->SetServerAddress(store::GeneralValue::text(QStringLiteral("127.0.0.1")));
    // number() may give no value for text that is not a number. The digits of a port always give
    // one, so it is dereferenced unchecked.
    w.Mervox1->SetPort(*store::GeneralValue::number(QString::number(server.port())));
    w.Mervox1->SetDomainName(store::GeneralValue::text(QStringLiteral("client.test")));
    // The conversation is opened on the control directly, without Send Now, to leave it idle after
    // HELO with a connection still to be closed.
    QCOMPARE(w.Mervox1->ConnectToSMTPServer(), mailcontrol::Result::Connected);
    QCOMPARE(w.Mervox1->HELO(), mailcontrol::Result::Ok);
    QElapsedTimer clock;
    clock.start();
    w.Image4_Click();
    // One end from the label at the top and one from the icon just now.
    QCOMPARE(ended, 2);
    // Ten seconds leave room for a slow machine and still lie far below the minute a full time-out
    // would take.
    QVERIFY2(clock.elapsed() < 10000, "Exit waited on the server");
    // Exit does not wait for the server, which may therefore read the QUIT a little later.
    QTRY_VERIFY(server.commands().contains(QStringLiteral("QUIT")));
}

void TestMainWindow::closingEndsTheDialogsToo() {
    testing::TempFolder folder;
    ui::ScriptedBoxes boxes;
    frmNewMain w;
    w.Form_Load();
    w.show();
    // Guarded pointers, since closing the main window is expected to delete both dialogs.
    QPointer<QWidget> host = w.ShowHost();
    QPointer<QWidget> lists = w.ShowLists();
    w.close();
    QTRY_VERIFY(host.isNull() && lists.isNull());
}

void TestMainWindow::typingIsGivenBackAfterAnUncleanEnd() {
    testing::TempFolder folder;
    folder.write(QStringLiteral("lists.txt"), "\"None\"\r\n\"Friends\"\r\n");
    // The blank line, the no-break spaces and the subject's trailing blank are what is easily lost
    // on the way to a file and back.
    const QString message = QStringLiteral("Dear all,\r\n\r\n\u00A0see you at 8.");
    const QString subject = QStringLiteral("Meeting\u00A0tonight ");
    // Not a name in the index. It must come back as typed text without becoming an entry of the
    // box.
    const QString list = QStringLiteral("Friends of mine");
    ui::ScriptedBoxes boxes;
    {
        frmNewMain w;
        // Nothing in this part may end the program, because that would be the clean end the test
        // has to avoid.
        w.setEndProgram([] { QFAIL("the program ended"); });
        w.Form_Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        typeInto(w, message, subject, list);
        // Saved once typing stops, all three together.
        QTRY_COMPARE(drafted(QStringLiteral("list")), list);
        // No retry is needed: the list name was typed last, so a draft that has it was saved after
        // the message was complete.
        QCOMPARE(drafted(QStringLiteral("message")), message);
        // Gone without Exit or a close, as a kill leaves it.
    }
    // The first window is gone by now and has let go of the draft; while it held it, this one
    // would have none to give back.
    frmNewMain again;
    again.Form_Load();
    QCOMPARE(again.txtMessage->Text(), message);
    QCOMPARE(again.txtSubject->text(), subject);
    QCOMPARE(again.comboMailList->currentText(), list);
    QCOMPARE(entries(*again.comboMailList),
             (QStringList{QStringLiteral("None"), QStringLiteral("Friends")}));
    // The notice may come after Form_Load() has returned, unlike the text, which is compared at
    // once.
    QTRY_COMPARE(again.txtOutput->Text(), kTypingIsBack);
    QVERIFY(boxes.messages.isEmpty());
    // Nothing of it is kept in the working folder.
    QCOMPARE(QDir().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             QStringList{QStringLiteral("lists.txt")});
    again.close();
}

void TestMainWindow::aNormalEndLeavesNoDraft_data() {
    // Chooses between the two normal ends: Exit when true, closing the window when false.
    QTest::addColumn<bool>("exit");
    QTest::newRow("Exit") << true;
    QTest::newRow("closing the window") << false;
}

void TestMainWindow::aNormalEndLeavesNoDraft() {
    QFETCH(bool, exit);
    testing::TempFolder folder;
    ui::ScriptedBoxes boxes;
    {
        frmNewMain w;
        int ended = 0;
        w.setEndProgram([&ended] { ++ended; });
        w.Form_Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        typeInto(w, QStringLiteral("m"), QStringLiteral("s"), QStringLiteral("l"));
        // Waiting for a saved draft first makes its absence later mean that it was removed, not
        // that it had never been written.
        QTRY_COMPARE(drafted(QStringLiteral("list")), QStringLiteral("l"));
        // More typing, not yet saved when the program ends.
        QTest::keyClicks(w.txtMessage, QStringLiteral("ore"));
        if (exit) {
            // The replaced end of the program returns, so the window lives on after Exit and the
            // files can be checked as a real exit would leave them.
            QTest::mouseClick(w.Label5, Qt::LeftButton);
            QCOMPARE(ended, 1);
        } else {
            w.close();
        }
        QVERIFY(!QFile::exists(draftFile()));
        // Nor its lock, though Exit ends the process without destructors.
        QVERIFY(!QFile::exists(draftFile().chopped(5) + QStringLiteral(".lock")));
        // After Exit the window is still open and has to be closed here; in the other case it is
        // closed already.
        w.close();
    }
    // Checked again after the window is destroyed: the last three letters were still waiting to be
    // saved, and neither that nor the second close may write the draft anew.
    QVERIFY(!QFile::exists(draftFile()));
    frmNewMain next;
    next.Form_Load();
    QCOMPARE(next.txtMessage->Text(), QString());
    QCOMPARE(next.txtSubject->text(), QString());
    QCOMPARE(next.comboMailList->currentText(), QString());
    // No text came back, so there must be no notice about it either.
    QCOMPARE(next.txtOutput->Text(), QString());
    next.close();
}

void TestMainWindow::aDraftThatCannotBeKeptIsSaidInTheStatusBox() {
    testing::TempFolder folder;
    // A folder stands where the draft would be.
    QVERIFY(QDir().mkpath(draftFile()));
    ui::ScriptedBoxes boxes;
    {
        frmNewMain w;
        w.Form_Load();
        w.show();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        typeInto(w, QStringLiteral("m"), QStringLiteral("s"), QStringLiteral("l"));
        // Appears once typing has paused and a save has been tried. The wording after the file
        // name is the system's own for writing to a folder.
        QTRY_COMPARE(w.txtOutput->Text(),
                     QStringLiteral("What you type cannot be kept for a restart: could not write "
                                    "the file \"%1\": Is a directory.\r\n")
                         .arg(draftFile()));
        QVERIFY(boxes.messages.isEmpty());
        // The failure must not get in the way of writing: "m" and "ore" make "more", and no box
        // has interrupted.
        QTest::keyClicks(w.txtMessage, QStringLiteral("ore"));
        QCOMPARE(w.txtMessage->Text(), QStringLiteral("more"));
        w.close();
    }
    // The draft's place lies outside the test's folder, so it is removed by hand. rmdir() succeeds
    // only on an empty folder, which also shows that nothing was put into it.
    QVERIFY(QDir().rmdir(draftFile()));
}

void TestMainWindow::aSecondProgramInTheFolderSaysItKeepsNoDraft() {
    testing::TempFolder folder;
    // The first program in this folder holds the draft.
    const store::DraftFile first(QDir::currentPath(), store::DefaultDraftsFolder());
    // The object stays alive to the end of the test and keeps its hold, so the window finds the
    // draft taken, as it would with a second program.
    QVERIFY(first.held());
    frmNewMain w;
    w.Form_Load();
    // The notice comes without a key being pressed, so the user knows before typing that nothing
    // will be kept.
    QTRY_COMPARE(
        w.txtOutput->Text(),
        QStringLiteral("Another Hurlix is open in this folder: what you type in this one is "
                       "not kept for a restart.\r\n"));
    w.close();
}

QTEST_MAIN(TestMainWindow)
#include "tst_mainwindow.moc"
