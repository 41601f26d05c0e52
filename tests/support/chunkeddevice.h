#pragma once

#include <QByteArray>
#include <QIODevice>
#include <functional>

namespace hurlix::testing {

// Hands out its bytes a few at a time, as a pipe or a network file system may: read number i
// (from 0) returns at most readSize(i) bytes, never fewer than one while any are left.
class ChunkedDevice : public QIODevice {
public:
    ChunkedDevice(QByteArray bytes, std::function<qint64(int)> readSize);

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray m_bytes;
    std::function<qint64(int)> m_readSize;
    qint64 m_pos = 0;
    int m_reads = 0;
};

} // namespace hurlix::testing
