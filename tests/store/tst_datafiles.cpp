// The three data files: host settings, the list index and the list files, as the actions use them.

#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/sequentialtextfile.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QTest>

using namespace hurlix::store;
using hurlix::testing::TempFolder;

namespace {

// Puts # before each value held as a number, so a comparison catches a change of kind as well as
// of text: a plain 025 gives "#25", a quoted "25" gives "25". It walks the whole array, not just
// the first found values, so short files still give five strings.
QStringList texts(const HostSettings& settings) {
    QStringList result;
    for (const GeneralValue& value : settings.values)
        result.append((value.isNumber() ? u"#" : u"") + value.toText());
    return result;
}

// Looks in the current directory, as the store's own calls do with their bare file names. It
// therefore means something only while a TempFolder is alive in the calling test.
QStringList entries() {
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
}

} // namespace

// Each slot ending in _data supplies rows to the slot of the same name, which runs once per row.
// The rows share two things outside the object, the current directory and the write budget, so
// each test makes its own TempFolder and sets any budget only after its files are laid.
class TestDataFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs after every row, even one that a failed check left early. Without it, a budget set for
    // one row would go on to fail the writes of the next.
    void cleanup() { testing::failWritesAfter(-1); }

    void readsHostSettings_data();
    void readsHostSettings();
    void hostSettingsRoundTrip();
    void failedHostSaveKeepsTheOldSettings_data();
    void failedHostSaveKeepsTheOldSettings();
    void createsTheListIndexOnlyWhenMissing_data();
    void createsTheListIndexOnlyWhenMissing();
    void addingListsAndRecipients();
    void removing_data();
    void removing();
    void validListNames_data();
    void validListNames();
};

void TestDataFiles::readsHostSettings_data() {
    QTest::addColumn<QByteArray>("bytes");   // null: no host.txt
    QTest::addColumn<int>("found");          // -1: nothing read
    QTest::addColumn<QStringList>("values"); // numbers marked with #

    // The null array stands for no file, whereas the "empty file" row's QByteArray("") is not null
    // and does get written. Keep the two apart: one expects no settings at all, the other settings
    // with nothing found.
    QTest::newRow("missing file") << QByteArray() << -1 << QStringList();
    QTest::newRow("five quoted values")
        << QByteArray(
               "\"example.org\"\r\n\"mail\"\r\n\"127.0.0.1\"\r\n\"25\"\r\n\"me@example.org\"\r\n")
        << 5
        << QStringList{u"example.org"_qs, u"mail"_qs, u"127.0.0.1"_qs, u"25"_qs,
                       u"me@example.org"_qs};
    // Without quotes the port is taken as a number and loses its leading zero: 025 is expected
    // back as #25.
    QTest::newRow("five plain values, port is a number")
        << QByteArray("example.org\r\nmail\r\n127.0.0.1\r\n025\r\nme@example.org\r\n") << 5
        << QStringList{u"example.org"_qs, u"mail"_qs, u"127.0.0.1"_qs, u"#25"_qs,
                       u"me@example.org"_qs};
    // Reading ends with the fifth value, so neither the sixth line nor the unclosed quote on the
    // seventh changes the result.
    QTest::newRow("more than five lines")
        << QByteArray("a\r\nb\r\nc\r\nd\r\ne\r\nf\r\n\"g\r\n") << 5
        << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs, u"e"_qs};
    // The last value counts although no line end follows it. The fifth, never found, reads as an
    // empty text.
    QTest::newRow("four values") << QByteArray("a\r\nb\r\nc\r\n25") << 4
                                 << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"#25"_qs, QString()};
    QTest::newRow("empty file") << QByteArray("") << 0 << QStringList(5, QString());
    // Commas part values just as line ends do, except inside quotes. The nothing between two
    // commas is a value too, so this line gives five: a, b, "c, d", an empty one and e.
    QTest::newRow("all on one line, LF ended")
        << QByteArray("a, b,\"c, d\",,e\n") << 5
        << QStringList{u"a"_qs, u"b"_qs, u"c, d"_qs, QString(), u"e"_qs};
}

