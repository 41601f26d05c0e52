// The reader's rules: raw bytes in, fields out, through the file facility as every action reads.

#include "store/fieldreader.h"
#include "store/fileerror.h"
#include "store/generalvalue.h"
#include "store/sequentialtextfile.h"
#include "support/chunkeddevice.h"
#include "support/tempfolder.h"

#include <QTest>

using namespace hurlix::store;
using hurlix::testing::TempFolder;

namespace {

const QString kFile = QStringLiteral("data.txt");

// A general value as one readable word, so a table row can list a whole file's values.
QString describe(const GeneralValue& value) {
    // There is no default, so a compiler that warns about unhandled enumerators points here when a
    // Kind is added. The brackets around text make blanks visible and tell an empty text, "text
    // []", from a value that is "empty".
    switch (value.kind()) {
    case GeneralValue::Kind::Empty:
        return QStringLiteral("empty");
    case GeneralValue::Kind::Number:
        return u"number " + value.toText();
    case GeneralValue::Kind::Text:
        return u"text [" + value.toText() + u']';
    }
    return {};
}

// Reads the file to its end under file number 1. Text fields are listed as they are; general
// values go through describe(), because their text alone would not tell the number 25 from the
// text 25.
QStringList readAll(FieldKind kind) {
    SequentialTextFile files;
    files.Open(kFile, Mode::Input, 1);
    QStringList fields;
    // Has to be asked before each read, since a read past the end throws. It must also still say
    // no after a final comma, where one empty field is left to read.
    while (!files.AtEnd(1)) {
        const GeneralValue field = files.ReadField(1, kind);
        fields.append(kind == FieldKind::Text ? field.toText() : describe(field));
    }
    files.Close(1);
    return fields;
}

} // namespace

class TestFieldReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void readsTextFields_data();
    void readsTextFields();
    // Qt Test finds a test's rows by the function's name plus _data, so this hands the same table
    // to the second test. A row added to readsTextFields_data is run by both.
    void readSizesDoNotMatter_data() { readsTextFields_data(); }
    void readSizesDoNotMatter();
    void readsGeneralValues_data();
    void readsGeneralValues();
    void shortestDecimal_data();
    void shortestDecimal();
    void readPastTheEndIsAFileError();
};

