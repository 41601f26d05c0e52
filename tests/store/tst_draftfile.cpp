// What was typed, kept aside for the next start in the same working folder: every character back
// as it was, only that folder's, nothing from a damaged file, a failed write said once and never
// thrown, and one program at a time holding it.

#include "store/draftfile.h"
#include "store/fileerror.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

using namespace hurlix::store;

Q_DECLARE_METATYPE(hurlix::store::Draft)

namespace hurlix::store {
// For QCOMPARE's report; found by argument-dependent lookup.
char* toString(const std::optional<Draft>& draft) {
    if (!draft)
        return qstrdup("no draft");
    return QTest::toString(QStringList{draft->list, draft->subject, draft->message});
}
} // namespace hurlix::store

namespace {

// A state folder and two working folders of a test's own.
struct Place {
    QTemporaryDir root;
    QString drafts = root.filePath(u"state/hurlix/drafts"_qs);
    QString here = root.filePath(u"here"_qs);
    QString there = root.filePath(u"there"_qs);

    Place() {
        QDir().mkpath(here);
        QDir().mkpath(there);
    }
};

Draft sample() {
    return {u"Friends"_qs, u"Hello"_qs, u"Dear all,\r\nsee you.\r\n"_qs};
}

std::optional<Draft> readBack(const Place& place, const QString& folder) {
    const DraftFile file(folder, place.drafts);
    return file.read();
}

} // namespace

class TestDraftFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void everyCharacterComesBack_data();
    void everyCharacterComesBack();
    void onlyThisFoldersDraft();
    void aDamagedDraftIsIgnored_data();
    void aDamagedDraftIsIgnored();
    void aFailedWriteIsToldOnceAndNotThrown();
    void aSecondHolderNeitherReadsNorWrites();
    void discardingRemovesItForGood();
    void aLinkAtTheDraftsNameIsNeverFollowed_data();
    void aLinkAtTheDraftsNameIsNeverFollowed();
    void aDraftLargerThanAnyIsNotRead();
    void aLockThatIsNoFileIsToldAsWhatItIs_data();
    void aLockThatIsNoFileIsToldAsWhatItIs();
};

void TestDraftFile::everyCharacterComesBack_data() {
    QTest::addColumn<Draft>("draft");
    QTest::newRow("no-break space") << Draft{u"Fri\u00A0ends"_qs, u"a\u00A0b"_qs, u"\u00A0"_qs};
    QTest::newRow("line and paragraph separators")
        << Draft{u"L"_qs, u"one\u2028two"_qs, u"three\u2028four\u2029five"_qs};
    QTest::newRow("CR LF, lone LF and lone CR")
        << Draft{u"L\r"_qs, u"s\n"_qs, u"a\r\nb\nc\rd\r\n\r\n"_qs};
    QTest::newRow("a 2,000-character line")
        << Draft{u"L"_qs, QString(2000, u's'), QString(2000, u'm') + u"\r\nend"_qs};
    QTest::newRow("characters beyond the BMP")
        << Draft{u"\U0001F4E8"_qs, u"\U0001F600 \U00010348"_qs, u"\U0001D11E\r\n\U0002070E"_qs};
    QTest::newRow("a lone surrogate, as a paste may bring")
        << Draft{u"L"_qs, u"S"_qs, u"a"_qs + QChar(0xD800) + u"b"_qs + QChar(0xDC00)};
    QTest::newRow("empty subject") << Draft{u"Friends"_qs, QString(), u"body"_qs};
    QTest::newRow("only a message") << Draft{QString(), QString(), u"x"_qs};
    QTest::newRow("a byte-order mark that begins each field")
        << Draft{u"\uFEFFL"_qs, u"\uFEFF"_qs, u"\uFEFFDear all,\r\n\uFEFF"_qs};
    QTest::newRow("quotes, backslashes, controls")
        << Draft{u"\"q\""_qs, u"C:\\dir\\"_qs, u"\t\u0001\u001F\u007F\uFFFD"_qs};
}

void TestDraftFile::everyCharacterComesBack() {
    QFETCH(Draft, draft);
    Place place;
    QStringList told;
    {
        DraftFile file(place.here, place.drafts);
        DraftSaver saver(file, [&told](const QString& why) { told << why; });
        // Written in order, the latest one last.
        saver.save(sample());
        saver.save(draft);
    }
    QCOMPARE(told, QStringList());
    QCOMPARE(readBack(place, place.here), std::optional(draft));
    // The drafts folder is the user's alone.
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(place.drafts).constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, 0700u);
}

