#include "dialogs/frmimporttext.h"
#include "dialogs/importlists.h"
#include "dialogs/importpath.h"
#include "store/datafiles.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/window.h"

#include <QDir>
#include <QLabel>
#include <QPointer>
#include <QTest>

using hurlix::dialogs::frmImportText;
using hurlix::testing::TempFolder;
namespace store = hurlix::store;
namespace ui = hurlix::ui;

namespace {
// The window's lists hold paths with the platform's separators, while Qt's own functions return
// forward slashes. Expected paths pass through here so that the two can be compared.
QString native(const QString& path) {
    return QDir::toNativeSeparators(path);
}

QStringList shown(const QListWidget& list) {
    QStringList texts;
    for (int i = 0; i < list.count(); ++i)
        texts.append(list.item(i)->text());
    return texts;
}

// A double-click on the entry with this text, as the window system delivers it: press, release,
// press, double-click, release.
void doubleClick(QListWidget& list, const QString& text) {
    const QList<QListWidgetItem*> found = list.findItems(text, Qt::MatchExactly);
    // A failed check returns from this helper only. The calling test is marked as failed but still
    // runs its next lines.
    QVERIFY2(!found.isEmpty(), qPrintable(text));
    // An entry scrolled out of view has its rectangle outside the viewport, and a click there
    // would miss it.
    list.scrollToItem(found.front());
    const QPoint spot = list.visualItemRect(found.front()).center();
    // The click goes to the native window, not straight to the list, so Qt finds the widget under
    // the point itself. The point therefore has to be in window coordinates, and the window must
    // have been shown, since windowHandle() is null before the native window exists.
    QTest::mouseDClick(list.window()->windowHandle(), Qt::LeftButton, {},
                       list.viewport()->mapTo(list.window(), spot));
}
} // namespace

// The Import Text window on the offscreen screen, each test in a fresh working folder, with the
// message boxes answered by the test.
class TestImportText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void layout();
    void listsStartAtTheWorkingFolder();
    void import_data();
    void import();
    void importCanBeUndone();
    void enterImportsLikeADoubleClick();
    void vanishedFileAddsNothing();
    void closeBoxChangesNothing();
    void browsingLeavesTheWorkingFolder();
    void driveChangeShowsTheDriveRoot();
    void unreadableDriveKeepsTheLists();
    void vanishedFolderKeepsTheLists();
    void reopeningKeepsTheListsUntilClosed();

private:
    // Opens the window as the main window does: created once, deleted on close, loaded, shown.
    frmImportText* open();
    // Waits until the file chosen has been read (the window closes after a good read).
    void waitForTheRead() { QTRY_VERIFY(!m_window || !m_window->importing()); }

    std::unique_ptr<TempFolder> m_folder;
    std::unique_ptr<ui::ScriptedBoxes> m_boxes;
    std::unique_ptr<ui::TextBox> m_message;
    // Does not own the window. It turns null when the window deletes itself, which is how the
    // tests see that it has closed.
    QPointer<frmImportText> m_window;
};

void TestImportText::init() {
    m_folder = std::make_unique<TempFolder>();
    m_boxes = std::make_unique<ui::ScriptedBoxes>();
    m_message = std::make_unique<ui::TextBox>();
}

void TestImportText::cleanup() {
    if (m_window)
        m_window->close();
    // Deletion on close happens through the event loop, so the pointer is not null right after
    // close(). The window was built on *m_message and has to be gone before the field is reset
    // below.
    QTRY_VERIFY(!m_window);
    QVERIFY(QApplication::topLevelWidgets().size() <= 1); // only the message field is left
    m_message.reset();
    m_boxes.reset();
    m_folder.reset();
}

