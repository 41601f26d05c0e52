/*
 * Checks which folder EnterWorkingFolder makes current and what it leaves on disk. Before each
 * test init() makes a temporary folder both the home and the current folder, and cleanup() puts
 * the environment back. The tests lay out files in that home, call EnterWorkingFolder with a
 * program's argument list and look at three things: the returned text, which is empty on success,
 * the current folder, and the files.
 */
#include "app/workfolder.h"

#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using hurlix::app::EnterWorkingFolder;
using hurlix::testing::TempFolder;

namespace {

const QString kProgram = QStringLiteral("hurlix");

// Links on the way are resolved, so two spellings of one folder compare equal. A path that does
// not exist gives an empty string.
QString canonical(const QString& path) {
    return QFileInfo(path).canonicalFilePath();
}

// Writes a file of the home folder, making the folders on its way.
void writeInHome(const TempFolder& home, const QString& name, const QByteArray& bytes) {
    // For "Documents/Hurlix" this makes "Documents" only; the last part is left for the file
    // itself.
    QVERIFY(QDir(home.path()).mkpath(QFileInfo(name).path()));
    home.write(name, bytes);
}

} // namespace

// Which folder Hurlix works in: the menu's own in the documents folder, or the current one.
class TestWorkFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void menuStartEntersTheDocumentsFoldersOwn_data();
    void menuStartEntersTheDocumentsFoldersOwn();
    void menuStartKeepsWhatIsThere();
    void terminalStartStaysInTheCurrentFolder();
    void aFileInTheWayIsSaidAndNothingChanges();

private:
    // The current folder: the home folder, as a desktop menu starts programs in.
    std::unique_ptr<TempFolder> m_home;
    // A null value means that the variable was not set, which cleanup() tells apart from an empty
    // one.
    QByteArray m_savedHome;
    QByteArray m_savedConfig;
};

void TestWorkFolder::init() {
    m_savedHome = qgetenv("HOME");
    m_savedConfig = qgetenv("XDG_CONFIG_HOME");
    m_home = std::make_unique<TempFolder>();
    qputenv("HOME", QFile::encodeName(m_home->path()));
    // With this variable set, the lookup could leave the temporary home for the real configuration
    // of whoever runs the tests.
    qunsetenv("XDG_CONFIG_HOME");
}

void TestWorkFolder::cleanup() {
    m_home.reset(); // back to the folder the test started in
    qputenv("HOME", m_savedHome);
    if (m_savedConfig.isNull())
        qunsetenv("XDG_CONFIG_HOME");
    else
        qputenv("XDG_CONFIG_HOME", m_savedConfig);
}

void TestWorkFolder::menuStartEntersTheDocumentsFoldersOwn_data() {
    QTest::addColumn<QByteArray>("userDirs");
    QTest::addColumn<QString>("expected");
    // The null array stands for no file at all: the test then writes none.
    QTest::newRow("no user-dirs.dirs: ~/Documents")
        << QByteArray() << QStringLiteral("Documents/Hurlix");
    QTest::newRow("a documents folder of another name")
        << QByteArray("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n")
        << QStringLiteral("Dokumente/Hurlix");
    // The trailing slash leaves nothing after the home folder, so the expected folder is "Hurlix"
    // directly in it.
    QTest::newRow("documents set to the home folder: still a folder of its own")
        << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/\"\n") << QStringLiteral("Hurlix");
}

void TestWorkFolder::menuStartEntersTheDocumentsFoldersOwn() {
    QFETCH(QByteArray, userDirs);
    QFETCH(QString, expected);
    if (!userDirs.isNull())
        writeInHome(*m_home, QStringLiteral(".config/user-dirs.dirs"), userDirs);
    QCOMPARE(EnterWorkingFolder({kProgram, hurlix::app::kDocumentsFolderArgument}), QString());
    const QString folder = m_home->path() + QLatin1Char('/') + expected;
    QVERIFY2(QFileInfo(folder).isDir(), qPrintable(folder));
    QCOMPARE(canonical(QDir::currentPath()), canonical(folder));
    // This path is compared as cleaned text, without resolving links.
    QCOMPARE(hurlix::app::DocumentsWorkingFolder(), QDir::cleanPath(folder));
}

void TestWorkFolder::menuStartKeepsWhatIsThere() {
    // The folder and a list index exist beforehand; entering the folder must leave the bytes as
    // they are.
    writeInHome(*m_home, QStringLiteral("Documents/Hurlix/lists.txt"), "\"None\"\r\n\"Club\"\r\n");
    QCOMPARE(EnterWorkingFolder({kProgram, hurlix::app::kDocumentsFolderArgument}), QString());
    QCOMPARE(m_home->read(QStringLiteral("Documents/Hurlix/lists.txt")),
             QByteArray("\"None\"\r\n\"Club\"\r\n"));
    QCOMPARE(canonical(QDir::currentPath()), canonical(m_home->path() + u"/Documents/Hurlix"));
}

void TestWorkFolder::terminalStartStaysInTheCurrentFolder() {
    const QString before = QDir::currentPath();
    // The argument counts only as an argument, never as the program's own name.
    for (const QStringList& arguments :
         {QStringList{kProgram}, QStringList{hurlix::app::kDocumentsFolderArgument}}) {
        QCOMPARE(EnterWorkingFolder(arguments), QString());
        QCOMPARE(QDir::currentPath(), before);
    }
    // Hidden entries are listed too, so not even a configuration folder may have been made in the
    // home.
    QCOMPARE(QDir(m_home->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::Hidden),
             QStringList());
}

void TestWorkFolder::aFileInTheWayIsSaidAndNothingChanges() {
    // A plain file stands where the folder would be made, so making it has to fail.
    writeInHome(*m_home, QStringLiteral("Documents/Hurlix"), "not a folder");
    const QString before = QDir::currentPath();
    const QString error = EnterWorkingFolder({kProgram, hurlix::app::kDocumentsFolderArgument});
    QVERIFY2(error.contains(m_home->path() + u"/Documents/Hurlix") &&
                 error.contains(u"cannot be made"),
             qPrintable(error));
    QCOMPARE(QDir::currentPath(), before);
    QCOMPARE(m_home->read(QStringLiteral("Documents/Hurlix")), QByteArray("not a folder"));
}

QTEST_GUILESS_MAIN(TestWorkFolder)
#include "tst_workfolder.moc"
