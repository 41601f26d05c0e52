#include "store/textfile.h"

#include "store/fieldreader.h"
#include "store/fileerror.h"

#include <QBuffer>
#include <QFile>
#include <QStringDecoder>

namespace hurlix::store {

QString ReadTextLines(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        const bool missing = !file.exists();
        throw FileError(fileName, QStringLiteral("open"), file.errorString(),
                        missing ? FileError::Reason::NotFound : FileError::Reason::Other);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw FileError(fileName, QStringLiteral("read"), file.errorString());
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    // Only the file's own byte-order mark goes; a U+FEFF after it is part of the text.
    const QString text =
        isValidUtf8(buffer)
            ? QStringDecoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom)
                  .decode(bytes)
            : QString::fromLatin1(bytes);

    QString lines;
    lines.reserve(text.size() + text.size() / 32 + 2);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n') {
            lines += c;
            continue;
        }
        lines += QStringLiteral("\r\n");
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
    }
    // The last line is a line whether or not the file ends it.
    if (!lines.isEmpty() && !lines.endsWith(u'\n'))
        lines += QStringLiteral("\r\n");
    return lines;
}

} // namespace hurlix::store