// Form_Load runs only when a window is created. Called while one is open, this returns the same
// object with its lists as they were; called after it has closed, it builds a new one.
frmImportText* TestImportText::open() {
    if (!m_window) {
        m_window = new frmImportText(*m_message);
        m_window->setAttribute(Qt::WA_DeleteOnClose);
        m_window->Form_Load();
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // A warning takes the place of QVERIFY, whose bare return does not fit a function that returns
    // a pointer.
    if (!QTest::qWaitForWindowExposed(m_window))
        qWarning("the Import Text window was not exposed");
    return m_window;
}

void TestImportText::layout() {
    frmImportText& w = *open();
    // QApplication::focusWidget() is null while no window of the application is active, so the
    // focus checks below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(&w));

    QCOMPARE(w.windowTitle(), u"Hurlix - Import Text File"_qs);
    QCOMPARE(w.size(), QSize(ui::Twips(5916), ui::Twips(2544)));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(w.minimumSize(), w.maximumSize());
    const Qt::WindowFlags flags = w.windowFlags();
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(w.isWindow());
    // A window without an icon of its own reports the application's icon, which has the same cache
    // key. Different keys show that this window sets one.
    QVERIFY(w.windowIcon().cacheKey() != QApplication::windowIcon().cacheKey());

    QCOMPARE(w.Drive1->geometry(), ui::TwipsRect(120, 120, 5652, 288));
    QCOMPARE(w.Dir1->geometry(), ui::TwipsRect(120, 480, 3012, 1536));
    QCOMPARE(w.File1->geometry(), ui::TwipsRect(3240, 480, 2532, 1584));
    QCOMPARE(w.Label1->geometry(), ui::TwipsRect(120, 2160, 5652, 252));
    QCOMPARE(w.Label1->text(),
             u"Double-click on the text file listed in the box to the right to import."_qs);
    QVERIFY(w.Label1->alignment() & Qt::AlignHCenter);
    // The caption has to fit on one line in the font actually in use, or its ends would be cut
    // off.
    QVERIFY(QFontMetrics(w.Label1->font()).horizontalAdvance(w.Label1->text()) <=
            w.Label1->width());

    QCOMPARE(QApplication::focusWidget(), w.Drive1);
    QTest::keyClick(w.Drive1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.Dir1);
    QTest::keyClick(w.Dir1, Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), w.File1);
    for (QWidget* control : std::initializer_list<QWidget*>{w.Drive1, w.Dir1, w.File1, w.Label1})
        QVERIFY2(!control->accessibleName().isEmpty(), control->metaObject()->className());
}

void TestImportText::listsStartAtTheWorkingFolder() {
    // Each name tries one rule of the "*.txt" pattern: "A.TXT" matches despite its case,
    // "notes.md" has another ending, "txt" has no dot, and ".hidden.txt" is hidden. The folder
    // "folder.txt" below must show up among the folders and not among the files.
    for (const char* name : {"b.txt", "A.TXT", "notes.md", "txt", ".hidden.txt"})
        m_folder->write(QString::fromLatin1(name), "x");
    QVERIFY(QDir().mkdir(u"folder.txt"_qs));
    QVERIFY(QDir().mkdir(u"Sub"_qs));

    frmImportText& w = *open();
    const QString here = native(QDir::currentPath());
    QCOMPARE(w.Dir1->Path(), here);
    QCOMPARE(w.File1->Path(), here);
    QCOMPARE(w.File1->Pattern(), u"*.txt"_qs);
    QCOMPARE(shown(*w.File1), (QStringList{u"A.TXT"_qs, u"b.txt"_qs}));
    // Nothing is selected after loading, so there is no file name yet.
    QCOMPARE(w.File1->FileName(), QString());

    // The chain down to the working folder, then its subfolders.
    const QStringList chain = hurlix::dialogs::DirectoryChain(here);
    QCOMPARE(w.Dir1->chainLength(), chain.size());
    QCOMPARE(w.Dir1->entryPath(0), native(u"/"_qs));
    QCOMPARE(w.Dir1->entryPath(w.Dir1->chainLength() - 1), here);
    QCOMPARE(w.Dir1->currentRow(), w.Dir1->chainLength() - 1);
    // The chain fills the first rows and the subfolders follow. For a working folder /tmp/x the
    // chain is "/", "/tmp" and "/tmp/x", so subfolders start at row 3. Their order ignores case:
    // by character code "Sub" would come before "folder.txt".
    QCOMPARE(shown(*w.Dir1).mid(chain.size()), (QStringList{u"folder.txt"_qs, u"Sub"_qs}));

    QCOMPARE(w.Drive1->itemData(0).toString(), native(u"/"_qs));
    // The expected drive is worked out from the drives the window itself found, because the
    // volumes differ from one machine to another.
    QCOMPARE(w.Drive1->Drive(), hurlix::dialogs::DriveOf(here, w.Drive1->drives()));
    QCOMPARE(w.Drive1->currentIndex(), w.Drive1->findData(w.Drive1->Drive()));
}

