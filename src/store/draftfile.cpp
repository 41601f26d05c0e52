#include "store/draftfile.h"
#include "store/statefolder.h"

#include "store/atomicfile.h"
#include "store/fileerror.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <utility>

namespace hurlix::store {

namespace {
// Far above any message typed or imported, far below what would stall the start.
constexpr qint64 kMaxDraftBytes = 16 * 1024 * 1024;

namespace key {
const QString Folder = QStringLiteral("folder");
const QString List = QStringLiteral("list");
const QString Subject = QStringLiteral("subject");
const QString Message = QStringLiteral("message");
} // namespace key

// Resolves symbolic links, so a folder reached by two paths has one draft and one lock.
// canonicalFilePath() is empty for a path that does not exist; the absolute path then stands in.
QString canonical(const QString& folder) {
    const QFileInfo info(folder);
    const QString path = info.canonicalFilePath();
    return path.isEmpty() ? info.absoluteFilePath() : path;
}

// The file name of a draft without its extension: the folder's path is no file name, and may be
// longer than one can be.
QString stemFor(const QString& canonicalFolder) {
    // The first 32 hex digits are 16 of the digest's 32 bytes.
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalFolder.toUtf8(), QCryptographicHash::Sha256)
            .toHex()
            .left(32));
}
} // namespace

QString DefaultDraftsFolder() {
    return StateFolder() + QStringLiteral("/drafts");
}

QString DraftFile::NameFor(const QString& workingFolder, const QString& draftsFolder) {
    return QDir(draftsFolder).filePath(stemFor(canonical(workingFolder)) + QStringLiteral(".json"));
}

DraftFile::DraftFile(const QString& workingFolder, const QString& draftsFolder)
    : m_folder(canonical(workingFolder)) {
    const QString stem = stemFor(m_folder);
    const QDir drafts(draftsFolder);
    m_fileName = drafts.filePath(stem + QStringLiteral(".json"));
    // A draft holds the user's words: for the user's eyes only.
    m_problem = MakePrivateFolder(draftsFolder);
    if (!m_problem.isEmpty())
        return;
    const QString lockName = drafts.filePath(stem + QStringLiteral(".lock"));
    // The lock reads whatever stands at its path: a FIFO would hang it, and a folder would pass
    // for a lock another program holds.
    if (const QString kind = NotARegularFile(lockName); !kind.isEmpty()) {
        m_problem = QStringLiteral("its lock %1 is %2, not a lock file").arg(lockName, kind);
        m_lockBlocked = true;
        return;
    }
    m_lock = std::make_unique<QLockFile>(lockName);
    // Held for as long as the program runs: only a lock whose process has gone is stale.
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
    if (!m_held && m_lock->error() != QLockFile::LockFailedError)
        m_problem = QStringLiteral("its lock %1 could not be made").arg(lockName);
    if (m_held) {
        QFile::setPermissions(lockName, QFile::ReadOwner | QFile::WriteOwner);
        RemoveStaleTemporaries(draftsFolder);
    }
}

DraftFile::~DraftFile() = default;

std::optional<Draft> DraftFile::read(QString* skipped) const {
    if (!m_held && !m_lockBlocked)
        return std::nullopt;
    QFile file;
    QString problem;
    if (!OpenStateFile(file, m_fileName, kMaxDraftBytes, problem)) {
        // A folder there holds no draft that could be lost; the first save says it is in the way.
        if (skipped && NotARegularFile(m_fileName) != u"a folder")
            *skipped = problem;
        return std::nullopt;
    }
    // The size it had when opened: a draft is replaced whole, never grown, and a buffer of the
    // cap's size would be taken for every small draft.
    const QJsonDocument document =
        QJsonDocument::fromJson(file.read(std::min(file.size(), kMaxDraftBytes)));
    const QJsonObject object = document.object();
    for (const QString& name : {key::Folder, key::List, key::Subject, key::Message}) {
        if (!object.value(name).isString())
            return std::nullopt;
    }
    if (object.value(key::Folder).toString() != m_folder)
        return std::nullopt;
    return Draft{object.value(key::List).toString(), object.value(key::Subject).toString(),
                 object.value(key::Message).toString()};
}

void DraftFile::write(const Draft& draft) {
    if (!m_held) {
        if (!m_problem.isEmpty())
            throw FileError(m_fileName, QStringLiteral("write"), m_problem);
        return;
    }
    if (draft.empty()) {
        remove();
        return;
    }
    const QByteArray bytes = QJsonDocument(QJsonObject{{key::Folder, m_folder},
                                                       {key::List, draft.list},
                                                       {key::Subject, draft.subject},
                                                       {key::Message, draft.message}})
                                 .toJson(QJsonDocument::Compact)
                                 // Qt's reader drops a U+FEFF that begins a text, but not one
                                 // written as an escape. Only texts hold those bytes.
                                 .replace("\xEF\xBB\xBF", "\\ufeff");
    // Whatever stands at the draft's name is replaced, a link included; nothing it names is.
    AtomicFile file(m_fileName, AtomicFile::Placement::ReplacePrivate);
    if (file.device().write(bytes) != bytes.size())
        throw FileError(m_fileName, QStringLiteral("write"), file.device().errorString());
    file.commit();
}

void DraftFile::remove() {
    if (m_held)
        QFile::remove(m_fileName);
}

DraftSaver::DraftSaver(DraftFile& file, std::function<void(const QString& why)> failed)
    : m_file(file)
    , m_failed(std::move(failed)) {}

DraftSaver::~DraftSaver() {
    {
        // Set under the mutex so that the thread cannot miss it between testing its condition and
        // going to sleep.
        const std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void DraftSaver::save(Draft draft) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_discarded)
            return;
        // Replaces a draft still waiting: with A being written, saving B and then C writes only A
        // and C.
        m_pending = std::move(draft);
        if (!m_thread.joinable())
            m_thread = std::thread(&DraftSaver::work, this);
    }
    m_changed.notify_all();
}

void DraftSaver::discard() {
    std::unique_lock lock(m_mutex);
    m_discarded = true;
    m_pending.reset();
    // Waiting releases the mutex, but m_discarded already turns new saves away and the slot is
    // empty, so no write can start before the file is removed.
    m_changed.wait(lock, [this] { return !m_writing; });
    m_file.remove();
}

void DraftSaver::wait() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [this] { return !m_pending && !m_writing; });
}

void DraftSaver::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_changed.wait(lock, [this] { return m_pending || m_closed; });
        // Reached with nothing pending only when closing; a draft still waiting at that point is
        // written first.
        if (!m_pending)
            return;
        const Draft draft = std::move(*m_pending);
        m_pending.reset();
        m_writing = true;
        // The write runs without the mutex so that save() is not held up; m_writing stands for it
        // meanwhile. The failure callback must not call wait() or discard(), which would wait for
        // this very write.
        lock.unlock();
        try {
            m_file.write(draft);
        } catch (const FileError& error) {
            // Told before the write counts as done, so that wait() returns after it.
            if (!std::exchange(m_reported, true))
                m_failed(error.message());
        }
        lock.lock();
        m_writing = false;
        m_changed.notify_all();
    }
}

} // namespace hurlix::store
