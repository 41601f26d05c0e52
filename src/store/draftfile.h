#pragma once

#include <QLockFile>
#include <QString>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace hurlix::store {

// What the user typed into the main window, every character as it stands.
struct Draft {
    QString list;
    QString subject;
    QString message; // line breaks as CR LF, as the message box gives them
    bool empty() const { return list.isEmpty() && subject.isEmpty() && message.isEmpty(); }
    bool operator==(const Draft&) const = default;
};

// Where drafts are kept: drafts in StateFolder(), beside the broadcasts' records.
QString DefaultDraftsFolder();

// The draft of one working folder, kept so that a program killed or crashed gives back what was
// typed at the next start there. One program at a time holds it: a second one in the same folder
// neither reads nor writes it.
class DraftFile {
public:
    // Makes the drafts folder (for the user only) and takes the draft's lock, held until the
    // object goes. Never throws; a folder that cannot be made shows at the first write.
    explicit DraftFile(const QString& workingFolder, const QString& draftsFolder);
    ~DraftFile();
    DraftFile(const DraftFile&) = delete;
    DraftFile& operator=(const DraftFile&) = delete;

    // The file that holds the draft of workingFolder.
    static QString NameFor(const QString& workingFolder, const QString& draftsFolder);

    // True when this program holds the draft; heldElsewhere when another program does.
    bool held() const { return m_held; }
    bool heldElsewhere() const { return !m_held && m_problem.isEmpty(); }
    const QString& fileName() const { return m_fileName; }

    // The draft kept for this working folder; none when there is none, when it is damaged or
    // another program holds it. A file there that is not read (a link, not a regular file, larger
    // than any draft) is said in skipped: "it is a symbolic link".
    std::optional<Draft> read(QString* skipped = nullptr) const;
    // Replaces the draft whole; an empty one removes it. Throws FileError when it cannot be
    // written; does nothing when another program holds it.
    void write(const Draft& draft);
    // Removes the draft, as the program ended normally. Never throws.
    void remove();

private:
    QString m_folder; // the working folder, canonical
    QString m_fileName;
    QString m_problem; // why nothing can be written here, when the folder or lock failed
    std::unique_ptr<QLockFile> m_lock;
    bool m_held = false;
    // Something other than a lock file stands at the lock's path: no program can hold it, so the
    // draft is still given back, though none can be kept.
    bool m_lockBlocked = false;
};

// Writes a draft file on a thread of its own, so that saving a large message never stalls the
// window: save() only hands over the strings. Writes go in order and only the latest one waiting
// is written. The first write that fails is told to failed, on the writing thread, and no
// further ones are.
class DraftSaver {
public:
    DraftSaver(DraftFile& file, std::function<void(const QString& why)> failed);
    // Writes what is waiting, then ends the thread.
    ~DraftSaver();
    DraftSaver(const DraftSaver&) = delete;
    DraftSaver& operator=(const DraftSaver&) = delete;

    void save(Draft draft);
    // Drops what is waiting, waits for a write in progress and removes the draft; nothing is
    // written after it.
    void discard();
    // Returns once everything handed over so far is written.
    void wait();

private:
    void work();

    DraftFile& m_file;
    std::function<void(const QString&)> m_failed;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::optional<Draft> m_pending;
    bool m_writing = false;
    bool m_closed = false;    // the thread ends once nothing waits
    bool m_discarded = false; // nothing is written any more
    bool m_reported = false;
    std::thread m_thread; // started at the first save
};

} // namespace hurlix::store
