// The file facility's promises: what it writes reads back exactly, it refuses what it cannot hold,
// and no failure or other action damages a file that was already there.

#include "store/atomicfile.h"
#include "store/fileerror.h"
#include "store/sequentialtextfile.h"
#include "support/tempfolder.h"

#include <QDir>
#include <QTest>

using namespace hurlix::store;
using hurlix::testing::TempFolder;

namespace {

// A relative name, so a TempFolder must be in place before any helper below uses it.
const QString kFile = QStringLiteral("data.txt");

// Close is what puts the written values in place. If WriteValue throws, Close is not reached and
// the table's destructor ends the channel.
void writeValues(Mode mode, const QStringList& values) {
    SequentialTextFile files;
    files.Open(kFile, mode, 1);
    for (const QString& value : values)
        files.WriteValue(1, value);
    files.Close(1);
}

// AtEnd is asked before each read, so an empty file gives an empty list, while a file holding one
// empty value gives a list with one empty string.
QStringList readValues(FieldKind kind) {
    SequentialTextFile files;
    files.Open(kFile, Mode::Input, 1);
    QStringList values;
    while (!files.AtEnd(1)) {
        const GeneralValue value = files.ReadField(1, kind);
        // Every value the program writes comes back as text, never as a number or empty.
        if (kind == FieldKind::General && !value.isText())
            values.append(u"<not text> " + value.toText());
        else
            values.append(value.toText());
    }
    files.Close(1);
    return values;
}

// The folder's entries, so a test sees a temporary file left behind.
QStringList entries() {
    // Without Hidden, a temporary file whose name starts with a dot would go unnoticed.
    return QDir::current().entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

} // namespace

class TestSequentialTextFile : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this after every test function and every data row, also after a failed one. A
    // check that returns early while the write limit is set would otherwise make the following
    // tests fail as well.
    void cleanup() { testing::failWritesAfter(-1); }

    void roundTrip_data();
    void roundTrip();
    void refusesValuesItCannotHold_data();
    void refusesValuesItCannotHold();
    void appendStartsANewLine_data();
    void appendStartsANewLine();
    void appendKeepsEveryValueReadable_data();
    void appendKeepsEveryValueReadable();
    void aNewFileAppearsOnlyWhole_data();
    void aNewFileAppearsOnlyWhole();
    void failedReplacementKeepsTheOldFile_data();
    void failedReplacementKeepsTheOldFile();
    void createNewNeverTouchesAnExistingFile_data();
    void createNewNeverTouchesAnExistingFile();
    void errorsNameTheFile_data();
    void errorsNameTheFile();
    void closeAllLeavesOtherTablesAlone();
    void aReadErrorIsNotTheEnd();
};

void TestSequentialTextFile::roundTrip_data() {
    QTest::addColumn<QString>("value");

    QTest::newRow("plain") << u"Friends"_qs;
    // A null string is written as a pair of quotes and must come back as a value of its own; a
    // reader that skipped it would return fewer than three values.
    QTest::newRow("empty") << QString();
    QTest::newRow("one space") << u" "_qs;
    QTest::newRow("leading and trailing spaces") << u"  a b  "_qs;
    QTest::newRow("tabs") << u"\ta\t"_qs;
    QTest::newRow("commas") << u"Friends, Customers,"_qs;
    // Converted to a number, this would come back as 7, and 1.50 in the next row as 1.5. The
    // General read shows that quoted values stay text.
    QTest::newRow("looks like a number") << u"007"_qs;
    QTest::newRow("looks like a decimal") << u"1.50"_qs;
    // The last character takes two UTF-16 units and four UTF-8 bytes, so the row also covers a
    // valid surrogate pair.
    QTest::newRow("non-ASCII") << u"Hällo Ωmega 日本 😀"_qs;
    QTest::newRow("Latin-1 range only") << u"é"_qs;
    // The opening quote stands before this character in the file, so it is part of the value and
    // must not be dropped as the file's own byte-order mark.
    QTest::newRow("byte-order mark character first") << u"\uFEFFabc"_qs;
    QTest::newRow("backslash and apostrophe") << u"a\\b'c"_qs;
    QTest::newRow("control character") << u"a\u0001b"_qs;
}

