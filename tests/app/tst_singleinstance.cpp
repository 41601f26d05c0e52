// One Hurlix per working folder: which start holds a folder, what a later start there gets, a
// holder killed or stopped, and the program itself started twice.
#include "app/singleinstance.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace hurlix;
using app::RuntimeFolder;
using app::SingleInstance;
using Claim = SingleInstance::Claim;

Q_DECLARE_METATYPE(SingleInstance::Claim)

namespace {

const char* nameOf(Claim claim) {
    switch (claim) {
    case Claim::First:
        return "First";
    case Claim::BroughtToFront:
        return "BroughtToFront";
    case Claim::NoAnswer:
        return "NoAnswer";
    case Claim::Unguarded:
        return "Unguarded";
    }
    return "?";
}

// The helper the tests start as another process: claims the folder (at a given moment, when
// told), says how, and when it holds the folder serves until it is ended, saying "raised" for
// each request to come to the front.
int hold(const QString& folder, const QString& runtime, qint64 at, int argc, char** argv) {
    QCoreApplication app(argc, argv);
    while (QDateTime::currentMSecsSinceEpoch() < at)
        QThread::usleep(200);
    SingleInstance instance;
    const Claim claim = instance.claim(folder, RuntimeFolder{runtime, {}});
    std::printf("%s\n", nameOf(claim));
    std::fflush(stdout);
    if (claim != Claim::First)
        return 0;
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [] {
        std::printf("raised\n");
        std::fflush(stdout);
    });
    instance.serve();
    return app.exec();
}

// A claim from another thread, so that this thread's event loop can answer it.
std::future<Claim> claimAside(const QString& folder, const QString& runtime) {
    return std::async(std::launch::async, [folder, runtime] {
        SingleInstance later;
        return later.claim(folder, RuntimeFolder{runtime, {}});
    });
}

