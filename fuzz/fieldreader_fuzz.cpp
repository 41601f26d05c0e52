// The field reader and the file facility over arbitrary bytes and values.
//
// Input: byte 0 chooses the sizes the reads come in; byte 1 is a count n of UTF-16 code units
// that follow (2n bytes), the values, separated by U+FFFF; the rest is a file's bytes.
// Properties: the fields do not depend on how the reads fall; a file channel reads what the reader
// reads; the UTF-8 test agrees with Qt's decoder; written values read back exactly, and exactly the
// values that cannot round-trip are refused; appending keeps the old fields and adds the new ones.

#include "fuzzcheck.h"
#include "store/fieldreader.h"
#include "store/fileerror.h"
#include "store/sequentialtextfile.h"
#include "support/chunkeddevice.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <cstdint>

using namespace hurlix::store;
using hurlix::fuzz::require;

namespace {

// One folder for the whole run; every input overwrites the same few files in it. The working
// directory stays, so that libFuzzer's own paths keep their meaning. In memory where there is such
// a file system: every replacement syncs, which a disk makes a thousand times slower.
QString path(const char* name) {
    static const QString memory = QStringLiteral("/dev/shm");
    static QTemporaryDir folder((QFileInfo(memory).isWritable() ? memory : QDir::tempPath()) +
                                u"/hurlix-fuzz-XXXXXX");
    require(folder.isValid(), "a folder for the files");
    return folder.filePath(QString::fromLatin1(name));
}

struct Input {
    std::uint8_t readSizes = 0;
    QStringList values;
    QByteArray file;
};

Input parse(const std::uint8_t* data, size_t size) {
    Input in;
    if (size == 0)
        return in;
    in.readSizes = data[0];
    size_t pos = 1;
    size_t units = pos < size ? data[pos++] : 0;
    units = std::min(units, (size - pos) / 2);
    QString text(qsizetype(units), Qt::Uninitialized);
    for (size_t i = 0; i < units; ++i)
        text[qsizetype(i)] = QChar(char16_t(data[pos + 2 * i] | data[pos + 2 * i + 1] << 8));
    pos += 2 * units;
    if (units > 0)
        in.values = text.split(QChar(0xFFFF));
    in.file = QByteArray(reinterpret_cast<const char*>(data + pos), qsizetype(size - pos));
    return in;
}

// Below 128: every read that size plus one; from 128: sizes that vary from read to read.
qint64 readSize(std::uint8_t selector, int read) {
    if (selector < 128)
        return selector + 1;
    const std::uint32_t mix = (selector * 2654435761u) ^ (std::uint32_t(read) * 40503u);
    return 1 + (mix >> 7) % ((selector & 0x1F) + 1);
}

QString describe(const GeneralValue& value) {
    static const char* const kinds[] = {"empty", "number", "text"};
    return QString::fromLatin1(kinds[int(value.kind())]) + u" [" + value.toText() + u']';
}

QStringList readerFields(QIODevice& device, FieldReader::Encoding encoding, FieldKind kind) {
    FieldReader reader(device, encoding);
    QStringList fields;
    while (!reader.atEnd())
        fields.append(kind == FieldKind::Text ? u"text [" + reader.readText() + u']'
                                              : describe(reader.readGeneral()));
    return fields;
}

QStringList channelFields(const QString& fileName, FieldKind kind) {
    SequentialTextFile files;
    files.Open(fileName, Mode::Input, 1);
    QStringList fields;
    while (!files.AtEnd(1)) {
        const GeneralValue field = files.ReadField(1, kind);
        fields.append(kind == FieldKind::Text ? u"text [" + field.toText() + u']'
                                              : describe(field));
    }
    files.Close(1);
    return fields;
}

void writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    require(file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                file.write(bytes) == bytes.size(),
            "the fuzzer can write its file");
}

QString shown(const QStringList& fields) {
    return fields.join(u" | ");
}