void TestDataFiles::readsHostSettings() {
    QFETCH(QByteArray, bytes);
    QFETCH(int, found);
    QFETCH(QStringList, values);
    TempFolder folder;
    if (!bytes.isNull())
        folder.write(kHostFile, bytes);

    const std::optional<HostSettings> settings = ReadHostSettings();
    // A found of -1 expects no settings; 0 already expects some, though all are empty.
    QCOMPARE(settings.has_value(), found >= 0);
    if (!settings)
        return;
    QCOMPARE(settings->found, found);
    QCOMPARE(settings->complete(), found == 5);
    QCOMPARE(texts(*settings), values);
}

// The typed values are ones that plain, unquoted text would not bring back: outer blanks, a comma,
// nothing at all and leading zeros. As texts() would show a number with #, the port must return as
// the text 0025, not as #25.
void TestDataFiles::hostSettingsRoundTrip() {
    TempFolder folder;
    const std::array<QString, HostSettings::Count> typed{
        u" example.org"_qs, u"mail, backup"_qs, QString(), u"0025"_qs, u"ä@example.org "_qs};
    WriteHostSettings(typed);
    const std::optional<HostSettings> settings = ReadHostSettings();
    QVERIFY(settings);
    // The empty third value counts as found, since it was written as a value of its own.
    QCOMPARE(settings->found, 5);
    QCOMPARE(texts(*settings), QStringList(typed.begin(), typed.end()));
}

void TestDataFiles::failedHostSaveKeepsTheOldSettings_data() {
    QTest::addColumn<qint64>("budget"); // -1: the disk has room
    QTest::addColumn<QString>("unstorable");

    // Each row has one cause of failure only, a small budget or a value that can't be stored, so
    // the reason checked later can't come from the other.
    QTest::newRow("disk full") << qint64(12) << QString();
    QTest::newRow("value with a double quote") << qint64(-1) << u"say \"hi\""_qs;
    QTest::newRow("value with a line break") << qint64(-1) << u"a\r\nb"_qs;
}

void TestDataFiles::failedHostSaveKeepsTheOldSettings() {
    QFETCH(qint64, budget);
    QFETCH(QString, unstorable);
    TempFolder folder;
    const QByteArray old("\"a\"\r\n\"b\"\r\n\"c\"\r\n\"25\"\r\n\"d\"\r\n");
    folder.write(kHostFile, old);
    // Set only after the old file is written; earlier, the budget would hit the test's own
    // preparation.
    testing::failWritesAfter(budget);
    try {
        WriteHostSettings({u"new domain"_qs, u"new server"_qs, u"new address"_qs, u"587"_qs,
                           unstorable.isNull() ? u"x@example.org"_qs : unstorable});
        // QFAIL returns from the test, so a save that wrongly succeeds never reaches the checks on
        // the old content.
        QFAIL("the save succeeded");
    } catch (const FileError& error) {
        QCOMPARE(error.fileName(), kHostFile);
        // Must hold both ways: the rows with a bad value report Unstorable, and the full disk
        // reports some other reason.
        QCOMPARE(error.reason() == FileError::Reason::Unstorable, !unstorable.isNull());
    }
    QCOMPARE(folder.read(kHostFile), old);
    QCOMPARE(entries(), QStringList{kHostFile});
}

void TestDataFiles::createsTheListIndexOnlyWhenMissing_data() {
    QTest::addColumn<QString>(
        "existing"); // what stands at lists.txt: nothing, bytes or a directory
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("created");
    QTest::addColumn<QByteArray>("after");

    // The new index holds one quoted entry: two quotes, four letters, CR and LF make the 8 bytes
    // checked in the test.
    QTest::newRow("empty folder") << u"nothing"_qs << QByteArray() << true
                                  << QByteArray("\"None\"\r\n");
    // What counts is whether something has that name, not whether it holds entries: an empty index
    // is not filled with the first entry.
    QTest::newRow("empty index stays empty")
        << u"file"_qs << QByteArray("") << false << QByteArray("");
    QTest::newRow("index with entries")
        << u"file"_qs << QByteArray("None\r\nFriends") << false << QByteArray("None\r\nFriends");
    // A directory in the way gives false rather than an exception, and is left standing; the
    // helper's read then answers "<missing>".
    QTest::newRow("a directory of that name")
        << u"directory"_qs << QByteArray() << false << QByteArray("<missing>");
}

