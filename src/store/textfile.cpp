#include "store/textfile.h"

#include "store/fileerror.h"

#include <QFile>
#include <QStringDecoder>
#include <algorithm>
#include <optional>

namespace hurlix::store {

namespace {
// Every line end (CR LF, LF or CR) as CR LF, and one after the last line when it has none. A
// large file is read in one go, so this is one pass into storage sized once.
QString withCrLfLines(const QString& text) {
    const qsizetype n = text.size();
    const QChar* in = text.constData();
    const bool unended = n > 0 && in[n - 1] != u'\r' && in[n - 1] != u'\n';
    if (!text.contains(u'\r')) {
        // Lines ended by LF alone, the usual case here: whole lines are copied between them.
        QString out(n + text.count(u'\n') + (unended ? 2 : 0), Qt::Uninitialized);
        QChar* o = out.data();
        qsizetype from = 0;
        for (qsizetype lf = text.indexOf(u'\n'); lf >= 0; lf = text.indexOf(u'\n', from)) {
            o = std::copy(in + from, in + lf, o);
            *o++ = u'\r';
            *o++ = u'\n';
            from = lf + 1;
        }
        o = std::copy(in + from, in + n, o);
        if (unended) {
            *o++ = u'\r';
            *o++ = u'\n';
        }
        return out;
    }
    qsizetype longer = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (in[i] == u'\r')
            longer += i + 1 < n && in[i + 1] == u'\n' ? 0 : 1;
        else if (in[i] == u'\n' && (i == 0 || in[i - 1] != u'\r'))
            ++longer;
    }
    QString out(n + longer + (unended ? 2 : 0), Qt::Uninitialized);
    QChar* o = out.data();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = in[i];
        if (c == u'\r' || c == u'\n') {
            *o++ = u'\r';
            *o++ = u'\n';
            if (c == u'\r' && i + 1 < n && in[i + 1] == u'\n')
                ++i;
        } else {
            *o++ = c;
        }
    }
    if (unended) {
        *o++ = u'\r';
        *o++ = u'\n';
    }
    return out;
}

// A file that a UTF-16 byte-order mark opens (Notepad's "Unicode" files) holds UTF-16 after it;
// nothing when the bytes are not whole UTF-16 code units.
std::optional<QString> utf16(const QByteArray& bytes) {
    const bool little = bytes.startsWith("\xFF\xFE");
    if ((!little && !bytes.startsWith("\xFE\xFF")) || bytes.size() % 2 != 0)
        return std::nullopt;
    QStringDecoder decoder(little ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE,
                           QStringDecoder::Flag::Stateless |
                               QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(QByteArrayView(bytes).sliced(2));
    if (decoder.hasError())
        return std::nullopt;
    return text;
}
} // namespace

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
    if (const std::optional<QString> text = utf16(bytes))
        return withCrLfLines(*text);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes.remove(0, 3);

    // Only the file's own byte-order mark goes; a U+FEFF after it is part of the text. The decoder
    // refuses what is not UTF-8 (overlong forms, surrogates, past U+10FFFF) as isValidUtf8 does.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    QString lines = utf8.decode(bytes);
    if (utf8.hasError())
        lines = QString::fromLatin1(bytes);
    bytes.clear();
    return withCrLfLines(lines);
}

} // namespace hurlix::store
