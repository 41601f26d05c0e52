#include "store/sequentialtextfile.h"

#include "store/fieldreader.h"
#include "store/fileerror.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace hurlix::store {

namespace {
qint64 g_writeBudget = -1;

QString describe(const QFileDevice& file) {
    QString text = file.errorString();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
} // namespace

void testing::failWritesAfter(qint64 bytes) {
    g_writeBudget = bytes;
}

QString unstorablePart(const QString& value) {
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == u'"')
            return QStringLiteral("a double quote");
        if (c == u'\r' || c == u'\n')
            return QStringLiteral("a line break");
        if (c == QChar(0))
            return QStringLiteral("a NUL character");
        // Half a surrogate pair has no UTF-8 form; it would come back as another character.
        if (c.isHighSurrogate() && i + 1 < value.size() && value[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            return QStringLiteral("an incomplete character (half a surrogate pair)");
    }
    return {};
}

bool isStorable(const QString& value) {
    return unstorablePart(value).isEmpty();
}

struct SequentialTextFile::Channel {
    QString name;
    Mode mode = Mode::Input;
    std::unique_ptr<QFileDevice> file;
    std::unique_ptr<FieldReader> reader;
    // Set when a write failed or a value was refused: the action stopped half-way, so closing the
    // channel must not replace or create a file with what it wrote so far.
    bool failed = false;

    void write(const QByteArray& bytes) {
        qint64 allowed = bytes.size();
        if (g_writeBudget >= 0 && allowed > g_writeBudget)
            allowed = g_writeBudget;
        if (file->write(bytes.constData(), allowed) != allowed) {
            failed = true;
            throw FileError(name, QStringLiteral("write"), describe(*file));
        }
        if (g_writeBudget >= 0) {
            g_writeBudget -= allowed;
            if (allowed < bytes.size()) {
                failed = true;
                throw FileError(name, QStringLiteral("write"),
                                QStringLiteral("No space left on device"));
            }
        }
    }

    // Leaves the disk as it was before the channel opened, as far as this channel can.
    void abandon() {
        if (!file)
            return;
        if (mode == Mode::Output) {
            static_cast<QSaveFile&>(*file).cancelWriting();
        } else if (mode == Mode::CreateNew) {
            file->close();
            QFile::remove(name);
        }
        file.reset();
    }
};

SequentialTextFile::SequentialTextFile() = default;

SequentialTextFile::~SequentialTextFile() {
    // Channels still held here belong to an action that was stopped by an error.
    for (auto& [number, channel] : m_channels)
        channel->abandon();
}

SequentialTextFile::Channel& SequentialTextFile::held(int channel) {
    auto it = m_channels.find(channel);
    if (it == m_channels.end())
        throw std::logic_error("file channel not open");
    return *it->second;
}

void SequentialTextFile::Open(const QString& fileName, Mode mode, int channel) {
    if (m_channels.count(channel))
        throw std::logic_error("file channel already open");
    auto ch = std::make_unique<Channel>();
    ch->name = fileName;
    ch->mode = mode;

    switch (mode) {
    case Mode::Input: {
        auto file = std::make_unique<QFile>(fileName);
        if (!file->open(QIODevice::ReadOnly)) {
            const bool missing = !file->exists();
            throw FileError(fileName, QStringLiteral("open"), describe(*file),
                            missing ? FileError::Reason::NotFound : FileError::Reason::Other);
        }
        // Text that is not valid UTF-8 came from an older editor: read it as Latin-1 so no
        // character is lost.
        const bool utf8 = isValidUtf8(*file);
        if (!file->seek(0))
            throw FileError(fileName, QStringLiteral("read"), describe(*file));
        ch->reader = std::make_unique<FieldReader>(*file, utf8 ? FieldReader::Encoding::Utf8
                                                               : FieldReader::Encoding::Latin1);
        ch->file = std::move(file);
        break;
    }
    case Mode::Output: {
        auto file = std::make_unique<QSaveFile>(fileName);
        if (!file->open(QIODevice::WriteOnly))
            throw FileError(fileName, QStringLiteral("write"), describe(*file));
        ch->file = std::move(file);
        break;
    }
    case Mode::Append: {
        auto file = std::make_unique<QFile>(fileName);
        if (!file->open(QIODevice::ReadWrite | QIODevice::Append))
            throw FileError(fileName, QStringLiteral("open"), describe(*file));
        ch->file = std::move(file);
        // A hand-edited file may lack its final line end; start a new line so the appended value
        // does not join the last one.
        const qint64 size = ch->file->size();
        if (size > 0) {
            char last = 0;
            if (!ch->file->seek(size - 1) || !ch->file->getChar(&last))
                throw FileError(fileName, QStringLiteral("read"), describe(*ch->file));
            if (last != '\n' && last != '\r')
                ch->write("\r\n");
        }
        break;
    }
    case Mode::CreateNew: {
        auto file = std::make_unique<QFile>(fileName);
        if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            const bool exists = QFileInfo::exists(fileName);
            throw FileError(fileName, QStringLiteral("create"), describe(*file),
                            exists ? FileError::Reason::AlreadyExists : FileError::Reason::Other);
        }
        ch->file = std::move(file);
        break;
    }
    }
    m_channels.emplace(channel, std::move(ch));
}