bool ready(const std::future<Claim>& claim) {
    return claim.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

QString makeFolder(const QString& path) {
    if (!QDir().mkpath(path))
        return {};
    return path;
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void laterStart_data();
    void laterStart();
    void onlyARequestBringsToFront();
    void killedHolderIsTakenOver();
    void stoppedHolderGetsNoWindow();
    void simultaneousStartsHaveOneHolder();
    void runtimeFolder();
    void program();

private:
    QProcess* helper(const QString& folder, qint64 at = 0);
    QString runtime() const { return m_runtime->path(); }

    std::unique_ptr<QTemporaryDir> m_runtime;
    std::unique_ptr<QTemporaryDir> m_work;
    std::vector<std::unique_ptr<QProcess>> m_started;
};

void TestSingleInstance::init() {
    // QTemporaryDir makes its folder for the user alone, as a runtime folder must be.
    m_runtime = std::make_unique<QTemporaryDir>();
    m_work = std::make_unique<QTemporaryDir>();
    QVERIFY(m_runtime->isValid() && m_work->isValid());
}

void TestSingleInstance::cleanup() {
    for (auto& process : m_started) {
        if (process->state() != QProcess::NotRunning) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    m_started.clear();
}

QProcess* TestSingleInstance::helper(const QString& folder, qint64 at) {
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--hold"), folder, runtime(), QString::number(at)});
    m_started.push_back(std::move(process));
    return m_started.back().get();
}

void TestSingleInstance::laterStart_data() {
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("later");
    QTest::addColumn<Claim>("expected");
    const QString base = QStringLiteral("lists");
    QTest::newRow("same folder") << base << base << Claim::BroughtToFront;
    QTest::newRow("same folder written another way")
        << base << base + QStringLiteral("/../") + base + QStringLiteral("/.")
        << Claim::BroughtToFront;
    QTest::newRow("same folder through a link")
        << base << QStringLiteral("link") << Claim::BroughtToFront;
    QTest::newRow("another folder") << base << QStringLiteral("other") << Claim::First;
    QTest::newRow("a folder whose name is one letter longer")
        << base << base + QStringLiteral("2") << Claim::First;
    const QString deep = QStringLiteral("a-folder-name-of-sixty-bytes-to-make-the-path-long-%1")
                             .arg(QString(9, u'x'));
    QTest::newRow("a path far beyond a socket name's 108 bytes")
        << deep + u'/' + deep + u'/' + deep << deep + u'/' + deep + u'/' + deep
        << Claim::BroughtToFront;
    QTest::newRow("long paths that differ at their end")
        << deep + u'/' + deep + QStringLiteral("/a") << deep + u'/' + deep + QStringLiteral("/b")
        << Claim::First;
}

void TestSingleInstance::laterStart() {
    QFETCH(QString, first);
    QFETCH(QString, later);
    QFETCH(Claim, expected);
    const QDir work(m_work->path());
    QVERIFY(!makeFolder(work.filePath(first)).isEmpty());
    QVERIFY(QFile::link(work.filePath(first), work.filePath(QStringLiteral("link"))));
    QVERIFY(!makeFolder(work.filePath(later)).isEmpty());

    SingleInstance holder;
    QCOMPARE(holder.claim(work.filePath(first), RuntimeFolder{runtime(), {}}), Claim::First);
    QVERIFY(QFile::exists(holder.socketPath()));
    QSignalSpy raised(&holder, &SingleInstance::activationRequested);
    holder.serve();

    auto claim = claimAside(work.filePath(later), runtime());
    QTRY_VERIFY_WITH_TIMEOUT(ready(claim), 10000);
    QCOMPARE(claim.get(), expected);
    QCOMPARE(raised.size(), expected == Claim::BroughtToFront ? 1 : 0);

    // A second request is answered as the first was: the holder keeps serving.
    if (expected == Claim::BroughtToFront) {
        auto again = claimAside(work.filePath(later), runtime());
        QTRY_VERIFY_WITH_TIMEOUT(ready(again), 10000);
        QCOMPARE(again.get(), Claim::BroughtToFront);
        QCOMPARE(raised.size(), 2);
    }
}

void TestSingleInstance::onlyARequestBringsToFront() {
    SingleInstance holder;
    QCOMPARE(holder.claim(m_work->path(), RuntimeFolder{runtime(), {}}), Claim::First);
    QSignalSpy raised(&holder, &SingleInstance::activationRequested);
    holder.serve();

    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(holder.socketPath());
    std::memcpy(address.sun_path, name.constData(), static_cast<std::size_t>(name.size()));
    const auto connectTo = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        return ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ? fd
                                                                                               : -1;
    };
    // One says nothing and stays; one says something else; one sends an endless line.
    const int silent = connectTo();
    const int other = connectTo();
    const int endless = connectTo();
    QVERIFY(silent >= 0 && other >= 0 && endless >= 0);
    QCOMPARE(::send(other, "raise now\n", 10, MSG_NOSIGNAL), 10);
    const QByteArray junk(200, 'r');
    QCOMPARE(::send(endless, junk.constData(), 200, MSG_NOSIGNAL), 200);
    // Meanwhile a real later start is answered at once.
    QElapsedTimer timer;
    timer.start();
    auto claim = claimAside(m_work->path(), runtime());
    QTRY_VERIFY_WITH_TIMEOUT(ready(claim), 10000);
    QCOMPARE(claim.get(), Claim::BroughtToFront);
    QVERIFY2(timer.elapsed() < 1500, QByteArray::number(timer.elapsed()).constData());
    QCOMPARE(raised.size(), 1);
    // The others are hung up on, with no answer.
    const auto hungUp = [](int fd) {
        char reply[8];
        const ssize_t got = ::recv(fd, reply, sizeof reply, MSG_DONTWAIT);
        return got == 0 || (got < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    };
    for (const int fd : {other, endless, silent}) {
        QTRY_VERIFY_WITH_TIMEOUT(hungUp(fd), 5000);
        ::close(fd);
    }
    QCOMPARE(raised.size(), 1);
}

void TestSingleInstance::killedHolderIsTakenOver() {
    QProcess* killed = helper(m_work->path());
    QVERIFY(killed->waitForReadyRead(10000));
    QCOMPARE(killed->readLine().trimmed(), QByteArrayLiteral("First"));
    // It answers from another process as it does in this one.
    {
        auto claim = claimAside(m_work->path(), runtime());
        QTRY_VERIFY_WITH_TIMEOUT(ready(claim), 10000);
        QCOMPARE(claim.get(), Claim::BroughtToFront);
        QTRY_VERIFY_WITH_TIMEOUT(killed->canReadLine(), 5000);
        QCOMPARE(killed->readLine().trimmed(), QByteArrayLiteral("raised"));
    }
    killed->kill(); // SIGKILL: it leaves its socket behind
    QVERIFY(killed->waitForFinished(5000));
    const QString socket = SingleInstance::SocketName(m_work->path(), runtime());
    QVERIFY(QFile::exists(socket));

    SingleInstance next;
    QCOMPARE(next.claim(m_work->path(), RuntimeFolder{runtime(), {}}), Claim::First);
    QSignalSpy raised(&next, &SingleInstance::activationRequested);
    next.serve();
    auto claim = claimAside(m_work->path(), runtime());
    QTRY_VERIFY_WITH_TIMEOUT(ready(claim), 10000);
    QCOMPARE(claim.get(), Claim::BroughtToFront);
    QCOMPARE(raised.size(), 1);
}

void TestSingleInstance::stoppedHolderGetsNoWindow() {
    QProcess* stopped = helper(m_work->path());
    QVERIFY(stopped->waitForReadyRead(10000));
    QCOMPARE(stopped->readLine().trimmed(), QByteArrayLiteral("First"));
    QCOMPARE(::kill(static_cast<pid_t>(stopped->processId()), SIGSTOP), 0);
    // It holds the folder but cannot answer: the later start gives up rather than open a second
    // window, after the time it allows and not much more.
    QElapsedTimer timer;
    timer.start();
    SingleInstance later;
    QCOMPARE(later.claim(m_work->path(), RuntimeFolder{runtime(), {}}), Claim::NoAnswer);
    QVERIFY(timer.elapsed() >= SingleInstance::AnswerWaitMs - 100);
    QVERIFY(timer.elapsed() < SingleInstance::AnswerWaitMs + 2000);
    // Woken, it still holds the folder and answers the next start.
    QCOMPARE(::kill(static_cast<pid_t>(stopped->processId()), SIGCONT), 0);
    auto claim = claimAside(m_work->path(), runtime());
    QTRY_VERIFY_WITH_TIMEOUT(ready(claim), 10000);
    QCOMPARE(claim.get(), Claim::BroughtToFront);
}

void TestSingleInstance::simultaneousStartsHaveOneHolder() {
    // All claim at the same moment, well after each has started.
    const qint64 at = QDateTime::currentMSecsSinceEpoch() + 1500;
    std::vector<QProcess*> starts;
    starts.reserve(6);
    for (int i = 0; i < 6; ++i)
        starts.push_back(helper(m_work->path(), at));
    QStringList claims;
    QProcess* holder = nullptr;
    for (QProcess* start : starts) {
        QVERIFY(start->waitForReadyRead(15000));
        const QString claim = QString::fromLatin1(start->readLine().trimmed());
        claims << claim;
        if (claim == QStringLiteral("First"))
            holder = start;
    }
    QCOMPARE(claims.count(QStringLiteral("First")), 1);
    QCOMPARE(claims.count(QStringLiteral("BroughtToFront")), 5);
    QByteArray said;
    QTRY_COMPARE_WITH_TIMEOUT((said += holder->readAll()).count("raised\n"), 5, 5000);
}

void TestSingleInstance::runtimeFolder() {
    const QString base = m_work->path();
    const QString own = base + QStringLiteral("/hurlix-") + QString::number(::geteuid());
    // Made for the user alone, whatever the umask, and taken again as it is.
    const mode_t mask = ::umask(0777);
    const RuntimeFolder made = app::PrivateFolderUnder(base);
    ::umask(mask);
    QCOMPARE(made.path, own);
    QVERIFY(made.problem.isEmpty());
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(own).constData(), &info), 0);
    QCOMPARE(info.st_mode & 07777, mode_t(0700));
    QCOMPARE(app::PrivateFolderUnder(base).path, own);

    // Open to others: refused, not used.
    QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0755), 0);
    RuntimeFolder refused = app::PrivateFolderUnder(base);
    QVERIFY(refused.path.isEmpty());
    QVERIFY2(refused.problem.contains(QStringLiteral("others")), qPrintable(refused.problem));
    // A link, even to a good folder of the user's.
    QVERIFY(QDir(own).removeRecursively());
    QVERIFY(QFile::link(runtime(), own));
    refused = app::PrivateFolderUnder(base);
    QVERIFY(refused.path.isEmpty());
    QVERIFY2(refused.problem.contains(QStringLiteral("link")), qPrintable(refused.problem));
    // Another user's, where this test may hand one over.
    QVERIFY(QFile::remove(own));
    if (::geteuid() == 0) {
        QVERIFY(QDir().mkdir(own));
        QCOMPARE(::chmod(QFile::encodeName(own).constData(), 0700), 0);
        QCOMPARE(::chown(QFile::encodeName(own).constData(), 65534, 65534), 0);
        refused = app::PrivateFolderUnder(base);
        QVERIFY(refused.path.isEmpty());
        QVERIFY2(refused.problem.contains(QStringLiteral("another user")),
                 qPrintable(refused.problem));
    }

    // $XDG_RUNTIME_DIR when it is fit; the place under /tmp when it is open to others or leaves
    // no room for a socket's name.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime()));
    QCOMPARE(app::FindRuntimeFolder().path, runtime());
    const QString open = makeFolder(base + QStringLiteral("/open"));
    QCOMPARE(::chmod(QFile::encodeName(open).constData(), 0777), 0);
    const QString tooLong = makeFolder(runtime() + u'/' + QString(70, u'r'));
    for (const QString& unfit : {open, tooLong}) {
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(unfit));
        const RuntimeFolder found = app::FindRuntimeFolder();
        QVERIFY2(found.path == QStringLiteral("/tmp/hurlix-") + QString::number(::geteuid()) ||
                     (found.path.isEmpty() && !found.problem.isEmpty()),
                 qPrintable(found.path + found.problem));
    }
    qputenv("XDG_RUNTIME_DIR", saved);

    // Without a runtime folder a start runs unguarded and says why.
    SingleInstance unguarded;
    QCOMPARE(unguarded.claim(m_work->path(), RuntimeFolder{{}, QStringLiteral("no folder")}),
             Claim::Unguarded);
    QCOMPARE(unguarded.problem(), QStringLiteral("no folder"));
}