void TestSequentialTextFile::roundTrip() {
    QFETCH(QString, value);
    TempFolder folder;
    // Twice, so the reader must also find where the first value ends; then once more appended.
    writeValues(Mode::Output, {value, value});
    // Append has to keep both earlier values and add a third, which is why three are expected.
    writeValues(Mode::Append, {value});
    const QStringList expected{value, value, value};
    QCOMPARE(readValues(FieldKind::Text), expected);
    // The same file is read both ways. In the General pass readValues prefixes anything that is
    // not text, so a wrong type fails even when its characters match.
    QCOMPARE(readValues(FieldKind::General), expected);
}

void TestSequentialTextFile::refusesValuesItCannotHold_data() {
    QTest::addColumn<Mode>("mode");
    QTest::addColumn<QString>("value");

    // The quote and the line ends would break the quoted line format, and a lone surrogate has no
    // UTF-8 form. The explicit length 3 in the NUL row matters because a view made from the bare
    // literal would stop after the "a".
    const QList<std::pair<const char*, QString>> values{
        {"double quote", u"a\"b"_qs},
        {"CR", u"a\rb"_qs},
        {"LF", u"a\nb"_qs},
        {"NUL", QStringView(u"a\0b", 3).toString()},
        {"half a surrogate pair", QString(QChar(0xD83D)) + u"ab"}};
    // Five values in three modes make fifteen rows, because each mode has its own way of leaving
    // the old state untouched.
    for (const auto& [name, value] : values) {
        QTest::addRow("%s, Output", name) << Mode::Output << value;
        QTest::addRow("%s, Append", name) << Mode::Append << value;
        QTest::addRow("%s, CreateNew", name) << Mode::CreateNew << value;
    }
}

void TestSequentialTextFile::refusesValuesItCannotHold() {
    QFETCH(Mode, mode);
    QFETCH(QString, value);
    TempFolder folder;
    // This is both the starting content and the expected end. "<missing>" is what folder.read
    // gives when there is no file, as CreateNew requires at the start.
    const QByteArray before =
        mode == Mode::CreateNew ? QByteArray("<missing>") : QByteArray("\"old\"\r\n");
    if (mode != Mode::CreateNew)
        folder.write(kFile, before);
    // The check that callers can make beforehand has to agree with what WriteValue refuses below.
    QVERIFY(!isStorable(value));
    {
        SequentialTextFile files;
        files.Open(kFile, mode, 1);
        // An accepted value goes first, so the channel already holds something when the next one
        // is refused. Were the channel put in place after all, "good" would appear in the file.
        files.WriteValue(1, u"good"_qs);
        try {
            files.WriteValue(1, value);
            QFAIL("an unstorable value was written");
        } catch (const FileError& error) {
            // The reason tells a value the format cannot hold from a disk error, and the message
            // must still name the file.
            QCOMPARE(error.reason(), FileError::Reason::Unstorable);
            QVERIFY(error.message().contains(kFile));
        }
        // The action stops here; whatever it does with its channels, the refused value
        // must not have reached the file, and a half-done replacement must not land.
        files.CloseAll();
    }
    // The channel stopped half-way changes nothing: Output keeps the old file whole, CreateNew
    // leaves no half-made file, Append adds nothing.
    QCOMPARE(folder.read(kFile), before);
    // Comparing all entries catches a leftover temporary file that the content check above cannot
    // see.
    QCOMPARE(entries().join(u","), mode == Mode::CreateNew ? QString() : kFile);
}

