#include "support/chunkeddevice.h"

#include <algorithm>
#include <cstring>

namespace hurlix::testing {

ChunkedDevice::ChunkedDevice(QByteArray bytes, std::function<qint64(int)> readSize)
    : m_bytes(std::move(bytes))
    , m_readSize(std::move(readSize)) {
    // Unbuffered: every read of the reader reaches readData, so the sizes are the ones given.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 ChunkedDevice::bytesAvailable() const {
    return m_bytes.size() - m_pos + QIODevice::bytesAvailable();
}

qint64 ChunkedDevice::readData(char* data, qint64 maxSize) {
    const qint64 size =
        std::min({maxSize, std::max<qint64>(1, m_readSize(m_reads++)), m_bytes.size() - m_pos});
    if (size <= 0)
        return 0;
    std::memcpy(data, m_bytes.constData() + m_pos, size);
    m_pos += size;
    return size;
}

} // namespace hurlix::testing
