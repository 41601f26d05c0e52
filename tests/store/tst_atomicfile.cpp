// Files put in place whole: never over a file that CreateNew finds there, keeping what the old file
// was (its permissions, the file a link names), and the temporary files a killed process leaves.

#include "store/atomicfile.h"
#include "store/fileerror.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <sys/stat.h>

using namespace hurlix::store;
using hurlix::testing::TempFolder;

namespace {

QStringList entries() {
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden |
                                     QDir::System);
}

void put(AtomicFile& file, const QByteArray& bytes) {
    QCOMPARE(file.device().write(bytes), bytes.size());
}

} // namespace

class TestAtomicFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void createNewNeverReplaces();
    void replaceKeepsPermissionsAndLinks();
    void removesOnlyStaleTemporaries();
};

void TestAtomicFile::createNewNeverReplaces() {
    TempFolder folder;
    AtomicFile file(u"Friends"_qs, AtomicFile::Placement::CreateNew);
    put(file, "\"\"\r\n");
    // Another action makes the name while this one writes: its file stays, this one goes.
    folder.write(u"Friends"_qs, "theirs");
    QVERIFY(!file.commit());
    QCOMPARE(folder.read(u"Friends"_qs), QByteArray("theirs"));
    QCOMPARE(entries(), QStringList{u"Friends"_qs});
}

void TestAtomicFile::replaceKeepsPermissionsAndLinks() {
    TempFolder folder;
    folder.write(u"target.txt"_qs, "old");
    QVERIFY(QFile::setPermissions(u"target.txt"_qs, QFile::ReadOwner | QFile::WriteOwner));
    QVERIFY(QFile::link(u"target.txt"_qs, u"host.txt"_qs));
    {
        AtomicFile file(u"host.txt"_qs, AtomicFile::Placement::Replace);
        put(file, "new");
        QVERIFY(file.commit());
    }
    QVERIFY(QFileInfo(u"host.txt"_qs).isSymLink());
    QCOMPARE(folder.read(u"target.txt"_qs), QByteArray("new"));
    struct stat st;
    QCOMPARE(::stat("target.txt", &st), 0);
    QCOMPARE(st.st_mode & 07777, 0600u);
    QCOMPARE(entries(), (QStringList{u"host.txt"_qs, u"target.txt"_qs}));
}

void TestAtomicFile::removesOnlyStaleTemporaries() {
    TempFolder folder;
    // What a killed process leaves: a temporary file nobody holds.
    const QString stale = u".hurlix-0123456789ab.tmp"_qs;
    folder.write(stale, "\"half");
    // Names that are not the program's temporary files, and a folder that has such a name.
    const QStringList others{u"Friends"_qs, u"Friends.Ab12Cd"_qs, u".hurlix-list.tmp"_qs,
                             u".hurlix-0123456789AB.tmp"_qs};
    for (const QString& name : others)
        folder.write(name, "\"a@example.org\"\r\n");
    QVERIFY(QDir().mkdir(u".hurlix-abcdefghijkl.tmp"_qs));
    // One being written right now, by this process as it might be by another.
    AtomicFile writing(u"lists.txt"_qs, AtomicFile::Placement::CreateNew);
    put(writing, "\"None\"\r\n");
    QStringList held = entries();
    for (const QString& name : others + QStringList{stale, u".hurlix-abcdefghijkl.tmp"_qs})
        held.removeOne(name);
    QCOMPARE(held.size(), 1);

    RemoveStaleTemporaries();
    QVERIFY(!QFileInfo::exists(stale));
    for (const QString& name : others + held + QStringList{u".hurlix-abcdefghijkl.tmp"_qs})
        QVERIFY2(QFileInfo::exists(name), qPrintable(name));
    QVERIFY(writing.commit());
    QCOMPARE(folder.read(u"lists.txt"_qs), QByteArray("\"None\"\r\n"));
    QVERIFY(!QFileInfo::exists(held.front()));
}

QTEST_GUILESS_MAIN(TestAtomicFile)
#include "tst_atomicfile.moc"
