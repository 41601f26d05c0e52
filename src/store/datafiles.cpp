#include "store/datafiles.h"

#include "store/atomicfile.h"
#include "store/fileerror.h"
#include "store/fileexists.h"
#include "store/sequentialtextfile.h"

#include <QFile>
#include <QFileInfo>

namespace hurlix::store {

namespace {
constexpr int kChannel = 1;

QStringList readAll(const QString& fileName, FieldKind kind) {
    SequentialTextFile files;
    files.Open(fileName, Mode::Input, kChannel);
    QStringList values;
    while (!files.AtEnd(kChannel))
        values.append(files.ReadField(kChannel, kind).toText());
    files.Close(kChannel);
    return values;
}

// The new content is written aside in full, then beforeReplacing runs, then it replaces the old.
void rewrite(const QString& fileName, const QStringList& values,
             const std::function<void()>& beforeReplacing = {}) {
    SequentialTextFile files;
    files.Open(fileName, Mode::Output, kChannel);
    for (const QString& value : values)
        files.WriteValue(kChannel, value);
    if (beforeReplacing)
        beforeReplacing();
    files.Close(kChannel);
}

// Whether the file has grown past `before` bytes and ends with these.
bool endsWith(const QString& fileName, const QByteArray& tail, qint64 before) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly) || file.size() < before + tail.size())
        return false;
    return file.seek(file.size() - tail.size()) && file.read(tail.size()) == tail;
}

void appendValues(const QString& fileName, const QStringList& values) {
    QByteArray encoded;
    for (const QString& value : values) {
        if (const QString part = unstorablePart(value); !part.isEmpty())
            throw FileError(fileName, QStringLiteral("write"), u"the value holds " + part,
                            FileError::Reason::Unstorable);
        encoded += EncodedValue(value);
    }
    const qint64 before = QFileInfo(fileName).size();
    SequentialTextFile files;
    files.Open(fileName, Mode::Append, kChannel);
    // An append goes to the file in one write at the close: all the values or none.
    for (const QString& value : values)
        files.WriteValue(kChannel, value);
    try {
        files.CloseAll();
    } catch (const FileError&) {
        // A close may report an error after the values went in: then they are there, and an
        // action that said otherwise would have them put in twice at a retry.
        if (!endsWith(fileName, encoded, before))
            throw;
    }
}

void appendValue(const QString& fileName, const QString& value) {
    appendValues(fileName, {value});
}

// Creates fileName holding one value; false when a file is there already.
bool createWith(const QString& fileName, const QString& value) {
    SequentialTextFile files;
    try {
        files.Open(fileName, Mode::CreateNew, kChannel);
    } catch (const FileError& error) {
        if (error.reason() == FileError::Reason::AlreadyExists)
            return false;
        throw;
    }
    files.WriteValue(kChannel, value);
    files.CloseAll();
    return true;
}

// Line and paragraph separators break a name in two in the list boxes; the bidirectional controls
// (Unicode's Bidi_Control set) reorder what follows them, so "tsil" can show as "list".
bool isLookAlikeMaker(QChar c) {
    const char16_t u = c.unicode();
    return u == 0x2028 || u == 0x2029 || u == 0x061C || u == 0x200E || u == 0x200F ||
           (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

std::optional<HostSettings> ReadHostSettings() {
    if (!FileExists(kHostFile))
        return std::nullopt;
    SequentialTextFile files;
    files.Open(kHostFile, Mode::Input, kChannel);
    HostSettings settings;
    // Exactly five values are read; whatever follows the fifth is never looked at.
    while (settings.found < HostSettings::Count && !files.AtEnd(kChannel))
        settings.values[settings.found++] = files.ReadField(kChannel, FieldKind::General);
    files.Close(kChannel);
    return settings;
}

void WriteHostSettings(const std::array<QString, HostSettings::Count>& texts) {
    for (const QString& text : texts) {
        if (const QString part = unstorablePart(text); !part.isEmpty())
            throw FileError(kHostFile, QStringLiteral("write"), u"a value holds " + part,
                            FileError::Reason::Unstorable);
    }
    rewrite(kHostFile, QStringList(texts.begin(), texts.end()));
}

bool CreateListIndexIfMissing() {
    if (FileExists(kListIndexFile))
        return false;
    return createWith(kListIndexFile, kNoList);
}

QStringList ReadListIndex(const QString& fileName) {
    return readAll(fileName, FieldKind::General);
}

void AppendToListIndex(const QString& name) {
    appendValue(kListIndexFile, name);
}

int RemoveFromListIndex(const QString& name, const std::function<void()>& beforeReplacing) {
    QStringList values = readAll(kListIndexFile, FieldKind::General);
    const int removed = int(values.removeAll(name));
    if (removed > 0)
        rewrite(kListIndexFile, values, beforeReplacing);
    return removed;
}

bool IsValidListName(const QString& name) {
    // Wildcards could never be found again by FileExists, and a double quote cannot go into the
    // index.
    if (name.isEmpty() || name == u"." || name == u".." || name.contains(u'/') ||
        name.contains(u'\\') || name.contains(u'*') || name.contains(u'?') || name.contains(u'"'))
        return false;
    // " Friends" would show in the list boxes just as "Friends" does.
    if (name.front().isSpace() || name.back().isSpace())
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F || c.category() == QChar::Other_Control ||
            isLookAlikeMaker(c))
            return false;
    }
    // Start-up removes the program's own temporary files, so a list must never bear such a name.
    return name.compare(kHostFile, Qt::CaseInsensitive) != 0 &&
           name.compare(kListIndexFile, Qt::CaseInsensitive) != 0 && !IsTemporaryName(name);
}

bool CreateListFile(const QString& name) {
    return createWith(name, QString());
}

bool HoldsOnlyANewList(const QString& name) {
    if (!FileExists(name))
        return false;
    const QByteArray created = EncodedValue(QString());
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(name, QStringLiteral("open"), file.errorString());
    // One byte more than a new list holds tells a longer file apart without reading it whole.
    const QByteArray head = file.read(created.size() + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError(name, QStringLiteral("read"), file.errorString());
    return head == created;
}

void AppendRecipient(const QString& listName, const QString& address) {
    appendValue(listName, address);
}

QStringList ReadListFile(const QString& listName) {
    if (!FileExists(listName))
        return {};
    return readAll(listName, FieldKind::Text);
}

void AppendRecipients(const QString& listName, const QStringList& addresses) {
    if (!addresses.isEmpty())
        appendValues(listName, addresses);
}

QStringList RemoveRecipientsWhere(const QString& listName,
                                  const std::function<bool(const QString&)>& matches) {
    QStringList kept;
    QStringList removed;
    for (const QString& value : readAll(listName, FieldKind::Text))
        (matches(value) ? removed : kept).append(value);
    if (!removed.isEmpty())
        rewrite(listName, kept);
    return removed;
}

void DeleteListFile(const QString& listName) {
    // Only the file stored under this very name: on a file system that ignores letter case,
    // "friends" must not delete "Friends".
    if (!FileExists(listName))
        return;
    QFile file(listName);
    if (!file.remove())
        throw FileError(listName, QStringLiteral("delete"), file.errorString());
}

} // namespace hurlix::store