void TestFieldReader::readsTextFields_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("fields");

    const QStringList none;
    // No bytes, no fields. A line end, on the other hand, always closes a field, so two bare LFs
    // further down give two empty ones.
    QTest::newRow("empty file") << QByteArray() << none;
    QTest::newRow("one line, CR LF") << QByteArray("abc\r\n") << QStringList{u"abc"_qs};
    QTest::newRow("last line without line end")
        << QByteArray("a\r\nb") << QStringList{u"a"_qs, u"b"_qs};
    QTest::newRow("LF only") << QByteArray("a\nb\n") << QStringList{u"a"_qs, u"b"_qs};
    QTest::newRow("CR only") << QByteArray("a\rb\r") << QStringList{u"a"_qs, u"b"_qs};
    QTest::newRow("mixed line ends")
        << QByteArray("a\r\nb\nc\rd") << QStringList{u"a"_qs, u"b"_qs, u"c"_qs, u"d"_qs};
    // CR LF counts as one line end. Taken as two, it would put an empty field after each line.
    QTest::newRow("empty line in the middle")
        << QByteArray("a\r\n\r\nb\r\n") << QStringList{u"a"_qs, QString(), u"b"_qs};
    // The first CR ends a, and the other two each end an empty line: four fields with b.
    QTest::newRow("empty lines, CR only")
        << QByteArray("a\r\r\rb") << QStringList{u"a"_qs, QString(), QString(), u"b"_qs};
    QTest::newRow("empty lines, LF only")
        << QByteArray("\n\n") << QStringList{QString(), QString()};
    // A comma is always followed by another field, even if only the line end comes next, so two
    // commas make three fields.
    QTest::newRow("only two commas")
        << QByteArray(",,\r\n") << QStringList{QString(), QString(), QString()};
    QTest::newRow("comma ends the last line")
        << QByteArray("a,\r\n") << QStringList{u"a"_qs, QString()};
    // The end of the file ends the field after a comma as a line end does.
    QTest::newRow("comma ends the file") << QByteArray("a,") << QStringList{u"a"_qs, QString()};
    QTest::newRow("only two commas, no line end")
        << QByteArray(",,") << QStringList{QString(), QString(), QString()};
    QTest::newRow("quoted field and a comma end the file")
        << QByteArray("\"a\" ,") << QStringList{u"a"_qs, QString()};
    QTest::newRow("comma and space, unquoted")
        << QByteArray("Friends, Customers\r\n") << QStringList{u"Friends"_qs, u"Customers"_qs};
    QTest::newRow("comma and space, quoted")
        << QByteArray("\"Friends, Customers\"\r\n") << QStringList{u"Friends, Customers"_qs};
    QTest::newRow("leading spaces and tabs skipped")
        << QByteArray("   abc\r\n\t def\r\n") << QStringList{u"abc"_qs, u"def"_qs};
    // Only the blanks at the end go; the one inside "a b" belongs to the field.
    QTest::newRow("unquoted trailing spaces dropped")
        << QByteArray("a b  ,c \r\n") << QStringList{u"a b"_qs, u"c"_qs};
    QTest::newRow("quoted keeps its spaces")
        << QByteArray("\"  a b  \"\r\n") << QStringList{u"  a b  "_qs};
    QTest::newRow("quoted empty and one space")
        << QByteArray("\"\"\r\n\" \"\r\n") << QStringList{QString(), u" "_qs};
    // Blanks between a closing quote and the comma or line end belong to no field. If they were
    // not skipped, an extra empty field would appear after a or b.
    QTest::newRow("spaces after closing quote, then comma")
        << QByteArray("  \"a\"   ,\"b\"  \r\nc") << QStringList{u"a"_qs, u"b"_qs, u"c"_qs};
    QTest::newRow("quoted last field without line end")
        << QByteArray("\"abc\"") << QStringList{u"abc"_qs};
    // A quote opens a quoted field only at the start of the field; later on it is an ordinary
    // character.
    QTest::newRow("stray quote inside unquoted field")
        << QByteArray("ab\"cd\r\ne\r\n") << QStringList{u"ab\"cd"_qs, u"e"_qs};
    // The comma is still text, as the quote is open, but the line end closes the field, so a
    // forgotten quote spoils one line and not the rest of the file.
    QTest::newRow("unclosed quote ends at the line end")
        << QByteArray("\"abc, d\r\nef\r\n") << QStringList{u"abc, d"_qs, u"ef"_qs};
    // After a closing quote the next field begins even without a comma.
    QTest::newRow("text after closing quote starts a field")
        << QByteArray("\"ab\"cd\r\n") << QStringList{u"ab"_qs, u"cd"_qs};
    // The blanks are bytes still to be read, so the reader is not at the end after the line end.
    // Skipping them leaves one empty field.
    QTest::newRow("only spaces before the end")
        << QByteArray("a\r\n   ") << QStringList{u"a"_qs, QString()};
    // The mark must be gone before the first character is looked at, or the quote would not stand
    // at the start of the field.
    QTest::newRow("byte-order mark skipped")
        << QByteArray("\xEF\xBB\xBF\"abc\"\r\n") << QStringList{u"abc"_qs};
    // The literal is split because a hex escape takes in all the hex digits that follow, and a, b
    // and c are hex digits.
    QTest::newRow("byte-order mark, then an unquoted field") << QByteArray("\xEF\xBB\xBF"
                                                                           "abc")
                                                             << QStringList{u"abc"_qs};
    // Must count as an empty file, so the test for the end has to look past the mark.
    QTest::newRow("byte-order mark alone") << QByteArray("\xEF\xBB\xBF") << QStringList();
    // Two of the mark's three bytes are no mark, and they are not valid UTF-8 either, so the file
    // is read as Latin-1: EF is ï and BB is ».
    QTest::newRow("start of a byte-order mark is text") << QByteArray("\xEF\xBB"
                                                                      "a\r\n")
                                                        << QStringList{u"ï»a"_qs};
    QTest::newRow("UTF-8") << QByteArray("H\xC3\xA4llo, \xE6\x97\xA5\xF0\x9F\x98\x80\r\n")
                           << QStringList{u"Hällo"_qs, u"日😀"_qs};
    // The encoding is chosen for the whole file. The lone E4 in the first line is invalid, so C3
    // A4 in the second is read as the two characters Ã¤, although by itself it would be a valid ä.
    QTest::newRow("invalid UTF-8 read as Latin-1")
        << QByteArray("H\xE4llo\r\n\xC3\xA4\r\n") << QStringList{u"Hällo"_qs, u"Ã¤"_qs};
    // C0 AF is a two-byte form of the slash that UTF-8 forbids. A lenient check would let it
    // through and give "/".
    QTest::newRow("overlong UTF-8 read as Latin-1")
        << QByteArray("\xC0\xAF") << QStringList{u"À¯"_qs};
    QTest::newRow("truncated UTF-8 at the end read as Latin-1")
        << QByteArray("a\xC3") << QStringList{u"aÃ"_qs};

    // The reader takes the file a buffer at a time; a line end or a character split between two
    // buffers must read as if whole.
    const QByteArray longLine(64 * 1024 - 1, 'x');
    // With 65,535 letters before it, the CR is the last byte of the first 64 KiB and the LF the
    // first byte after them. Forgetting the CR at that point would give an empty field before y.
    QTest::newRow("CR LF across a buffer boundary")
        << (longLine + "\r\ny") << QStringList{QString::fromLatin1(longLine), u"y"_qs};
    // The same place splits ä: C3 falls before the boundary and A4 behind it.
    QTest::newRow("UTF-8 character across a buffer boundary")
        << (longLine + "\xC3\xA4") << QStringList{QString::fromLatin1(longLine) + u"ä"};
}

