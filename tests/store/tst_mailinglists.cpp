// The list actions' rules where the file system, not the window, decides: one that ignores case.
#include "store/mailinglists.h"
#include "support/fatfolder.h"

#include <QDir>
#include <QFile>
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
    void aListInAnotherCaseIsLeftAlone_data();
    void aListInAnotherCaseIsLeftAlone();
};

void TestMailingLists::aListInAnotherCaseIsLeftAlone_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<lists::Result>("result");
    QTest::newRow("Add List") << u"add"_qs << lists::Result::FileTaken;
    QTest::newRow("Remove List") << u"remove"_qs << lists::Result::NoSuchList;
    QTest::newRow("Remove Recipient") << u"recipient"_qs << lists::Result::NoSuchList;
}

// "friends" opens "Friends" there, yet it is not that list: nothing may create, rewrite or delete
// it under the other spelling.
void TestMailingLists::aListInAnotherCaseIsLeftAlone() {
    QFETCH(QString, action);
    QFETCH(lists::Result, result);
    FatFolder fat;
    if (!fat.mounted())
        QSKIP(qPrintable(fat.why()));
    QVERIFY(fat.enter());

    const QByteArray index("\"None\"\r\n\"Friends\"\r\n");
    const QByteArray list("\"\"\r\n\"a@example.org\"\r\n");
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
        QCOMPARE(lists::RemoveRecipient(name, u"a@example.org"_qs), result);

    QCOMPARE(QDir().entryList(QDir::Files), (QStringList{u"Friends"_qs, u"lists.txt"_qs}));
    QCOMPARE(readFile(u"Friends"_qs), list);
    QCOMPARE(readFile(u"lists.txt"_qs), index);
}

QTEST_GUILESS_MAIN(TestMailingLists)
#include "tst_mailinglists.moc"
