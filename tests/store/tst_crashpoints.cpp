// Durability: each store operation is killed at each of its file system calls in turn (strace's
// fault injection sends SIGKILL as the call begins), and after every kill each file holds its old
// or its new content, nothing else is left but the program's own temporary files, start-up's
// clean-up removes those, and the same action tried again then brings every file to its new
// content.

#include "store/atomicfile.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

using hurlix::store::IsTemporaryName;

namespace {

using Files = QMap<QString, QByteArray>; // name -> bytes
const QByteArray kAbsent("<absent>");
// Kills run a few at a time: enough to keep the test short, few enough to leave the machine to the
// other tests that run beside it.
constexpr int kParallel = 4;

QString helper() {
    return QStringLiteral(HURLIX_STOREOP);
}

void lay(const QString& folder, const Files& files) {
    for (auto it = files.begin(); it != files.end(); ++it) {
        QFile file(folder + u'/' + it.key());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(*it) == it->size());
    }
}

// The folder's files, and apart from them the names of the program's temporary files.
Files snapshot(const QString& folder, QStringList* temporaries) {
    Files files;
    const QDir dir(folder);
    for (const QString& name :
         dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
        if (IsTemporaryName(name)) {
            temporaries->append(name);
            continue;
        }
        QFile file(dir.filePath(name));
        files.insert(name, file.open(QIODevice::ReadOnly) ? file.readAll() : "<unreadable>");
    }
    return files;
}

// One system call of the operation: its name, which call of that name it is since the process
// began (as strace's when= counts), and how it reads with the random part of names taken out.
struct Call {
    QString name;
    int occurrence = 0;
    QString shape;
};

const QRegularExpression kCallLine(QStringLiteral(R"(^(?:\d+ +)?([a-z0-9_]+)\(([^,)]*))"));
const QRegularExpression kRandomName(QStringLiteral(R"(\.hurlix-[a-z0-9]{12}\.tmp)"));

// A call whose arguments strace shows only when it returns (getcwd's buffer, say) shows none when
// killed as it begins; it is then known by its name alone.
std::optional<Call> parse(const QString& line, const QString& folder) {
    const QRegularExpressionMatch match = kCallLine.match(line);
    if (!match.hasMatch())
        return std::nullopt;
    QString first = match.captured(2);
    if (first.contains(u"<unfinished"))
        first.clear();
    first.replace(folder, QStringLiteral("<folder>"));
    first.replace(kRandomName, QStringLiteral(".hurlix-*.tmp"));
    return Call{match.captured(1), 0, match.captured(1) + u'(' + first};
}

bool sameCall(const QString& killed, const QString& meant) {
    return killed == meant || (killed.endsWith(u'(') && meant.startsWith(killed));
}

QStringList lines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Every file system call the operation makes after the helper's start-up.
QList<Call> callsOfTheOperation(const QString& log, const QString& folder) {
    QMap<QString, int> seen;
    QList<Call> calls;
    bool begun = false;
    for (const QString& line : lines(log)) {
        std::optional<Call> call = parse(line, folder);
        // mmap takes a descriptor, yet what it maps here is memory (the sanitizers' among it).
        if (!call || call->name == u"mmap")
            continue;
        call->occurrence = ++seen[call->name];
        if (begun)
            calls.append(*call);
        else if (line.contains(u".hurlix-crash-points-begin"))
            begun = true;
    }
    return calls;
}

struct Run {
    QTemporaryDir folder;
    QProcess process;
    // Beside the folder, so that the trace is not one of the folder's files.
    QString log() const { return folder.path() + u".trace"; }
};

void start(Run& run, const QString& strace, const QStringList& traceArgs, const QStringList& args) {
    run.process.setWorkingDirectory(run.folder.path());
    run.process.setProcessChannelMode(QProcess::MergedChannels);
    run.process.start(strace, QStringList{u"-f"_qs, u"-qq"_qs, u"-o"_qs, run.log()} + traceArgs +
                                  QStringList{helper()} + args);
}

} // namespace

class TestCrashPoints : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void everyKillLeavesOldOrNew_data();
    void everyKillLeavesOldOrNew();

private:
    QString m_strace;
};

void TestCrashPoints::initTestCase() {
    m_strace = QStandardPaths::findExecutable(QStringLiteral("strace"));
    QVERIFY2(!m_strace.isEmpty(), "strace is needed; scripts/setup.sh installs it");
}

void TestCrashPoints::everyKillLeavesOldOrNew_data() {
    QTest::addColumn<Files>("before");
    QTest::addColumn<QStringList>("operation");
    // Whether trying again after a kill must end where one whole run does. Not for Add Recipient:
    // after a kill that came once the address was in, the user's second try adds it once more.
    QTest::addColumn<bool>("again");

    const QByteArray host(
        "\"example.org\"\r\n\"mail\"\r\n\"\"\r\n\"25\"\r\n\"me@example.org\"\r\n");
    const QByteArray index("\"None\"\r\n\"Friends\"\r\n\"Family\"\r\n");
    const QByteArray friends(
        "\"\"\r\n\"a@example.org\"\r\n\"b@example.org\"\r\n\"a@example.org\"\r\n");
    const QStringList done{u"done"_qs,      u"example.net"_qs, u"smtp"_qs,
                           u"127.0.0.1"_qs, u"587"_qs,         u"you@example.net"_qs};

    QTest::newRow("Done") << Files{{u"host.txt"_qs, host}} << done << true;
    QTest::newRow("Done, the first time") << Files{} << done << true;
    QTest::newRow("Add List") << Files{{u"lists.txt"_qs, index}}
                              << QStringList{u"add-list"_qs, u"Cousins"_qs} << true;
    QTest::newRow("Add Recipient")
        << Files{{u"Friends"_qs, friends}}
        << QStringList{u"add-recipient"_qs, u"Friends"_qs, u"c@example.org"_qs} << false;
    QTest::newRow("Add Recipient, to a list without a file")
        << Files{} << QStringList{u"add-recipient"_qs, u"Friends"_qs, u"c@example.org"_qs} << false;
    QTest::newRow("Add Recipient, to a Latin-1 list")
        << Files{{u"Friends"_qs, QByteArray("\r\nm\xFCller@example.de\r\n")}}
        << QStringList{u"add-recipient"_qs, u"Friends"_qs, u"jürgen@example.de"_qs} << false;
    QTest::newRow("Remove Recipient")
        << Files{{u"Friends"_qs, friends}}
        << QStringList{u"remove-recipient"_qs, u"Friends"_qs, u"a@example.org"_qs} << true;
    QTest::newRow("Remove List") << Files{{u"lists.txt"_qs, index}, {u"Friends"_qs, friends}}
                                 << QStringList{u"remove-list"_qs, u"Friends"_qs} << true;
}

