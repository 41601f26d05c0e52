#include "store/sequentialtextfile.h"

#include "store/atomicfile.h"
#include "store/fieldreader.h"
#include "store/fileerror.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace hurlix::store {

namespace {
qint64 g_writeBudget = -1;
bool g_failClosesOfAppends = false;

QString describe(const QFileDevice& file) {
    QString text = file.errorString();
    return text.isEmpty() ? QStringLiteral("unknown error") : text;
}
} // namespace

void testing::failWritesAfter(qint64 bytes) {
    g_writeBudget = bytes;
}

void testing::failClosesOfAppends(bool fail) {
    g_failClosesOfAppends = fail;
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

QByteArray EncodedValue(const QString& value) {
    QByteArray line;
    line.reserve(value.size() + 4);
    line += '"';
    line += value.toUtf8();
    line += "\"\r\n";
    return line;
}

struct SequentialTextFile::Channel {
    QString name;
    Mode mode = Mode::Input;
    // Input: the file read. Append: the file that was there at Open, when there was one.
    std::unique_ptr<QFile> file;
    std::unique_ptr<FieldReader> reader;
    // Output and CreateNew: the new content, written aside until Close puts it in place.
    std::unique_ptr<AtomicFile> whole;
    // Append: what goes at the end, written in one piece at Close.
    QByteArray appended;
    // Set when a write failed or a value was refused: the action stopped half-way, so closing the
    // channel must not change the file with what it wrote so far.
    bool failed = false;

    void write(const QByteArray& bytes) {
        qint64 allowed = bytes.size();
        if (g_writeBudget >= 0 && allowed > g_writeBudget)
            allowed = g_writeBudget;
        if (!whole) {
            appended.append(bytes.constData(), allowed);
        } else if (whole->device().write(bytes.constData(), allowed) != allowed) {
            failed = true;
            throw FileError(name, QStringLiteral("write"), describe(whole->device()));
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

    void finish() {
        if (whole)
            place(*whole);
        else if (mode == Mode::Append)
            finishAppend();
        abandon();
    }

    void place(AtomicFile& out) {
        if (!out.commit())
            throw FileError(name, QStringLiteral("create"), qt_error_string(EEXIST),
                            FileError::Reason::AlreadyExists);
    }

    void writeWhole(const QByteArray& bytes, AtomicFile::Placement placement) {
        AtomicFile out(name, placement);
        if (out.device().write(bytes) != bytes.size())
            throw FileError(name, QStringLiteral("write"), describe(out.device()));
        place(out);
    }

    void finishAppend() {
        // A file made by an append appears whole: a kill never leaves it empty.
        if (!file) {
            writeWhole(appended, AtomicFile::Placement::CreateNew);
            return;
        }
        if (appended.isEmpty())
            return;
        // A hand-edited file may lack its final line end; start a new line so the appended value
        // does not join the last one. A file of nothing but a byte-order mark has no line to end.
        const qint64 size = file->size();
        const qint64 tailSize = std::min<qint64>(size, kByteOrderMark.size());
        if (!file->seek(size - tailSize))
            throw FileError(name, QStringLiteral("read"), describe(*file));
        const QByteArray tail = file->read(tailSize);
        if (tail.size() != tailSize)
            throw FileError(name, QStringLiteral("read"), describe(*file));
        if (!tail.isEmpty() && !tail.endsWith('\n') && !tail.endsWith('\r') &&
            !(size == kByteOrderMark.size() && tail == kByteOrderMark))
            appended.prepend("\r\n");
        const bool ascii = std::all_of(appended.begin(), appended.end(),
                                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        if (!ascii && !readsAsUtf8()) {
            convertToUtf8();
            return;
        }
        // One write, so the value lands whole or not at all.
        if (file->write(appended) != appended.size())
            throw FileError(name, QStringLiteral("write"), describe(*file));
        file->close();
        if (file->error() != QFileDevice::NoError)
            throw FileError(name, QStringLiteral("write"), describe(*file));
        if (g_failClosesOfAppends)
            throw FileError(name, QStringLiteral("write"), qt_error_string(EIO));
    }

    bool readsAsUtf8() {
        if (!file->seek(0))
            throw FileError(name, QStringLiteral("read"), describe(*file));
        return isValidUtf8(*file);
    }

    // The file is read as Latin-1, so UTF-8 appended to it would read back garbled: the whole file
    // goes over to UTF-8 in one replacement, every old value reading as before, the new one after.
    void convertToUtf8() {
        if (!file->seek(0))
            throw FileError(name, QStringLiteral("read"), describe(*file));
        QByteArray old = file->readAll();
        if (file->error() != QFileDevice::NoError)
            throw FileError(name, QStringLiteral("read"), describe(*file));
        // The reader skips a byte-order mark in either encoding; in UTF-8 it would be text.
        if (old.startsWith(kByteOrderMark))
            old.remove(0, kByteOrderMark.size());
        writeWhole(QString::fromLatin1(old).toUtf8() + appended, AtomicFile::Placement::Replace);
    }

    // Lets the files go; a new content not yet in place goes with them, so a channel abandoned
    // half-way leaves the disk as it was before it opened.
    void abandon() {
        whole.reset();
        reader.reset();
        file.reset();
        appended.clear();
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
    case Mode::Output:
        ch->whole = std::make_unique<AtomicFile>(fileName, AtomicFile::Placement::Replace);
        break;
    case Mode::Append:
        // A missing file is made at Close, whole.
        if (QFileInfo::exists(fileName)) {
            auto file = std::make_unique<QFile>(fileName);
            if (!file->open(QIODevice::ReadWrite | QIODevice::Append | QIODevice::Unbuffered))
                throw FileError(fileName, QStringLiteral("open"), describe(*file));
            ch->file = std::move(file);
        }
        break;
    case Mode::CreateNew:
        ch->whole = std::make_unique<AtomicFile>(fileName, AtomicFile::Placement::CreateNew);
        break;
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
    ch.write(EncodedValue(value));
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
    // After a failure the error was reported when it happened; the old file stays as it was.
    if (ch->failed)
        ch->abandon();
    else
        ch->finish();
}

void SequentialTextFile::CloseAll() {
    while (!m_channels.empty())
        Close(m_channels.begin()->first);
}

} // namespace hurlix::store
