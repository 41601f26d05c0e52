#pragma once

#include "store/generalvalue.h"

#include <QString>
#include <map>
#include <memory>

namespace hurlix::store {

enum class Mode {
    Input,     // read from the first byte; a missing file is an error
    Output,    // replace the whole file atomically when the channel closes
    Append,    // write after the last byte, starting a new line if the last one is unfinished
    CreateNew, // create a file that does not exist yet; an existing one is never touched
};

enum class FieldKind { Text, General };

// One action's table of numbered file channels. Every action owns its own table, so closing all
// of one action's channels can never reach a file another action (a broadcast) holds open.
// Every failure is thrown as a FileError.
class SequentialTextFile {
public:
    SequentialTextFile();
    ~SequentialTextFile();
    SequentialTextFile(const SequentialTextFile&) = delete;
    SequentialTextFile& operator=(const SequentialTextFile&) = delete;

    void Open(const QString& fileName, Mode mode, int channel);
    // Writes the value enclosed in double quotes, then CR LF, as UTF-8. A value the format cannot
    // hold is refused before any byte of it is written.
    void WriteValue(int channel, const QString& value);
    GeneralValue ReadField(int channel, FieldKind kind);
    QString ReadText(int channel) { return ReadField(channel, FieldKind::Text).toText(); }
    bool AtEnd(int channel);
    // Completes the writes (an Output channel replaces its file here) and frees the channel.
    void Close(int channel);
    void CloseAll();

private:
    struct Channel;
    Channel& held(int channel);
    std::map<int, std::unique_ptr<Channel>> m_channels;
};

// The line WriteValue writes for a storable value: the value in double quotes, then CR LF, as
// UTF-8.
QByteArray EncodedValue(const QString& value);

// What in the value keeps it from reading back exactly once written, in words for a message ("a
// double quote", "a line break", "a NUL character", ...); empty when the value can be stored.
QString unstorablePart(const QString& value);
// True when a value written by WriteValue reads back exactly: no double quote, CR, LF, NUL or
// unpaired surrogate.
bool isStorable(const QString& value);

namespace testing {
// Makes every write fail once this many more bytes have been written (a full disk); a negative
// budget ends the simulation.
void failWritesAfter(qint64 bytes);
// While set, the close that ends an append into an existing file reports an error after its bytes
// went in, as a network file system or a full quota may at close.
void failClosesOfAppends(bool fail);
} // namespace testing

} // namespace hurlix::store