void TestSequentialTextFile::appendStartsANewLine_data() {
    // Null and empty differ here: QByteArray() means that no file is made, QByteArray("") that an
    // empty one is. The test tells them apart with isNull.
    QTest::addColumn<QByteArray>("before"); // null: no file
    QTest::addColumn<QByteArray>("after");

    QTest::newRow("missing file") << QByteArray() << QByteArray("\"v\"\r\n");
    QTest::newRow("empty file") << QByteArray("") << QByteArray("\"v\"\r\n");
    QTest::newRow("ends with CR LF") << QByteArray("a\r\n") << QByteArray("a\r\n\"v\"\r\n");
    QTest::newRow("ends with LF") << QByteArray("a\n") << QByteArray("a\n\"v\"\r\n");
    // A lone CR counts as a line end, so nothing is put between it and the new value.
    QTest::newRow("ends with CR") << QByteArray("a\r") << QByteArray("a\r\"v\"\r\n");
    // With no line end, CR LF is added first; otherwise the result would be a"v" on one line and
    // the old value would run into the new one.
    QTest::newRow("no final line end") << QByteArray("x\r\na") << QByteArray("x\r\na\r\n\"v\"\r\n");
    // The added line end also closes off the open quote, so the old value reads as before and does
    // not swallow the appended one.
    QTest::newRow("unclosed quote at the end")
        << QByteArray("\"a") << QByteArray("\"a\r\n\"v\"\r\n");
    // The three bytes are the UTF-8 byte-order mark. They hold no value, so the file counts as
    // empty and gets no line end before the first one.
    QTest::newRow("only a byte-order mark")
        << QByteArray("\xEF\xBB\xBF") << QByteArray("\xEF\xBB\xBF\"v\"\r\n");
}

void TestSequentialTextFile::appendStartsANewLine() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    TempFolder folder;
    if (!before.isNull())
        folder.write(kFile, before);
    // Taken before the append, so the last check compares the reader with itself on the old
    // content. A missing file is left out because opening it for input throws NotFound.
    const QStringList old = before.isNull() ? QStringList() : readValues(FieldKind::Text);
    writeValues(Mode::Append, {u"v"_qs});
    QCOMPARE(folder.read(kFile), after);
    QCOMPARE(readValues(FieldKind::Text), old + QStringList{u"v"_qs});
}

void TestSequentialTextFile::appendKeepsEveryValueReadable_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("after");

    // A file that is not valid UTF-8 reads as Latin-1; UTF-8 appended to it would read garbled.
    QTest::newRow("Latin-1 file, value in Latin-1")
        << QByteArray("\r\nm\xFCller@example.de\r\n") << u"jürgen@example.de"_qs
        << QByteArray("\r\nm\xC3\xBCller@example.de\r\n\"j\xC3\xBCrgen@example.de\"\r\n");
    // The whole file is recoded: FC becomes C3 BC and DF becomes C3 9F, and then the value is
    // added in UTF-8. The literals are split before the "e" because a hex escape would otherwise
    // take it as another digit.
    QTest::newRow("Latin-1 file, value beyond Latin-1")
        << QByteArray("Gr\xFC\xDF"
                      "e\r\n")
        << u"日本"_qs
        << QByteArray("Gr\xC3\xBC\xC3\x9F"
                      "e\r\n\"\xE6\x97\xA5\xE6\x9C\xAC\"\r\n");
    // The lone E9 at the end makes the file invalid as UTF-8 despite its mark, so it is read as
    // Latin-1. Recoding drops the mark, turns E9 into C3 A9 and adds the missing line end before
    // the value.
    QTest::newRow("Latin-1 file with a byte-order mark, no final line end")
        << QByteArray("\xEF\xBB\xBF"
                      "caf\xE9")
        << u"é"_qs << QByteArray("caf\xC3\xA9\r\n\"\xC3\xA9\"\r\n");
    // ASCII reads alike in both, so the file is left in its own encoding.
    QTest::newRow("Latin-1 file, ASCII value") << QByteArray("m\xFCller\r\n") << u"a@example.org"_qs
                                               << QByteArray("m\xFCller\r\n\"a@example.org\"\r\n");
    // The old bytes are valid UTF-8 already, so the value is simply added behind them.
    QTest::newRow("UTF-8 file") << QByteArray("m\xC3\xBCller\r\n") << u"jürgen"_qs
                                << QByteArray("m\xC3\xBCller\r\n\"j\xC3\xBCrgen\"\r\n");
}

