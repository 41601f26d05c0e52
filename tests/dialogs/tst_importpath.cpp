/*
 * Checks the path rules as pure string work: joining a folder and a file name, splitting a folder
 * into its chain of ancestors, and finding and ordering drives. Each _data slot builds a table,
 * and QTest then calls the slot of the same name once per row; driveOrder has no table. Paths and
 * drive lists are literals, so the expected values do not depend on the volumes of the machine.
 */
#include "dialogs/importpath.h"

#include <QTest>

using namespace hurlix::dialogs;

// The path, folder chain and drive rules of the Import Text window, without any window.
class TestImportPath : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void composition_data();
    void composition();
    void chain_data();
    void chain();
    void driveOf_data();
    void driveOf();
    void driveOrder();
};

void TestImportPath::composition_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QString>("expected");

    QTest::newRow("root C") << u"C:\\"_qs << u"C:\\NOTES.TXT"_qs;
    QTest::newRow("root A, first letter") << u"A:\\"_qs << u"A:\\NOTES.TXT"_qs;
    QTest::newRow("root Z, last letter") << u"Z:\\"_qs << u"Z:\\NOTES.TXT"_qs;
    // Upper-case A to Z count as a drive root that already ends in its separator. A lower-case
    // letter does not, so another backslash is put in.
    QTest::newRow("lower-case root gets a second separator") << u"c:\\"_qs << u"c:\\\\NOTES.TXT"_qs;
    QTest::newRow("deeper folder") << u"C:\\DOCS"_qs << u"C:\\DOCS\\NOTES.TXT"_qs;
    QTest::newRow("folder written with a final separator")
        << u"C:\\DOCS\\"_qs << u"C:\\DOCS\\\\NOTES.TXT"_qs;
    QTest::newRow("drive without its backslash") << u"C:"_qs << u"C:\\NOTES.TXT"_qs;
    // '@' is the character just before 'A', so this row catches a letter range that starts one too
    // low. Not being a drive path, it is joined with a slash.
    QTest::newRow("not a letter before the colon") << u"@:\\"_qs << u"@:\\/NOTES.TXT"_qs;
    QTest::newRow("this platform's root") << u"/"_qs << u"/NOTES.TXT"_qs;
    QTest::newRow("this platform's deeper folder")
        << u"/home/ann/docs"_qs << u"/home/ann/docs/NOTES.TXT"_qs;
    QTest::newRow("mounted volume") << u"/media/usb"_qs << u"/media/usb/NOTES.TXT"_qs;
}

void TestImportPath::composition() {
    QFETCH(QString, directory);
    QFETCH(QString, expected);
    QCOMPARE(ComposeImportPath(directory, u"NOTES.TXT"_qs), expected);
}

void TestImportPath::chain_data() {
    QTest::addColumn<QString>("directory");
    QTest::addColumn<QStringList>("chain");
    QTest::addColumn<QStringList>("names");

    QTest::newRow("root") << u"/"_qs << QStringList{u"/"_qs} << QStringList{u"/"_qs};
    QTest::newRow("deeper folder")
        << u"/home/ann"_qs << QStringList{u"/"_qs, u"/home"_qs, u"/home/ann"_qs}
        << QStringList{u"/"_qs, u"home"_qs, u"ann"_qs};
    // Empty parts are dropped, so "/home//ann/" gives the same three entries as "/home/ann".
    QTest::newRow("doubled and trailing separators")
        << u"/home//ann/"_qs << QStringList{u"/"_qs, u"/home"_qs, u"/home/ann"_qs}
        << QStringList{u"/"_qs, u"home"_qs, u"ann"_qs};
    QTest::newRow("name with spaces") << u"/my docs"_qs << QStringList{u"/"_qs, u"/my docs"_qs}
                                      << QStringList{u"/"_qs, u"my docs"_qs};
}

void TestImportPath::chain() {
    QFETCH(QString, directory);
    QFETCH(QStringList, chain);
    QFETCH(QStringList, names);
    QCOMPARE(DirectoryChain(directory), chain);
    QStringList shown;
    for (const QString& entry : DirectoryChain(directory))
        shown.append(FolderName(entry));
    QCOMPARE(shown, names);
}

void TestImportPath::driveOf_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("drive");

    QTest::newRow("on the root volume") << u"/home/ann"_qs << u"/"_qs;
    QTest::newRow("the root itself") << u"/"_qs << u"/"_qs;
    QTest::newRow("inside a mounted volume") << u"/media/usb/docs"_qs << u"/media/usb"_qs;
    QTest::newRow("the mounted volume itself") << u"/media/usb"_qs << u"/media/usb"_qs;
    // "/media/usb2" begins with the text of "/media/usb" but does not lie inside it. A match has
    // to end at a separator, which leaves "/media".
    QTest::newRow("a name that only starts like a volume") << u"/media/usb2"_qs << u"/media"_qs;
    QTest::newRow("a neighbour of a volume") << u"/mediafiles"_qs << u"/"_qs;
}

void TestImportPath::driveOf() {
    QFETCH(QString, path);
    QFETCH(QString, drive);
    // The root stands first and holds each of these paths, so taking the first match would answer
    // "/" for "/media/usb/docs". The deepest volume has to win.
    QCOMPARE(DriveOf(path, {u"/"_qs, u"/media/usb"_qs, u"/media"_qs}), drive);
}

void TestImportPath::driveOrder() {
    // The root comes first, the rest are sorted without regard to case, and the repeated "/boot"
    // is dropped. By character code "/Data" would stand before "/boot".
    QCOMPARE(OrderDrives({u"/srv"_qs, u"/boot"_qs, u"/"_qs, u"/Data"_qs, u"/boot"_qs}),
             (QStringList{u"/"_qs, u"/boot"_qs, u"/Data"_qs, u"/srv"_qs}));
}

QTEST_GUILESS_MAIN(TestImportPath)
#include "tst_importpath.moc"
