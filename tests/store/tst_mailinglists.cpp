// The list actions' rules where the files, not the window, decide: what Add List finds there, and a
// file system that ignores case.
#include "store/mailinglists.h"
#include "store/sequentialtextfile.h"
#include "support/fatfolder.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace hurlix::store;
using hurlix::testing::FatFolder;

namespace {
QByteArray readFile(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

class TestMailingLists : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void addListTakesOnlyAFileLeftByAnUnfinishedAdd_data();
    void addListTakesOnlyAFileLeftByAnUnfinishedAdd();
    void aListInAnotherCaseIsLeftAlone_data();
    void aListInAnotherCaseIsLeftAlone();
    void aCloseThatFailsAfterTheValueWentIn_data();
    void aCloseThatFailsAfterTheValueWentIn();
};

void TestMailingLists::addListTakesOnlyAFileLeftByAnUnfinishedAdd_data() {
    QTest::addColumn<bool>("folder");     // a folder has the new list's name
    QTest::addColumn<QByteArray>("file"); // else a file not in the index, holding this
    QTest::addColumn<lists::Result>("result");
    const auto taken = lists::Result::FileTaken;
    QTest::newRow("one empty value, as Add List writes it")
        << false << QByteArray("\"\"\r\n") << lists::Result::Ok;
    QTest::newRow("a recipient after it")
        << false << QByteArray("\"\"\r\n\"a@example.org\"\r\n") << taken;
    QTest::newRow("an empty file") << false << QByteArray() << taken;
    QTest::newRow("an empty line typed by hand") << false << QByteArray("\r\n") << taken;
    QTest::newRow("a folder") << true << QByteArray() << taken;
}

// Add List creates the file and then appends the name: the program ended between the two leaves
// a file that no Add List could make again. Only that very content is taken for a list, and the
// file is kept as it is either way.
void TestMailingLists::addListTakesOnlyAFileLeftByAnUnfinishedAdd() {
    QFETCH(bool, folder);
    QFETCH(QByteArray, file);
    QFETCH(lists::Result, result);
    hurlix::testing::TempFolder here;
    const QByteArray index("\"None\"\r\n\"Friends\"\r\n");
    here.write(u"lists.txt"_qs, index);
    if (folder)
        QVERIFY(QDir().mkdir(u"Cousins"_qs));
    else
        here.write(u"Cousins"_qs, file);

    QCOMPARE(lists::Add(u"Cousins"_qs), result);
    QCOMPARE(readFile(u"lists.txt"_qs),
             result == lists::Result::Ok ? index + "\"Cousins\"\r\n" : index);
    QCOMPARE(readFile(u"Cousins"_qs), file);
    QCOMPARE(QFileInfo(u"Cousins"_qs).isDir(), folder);
    // Taken once, it is a list like any other.
    if (result == lists::Result::Ok)
        QCOMPARE(lists::Add(u"Cousins"_qs), lists::Result::AlreadyListed);
}

void TestMailingLists::aListInAnotherCaseIsLeftAlone_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QByteArray>("index");
    QTest::addColumn<QByteArray>("list"); // of "Friends"
    QTest::addColumn<lists::Result>("result");
    const QByteArray index("\"None\"\r\n\"Friends\"\r\n");
    const QByteArray list("\"\"\r\n\"a@example.org\"\r\n");
    QTest::newRow("Add List") << u"add"_qs << index << list << lists::Result::FileTaken;
    // Not the file an unfinished Add List of "friends" would have left.
    QTest::newRow("Add List, over a new list without its index entry")
        << u"add"_qs << QByteArray("\"None\"\r\n") << QByteArray("\"\"\r\n")
        << lists::Result::FileTaken;
    QTest::newRow("Remove List") << u"remove"_qs << index << list << lists::Result::NoSuchList;
    QTest::newRow("Remove Recipient")
        << u"recipient"_qs << index << list << lists::Result::NoSuchList;
}

// "friends" opens "Friends" there, yet it is not that list: nothing may create, rewrite or delete
// it under the other spelling.
void TestMailingLists::aListInAnotherCaseIsLeftAlone() {
    QFETCH(QString, action);
    QFETCH(QByteArray, index);
    QFETCH(QByteArray, list);
    QFETCH(lists::Result, result);
    FatFolder fat;
    if (!fat.mounted())
        QSKIP(qPrintable(fat.why()));
    QVERIFY(fat.enter());

    for (const auto& [name, bytes] : {std::pair{u"lists.txt"_qs, index}, {u"Friends"_qs, list}}) {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    }

    const QString name = u"friends"_qs;
    if (action == u"add")
        QCOMPARE(lists::Add(name), result);
    else if (action == u"remove")
        QCOMPARE(lists::Remove(name).result, result);
    else
        QCOMPARE(lists::RemoveRecipients(name, [](const QString&) { return true; }).result, result);

    QCOMPARE(QDir().entryList(QDir::Files), (QStringList{u"Friends"_qs, u"lists.txt"_qs}));
    QCOMPARE(readFile(u"Friends"_qs), list);
    QCOMPARE(readFile(u"lists.txt"_qs), index);
}

void TestMailingLists::aCloseThatFailsAfterTheValueWentIn_data() {
    QTest::addColumn<bool>("list"); // Add List, else Add Recipient
    QTest::newRow("Add List") << true;
    QTest::newRow("Add Recipient") << false;
}

// The close reports an error, but the value is in the file: the action says it is done, so the
// index and the list file agree and no retry puts the value in twice.
void TestMailingLists::aCloseThatFailsAfterTheValueWentIn() {
    QFETCH(bool, list);
    hurlix::testing::TempFolder here;
    const QByteArray index("\"None\"\r\n\"Friends\"\r\n");
    const QByteArray friends("\"\"\r\n\"a@example.org\"\r\n");
    here.write(u"lists.txt"_qs, index);
    here.write(u"Friends"_qs, friends);
    testing::failClosesOfAppends(true);
    lists::Result result = lists::Result::NoSuchList;
    QString error;
    try {
        result = list ? lists::Add(u"Cousins"_qs)
                      : lists::AddRecipients(u"Friends"_qs, {u"b@example.org"_qs});
    } catch (const FileError& e) {
        error = e.message();
    }
    testing::failClosesOfAppends(false);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(result, lists::Result::Ok);
    if (list) {
        QCOMPARE(readFile(u"lists.txt"_qs), index + "\"Cousins\"\r\n");
        QCOMPARE(readFile(u"Cousins"_qs), QByteArray("\"\"\r\n"));
    } else {
        QCOMPARE(readFile(u"Friends"_qs), friends + "\"b@example.org\"\r\n");
    }
}

QTEST_GUILESS_MAIN(TestMailingLists)
#include "tst_mailinglists.moc"
