/*
 * Keeps the unsent draft of one working folder as a small JSON file and writes it from a
 * background thread. The folder's canonical path picks the file and its lock, and reading, writing
 * and removing act only while that lock is held. A saver passes the newest draft to its thread
 * through a single slot guarded by a mutex, and one condition variable signals both new work and
 * finished writes. The draft file object is held by reference, so it must outlive the saver.
 */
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
#include <utility>

namespace hurlix::store {

namespace {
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
    if (!drafts.exists()) {
        if (!QDir().mkpath(draftsFolder)) {
            m_problem = QStringLiteral("the folder %1 could not be made").arg(draftsFolder);
            return;
        }
        // A draft holds the user's words: for the user's eyes only.
        QFile::setPermissions(draftsFolder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    m_lock = std::make_unique<QLockFile>(drafts.filePath(stem + QStringLiteral(".lock")));
    // Held for as long as the program runs: only a lock whose process has gone is stale.
    m_lock->setStaleLockTime(0);
    m_held = m_lock->tryLock(0);
    // LockFailedError means another process has the lock: m_problem stays empty, so
    // heldElsewhere() is true and write() does nothing. Any other error fills m_problem, which
    // write() throws.
    if (!m_held && m_lock->error() != QLockFile::LockFailedError)
        m_problem = QStringLiteral("its lock %1 could not be made").arg(m_lock->fileName());
    if (m_held)
        RemoveStaleTemporaries(draftsFolder);
}

DraftFile::~DraftFile() = default;

std::optional<Draft> DraftFile::read() const {
    if (!m_held)
        return std::nullopt;
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Damaged JSON parses to a null document, whose object is empty, so the first key checked
    // below already ends the read.
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
    const QJsonObject object = document.object();
    for (const QString& name : {key::Folder, key::List, key::Subject, key::Message}) {
        if (!object.value(name).isString())
            return std::nullopt;
    }
    // The file name holds only part of a hash, so the stored path confirms whose draft this is.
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
                                 .toJson(QJsonDocument::Compact);
    // Asked before commit(), which puts a file under this name.
    const bool first = !QFileInfo::exists(m_fileName);
    AtomicFile file(m_fileName, AtomicFile::Placement::Replace);
    if (file.device().write(bytes) != bytes.size())
        throw FileError(m_fileName, QStringLiteral("write"), file.device().errorString());
    file.commit();
    // Later writes keep the permissions of the file they replace.
    if (first)
        QFile::setPermissions(m_fileName, QFile::ReadOwner | QFile::WriteOwner);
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
