#include "store/fieldreader.h"

#include <QStringDecoder>
#include <algorithm>

namespace hurlix::store {

namespace {
constexpr qint64 kChunk = 64 * 1024;
bool isBlank(int c) {
    return c == ' ' || c == '\t';
}
} // namespace

FieldReader::FieldReader(QIODevice& device, Encoding encoding)
    : m_device(device)
    , m_encoding(encoding) {}

bool FieldReader::fill() {
    while (m_pos >= m_buffer.size()) {
        // The same buffer each time, so a device that returns a few bytes per read costs no
        // allocation per read.
        m_buffer.resize(kChunk);
        const qint64 got = m_device.read(m_buffer.data(), kChunk);
        m_buffer.resize(std::max<qint64>(got, 0));
        m_pos = 0;
        if (m_buffer.isEmpty())
            return false;
        if (!m_started)
            skipByteOrderMark();
    }
    return true;
}

void FieldReader::skipByteOrderMark() {
    // A byte-order mark from another editor is not part of the first field. The mark may come in
    // pieces when reads return few bytes, so gather its three bytes before judging.
    while (m_buffer.size() < kByteOrderMark.size() && kByteOrderMark.startsWith(m_buffer)) {
        const QByteArray more = m_device.read(kChunk);
        if (more.isEmpty())
            break;
        m_buffer += more;
    }
    m_started = true;
    if (m_buffer.startsWith(kByteOrderMark))
        m_pos = kByteOrderMark.size();
}

int FieldReader::peek() {
    if (!fill())
        return -1;
    return static_cast<unsigned char>(m_buffer.at(m_pos));
}

bool FieldReader::atEnd() {
    return !m_fieldAfterComma && peek() < 0;
}

bool FieldReader::consumeLineEnd() {
    const int c = peek();
    if (c == '\n') {
        advance();
        return true;
    }
    if (c == '\r') {
        advance();
        if (peek() == '\n')
            advance();
        return true;
    }
    return false;
}

void FieldReader::consumeComma() {
    advance();
    m_fieldAfterComma = true;
}

FieldReader::RawField FieldReader::readRaw() {
    RawField field;
    m_fieldAfterComma = false;
    int c = peek();
    while (isBlank(c)) {
        advance();
        c = peek();
    }
    if (c == '"') {
        field.quoted = true;
        advance();
        // A quoted field ends at its closing quote; one left open ends at the line end, so a
        // stray quote in an imported text cannot swallow the lines after it.
        for (c = peek(); c >= 0 && c != '"' && c != '\r' && c != '\n'; c = peek()) {
            field.bytes.append(char(c));
            advance();
        }
        if (c == '"') {
            advance();
            for (c = peek(); isBlank(c); c = peek())
                advance();
            if (c == ',')
                consumeComma();
            else
                consumeLineEnd();
        } else {
            consumeLineEnd();
        }
        return field;
    }
    for (; c >= 0 && c != ',' && c != '\r' && c != '\n'; c = peek()) {
        field.bytes.append(char(c));
        advance();
    }
    if (c == ',')
        consumeComma();
    else
        consumeLineEnd();
    while (!field.bytes.isEmpty() && isBlank(static_cast<unsigned char>(field.bytes.back())))
        field.bytes.chop(1);
    return field;
}

QString FieldReader::decode(const QByteArray& bytes) const {
    if (m_encoding == Encoding::Latin1)
        return QString::fromLatin1(bytes);
    // QString::fromUtf8 would drop a U+FEFF that starts a field; only the file's own byte-order
    // mark (skipped in fill()) is not part of the text.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder.decode(bytes);
}

QString FieldReader::readText() {
    return decode(readRaw().bytes);
}

GeneralValue FieldReader::readGeneral() {
    RawField raw = readRaw();
    QString text = decode(raw.bytes);
    if (raw.quoted)
        return GeneralValue::text(std::move(text));
    if (text.isEmpty())
        return {};
    if (auto number = GeneralValue::number(text))
        return *number;
    return GeneralValue::text(std::move(text));
}

bool isValidUtf8(QIODevice& device) {
    // State across chunks: how many continuation bytes are still due, and the allowed range of the
    // next one (which rules out overlong forms, surrogates and code points past U+10FFFF).
    int pending = 0;
    unsigned char low = 0x80, high = 0xBF;
    QByteArray buffer(kChunk, Qt::Uninitialized);
    while (true) {
        const qint64 got = device.read(buffer.data(), kChunk);
        if (got <= 0)
            break;
        for (const char ch : QByteArrayView(buffer.constData(), got)) {
            const auto b = static_cast<unsigned char>(ch);
            if (pending > 0) {
                if (b < low || b > high)
                    return false;
                low = 0x80;
                high = 0xBF;
                --pending;
                continue;
            }
            if (b < 0x80)
                continue;
            if (b >= 0xC2 && b <= 0xDF) {
                pending = 1;
            } else if (b >= 0xE0 && b <= 0xEF) {
                pending = 2;
                if (b == 0xE0)
                    low = 0xA0;
                else if (b == 0xED)
                    high = 0x9F;
            } else if (b >= 0xF0 && b <= 0xF4) {
                pending = 3;
                if (b == 0xF0)
                    low = 0x90;
                else if (b == 0xF4)
                    high = 0x8F;
            } else {
                return false;
            }
        }
    }
    return pending == 0;
}

} // namespace hurlix::store
