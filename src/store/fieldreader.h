#pragma once

#include "store/generalvalue.h"

#include <QByteArray>
#include <QIODevice>

namespace hurlix::store {

// The UTF-8 byte-order mark that other editors put first; the reader skips it.
inline const QByteArray kByteOrderMark("\xEF\xBB\xBF");

// Splits a byte stream into fields: spaces skipped, double-quoted fields taken whole, unquoted
// fields ended by a comma or a line end (CR LF, lone LF or lone CR). Reads one buffer at a time,
// so memory does not grow with the file.
class FieldReader {
public:
    enum class Encoding { Utf8, Latin1 };

    FieldReader(QIODevice& device, Encoding encoding);

    // True when no byte is left.
    bool atEnd();
    // The next field; call only when !atEnd().
    QString readText();
    GeneralValue readGeneral();

private:
    struct RawField {
        QByteArray bytes;
        bool quoted = false;
    };
    RawField readRaw();
    int peek();
    void advance() { ++m_pos; }
    // Makes m_buffer hold a byte at m_pos; false at the end of the device.
    bool fill();
    void skipByteOrderMark();
    // Consumes one line end (CR LF, LF or CR) when one is next.
    bool consumeLineEnd();
    // A comma always has a field after it, even when the file ends there.
    void consumeComma();
    QString decode(const QByteArray& bytes) const;

    QIODevice& m_device;
    Encoding m_encoding;
    QByteArray m_buffer;
    qsizetype m_pos = 0;
    bool m_started = false;
    bool m_fieldAfterComma = false;
};

// True when the whole device, read from its current position, is valid UTF-8 (RFC 3629).
bool isValidUtf8(QIODevice& device);

} // namespace hurlix::store