void TestImportText::import_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("after");

    QTest::newRow("two lines into an empty field")
        << QString() << QByteArray("Hello\r\nWorld\r\n") << u"Hello\r\nWorld\r\n"_qs;
    // Imported text goes directly behind what is there. No break is put between the old last line
    // and the first new one.
    QTest::newRow("joined to a last line without a break")
        << u"Dear all"_qs << QByteArray("Hello\r\nWorld\r\n") << u"Dear allHello\r\nWorld\r\n"_qs;
    QTest::newRow("after a last line with a break")
        << u"Dear all\r\n"_qs << QByteArray("Hello\r\n") << u"Dear all\r\nHello\r\n"_qs;
    QTest::newRow("empty file") << u"Keep me"_qs << QByteArray() << u"Keep me"_qs;
    QTest::newRow("a comma stays in its line")
        << QString() << QByteArray("Dear customer, welcome\r\n")
        << u"Dear customer, welcome\r\n"_qs;
    QTest::newRow("quotes and blanks stay")
        << QString() << QByteArray("  \"Quoted,\" she said.  \r\n\t\"c\r\n")
        << u"  \"Quoted,\" she said.  \r\n\t\"c\r\n"_qs;
    QTest::newRow("an empty file into an empty field") << QString() << QByteArray() << QString();
    // A lone line end is one empty line and adds a break, whereas the empty file above has no line
    // at all and adds nothing.
    QTest::newRow("a file of one line end") << QString() << QByteArray("\n") << u"\r\n"_qs;
    QTest::newRow("empty line kept")
        << QString() << QByteArray("a\r\n\r\nb\r\n") << u"a\r\n\r\nb\r\n"_qs;
    // Lines are added one by one, each with CR LF, so the final "b" gains a break that the file
    // does not have.
    QTest::newRow("last line without its break")
        << QString() << QByteArray("a\r\nb") << u"a\r\nb\r\n"_qs;
    QTest::newRow("LF-only lines")
        << QString() << QByteArray("Hello\nWorld\n") << u"Hello\r\nWorld\r\n"_qs;
    QTest::newRow("CR-only lines")
        << QString() << QByteArray("Hello\rWorld\r") << u"Hello\r\nWorld\r\n"_qs;
    // These bytes are not valid UTF-8, so the text is taken as Latin-1, where 0xFC is ü. The
    // literal is split because the "e" after \xdf would otherwise be read as one more hex digit.
    QTest::newRow("Latin-1 text") << QString()
                                  << QByteArray("Gr\xfc\xdf"
                                                "e, caf\xe9\r\n")
                                  << u"Grüße, café\r\n"_qs;
    QTest::newRow("UTF-8 text") << QString()
                                << QByteArray("Gr\xc3\xbc\xc3\x9f"
                                              "e\r\n")
                                << u"Grüße\r\n"_qs;
    // Only the first mark is a signature. The second is ordinary text and arrives as U+FEFF.
    QTest::newRow("byte-order mark dropped, a second one kept")
        << QString() << QByteArray("\xEF\xBB\xBF\xEF\xBB\xBFHi\r\n") << u"\uFEFFHi\r\n"_qs;
    // Notepad's "Unicode" and "Unicode big endian" files.
    QTest::newRow("UTF-16 with its byte-order mark")
        << QString() << QByteArray("\xFF\xFEG\0\xFC\0\xDF\0\r\0\n\0\xAC\x20\n\0", 16)
        << u"Güß\r\n€\r\n"_qs;
    // The length is given because a C string would end at the first zero byte. After the mark FE
    // FF, the pairs 00 48 and 00 69 are "Hi", and the second FE FF stays as U+FEFF.
    QTest::newRow("UTF-16 big-endian with its byte-order mark")
        << QString() << QByteArray("\xFE\xFF\0H\0i\xFE\xFF", 8) << u"Hi\uFEFF\r\n"_qs;
    // Three bytes follow the mark, which cannot be whole 16-bit units. All five bytes are then
    // read as Latin-1, so the mark itself shows up as "ÿþ".
    QTest::newRow("not whole UTF-16 after the mark: Latin-1")
        << QString() << QByteArray("\xFF\xFEokx") << u"ÿþokx\r\n"_qs;
    // C2 A0 is U+00A0 and E2 80 A8 is U+2028. Qt's toPlainText() would turn them into a blank and
    // a newline, so Text() must not lose them that way, nor may the import split the line at
    // U+2028.
    QTest::newRow("no-break spaces and separators kept")
        << QString() << QByteArray("Oui\xC2\xA0!\xE2\x80\xA8x\r\n") << u"Oui\u00A0!\u2028x\r\n"_qs;
    // No line end anywhere: the line must arrive in one piece and gain only its closing CR LF.
    const QByteArray longLine(300000, 'Q');
    QTest::newRow("one line of 300,000 characters")
        << u"To: "_qs << longLine << u"To: "_qs + QString::fromLatin1(longLine) + u"\r\n"_qs;
}