void TestCrashPoints::everyKillLeavesOldOrNew() {
    QFETCH(Files, before);
    QFETCH(QStringList, operation);
    QFETCH(bool, again);

    // The operation run to its end gives the new contents, and under trace its calls.
    Run whole;
    lay(whole.folder.path(), before);
    start(whole, m_strace, {u"-e"_qs, u"trace=%file,%desc"_qs, u"-e"_qs, u"signal=none"_qs},
          operation);
    QVERIFY(whole.process.waitForFinished(30000));
    QVERIFY2(whole.process.exitStatus() == QProcess::NormalExit && whole.process.exitCode() == 0,
             whole.process.readAll().constData());
    QStringList temporaries;
    const Files after = snapshot(whole.folder.path(), &temporaries);
    QVERIFY(temporaries.isEmpty());
    QVERIFY(after != before);
    const QList<Call> calls = callsOfTheOperation(whole.log(), whole.folder.path());
    QVERIFY2(!calls.isEmpty(), "the trace shows no call of the operation");
    QFile::remove(whole.log());

    for (qsizetype first = 0; first < calls.size(); first += kParallel) {
        std::vector<std::unique_ptr<Run>> runs;
        for (qsizetype i = first; i < std::min(first + kParallel, calls.size()); ++i) {
            const Call& call = calls[i];
            auto& run = *runs.emplace_back(std::make_unique<Run>());
            lay(run.folder.path(), before);
            start(run, m_strace,
                  {u"-e"_qs, u"trace="_qs + call.name, u"-e"_qs, u"signal=none"_qs, u"-e"_qs,
                   u"inject=%1:signal=KILL:when=%2"_qs.arg(call.name).arg(call.occurrence)},
                  operation);
        }
        for (size_t k = 0; k < runs.size(); ++k) {
            Run& run = *runs[k];
            const Call& call = calls[first + qsizetype(k)];
            const QString where = u"killed at call %1 of %2, %3"_qs.arg(first + qsizetype(k) + 1)
                                      .arg(calls.size())
                                      .arg(call.shape);
            QVERIFY2(run.process.waitForFinished(30000), qPrintable(where));
            // The call killed is the one meant: the helper's start-up ran the same way.
            QString killedAt;
            for (const QString& line : lines(run.log()))
                if (const auto parsed = parse(line, run.folder.path()))
                    killedAt = parsed->shape;
            QFile::remove(run.log());
            QVERIFY2(run.process.exitStatus() == QProcess::CrashExit,
                     qPrintable(where + u": not killed"));
            QVERIFY2(sameCall(killedAt, call.shape),
                     qPrintable(where + u": killed at " + killedAt + u" instead"));

            QStringList left;
            const Files now = snapshot(run.folder.path(), &left);
            QStringList names = before.keys() + after.keys() + now.keys();
            names.removeDuplicates();
            for (const QString& name : names) {
                const QByteArray content = now.value(name, kAbsent);
                QVERIFY2(content == before.value(name, kAbsent) ||
                             content == after.value(name, kAbsent),
                         qPrintable(where + u": " + name + u" holds " +
                                    QString::fromLatin1(content.toPercentEncoding(" \"@"))));
            }
            // What the kill left behind goes at the next start, and only that.
            QProcess clean;
            clean.setWorkingDirectory(run.folder.path());
            clean.start(helper(), {u"clean"_qs});
            QVERIFY(clean.waitForFinished(30000) && clean.exitCode() == 0);
            QStringList stillLeft;
            QCOMPARE(snapshot(run.folder.path(), &stillLeft), now);
            QVERIFY2(stillLeft.isEmpty(), qPrintable(where + u": " + stillLeft.join(u", ")));
            if (!again)
                continue;
            // Then the user tries again; it may be refused only for having been done already.
            QProcess retry;
            retry.setWorkingDirectory(run.folder.path());
            retry.setProcessChannelMode(QProcess::MergedChannels);
            retry.start(helper(), operation);
            QVERIFY(retry.waitForFinished(30000));
            const QString said = QString::fromLocal8Bit(retry.readAll());
            QVERIFY2(retry.exitStatus() == QProcess::NormalExit &&
                         (retry.exitCode() == 0 || retry.exitCode() == 3),
                     qPrintable(where + u": trying again failed: " + said));
            QStringList retryLeft;
            const Files retried = snapshot(run.folder.path(), &retryLeft);
            QVERIFY2(retried == after && retryLeft.isEmpty(),
                     qPrintable(where + u": trying again did not finish it (exit " +
                                QString::number(retry.exitCode()) + u", " + said.trimmed() + u")"));
        }
    }
}

QTEST_GUILESS_MAIN(TestCrashPoints)
#include "tst_crashpoints.moc"