void TestDataFiles::createsTheListIndexOnlyWhenMissing() {
    QFETCH(QString, existing);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, created);
    QFETCH(QByteArray, after);
    TempFolder folder;
    if (existing == u"file")
        folder.write(kListIndexFile, bytes);
    if (existing == u"directory")
        QVERIFY(QDir().mkdir(kListIndexFile));

    QCOMPARE(CreateListIndexIfMissing(), created);
    QCOMPARE(folder.read(kListIndexFile), after);
    if (created) {
        QCOMPARE(after.size(), 8);
        QCOMPARE(ReadListIndex(), QStringList{kNoList});
    }
    // Start-up runs the creation again on every start.
    QVERIFY(!CreateListIndexIfMissing());
    // For the row that created the index, this also shows that a second start adds no second
    // entry.
    QCOMPARE(folder.read(kListIndexFile), after);
}

void TestDataFiles::addingListsAndRecipients() {
    TempFolder folder;
    QVERIFY(CreateListIndexIfMissing());
    folder.write(u"Customers"_qs, "a@example.org\r\n");

    // What Add List and Add Recipient do, file side.
    const QStringList names{u"Friends"_qs, u"007"_qs, u"Customers"_qs, u"Friends, family"_qs};
    // Two of the names need quotes to survive: 007 would otherwise read as a number, and "Friends,
    // family" as two entries.
    for (const QString& name : names)
        AppendToListIndex(name);
    QVERIFY(CreateListFile(u"Friends"_qs));
    // A new list is not empty: it starts with one quoted empty entry, which the later reads return
    // as the first element.
    QCOMPARE(folder.read(u"Friends"_qs), QByteArray("\"\"\r\n"));
    QCOMPARE(ReadListFile(u"Friends"_qs), QStringList{QString()});
    QVERIFY(!CreateListFile(u"Customers"_qs));
    // The index's own name is refused here as well, and the index must keep its entries, as the
    // read further down confirms.
    QVERIFY(!CreateListFile(kListIndexFile));
    AppendRecipient(u"Friends"_qs, u"b@example.org"_qs);
    AppendRecipient(u"Friends"_qs, u" "_qs);
    AppendRecipient(u"New"_qs, u"c@example.org"_qs); // no file yet: created holding the address

    // The entry made at creation stays first and the others follow in the order they were
    // appended.
    QCOMPARE(ReadListIndex(), QStringList{kNoList} + names);
    QCOMPARE(ReadListFile(u"Friends"_qs), (QStringList{QString(), u"b@example.org"_qs, u" "_qs}));
    QCOMPARE(ReadListFile(u"Customers"_qs), QStringList{u"a@example.org"_qs});
    QCOMPARE(ReadListFile(u"New"_qs), QStringList{u"c@example.org"_qs});
    // A list without a file reads as empty, not as an error.
    QCOMPARE(ReadListFile(u"Missing"_qs), QStringList());

    QVERIFY_THROWS_EXCEPTION(FileError, AppendToListIndex(u"a\"b"_qs));
    QVERIFY_THROWS_EXCEPTION(FileError, AppendRecipient(u"Friends"_qs, u"a\nb"_qs));
    // The refused values left nothing behind: the index still has its first entry and the four
    // names, and Friends its three entries.
    QCOMPARE(ReadListIndex().size(), names.size() + 1);
    QCOMPARE(ReadListFile(u"Friends"_qs).size(), 3);

    DeleteListFile(u"Friends"_qs);
    QVERIFY(!QFileInfo::exists(u"Friends"_qs));
    DeleteListFile(u"Friends"_qs); // already gone: nothing to do
}