void TestImportText::import() {
    QFETCH(QString, before);
    QFETCH(QByteArray, file);
    QFETCH(QString, after);
    m_folder->write(u"in.txt"_qs, file);
    m_message->SetText(before);

    frmImportText& w = *open();
    doubleClick(*w.File1, u"in.txt"_qs);
    waitForTheRead();

    QCOMPARE(m_message->Text(), after);
    // The field may still be inserting after the read is done. Text() must give the full result
    // both during that time and after it, so it is compared on either side of this wait.
    QTRY_VERIFY(!m_message->inserting());
    QCOMPARE(m_message->Text(), after);
    QCOMPARE(m_boxes->messages, QStringList());
    QTRY_VERIFY(!m_window);
    // Importing only reads; the source file keeps its exact bytes.
    QCOMPARE(m_folder->read(u"in.txt"_qs), file);
}

void TestImportText::importCanBeUndone() {
    m_folder->write(u"in.txt"_qs, "Hello\r\nWorld\r\n");
    // setPlainText() also clears the undo history, so the only step left to undo later is the
    // import.
    m_message->setPlainText(u"Typed\nby hand"_qs);

    frmImportText& w = *open();
    doubleClick(*w.File1, u"in.txt"_qs);
    waitForTheRead();
    QCOMPARE(m_message->Text(), u"Typed\r\nby handHello\r\nWorld\r\n"_qs);
    // One undo takes back both imported lines, so the whole import has to be a single undo step.
    m_message->undo();
    QCOMPARE(m_message->Text(), u"Typed\r\nby hand"_qs);
}

void TestImportText::enterImportsLikeADoubleClick() {
    m_folder->write(u"a.txt"_qs, "from a\r\n");
    m_folder->write(u"b.txt"_qs, "from b\r\n");
    frmImportText& w = *open();
    w.File1->setFocus();
    // Row 1 is "b.txt". Taking the second row shows that Enter imports the current entry and not
    // simply the first.
    w.File1->setCurrentRow(1);
    QTest::keyClick(w.File1, Qt::Key_Return);
    waitForTheRead();
    QCOMPARE(m_message->Text(), u"from b\r\n"_qs);
    QTRY_VERIFY(!m_window);
}

void TestImportText::vanishedFileAddsNothing() {
    m_folder->write(u"gone.txt"_qs, "never read\r\n");
    m_folder->write(u"stays.txt"_qs, "x\r\n");
    m_message->SetText(u"Typed\r\n"_qs);
    frmImportText& w = *open();
    // Removed after the list was filled, so the entry is still there to be clicked.
    QVERIFY(QFile::remove(u"gone.txt"_qs));

    doubleClick(*w.File1, u"gone.txt"_qs);

    // The window stays open after a failed read, so this wait ends when importing() turns false,
    // not when the window goes.
    waitForTheRead();

    QCOMPARE(m_boxes->messages.size(), 1);
    QVERIFY2(m_boxes->messages.front().contains(native(m_folder->path() + u"/gone.txt"_qs)),
             qPrintable(m_boxes->messages.front()));
    QCOMPARE(m_message->Text(), u"Typed\r\n"_qs);
    QVERIFY(m_window && m_window->isVisible());
    // The failed read also refreshes the list, and the vanished file is no longer offered.
    QCOMPARE(shown(*w.File1), QStringList{u"stays.txt"_qs});
}