void TestSingleInstance::program() {
    // The program itself, with a home, state, configuration and runtime folder of its own.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QDir home(m_work->path());
    for (const QString& name : {QStringLiteral("home"), QStringLiteral("lists")})
        QVERIFY(home.mkdir(name));
    environment.insert(QStringLiteral("HOME"), home.filePath(QStringLiteral("home")));
    for (const char* name :
         {"XDG_STATE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"})
        environment.insert(QString::fromLatin1(name), home.filePath(QString::fromLatin1(name)));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    const QString lists = home.filePath(QStringLiteral("lists"));
    const auto start = [&] {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(environment);
        process->setWorkingDirectory(lists);
        process->start(QStringLiteral(HURLIX_PROGRAM), QStringList());
        m_started.push_back(std::move(process));
        return m_started.back().get();
    };
    // A later start ends at once with status 0 and says so, once the holder came to the front.
    const auto startAgain = [&] {
        QElapsedTimer timer;
        timer.start();
        QProcess* later = start();
        QVERIFY(later->waitForFinished(15000));
        QCOMPARE(later->exitStatus(), QProcess::NormalExit);
        QCOMPARE(later->exitCode(), 0);
        const QString said = QString::fromLocal8Bit(later->readAllStandardError());
        QVERIFY2(said.contains(u"Hurlix is already open in this folder (" + lists +
                               u") and was brought to the front."),
                 qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("did not answer")), qPrintable(said));
        // Before any window: a process that made one would have had much more to do.
        QVERIFY2(timer.elapsed() < 5000, QByteArray::number(timer.elapsed()).constData());
    };
    const QString socket = SingleInstance::SocketName(lists, runtime());

    QProcess* first = start();
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(socket), 15000);
    startAgain();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(first->state(), QProcess::Running);
    startAgain();
    if (QTest::currentTestFailed())
        return;

    // Killed, it leaves its socket; the next start holds the folder and opens its window, which a
    // start after it is sent to.
    first->kill();
    QVERIFY(first->waitForFinished(5000));
    QVERIFY(QFile::exists(socket));
    QProcess* next = start();
    QVERIFY(!next->waitForFinished(1500));
    startAgain();
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(next->state(), QProcess::Running);
}

int main(int argc, char** argv) {
    if (argc == 5 && qstrcmp(argv[1], "--hold") == 0)
        return hold(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                    QByteArray(argv[4]).toLongLong(), argc, argv);
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
