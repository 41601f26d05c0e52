// The existence test: a file counts only when it is stored under the very name asked for.

#include "store/datafiles.h"
#include "store/fileexists.h"
#include "support/fatfolder.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace hurlix::store;
using hurlix::testing::FatFolder;
using hurlix::testing::TempFolder;

namespace {

// Names are relative, so the file lands in the current folder, which is the FAT one once enter()
// has run. A failed check here returns from this helper alone: the test is marked failed but its
// caller goes on.
void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// The marker keeps a file that cannot be opened apart from an empty one, so a comparison below
// also fails when a file has vanished.
QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

} // namespace

class TestFileExists : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls the _data function first, then runs fileExists once for each row, so every row
    // starts with a fresh TempFolder.
    void fileExists_data();
    void fileExists();
    void caseInsensitiveFileSystem();
};

void TestFileExists::fileExists_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    // A null QString stands for "no such file"; QCOMPARE treats null and empty strings as equal.
    QTest::addColumn<QString>("stored"); // StoredFileName's answer

    QTest::newRow("exact name") << u"lists.txt"_qs << true << u"lists.txt"_qs;
    QTest::newRow("other letter case") << u"LISTS.TXT"_qs << false << QString();
    QTest::newRow("one letter's case") << u"lists.Txt"_qs << false << QString();
    QTest::newRow("list without extension") << u"Friends"_qs << true << u"Friends"_qs;
    QTest::newRow("name with spaces and accents") << u"Mes amis é"_qs << true << u"Mes amis é"_qs;
    QTest::newRow("hidden file") << u".hidden"_qs << true << u".hidden"_qs;
    QTest::newRow("missing") << u"Customers"_qs << false << QString();
    QTest::newRow("prefix of a name") << u"lists"_qs << false << QString();
    QTest::newRow("a directory") << u"folder"_qs << false << QString();
    QTest::newRow("directory part") << u"folder/inner"_qs << false << QString();
    // Opening this path would reach lists.txt, yet the answer is no: a name with a directory part
    // is refused even when it leads to a stored file.
    QTest::newRow("dot directory part") << u"./lists.txt"_qs << false << QString();
    // The test stores a file under this very name, backslash included, so the refusal comes from
    // the character and not from a missing file.
    QTest::newRow("backslash directory part") << u"folder\\inner"_qs << false << QString();
    QTest::newRow("star") << u"*.txt"_qs << false << QString();
    QTest::newRow("question mark") << u"lists.tx?"_qs << false << QString();
    QTest::newRow("wildcard that is the stored name") << u"a*b"_qs << false << QString();
    QTest::newRow("dot") << u"."_qs << false << QString();
    QTest::newRow("dot dot") << u".."_qs << false << QString();
}

void TestFileExists::fileExists() {
    QFETCH(QString, name);
    QFETCH(bool, exists);
    QFETCH(QString, stored);
    TempFolder folder;
    for (const QString& file : {u"lists.txt"_qs, u"Friends"_qs, u"Mes amis é"_qs, u".hidden"_qs,
                                u"a*b"_qs, u"folder\\inner"_qs})
        folder.write(file, "\"\"\r\n");
    QVERIFY(QDir().mkdir(u"folder"_qs));
    // The inner file has to exist, and so mkdir comes first. Otherwise "folder/inner" would be
    // false merely because nothing is there.
    folder.write(u"folder/inner"_qs, "\"\"\r\n");

    QCOMPARE(FileExists(name), exists);
    QCOMPARE(StoredFileName(name), stored);
}

void TestFileExists::caseInsensitiveFileSystem() {
    FatFolder fat;
    if (!fat.mounted())
        QSKIP(qPrintable(fat.why()));
    // From here on relative names resolve on the FAT file system; before this call the files would
    // be made elsewhere and the test would prove nothing about letter case.
    QVERIFY(fat.enter());

    const QByteArray index("\"None\"\r\n\"Friends\"\r\n");
    // Five values, so that ReadHostSettings finding nothing below is due to the name's case and
    // not to an empty file.
    const QByteArray host("\"a\"\r\n\"b\"\r\n\"c\"\r\n\"25\"\r\n\"d\"\r\n");
    const QByteArray list("\"\"\r\n\"a@example.org\"\r\n");
    writeFile(u"LISTS.TXT"_qs, index);
    writeFile(u"HOST.TXT"_qs, host);
    writeFile(u"Friends"_qs, list);
    // The point of the test: this file system opens a name in any letter case.
    QCOMPARE(readFile(u"lists.txt"_qs), index);

    // StoredFileName answers with the folder's own spelling, here LISTS.TXT for lists.txt.
    // FileExists is stricter and wants the two spellings to be the same.
    QCOMPARE(StoredFileName(u"lists.txt"_qs), u"LISTS.TXT"_qs);
    QCOMPARE(StoredFileName(u"friends"_qs), u"Friends"_qs);
    QVERIFY(!FileExists(u"lists.txt"_qs));
    QVERIFY(!FileExists(u"FRIENDS"_qs));
    QVERIFY(FileExists(u"LISTS.TXT"_qs));
    QVERIFY(FileExists(u"Friends"_qs));

    // Start-up's creation, a new list of another case and reading the host settings all take
    // the differently cased file for missing, and none of them touches it.
    QVERIFY(!CreateListIndexIfMissing());
    QVERIFY(!CreateListFile(u"FRIENDS"_qs));
    QVERIFY(!ReadHostSettings().has_value());
    // Friends holds an address, so an empty result shows that the file was not read under the
    // other spelling.
    QCOMPARE(ReadListFile(u"FRIENDS"_qs), QStringList());
    DeleteListFile(u"FRIENDS"_qs);

    // FAT has neither hard links nor a rename that refuses to replace, yet a new list still
    // appears whole and leaves no temporary file.
    QVERIFY(CreateListFile(u"Family"_qs));
    // Cousins does not exist yet: appending creates it with the recipient as its first line,
    // whereas CreateListFile starts a list with one empty value.
    AppendRecipient(u"Cousins"_qs, u"c@example.org"_qs);

    QCOMPARE(readFile(u"LISTS.TXT"_qs), index);
    QCOMPARE(readFile(u"HOST.TXT"_qs), host);
    QCOMPARE(readFile(u"Friends"_qs), list);
    QCOMPARE(readFile(u"Family"_qs), QByteArray("\"\"\r\n"));
    QCOMPARE(readFile(u"Cousins"_qs), QByteArray("\"c@example.org\"\r\n"));
    // Hidden is included so that a leftover temporary file with a leading dot would show up in the
    // list too.
    QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden, QDir::Name).join(u","),
             u"Cousins,Family,Friends,HOST.TXT,LISTS.TXT"_qs);
}

QTEST_GUILESS_MAIN(TestFileExists)
#include "tst_fileexists.moc"