void TestImportText::closeBoxChangesNothing() {
    m_folder->write(u"in.txt"_qs, "Hello\r\n");
    m_message->SetText(u"Typed"_qs);
    frmImportText& w = *open();
    // A selected file must not be imported merely because the window closes.
    w.File1->setCurrentRow(0);

    QVERIFY(w.close());

    QTRY_VERIFY(!m_window);
    QCOMPARE(m_message->Text(), u"Typed"_qs);
    // SetText leaves nothing to undo, so an edit made by the window would show up here.
    QVERIFY(m_message->document()->isUndoAvailable() == false);
    QCOMPARE(m_boxes->messages, QStringList());
}

void TestImportText::browsingLeavesTheWorkingFolder() {
    // The working folder's own files, and decoys of the same names in the folder browsed to.
    store::WriteHostSettings(
        {u"here.example"_qs, u"smtp"_qs, u"127.0.0.1"_qs, u"25"_qs, u"me@here.example"_qs});
    QVERIFY(store::CreateListIndexIfMissing());
    store::AppendToListIndex(u"friends"_qs);
    QVERIFY(store::CreateListFile(u"friends"_qs));
    store::AppendRecipient(u"friends"_qs, u"ann@here.example"_qs);
    QVERIFY(QDir().mkdir(u"elsewhere"_qs));
    m_folder->write(u"elsewhere/host.txt"_qs, "\"decoy\"\r\n");
    m_folder->write(u"elsewhere/Lists.TXT"_qs, "\"decoy\"\r\n");
    m_folder->write(u"elsewhere/friends"_qs, "\"\"\r\n\"decoy@elsewhere\"\r\n");
    m_folder->write(u"elsewhere/letter.txt"_qs, "from elsewhere\r\n");
    const QString working = QDir::currentPath();

    frmImportText& w = *open();
    // The program's own settings and index are never offered as a letter, in any letter case.
    QCOMPARE(shown(*w.File1), QStringList());
    doubleClick(*w.Dir1, u"elsewhere"_qs);
    QCOMPARE(w.Dir1->Path(), native(working + u"/elsewhere"_qs));
    QCOMPARE(w.File1->Path(), w.Dir1->Path());
    QCOMPARE(shown(*w.File1), QStringList{u"letter.txt"_qs});
    QCOMPARE(QDir::currentPath(), working);

    // Send Now, Setup Host and Setup Lists read through the store, relative to the working folder.
    const auto host = store::ReadHostSettings();
    QVERIFY(host && host->complete());
    QCOMPARE((*host)[store::HostSettings::DomainName].toText(), u"here.example"_qs);
    QCOMPARE(store::ReadListIndex(), (QStringList{u"None"_qs, u"friends"_qs}));
    QCOMPARE(store::ReadListFile(u"friends"_qs), (QStringList{QString(), u"ann@here.example"_qs}));

    // The import reads the file browsed to, and still moves nothing.
    doubleClick(*w.File1, u"letter.txt"_qs);
    waitForTheRead();
    QCOMPARE(m_message->Text(), u"from elsewhere\r\n"_qs);
    QCOMPARE(QDir::currentPath(), working);
    QCOMPARE(store::ReadListIndex(), (QStringList{u"None"_qs, u"friends"_qs}));
}

void TestImportText::driveChangeShowsTheDriveRoot() {
    QVERIFY(QDir().mkdir(u"deeper"_qs));
    const QString working = native(QDir::currentPath());
    const QString root = native(u"/"_qs);
    frmImportText& w = *open();
    // The working folder poses as a second volume, so the test needs no real mount. The label in
    // the second field is shown in brackets behind the path.
    w.Drive1->setDrives({{root, QString()}, {working, u"Scratch"_qs}});
    QCOMPARE(w.Drive1->itemText(1), working + u" [Scratch]"_qs);

    w.Drive1->setDrive(working);
    QCOMPARE(w.Dir1->Path(), working);
    doubleClick(*w.Dir1, u"deeper"_qs);
    // The subfolder lies in both "/" and the working folder. The deeper volume is chosen, so the
    // drive does not jump to the root.
    QCOMPARE(w.Drive1->Drive(), working);

    // Picking a drive in the list as the user does: the lists go to that drive's root.
    QTest::keyClick(w.Drive1, Qt::Key_Up);
    // The root is row 0 and the working folder row 1, so one step up selects the root.
    QCOMPARE(w.Drive1->Drive(), root);
    QCOMPARE(w.Dir1->Path(), root);
    QCOMPARE(w.File1->Path(), root);
    QCOMPARE(w.Dir1->chainLength(), 1);
    QCOMPARE(QDir::currentPath(), QDir::fromNativeSeparators(working));

    // Opening a folder above the volume's root shows the drive that holds it, and stays there.
    doubleClick(*w.Dir1, hurlix::dialogs::FolderName(hurlix::dialogs::DirectoryChain(working)[1]));
    // Element 1 of the chain is the folder just below the root, for example "/tmp" for "/tmp/x".
    // It contains the pretended volume but is not inside it, so "/" is the drive that holds it.
    QCOMPARE(w.Drive1->Drive(), root);
    QCOMPARE(w.File1->Path(), w.Dir1->Path());
    QVERIFY(w.Dir1->Path() != root);
}

