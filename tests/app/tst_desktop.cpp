/*
 * Installs the built program once into a temporary prefix, then checks the desktop entry,
 * metadata, icons and other files found there. Qt Test calls initTestCase first; it runs the
 * install and keeps its output and exit code, and the test slots after it look at that one tree
 * without changing it. The entry's values are tested on the source copy, and a byte comparison
 * ties the installed copy to it. Validators that are not on the machine lead to a skip, not a
 * failure.
 */
#include "app/pictures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QString kDesktopFile = QStringLiteral(HURLIX_DESKTOP_FILE);

// A file that cannot be opened gives an empty array, the same result as an empty file.
QByteArray readAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The value of one key of the [Desktop Entry] group, or a null string.
QString entryValue(const QByteArray& entry, const QByteArray& key) {
    // The '=' belongs to the prefix, so "Name" matches "Name=Hurlix" but not "Name[de]=..." or a
    // longer key. Groups are not tracked: the first match from the top wins, so the main group has
    // to come before one that repeats its keys.
    for (const QByteArray& line : entry.split('\n'))
        if (line.startsWith(QByteArray(key).append('=')))
            return QString::fromUtf8(line.mid(key.size() + 1)).trimmed();
    return {};
}

} // namespace

// The desktop entry, and what `cmake --install` puts where a desktop looks for the program.
class TestDesktop : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void entryPassesTheValidator();
    void entryLaunchesTheProgram_data();
    void entryLaunchesTheProgram();
    void installPutsEverythingInPlace();
    void metadataPassesTheValidator();
    void installedIconIsTheSendNowIcon_data();
    void installedIconIsTheSendNowIcon();

private:
    // Install prefix shared by the tests; the folder is deleted with this object.
    QTemporaryDir m_prefix;
    QString m_installLog;
    // Stays -1 unless the install process ended normally.
    int m_installExit = -1;
};

void TestDesktop::initTestCase() {
    QVERIFY(m_prefix.isValid());
    QProcess install;
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(QStringLiteral(HURLIX_CMAKE_COMMAND),
                  {QStringLiteral("--install"), QStringLiteral(HURLIX_BUILD_DIR),
                   QStringLiteral("--prefix"), m_prefix.path()});
    // False on a timeout or if cmake could not be started; a failure here in initTestCase keeps Qt
    // Test from running the test slots.
    QVERIFY(install.waitForFinished(120000));
    m_installLog = QString::fromLocal8Bit(install.readAll());
    // A crashed process has no meaningful exit code, so it is recorded as -1. The code is judged
    // in installPutsEverythingInPlace, where the log is shown with it.
    m_installExit = install.exitStatus() == QProcess::NormalExit ? install.exitCode() : -1;
}

void TestDesktop::entryPassesTheValidator() {
    const QString validator =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    if (validator.isEmpty())
        QSKIP("desktop-file-validate is not installed");
    for (const QString& file :
         {kDesktopFile,
          m_prefix.filePath(QStringLiteral("share/applications/org.hurlix.Hurlix.desktop"))}) {
        QVERIFY2(QFileInfo::exists(file), qPrintable(file));
        QProcess validate;
        validate.setProcessChannelMode(QProcess::MergedChannels);
        validate.start(validator, {file});
        QVERIFY(validate.waitForFinished(30000));
        const QByteArray complaints = validate.readAll();
        // It exits 0 even for hints; a clean entry gets no remark at all.
        QVERIFY2(validate.exitCode() == 0 && complaints.isEmpty(), complaints.constData());
    }
}

void TestDesktop::entryLaunchesTheProgram_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QString>("value");
    QTest::newRow("the name") << QByteArray("Name") << QStringLiteral("Hurlix");
    // In a folder of its own, not in the home folder the menu starts it in.
    QTest::newRow("the program in the documents folder")
        << QByteArray("Exec") << QStringLiteral("hurlix --documents-folder");
    QTest::newRow("the installed icon") << QByteArray("Icon") << QStringLiteral("hurlix");
    QTest::newRow("no terminal") << QByteArray("Terminal") << QStringLiteral("false");
    QTest::newRow("mail menus") << QByteArray("Categories") << QStringLiteral("Network;Email;");
}

void TestDesktop::entryLaunchesTheProgram() {
    QFETCH(QByteArray, key);
    QFETCH(QString, value);
    // A missing key yields a null string, which differs from each value in the table.
    QCOMPARE(entryValue(readAll(kDesktopFile), key), value);
}

