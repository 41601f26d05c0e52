#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

class QSocketNotifier;

namespace hurlix::app {

// The folder that holds the program's sockets, or why there is none.
struct RuntimeFolder {
    QString path;
    QString problem;
};

// $XDG_RUNTIME_DIR when it is the user's own and leaves room for a socket's name in it; else a
// folder of the user's own under /tmp.
RuntimeFolder FindRuntimeFolder();

// The folder hurlix-<uid> under base, made for the user alone when missing; refused when it is a
// link, is not the user's or others may enter it.
RuntimeFolder PrivateFolderUnder(const QString& base);

// One Hurlix per working folder: the first start listens on a local socket named from the
// folder's canonical path; a later start asks it to come to the front instead of opening a window.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        First,          // this process holds the folder and listens for later starts
        BroughtToFront, // another process holds it and has answered that it came to the front
        NoAnswer,       // another process holds it and did not answer in time
        Unguarded,      // no socket could be had (problem() says why): this process runs anyway
    };

    // A socket's name may hold 107 bytes: the folder's path is hashed into it, whatever its length.
    static QString SocketName(const QString& workingFolder, const QString& runtimeFolder);

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Claims workingFolder, or asks the process that holds it to come to the front. Needs no
    // application object: a later start can end before it makes one.
    Claim claim(const QString& workingFolder, const RuntimeFolder& runtime = FindRuntimeFolder());
    // Answers later starts from the event loop, once an application object exists (First only).
    void serve();

    QString socketPath() const { return m_socketPath; }
    QString problem() const { return m_problem; }

    // How long a later start waits for the answer of the process that holds the folder: it
    // answers once its window is up, which a loaded machine may take seconds to show.
    static constexpr int AnswerWaitMs = 10000;

Q_SIGNALS:
    // A later start in the same folder asked for the main window.
    void activationRequested();

private:
    class Connection;

    Claim fail(const QString& problem);
    void listen();
    void accept();

    QString m_socketPath;
    QString m_problem;
    int m_lockFd = -1;
    int m_listenFd = -1;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

// Claims workingFolder for this process, or hands this start over to the process that holds it,
// saying so in a line on stderr: the status to end with then, or nothing when this process goes on
// to open its window.
std::optional<int> ClaimOrHandOver(SingleInstance& instance, const QString& workingFolder);

} // namespace hurlix::app
