#include "oauth/keyring.h"

#include <QEventLoop>
#include <QFile>
#include <QTimer>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>

namespace hurlix::oauth {

namespace {

// Runs a job to its end (or the deadline) in a local event loop and says how it went; take reads
// what a finished job holds. The job deletes itself once finished, so one that outlives the
// deadline does no harm when its answer comes late.
template <typename Job, typename Take = void (*)(Job&, SecretStore::Result&)>
SecretStore::Result run(
    Job* job, int timeoutMs, Take take = [](Job&, SecretStore::Result&) {}) {
    SecretStore::Result result;
    bool done = false;
    QEventLoop loop;
    QObject::connect(job, &QKeychain::Job::finished, &loop, [&] {
        done = true;
        switch (job->error()) {
        case QKeychain::NoError:
            result.ok = result.found = true;
            take(*job, result);
            break;
        case QKeychain::EntryNotFound:
            result.ok = true;
            break;
        default:
            result.error = u"the keyring refused: "_qs + job->errorString();
            break;
        }
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->start();
    if (!done)
        loop.exec();
    if (!done) {
        QObject::disconnect(job, nullptr, &loop, nullptr);
        result.error =
            u"the keyring did not answer within "_qs + QString::number(timeoutMs / 1000) + u" s";
    }
    return result;
}

// Whether a session bus runs that libdbus would find: one named by DBUS_SESSION_BUS_ADDRESS, or
// the user's bus at $XDG_RUNTIME_DIR/bus. Without one, libdbus would start a bus of its own (and
// on it a keyring daemon whose first box asks for a new keyring's password, over the program,
// while a conversation waits); the keyring is not asked then.
bool sessionBusRunning() {
    if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    struct stat st;
    return !runtime.isEmpty() &&
           ::stat(QFile::encodeName(runtime + u"/bus").constData(), &st) == 0 &&
           S_ISSOCK(st.st_mode);
}

SecretStore::Result noBus() {
    return {
        false, false, {}, u"no session bus is running, and the keyring is reached through one"_qs};
}

QString service() {
    return QString::fromUtf16(Keyring::Service);
}

} // namespace

Keyring::Keyring(int timeoutMs)
    : m_timeoutMs(timeoutMs) {}

SecretStore::Result Keyring::read(const QString& key) {
    if (!sessionBusRunning())
        return noBus();
    auto* job = new QKeychain::ReadPasswordJob(service());
    job->setKey(key);
    return run(job, m_timeoutMs, [](QKeychain::ReadPasswordJob& done, Result& result) {
        result.value = done.textData();
    });
}

SecretStore::Result Keyring::write(const QString& key, const QString& value) {
    if (!sessionBusRunning())
        return noBus();
    auto* job = new QKeychain::WritePasswordJob(service());
    job->setKey(key);
    job->setTextData(value);
    return run(job, m_timeoutMs);
}

SecretStore::Result Keyring::remove(const QString& key) {
    if (!sessionBusRunning())
        return noBus();
    auto* job = new QKeychain::DeletePasswordJob(service());
    job->setKey(key);
    return run(job, m_timeoutMs);
}

} // namespace hurlix::oauth