void TestDesktop::installPutsEverythingInPlace() {
    QVERIFY2(m_installExit == 0, qPrintable(m_installLog));
    const QFileInfo program(m_prefix.filePath(QStringLiteral("bin/hurlix")));
    QVERIFY2(program.isFile() && program.isExecutable(), qPrintable(m_installLog));
    // The mail control's module where the program looks for it, relative to itself.
    const QString module = QDir::cleanPath(m_prefix.filePath(
        QStringLiteral("bin/" HURLIX_CONTROL_MODULE_DIR "/" HURLIX_CONTROL_MODULE)));
    // cleanPath has folded any ".." in the configured folder, so bin/../lib/x would be looked up
    // as lib/x.
    QVERIFY2(QFileInfo(module).isFile(), qPrintable(module));
    const QString entry =
        m_prefix.filePath(QStringLiteral("share/applications/org.hurlix.Hurlix.desktop"));
    QCOMPARE(readAll(entry), readAll(kDesktopFile));
    // The entry's Icon and Exec resolve to what was installed beside it.
    const QByteArray text = readAll(entry);
    // Only the word before the first space is the program: "hurlix --documents-folder" gives
    // bin/hurlix.
    QVERIFY(QFileInfo::exists(m_prefix.filePath(
        QStringLiteral("bin/") + entryValue(text, "Exec").section(QLatin1Char(' '), 0, 0))));
    // With "16x16" and Icon=hurlix the path is share/icons/hicolor/16x16/apps/hurlix.png; Icon
    // holds a bare name, and the theme folders supply the rest.
    for (const char* size : {"16x16", "32x32", "256x256", "512x512"}) {
        const QString icon = QStringLiteral("share/icons/hicolor/%1/apps/%2.png")
                                 .arg(QLatin1String(size), entryValue(text, "Icon"));
        QVERIFY2(QFileInfo::exists(m_prefix.filePath(icon)), qPrintable(icon));
    }
    // What software centres, man and a Debian package look for.
    for (const char* file :
         {"share/metainfo/org.hurlix.Hurlix.metainfo.xml", "share/man/man1/hurlix.1.gz",
          "share/doc/hurlix/copyright", "share/doc/hurlix/changelog.gz"})
        QVERIFY2(QFileInfo(m_prefix.filePath(QLatin1String(file))).size() > 0, file);
}

void TestDesktop::metadataPassesTheValidator() {
    const QString metadata =
        m_prefix.filePath(QStringLiteral("share/metainfo/org.hurlix.Hurlix.metainfo.xml"));
    // An unreadable file gives empty text, so the searches below fail. They come before the skip
    // and so run without appstreamcli too.
    const QByteArray text = readAll(metadata);
    // The release it names is the project's, and it launches the entry installed beside it.
    QVERIFY(text.contains("<release version=\"" HURLIX_VERSION "\""));
    QVERIFY(
        text.contains("<launchable type=\"desktop-id\">org.hurlix.Hurlix.desktop</launchable>"));
    const QString validator = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    if (validator.isEmpty())
        QSKIP("appstreamcli is not installed");
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    // Without --no-net the result could depend on whether the addresses in the metadata can be
    // reached.
    validate.start(validator, {QStringLiteral("validate"), QStringLiteral("--no-net"), metadata});
    QVERIFY(validate.waitForFinished(30000));
    // Only the exit code counts here; remarks alone do not fail the test, unlike with the desktop
    // entry.
    QVERIFY2(validate.exitCode() == 0, validate.readAll().constData());
}

void TestDesktop::installedIconIsTheSendNowIcon_data() {
    QTest::addColumn<int>("size");
    QTest::newRow("32 x 32, as in the window") << 32;
    QTest::newRow("256 x 256") << 256;
}

void TestDesktop::installedIconIsTheSendNowIcon() {
    QFETCH(int, size);
    // Both %1 take the same number, so 32 gives the folder 32x32.
    const QString path =
        m_prefix.filePath(QStringLiteral("share/icons/hicolor/%1x%1/apps/hurlix.png").arg(size));
    QImage icon(path);
    QVERIFY2(!icon.isNull(), qPrintable(path));
    QCOMPARE(icon.size(), QSize(size, size));
    // QImage equality also compares the pixel format, and a loaded PNG may have another one than
    // the drawn image, so both are converted first.
    QCOMPARE(icon.convertToFormat(QImage::Format_ARGB32),
             hurlix::app::ActionImage(hurlix::app::ActionPicture::SendNow, size)
                 .convertToFormat(QImage::Format_ARGB32));
}

// Supplies main(). The moc file is included below because the Q_OBJECT class is declared in this
// source file, not in a header.
QTEST_MAIN(TestDesktop)
#include "tst_desktop.moc"