void TestSequentialTextFile::appendKeepsEveryValueReadable() {
    QFETCH(QByteArray, before);
    QFETCH(QString, value);
    QFETCH(QByteArray, after);
    TempFolder folder;
    folder.write(kFile, before);
    // Read before the append, because recoding may change the old bytes but must not change the
    // old values.
    const QStringList old = readValues(FieldKind::Text);
    writeValues(Mode::Append, {value});
    QCOMPARE(readValues(FieldKind::Text), old + QStringList{value});
    QCOMPARE(folder.read(kFile), after);
    // Recoding replaces the content of an existing file, so this checks that no second file
    // remains from it.
    QCOMPARE(entries(), QStringList{kFile});
}

void TestSequentialTextFile::aNewFileAppearsOnlyWhole_data() {
    QTest::addColumn<Mode>("mode");

    QTest::newRow("Output") << Mode::Output;
    QTest::newRow("Append") << Mode::Append;
    QTest::newRow("CreateNew") << Mode::CreateNew;
}

// All three modes start without a file. What they share is that the name appears at Close and not
// at Open or WriteValue.
void TestSequentialTextFile::aNewFileAppearsOnlyWhole() {
    QFETCH(Mode, mode);
    TempFolder folder;
    SequentialTextFile files;
    files.Open(kFile, mode, 1);
    files.WriteValue(1, u"a@example.org"_qs);
    // Until the channel closes, the name stays free: a process killed now leaves no empty or
    // half-written file in its place, at most a temporary file of the program's own.
    for (const QString& entry : entries())
        QVERIFY2(IsTemporaryName(entry), qPrintable(entry));
    files.Close(1);
    // Close has to turn the temporary file into the named one, leaving a single entry.
    QCOMPARE(entries(), QStringList{kFile});
    QCOMPARE(folder.read(kFile), QByteArray("\"a@example.org\"\r\n"));
}

void TestSequentialTextFile::failedReplacementKeepsTheOldFile_data() {
    // The value new takes 7 bytes on disk: three letters, two quotes and CR LF. A budget of 7
    // therefore ends exactly after the first line, 9 leaves room for the quote and first letter of
    // the second value, and 0 fails at once.
    QTest::addColumn<qint64>("budget"); // bytes the disk takes before it is full
    QTest::addColumn<bool>("closeAll"); // the action closes its channels after the error

    QTest::newRow("disk full at once, abandoned") << qint64(0) << false;
    QTest::newRow("disk full mid value, abandoned") << qint64(9) << false;
    QTest::newRow("disk full mid value, closed after") << qint64(9) << true;
    QTest::newRow("disk full at a line end, closed after") << qint64(7) << true;
}

void TestSequentialTextFile::failedReplacementKeepsTheOldFile() {
    QFETCH(qint64, budget);
    QFETCH(bool, closeAll);
    TempFolder folder;
    const QByteArray old("\"old one\"\r\n\"old two\"\r\n");
    folder.write(kFile, old);
    {
        SequentialTextFile files;
        files.Open(kFile, Mode::Output, 1);
        // Set after Open, so the budget is spent on the two values alone.
        testing::failWritesAfter(budget);
        // Which call throws depends on the budget: with 0 the first, with 7 or 9 the second, after
        // one whole line was accepted.
        QVERIFY_THROWS_EXCEPTION(FileError, {
            files.WriteValue(1, u"new"_qs);
            files.WriteValue(1, u"values"_qs);
        });
        // Lifting the limit before CloseAll makes the test sharper: the disk works again, so only
        // the channel's memory of the failed write keeps the cut-off file from replacing the old
        // one.
        testing::failWritesAfter(-1);
        if (closeAll)
            files.CloseAll();
    }
    // Checked after the inner block, so the table's destructor has run as well. Neither it nor
    // CloseAll may put the partial content in place.
    QCOMPARE(folder.read(kFile), old);
    QCOMPARE(entries(), QStringList{kFile});
}