void sameFieldsWhateverTheReadSizes(const Input& in, bool utf8) {
    const auto encoding = utf8 ? FieldReader::Encoding::Utf8 : FieldReader::Encoding::Latin1;
    hurlix::testing::ChunkedDevice check(in.file,
                                         [&](int read) { return readSize(in.readSizes, read); });
    require(isValidUtf8(check) == utf8, "the UTF-8 test does not depend on the read sizes");
    for (const FieldKind kind : {FieldKind::Text, FieldKind::General}) {
        QBuffer whole;
        whole.setData(in.file);
        whole.open(QIODevice::ReadOnly);
        const QStringList expected = readerFields(whole, encoding, kind);
        hurlix::testing::ChunkedDevice chunked(
            in.file, [&](int read) { return readSize(in.readSizes, read); });
        const QStringList fields = readerFields(chunked, encoding, kind);
        require(fields == expected, "the same fields whatever the read sizes",
                shown(expected) + u"\nbut in pieces\n" + shown(fields));
        writeFile(path("read.txt"), in.file);
        const QStringList fromFile = channelFields(path("read.txt"), kind);
        require(fromFile == expected, "a file channel reads what the reader reads",
                shown(expected) + u"\nbut the channel\n" + shown(fromFile));
    }
}

// Storable exactly when the value survives UTF-8 and holds none of the format's own characters.
bool roundTrips(const QString& value) {
    // Keeping a U+FEFF that starts the value, as the reader does.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    const QString decoded = decoder.decode(value.toUtf8());
    return decoded == value && !value.contains(u'"') && !value.contains(u'\r') &&
           !value.contains(u'\n') && !value.contains(QChar(0));
}

void writtenValuesReadBack(const QStringList& values) {
    QStringList stored;
    for (const QString& value : values) {
        require(isStorable(value) == roundTrips(value),
                "refused exactly when it would not read back", value);
        if (isStorable(value)) {
            stored.append(value);
            continue;
        }
        QFile::remove(path("refused.txt"));
        try {
            SequentialTextFile files;
            files.Open(path("refused.txt"), Mode::Output, 1);
            files.WriteValue(1, value);
            require(false, "an unstorable value is refused", value);
        } catch (const FileError& error) {
            require(error.reason() == FileError::Reason::Unstorable,
                    "an unstorable value is refused as such", error.message());
        }
        require(!QFile::exists(path("refused.txt")), "a refused value leaves no file behind");
    }
    {
        SequentialTextFile files;
        files.Open(path("written.txt"), Mode::Output, 1);
        for (const QString& value : stored)
            files.WriteValue(1, value);
        files.Close(1);
    }
    QStringList expected;
    for (const QString& value : stored)
        expected.append(u"text [" + value + u']');
    for (const FieldKind kind : {FieldKind::Text, FieldKind::General}) {
        const QStringList read = channelFields(path("written.txt"), kind);
        require(read == expected, "written values read back as text",
                shown(expected) + u"\nread back as\n" + shown(read));
    }
}

void appendingKeepsTheOldFields(const Input& in) {
    const QString name = path("append.txt");
    writeFile(name, in.file);
    QStringList expected = channelFields(name, FieldKind::Text);
    for (const QString& value : in.values) {
        if (!isStorable(value))
            continue;
        SequentialTextFile files;
        files.Open(name, Mode::Append, 1);
        files.WriteValue(1, value);
        files.Close(1);
        expected.append(u"text [" + value + u']');
    }
    const QStringList read = channelFields(name, FieldKind::Text);
    require(read == expected, "appending keeps the old fields and adds the new ones",
            shown(expected) + u"\nbut after appending\n" + shown(read));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const Input in = parse(data, size);
    QBuffer buffer;
    buffer.setData(in.file);
    buffer.open(QIODevice::ReadOnly);
    const bool utf8 = isValidUtf8(buffer);
    // Qt's decoder waits for the rest of a sequence cut off at the end; an ASCII byte after it
    // makes that an error without changing whether the rest is valid.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString decoded = decoder.decode(in.file + QByteArray("\n"));
    require(utf8 == !decoder.hasError(), "the UTF-8 test agrees with Qt's decoder",
            QString::fromLatin1(in.file.toHex()) + (utf8 ? u" valid" : u" invalid"));
    sameFieldsWhateverTheReadSizes(in, utf8);
    writtenValuesReadBack(in.values);
    appendingKeepsTheOldFields(in);
    return 0;
}