void TestDataFiles::removing_data() {
    QTest::addColumn<bool>("index"); // the list index, else the list file "Friends"
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("value");
    QTest::addColumn<qint64>("budget"); // -1: the disk has room
    QTest::addColumn<int>("removed");   // -1: the rewrite fails
    QTest::addColumn<QStringList>("after");

    const QByteArray list(
        "\"\"\r\n\"a@example.org\"\r\n\"b@example.org\"\r\n\"a@example.org\"\r\n\" \"\r\n");
    // Removal takes both copies of the address and keeps the order of the rest. The empty entry
    // and the single blank are entries in their own right and stay.
    QTest::newRow("recipient, every copy")
        << false << list << u"a@example.org"_qs << qint64(-1) << 2
        << QStringList{QString(), u"b@example.org"_qs, u" "_qs};
    QTest::newRow("recipient, not there")
        << false << list << u"c@example.org"_qs << qint64(-1) << 0
        << QStringList{QString(), u"a@example.org"_qs, u"b@example.org"_qs, u"a@example.org"_qs,
                       u" "_qs};
    QTest::newRow("recipient, disk full")
        << false << list << u"b@example.org"_qs << qint64(20) << -1
        << QStringList{QString(), u"a@example.org"_qs, u"b@example.org"_qs, u"a@example.org"_qs,
                       u" "_qs};
    // Plain and quoted lines are mixed, and the last line holds two entries. Removal goes by
    // entry, not by line: taking out Friends removes line two and the first half of line four, so
    // 2 are removed and Family remains.
    const QByteArray index("None\r\nFriends\r\n\"Customers\"\r\nFriends, Family\r\n");
    QTest::newRow("index entry") << true << index << u"Friends"_qs << qint64(-1) << 2
                                 << QStringList{u"None"_qs, u"Customers"_qs, u"Family"_qs};
    QTest::newRow("index, last entry")
        << true << index << u"Family"_qs << qint64(-1) << 1
        << QStringList{u"None"_qs, u"Friends"_qs, u"Customers"_qs, u"Friends"_qs};
    // The budget of 3 runs out during the rewrite, so every entry must still be there, None
    // included.
    QTest::newRow("index, disk full")
        << true << index << u"None"_qs << qint64(3) << -1
        << QStringList{u"None"_qs, u"Friends"_qs, u"Customers"_qs, u"Friends"_qs, u"Family"_qs};
}

void TestDataFiles::removing() {
    QFETCH(bool, index);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, value);
    QFETCH(qint64, budget);
    QFETCH(int, removed);
    QFETCH(QStringList, after);
    TempFolder folder;
    const QString file = index ? kListIndexFile : u"Friends"_qs;
    folder.write(file, bytes);

    testing::failWritesAfter(budget);
    try {
        const auto equal = [&](const QString& v) { return v == value; };
        // The two removals report differently, one with a count and the other with the removed
        // entries, so the second is reduced to its size. No count equals -1, so a rewrite that
        // should have failed but didn't is caught here.
        QCOMPARE(index ? RemoveFromListIndex(value)
                       : int(RemoveRecipientsWhere(file, equal).size()),
                 removed);
    } catch (const FileError& error) {
        QCOMPARE(removed, -1);
        QCOMPARE(error.fileName(), file);
    }
    testing::failWritesAfter(-1);
    QCOMPARE(index ? ReadListIndex() : ReadListFile(file), after);
    // With nothing removed, or a failed rewrite, the file must match byte for byte. Comparing
    // entries alone would miss plain lines being rewritten with quotes.
    if (removed <= 0)
        QCOMPARE(folder.read(file), bytes);
    QCOMPARE(entries(), QStringList{file});
}