void TestSequentialTextFile::createNewNeverTouchesAnExistingFile_data() {
    // The third value, "empty", gives a file without content, which must count as existing just
    // like a full one.
    QTest::addColumn<QString>("existing"); // "file" or "directory"

    QTest::newRow("a file") << u"file"_qs;
    QTest::newRow("an empty file") << u"empty"_qs;
    QTest::newRow("a directory") << u"directory"_qs;
}

void TestSequentialTextFile::createNewNeverTouchesAnExistingFile() {
    QFETCH(QString, existing);
    TempFolder folder;
    // Both the empty file and the directory get an empty array here; the directory case does not
    // use it. folder.read answers "<missing>" for a file that is gone, so the empty file's check
    // still notices a deletion.
    const QByteArray old = existing == u"file" ? QByteArray("\"a\"\r\n") : QByteArray();
    if (existing == u"directory")
        QVERIFY(QDir().mkdir(kFile));
    else
        folder.write(kFile, old);

    SequentialTextFile files;
    try {
        // The refusal has to come from Open, before any value is written; reaching the next line
        // fails the test.
        files.Open(kFile, Mode::CreateNew, 1);
        QFAIL("CreateNew opened an existing name");
    } catch (const FileError& error) {
        // A directory gives this same reason, unlike Output and Append, which report Other for
        // one.
        QCOMPARE(error.reason(), FileError::Reason::AlreadyExists);
    }
    if (existing == u"directory")
        QVERIFY(QFileInfo(kFile).isDir());
    else
        QCOMPARE(folder.read(kFile), old);
}

void TestSequentialTextFile::errorsNameTheFile_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<FileError::Reason>("reason");

    QTest::newRow("input of a missing file") << u"missing"_qs << FileError::Reason::NotFound;
    QTest::newRow("input of a directory") << u"input dir"_qs << FileError::Reason::Other;
    QTest::newRow("output over a directory") << u"output dir"_qs << FileError::Reason::Other;
    QTest::newRow("append to a directory") << u"append dir"_qs << FileError::Reason::Other;
    // At Open the name is still free. The directory appears before Close, so the failure comes at
    // the moment the finished file should take its name.
    QTest::newRow("output whose file became a directory")
        << u"dir at close"_qs << FileError::Reason::Other;
    QTest::newRow("create in a folder that is not there")
        << u"no folder"_qs << FileError::Reason::Other;
}