void TestImportText::unreadableDriveKeepsTheLists() {
    // This folder is never created, so it stands for a drive that is listed but cannot be read.
    const QString gone = native(m_folder->path() + u"/no-medium"_qs);
    m_folder->write(u"in.txt"_qs, "x");
    frmImportText& w = *open();
    const QString before = w.Dir1->Path();
    w.Drive1->setDrives({{native(u"/"_qs), QString()}, {gone, QString()}});
    w.Drive1->setDrive(before);

    w.Drive1->setDrive(gone);

    QCOMPARE(m_boxes->messages.size(), 1);
    QVERIFY2(m_boxes->messages.front().contains(gone), qPrintable(m_boxes->messages.front()));
    QCOMPARE(w.Dir1->Path(), before);
    QCOMPARE(w.File1->Path(), before);
    QCOMPARE(shown(*w.File1), QStringList{u"in.txt"_qs});
    // The drive box falls back to the drive of the folder still shown. With "/" and the missing
    // folder as the only drives, that is "/".
    QCOMPARE(w.Drive1->Drive(), hurlix::dialogs::DriveOf(before, w.Drive1->drives()));
}

void TestImportText::vanishedFolderKeepsTheLists() {
    QVERIFY(QDir().mkdir(u"gone"_qs));
    QVERIFY(QDir().mkdir(u"stays"_qs));
    frmImportText& w = *open();
    const QString before = w.Dir1->Path();
    // The row stays in the list until it is refreshed, so the folder can still be double-clicked.
    QVERIFY(QDir().rmdir(u"gone"_qs));

    doubleClick(*w.Dir1, u"gone"_qs);

    QCOMPARE(m_boxes->messages.size(), 1);
    QVERIFY2(m_boxes->messages.front().contains(u"gone"_qs), qPrintable(m_boxes->messages.front()));
    QCOMPARE(w.Dir1->Path(), before);
    // The path is unchanged, but the subfolders have been read again and "gone" has dropped out.
    QCOMPARE(shown(*w.Dir1).mid(w.Dir1->chainLength()), QStringList{u"stays"_qs});
}

void TestImportText::reopeningKeepsTheListsUntilClosed() {
    QVERIFY(QDir().mkdir(u"sub"_qs));
    m_folder->write(u"sub/a.txt"_qs, "a");
    m_folder->write(u"sub/b.txt"_qs, "b");
    frmImportText* first = open();
    doubleClick(*first->Dir1, u"sub"_qs);
    first->File1->setCurrentRow(1);
    const QPoint place = first->pos();

    // A second Import Text only brings the open window back.
    QCOMPARE(open(), first);
    // Form_Load did not run again, so the folder, the selected file and the position are those the
    // user left.
    QCOMPARE(first->Dir1->Path(), native(m_folder->path() + u"/sub"_qs));
    QCOMPARE(first->File1->FileName(), u"b.txt"_qs);
    QCOMPARE(first->pos(), place);

    first->close();
    QTRY_VERIFY(!m_window);
    // m_window is null by now, so this builds a new window, which starts at the working folder and
    // not in "sub".
    frmImportText* second = open();
    QCOMPARE(second->Dir1->Path(), native(QDir::currentPath()));
    QCOMPARE(second->File1->Path(), native(QDir::currentPath()));
}

QTEST_MAIN(TestImportText)
#include "tst_importtext.moc"