void TestDataFiles::validListNames_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");

    QTest::newRow("plain") << u"Friends"_qs << true;
    // A comma is allowed because the index stores names in quotes, so it doesn't split them.
    QTest::newRow("with spaces, comma and accents") << u"Amis, famille é"_qs << true;
    QTest::newRow("with an extension") << u"friends.txt"_qs << true;
    QTest::newRow("one space") << u" "_qs << false;
    QTest::newRow("a blank before") << u" Friends"_qs << false;
    QTest::newRow("a blank after") << u"Friends "_qs << false;
    QTest::newRow("a no-break space after") << u"Friends\u00A0"_qs << false;
    // Only the whole names "." and "..", which mean directories, are refused; dots within a name
    // are fine.
    QTest::newRow("dots inside") << u"a..b"_qs << true;
    QTest::newRow("empty") << QString() << false;
    QTest::newRow("slash") << u"a/b"_qs << false;
    QTest::newRow("backslash") << u"a\\b"_qs << false;
    QTest::newRow("dot") << u"."_qs << false;
    QTest::newRow("dot dot") << u".."_qs << false;
    QTest::newRow("wildcard star") << u"a*"_qs << false;
    QTest::newRow("wildcard question mark") << u"a?b"_qs << false;
    QTest::newRow("double quote") << u"say \"hi\""_qs << false;
    QTest::newRow("tab") << u"a\tb"_qs << false;
    QTest::newRow("line break") << u"a\r\n"_qs << false;
    // The explicit length of 2 keeps the NUL in the name; without it the view would end at the "a"
    // and test a valid name.
    QTest::newRow("NUL") << QStringView(u"a\0", 2).toString() << false;
    QTest::newRow("DEL") << u"a\u007F"_qs << false;
    QTest::newRow("C1 control") << u"a\u0085"_qs << false;
    QTest::newRow("line separator") << u"a\u2028b"_qs << false;
    QTest::newRow("paragraph separator") << u"a\u2029b"_qs << false;
    QTest::newRow("left-to-right embedding") << u"\u202Aab"_qs << false;
    // The override turns round what follows it on screen, so this name would show as "listexe.txt"
    // while really ending in .exe.
    QTest::newRow("right-to-left override") << u"list\u202Etxt.exe"_qs << false;
    QTest::newRow("pop directional formatting") << u"ab\u202C"_qs << false;
    QTest::newRow("left-to-right isolate") << u"\u2066ab"_qs << false;
    QTest::newRow("pop directional isolate") << u"ab\u2069"_qs << false;
    QTest::newRow("right-to-left mark") << u"ab\u200F"_qs << false;
    QTest::newRow("Arabic letter mark") << u"\u061Cab"_qs << false;
    QTest::newRow("right-to-left script") << u"قائمة الأصدقاء"_qs << true;
    // The joiner U+200D is an invisible format character like the direction marks refused above,
    // yet emoji and some scripts need it. A check that refused that whole class of characters
    // would break this row.
    QTest::newRow("joined emoji") << u"👩\u200D👩\u200D👧"_qs << true;
    QTest::newRow("host.txt") << u"host.txt"_qs << false;
    // The program's own file names are refused in any letter case, so a list can't collide with
    // them on a file system that ignores case.
    QTest::newRow("HOST.TXT") << u"HOST.TXT"_qs << false;
    QTest::newRow("Lists.Txt") << u"Lists.Txt"_qs << false;
    // The comparison is with the whole name, not its ending.
    QTest::newRow("host.txt with a prefix") << u"my host.txt"_qs << true;
    // Start-up removes such files when no process holds them.
    QTest::newRow("a temporary file's name") << u".hurlix-0123456789ab.tmp"_qs << false;
    // Only the exact pattern is reserved: "list" has four characters where a temporary name has
    // twelve.
    QTest::newRow("like a temporary file's name") << u".hurlix-list.tmp"_qs << true;
}

void TestDataFiles::validListNames() {
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(IsValidListName(name), valid);
}

// Needs no display. All rows run one after another in this one process, which is why the budget
// must be reset between them.
QTEST_GUILESS_MAIN(TestDataFiles)
#include "tst_datafiles.moc"