void TestDraftFile::onlyThisFoldersDraft() {
    Place place;
    {
        DraftFile file(place.here, place.drafts);
        file.write(sample());
    }
    QCOMPARE(readBack(place, place.there), std::nullopt);
    // Even one put under this folder's name: it says which folder it belongs to.
    QVERIFY(QFile::copy(DraftFile::NameFor(place.here, place.drafts),
                        DraftFile::NameFor(place.there, place.drafts)));
    QCOMPARE(readBack(place, place.there), std::nullopt);
    // The same folder named another way is the same folder.
    QCOMPARE(readBack(place, place.here + u"/../here/"_qs), std::optional(sample()));
}

void TestDraftFile::aDamagedDraftIsIgnored_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut off") << QByteArray(R"({"folder":"@","list":"L","subject":"S","mess)");
    QTest::newRow("not an object") << QByteArray(R"(["@","L","S","M"])");
    QTest::newRow("a field missing") << QByteArray(R"({"folder":"@","list":"L","subject":"S"})");
    QTest::newRow("a number for a text")
        << QByteArray(R"({"folder":"@","list":"L","subject":7,"message":"M"})");
    QTest::newRow("not UTF-8") << QByteArray(
        "{\"folder\":\"@\",\"list\":\"\xFF\",\"subject\":\"S\",\"message\":\"M\"}");
}

void TestDraftFile::aDamagedDraftIsIgnored() {
    QFETCH(QByteArray, bytes);
    Place place;
    QVERIFY(QDir().mkpath(place.drafts));
    const QString name = DraftFile::NameFor(place.here, place.drafts);
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes.replace('@', QDir(place.here).canonicalPath().toUtf8()));
    }
    DraftFile file(place.here, place.drafts);
    QCOMPARE(file.read(), std::nullopt);
    // The next save replaces it.
    file.write(sample());
    QCOMPARE(file.read(), std::optional(sample()));
}

void TestDraftFile::aFailedWriteIsToldOnceAndNotThrown() {
    Place place;
    QVERIFY(QDir().mkpath(DraftFile::NameFor(place.here, place.drafts)));
    DraftFile file(place.here, place.drafts);
    QVERIFY(file.held());
    QStringList told;
    DraftSaver saver(file, [&told](const QString& why) { told << why; });
    for (int i = 0; i < 3; ++i) {
        saver.save({u"L"_qs, u"S"_qs, QString::number(i)});
        saver.wait();
    }
    QCOMPARE(told.size(), 1);
    QVERIFY2(told[0].contains(file.fileName()) && told[0].contains(u"Is a directory"_qs),
             qPrintable(told[0]));
    // What stands there is left alone.
    saver.discard();
    QVERIFY(QFileInfo(file.fileName()).isDir());
}

void TestDraftFile::aSecondHolderNeitherReadsNorWrites() {
    Place place;
    DraftFile first(place.here, place.drafts);
    QVERIFY(first.held());
    first.write(sample());
    {
        DraftFile second(place.here, place.drafts);
        QVERIFY(!second.held());
        QCOMPARE(second.read(), std::nullopt);
        second.write({u"other"_qs, u"other"_qs, u"other"_qs});
        second.write({});
        second.remove();
        QCOMPARE(first.read(), std::optional(sample()));
        // Another folder's draft is another lock.
        QVERIFY(DraftFile(place.there, place.drafts).held());
    }
    QCOMPARE(first.read(), std::optional(sample()));
}