void TestFieldReader::readsTextFields() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    TempFolder folder;
    folder.write(kFile, bytes);
    QCOMPARE(readAll(FieldKind::Text), fields);
}

void TestFieldReader::readSizesDoNotMatter() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, fields);
    using hurlix::testing::ChunkedDevice;
    // Reads as a pipe or a network file system may hand them out; "3, then the rest" gives a file
    // that starts with a byte-order mark nothing but the mark in its first read.
    const QList<std::pair<const char*, std::function<qint64(int)>>> patterns{
        {"1", [](int) { return 1; }},
        {"2", [](int) { return 2; }},
        {"3", [](int) { return 3; }},
        {"3, then the rest", [](int i) { return i == 0 ? 3 : 1 << 20; }},
        {"1, 2, 3, 4, 5, ...", [](int i) { return i % 5 + 1; }},
    };
    for (const auto& [name, readSize] : patterns) {
        // The check gets a device of its own, so that the reader below starts again at the first
        // byte and at the first read size of the pattern.
        ChunkedDevice check(bytes, readSize);
        const bool utf8 = isValidUtf8(check);
        ChunkedDevice device(bytes, readSize);
        // The encoding is chosen here from the check's answer, because this test uses FieldReader
        // directly and not through SequentialTextFile.
        FieldReader reader(device,
                           utf8 ? FieldReader::Encoding::Utf8 : FieldReader::Encoding::Latin1);
        QStringList read;
        while (!reader.atEnd())
            read.append(reader.readText());
        // The row's name does not say which pattern was running, so the message does.
        QVERIFY2(read == fields, name);
    }
}