void SequentialTextFile::WriteValue(int channel, const QString& value) {
    Channel& ch = held(channel);
    if (ch.mode == Mode::Input)
        throw std::logic_error("write on an input channel");
    if (const QString part = unstorablePart(value); !part.isEmpty()) {
        ch.failed = true;
        throw FileError(ch.name, QStringLiteral("write"), u"the value holds " + part,
                        FileError::Reason::Unstorable);
    }
    QByteArray line;
    line.reserve(value.size() + 4);
    line += '"';
    line += value.toUtf8();
    line += "\"\r\n";
    ch.write(line);
}

GeneralValue SequentialTextFile::ReadField(int channel, FieldKind kind) {
    Channel& ch = held(channel);
    if (!ch.reader)
        throw std::logic_error("read on an output channel");
    if (ch.reader->atEnd()) {
        if (ch.file->error() != QFileDevice::NoError)
            throw FileError(ch.name, QStringLiteral("read"), describe(*ch.file));
        throw FileError(ch.name, QStringLiteral("read"), QStringLiteral("nothing is left to read"),
                        FileError::Reason::PastEnd);
    }
    if (kind == FieldKind::Text)
        return GeneralValue::text(ch.reader->readText());
    return ch.reader->readGeneral();
}

bool SequentialTextFile::AtEnd(int channel) {
    Channel& ch = held(channel);
    if (!ch.reader)
        throw std::logic_error("end test on an output channel");
    // A file that fails to read must not look like one that has simply ended.
    if (!ch.reader->atEnd())
        return false;
    if (ch.file->error() != QFileDevice::NoError)
        throw FileError(ch.name, QStringLiteral("read"), describe(*ch.file));
    return true;
}

void SequentialTextFile::Close(int channel) {
    auto it = m_channels.find(channel);
    if (it == m_channels.end())
        return;
    std::unique_ptr<Channel> ch = std::move(it->second);
    m_channels.erase(it);
    if (ch->failed) {
        // The error was reported when the write failed; the old file stays as it was.
        ch->abandon();
        return;
    }
    try {
        if (ch->mode == Mode::Output) {
            auto& save = static_cast<QSaveFile&>(*ch->file);
            if (!save.commit())
                throw FileError(ch->name, QStringLiteral("write"), describe(save));
        } else if (ch->mode != Mode::Input) {
            if (!ch->file->flush())
                throw FileError(ch->name, QStringLiteral("write"), describe(*ch->file));
            ch->file->close();
            if (ch->file->error() != QFileDevice::NoError)
                throw FileError(ch->name, QStringLiteral("write"), describe(*ch->file));
        }
        ch->file.reset();
    } catch (...) {
        ch->abandon();
        throw;
    }
}

void SequentialTextFile::CloseAll() {
    while (!m_channels.empty())
        Close(m_channels.begin()->first);
}

} // namespace hurlix::store