void TestDraftFile::discardingRemovesItForGood() {
    Place place;
    DraftFile file(place.here, place.drafts);
    QStringList told;
    {
        DraftSaver saver(file, [&told](const QString& why) { told << why; });
        saver.save(sample());
        saver.wait();
        QVERIFY(QFile::exists(file.fileName()));
        // All three empty: no draft at all.
        saver.save({});
        saver.wait();
        QVERIFY(!QFile::exists(file.fileName()));
        saver.save(sample());
        saver.discard();
        QVERIFY(!QFile::exists(file.fileName()));
        saver.save(sample());
    }
    QCOMPARE(told, QStringList());
    QVERIFY(!QFile::exists(file.fileName()));
    // Only the lock is left while it is held.
    QCOMPARE(QDir(place.drafts).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

namespace {
mode_t modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode : 0;
}
} // namespace

void TestDraftFile::aLinkAtTheDraftsNameIsNeverFollowed_data() {
    QTest::addColumn<QString>("target"); // what the link names, outside the drafts folder
    QTest::newRow("another file, open to all") << u"file"_qs;
    QTest::newRow("nothing: a dangling link") << u"none"_qs;
    QTest::newRow("a draft of this folder") << u"draft"_qs;
    QTest::newRow("a FIFO") << u"fifo"_qs;
}

// A link at the draft's name is neither read nor written through: what it names stays as it was,
// and the draft takes the link's place, for the user alone.
void TestDraftFile::aLinkAtTheDraftsNameIsNeverFollowed() {
    QFETCH(QString, target);
    Place place;
    const QString elsewhere = place.root.filePath(u"elsewhere"_qs);
    QByteArray before;
    if (target == u"file") {
        before = "someone's own file\n";
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(before);
        file.close();
        QVERIFY(::chmod(QFile::encodeName(elsewhere).constData(), 0644) == 0);
    } else if (target == u"draft") {
        {
            DraftFile file(place.here, place.drafts);
            file.write(sample());
        }
        QVERIFY(QFile::rename(DraftFile::NameFor(place.here, place.drafts), elsewhere));
        QFile file(elsewhere);
        QVERIFY(file.open(QIODevice::ReadOnly));
        before = file.readAll();
    } else if (target == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(elsewhere).constData(), 0600), 0);
    }
    const mode_t modeBefore = modeOf(elsewhere);
    QVERIFY(QDir().mkpath(place.drafts));
    const QString name = DraftFile::NameFor(place.here, place.drafts);
    QVERIFY(QFile::link(elsewhere, name));

    DraftFile file(place.here, place.drafts);
    QVERIFY(file.held());
    QString skipped;
    QCOMPARE(file.read(&skipped), std::nullopt);
    QCOMPARE(skipped, u"it is a symbolic link"_qs);
    const Draft other{u"L"_qs, u"S"_qs, u"M"_qs};
    file.write(other);

    QCOMPARE(modeOf(elsewhere), modeBefore);
    if (!before.isEmpty()) {
        QFile outside(elsewhere);
        QVERIFY(outside.open(QIODevice::ReadOnly));
        QCOMPARE(outside.readAll(), before);
    }
    QCOMPARE(modeOf(name), mode_t(S_IFREG | 0600));
    QCOMPARE(file.read(), std::optional(other));
}

// Read whole at the start, before the window shows: one larger than any message is not read, and
// the status line can say why.
void TestDraftFile::aDraftLargerThanAnyIsNotRead() {
    Place place;
    DraftFile file(place.here, place.drafts);
    file.write(sample());
    // Sparse: the hole takes no disk.
    QVERIFY(::truncate(QFile::encodeName(file.fileName()).constData(), 17 * 1024 * 1024) == 0);
    QString skipped;
    QCOMPARE(file.read(&skipped), std::nullopt);
    QVERIFY2(skipped.startsWith(u"it is larger than 16 MB"_qs), qPrintable(skipped));
}

void TestDraftFile::aLockThatIsNoFileIsToldAsWhatItIs_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("told");
    QTest::newRow("a folder") << u"folder"_qs << u"is a folder, not a lock file"_qs;
    QTest::newRow("a link") << u"link"_qs << u"is a symbolic link, not a lock file"_qs;
    QTest::newRow("a FIFO") << u"fifo"_qs << u"is a FIFO, not a lock file"_qs;
}

// No program can hold such a lock, so none is said to; the kept draft still comes back, and the
// first save says why nothing more can be kept.
void TestDraftFile::aLockThatIsNoFileIsToldAsWhatItIs() {
    QFETCH(QString, kind);
    QFETCH(QString, told);
    Place place;
    {
        DraftFile file(place.here, place.drafts);
        file.write(sample());
    }
    const QString lock = DraftFile::NameFor(place.here, place.drafts).chopped(5) + u".lock"_qs;
    QFile::remove(lock);
    if (kind == u"folder")
        QVERIFY(QDir().mkdir(lock));
    else if (kind == u"link")
        QVERIFY(QFile::link(place.root.filePath(u"elsewhere"_qs), lock));
    else
        QCOMPARE(::mkfifo(QFile::encodeName(lock).constData(), 0600), 0);

    DraftFile file(place.here, place.drafts);
    QVERIFY(!file.held());
    QVERIFY(!file.heldElsewhere());
    QCOMPARE(file.read(), std::optional(sample()));
    QStringList saved;
    DraftSaver saver(file, [&saved](const QString& why) { saved << why; });
    saver.save({u"L"_qs, u"S"_qs, u"M"_qs});
    saver.wait();
    QCOMPARE(saved.size(), 1);
    QVERIFY2(saved[0].contains(lock + u' ' + told), qPrintable(saved[0]));
}

QTEST_GUILESS_MAIN(TestDraftFile)
#include "tst_draftfile.moc"