void TestSequentialTextFile::errorsNameTheFile() {
    QFETCH(QString, situation);
    QFETCH(FileError::Reason, reason);
    TempFolder folder;
    // The folder "nowhere" is not created, so CreateNew fails for want of a parent folder and not
    // because the name is taken.
    const QString name = situation == u"no folder" ? u"nowhere/list"_qs : kFile;
    // Matches "input dir", "output dir" and "append dir". "dir at close" does not end in "dir", so
    // its directory is not made here but between WriteValue and Close.
    if (situation.endsWith(u"dir"))
        QVERIFY(QDir().mkdir(kFile));

    SequentialTextFile files;
    try {
        if (situation == u"missing" || situation == u"input dir") {
            files.Open(name, Mode::Input, 1);
        } else if (situation == u"output dir") {
            files.Open(name, Mode::Output, 1);
        } else if (situation == u"append dir") {
            files.Open(name, Mode::Append, 1);
        } else if (situation == u"no folder") {
            files.Open(name, Mode::CreateNew, 1);
        } else {
            files.Open(name, Mode::Output, 1);
            files.WriteValue(1, u"v"_qs);
            QVERIFY(QDir().mkdir(name));
            files.Close(1);
        }
        QFAIL("no file error");
    } catch (const FileError& error) {
        QCOMPARE(error.reason(), reason);
        // The error must carry the name exactly as given to Open, for "no folder" including its
        // directory part, and not the name of a temporary file.
        QCOMPARE(error.fileName(), name);
        QVERIFY2(error.message().contains(u'"' + name + u'"'), qPrintable(error.message()));
    }
    // Nothing half-made is left behind, and a directory that stood there still does.
    const bool directory = situation.endsWith(u"dir") || situation == u"dir at close";
    // "dir at close" counts as well, since the test made that directory itself. A temporary file
    // left by the failed Close would show as an extra entry.
    const QStringList expected = directory ? QStringList{kFile} : QStringList{};
    QCOMPARE(entries().join(u","), expected.join(u","));
    // Closing must also work after a failed Open or Close: an exception here would leave the test
    // function uncaught.
    files.CloseAll();
}

void TestSequentialTextFile::aReadErrorIsNotTheEnd() {
    // Reading this process's memory from address 0 fails with an I/O error on the first read.
    const QString failing = QStringLiteral("/proc/self/mem");
    SequentialTextFile files;
    // Opening succeeds, so the error must surface at the first read.
    files.Open(failing, Mode::Input, 1);
    try {
        // AtEnd has to read in order to answer. Were it to return true on a failed read, a loop
        // such as the one in readValues would stop early and pass off a partial list as complete.
        files.AtEnd(1);
        QFAIL("a failed read was taken for the end of the file");
    } catch (const FileError& error) {
        QCOMPARE(error.fileName(), failing);
        QVERIFY(error.message().startsWith(QStringLiteral("Could not read")));
    }
}

void TestSequentialTextFile::closeAllLeavesOtherTablesAlone() {
    TempFolder folder;
    folder.write(u"Friends"_qs, "\"\"\r\n\"a@example.org\"\r\n\"b@example.org\"\r\n");
    SequentialTextFile broadcast;
    broadcast.Open(u"Friends"_qs, Mode::Input, 1);
    // Reads the leading empty value, which leaves the broadcast channel in the middle of the file
    // while the other table works.
    QCOMPARE(broadcast.ReadText(1), QString());

    {
        // Another action in the meantime, on the same channel number, closing everything it has.
        SequentialTextFile action;
        // Channel 1 is open in both tables at once and on the same file; a channel number has
        // meaning only within its own table.
        action.Open(u"Friends"_qs, Mode::Append, 1);
        action.WriteValue(1, u"c@example.org"_qs);
        action.Open(u"lists.txt"_qs, Mode::Output, 2);
        action.WriteValue(2, u"None"_qs);
        // Closes channels 1 and 2 of this table. No write failed, so here CloseAll completes them,
        // as the lists.txt check at the end shows.
        action.CloseAll();
        // Using a closed channel is a mistake in the calling code, so it raises logic_error. It
        // also proves that CloseAll really closed channel 1 here.
        QVERIFY_THROWS_EXCEPTION(std::logic_error, action.AtEnd(1));
    }

    // Reading goes on from the second value: the other table's CloseAll neither closed this
    // channel nor moved its position. What it sees of the appended third address is left open.
    QCOMPARE(broadcast.ReadText(1), u"a@example.org"_qs);
    QCOMPARE(broadcast.ReadText(1), u"b@example.org"_qs);
    broadcast.Close(1);
    QCOMPARE(folder.read(u"lists.txt"_qs), QByteArray("\"None\"\r\n"));
}

// Runs the tests with a QCoreApplication, so they need no display.
QTEST_GUILESS_MAIN(TestSequentialTextFile)
#include "tst_sequentialtextfile.moc"