void TestFieldReader::readsGeneralValues_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("values");

    QTest::newRow("plain text") << QByteArray("abc\r\n") << QStringList{u"text [abc]"_qs};
    // Numbers come back in their shortest exact form: 007 as 7, 1.50 as 1.5, -0 without its sign,
    // .5 with a zero in front. The one with twenty digits has more than a double can keep.
    QTest::newRow("exact decimals")
        << QByteArray("007\r\n1.50\r\n12345678901234567890\r\n-0\r\n+3\r\n.5\r\n-0.250\r\n5.\r\n")
        << QStringList{u"number 7"_qs,     u"number 1.5"_qs, u"number 12345678901234567890"_qs,
                       u"number 0"_qs,     u"number 3"_qs,   u"number 0.5"_qs,
                       u"number -0.25"_qs, u"number 5"_qs};
    QTest::newRow("number with spaces around it")
        << QByteArray("  25  \r\n") << QStringList{u"number 25"_qs};
    // Quotes decide the kind, not the content, which is how a quoted 007 keeps its zeros.
    QTest::newRow("quoted number stays text")
        << QByteArray("\"007\"\r\n\"25\"\r\n") << QStringList{u"text [007]"_qs, u"text [25]"_qs};
    QTest::newRow("not decimal numbers")
        << QByteArray("1e5,1.2.3,12a,-,.,0x10,1 000,+-1\r\n")
        << QStringList{u"text [1e5]"_qs, u"text [1.2.3]"_qs, u"text [12a]"_qs,   u"text [-]"_qs,
                       u"text [.]"_qs,   u"text [0x10]"_qs,  u"text [1 000]"_qs, u"text [+-1]"_qs};
    // These are Arabic-Indic digits. QChar::isDigit() accepts them, so a test built on it would
    // take this field for a number.
    QTest::newRow("non-ASCII digits are text")
        << QByteArray("\xD9\xA1\xD9\xA2\r\n") << QStringList{u"text [١٢]"_qs};
    // Three values: the first line is one empty field, and the comma in the second stands between
    // two more.
    QTest::newRow("empty line and empty fields are empty")
        << QByteArray("\r\n,\r\n") << QStringList{u"empty"_qs, u"empty"_qs, u"empty"_qs};
    QTest::newRow("quoted empty is text") << QByteArray("\"\"\r\n") << QStringList{u"text []"_qs};
}

void TestFieldReader::readsGeneralValues() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, values);
    TempFolder folder;
    folder.write(kFile, bytes);
    QCOMPARE(readAll(FieldKind::General), values);
}

void TestFieldReader::shortestDecimal_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shortest"); // null: not a decimal number

    QTest::newRow("leading zeros") << u"007"_qs << u"7"_qs;
    QTest::newRow("trailing zeros") << u"1.50"_qs << u"1.5"_qs;
    // Must come back unchanged to the last digit, which a conversion through double would lose.
    QTest::newRow("beyond 64 bits") << u"12345678901234567890.000000000000000000001"_qs
                                    << u"12345678901234567890.000000000000000000001"_qs;
    QTest::newRow("sign and both") << u"+007.50"_qs << u"7.5"_qs;
    // Once the zeros are dropped nothing is left to carry the minus sign, so the result is a plain
    // 0.
    QTest::newRow("negative zero") << u"-0.000"_qs << u"0"_qs;
    QTest::newRow("only zeros") << u"000"_qs << u"0"_qs;
    QTest::newRow("no integer digits") << u"-.50"_qs << u"-0.5"_qs;
    QTest::newRow("no fraction digits") << u"5."_qs << u"5"_qs;
    QTest::newRow("empty") << QString() << QString();
    QTest::newRow("sign alone") << u"+"_qs << QString();
    QTest::newRow("point alone") << u"."_qs << QString();
    QTest::newRow("exponent") << u"1e5"_qs << QString();
    QTest::newRow("decimal comma") << u"1,5"_qs << QString();
    // Blanks are not this function's concern: it refuses them, while the reader has already
    // dropped those around an unquoted field, as the row with 25 between spaces shows.
    QTest::newRow("leading space") << u" 1"_qs << QString();
}

void TestFieldReader::shortestDecimal() {
    QFETCH(QString, text);
    QFETCH(QString, shortest);
    // The full name is needed because the test function of the same name hides the free function
    // inside this class.
    const std::optional<QString> result = hurlix::store::shortestDecimal(text);
    QCOMPARE(result.has_value(), !shortest.isNull());
    if (result)
        QCOMPARE(*result, shortest);
}

void TestFieldReader::readPastTheEndIsAFileError() {
    TempFolder folder;
    folder.write(kFile, "\"a\"\r\n");
    SequentialTextFile files;
    files.Open(kFile, Mode::Input, 1);
    QCOMPARE(files.ReadText(1), u"a"_qs);
    // Reading the only field has also used up its CR LF, so no empty field is left over.
    QVERIFY(files.AtEnd(1));
    try {
        files.ReadField(1, FieldKind::Text);
        QFAIL("a read past the end succeeded");
    } catch (const FileError& error) {
        QCOMPARE(error.reason(), FileError::Reason::PastEnd);
        // The message must name the file, as the file number alone would tell the user nothing.
        QVERIFY2(error.message().contains(kFile), qPrintable(error.message()));
    }
}

QTEST_GUILESS_MAIN(TestFieldReader)
#include "tst_fieldreader.moc"
