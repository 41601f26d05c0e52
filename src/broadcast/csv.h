#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QStringList>
#include <optional>

// Comma-separated values as RFC 4180 has them, for the run records a spreadsheet opens.
namespace hurlix::broadcast::csv {

// One field: enclosed in double quotes, each double quote doubled, in UTF-8. A line break or
// other control character becomes a blank, so a record line is one line. A text that a
// spreadsheet would take for a formula (beginning with =, +, - or @) gets an apostrophe in front,
// and so does one that begins with an apostrophe, so that unescaped() gives it back whole.
QByteArray field(const QString& text);
// Fields joined by commas; row() ends them with CR LF.
QByteArray fields(const QStringList& texts);
QByteArray row(const QStringList& texts);

// The text a field was written from: without the apostrophe field() put in front.
QString unescaped(const QString& text);

// One record read back: its fields, and whether a line end closed it (a record cut off by the
// end of the file was being written when its writer stopped).
struct Row {
    QStringList fields;
    bool closed = true;
};

// Reads records one at a time; fields may hold quoted commas, quotes and line breaks.
class Reader {
public:
    explicit Reader(QIODevice& device)
        : m_device(device) {}
    // The next record, or nothing at the end of the file or when the device cannot be read.
    std::optional<Row> next();

private:
    QIODevice& m_device;
    bool m_first = true;
};

} // namespace hurlix::broadcast::csv
