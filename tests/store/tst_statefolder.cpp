// The state folder is the user's alone from its first moment, whatever the umask: every folder
// the program makes for it, and every file it keeps there.
#include "store/draftfile.h"
#include "store/statefolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace hurlix::store;

namespace {
mode_t modeOf(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// The umask for one test; the old one comes back after.
class Umask {
public:
    explicit Umask(mode_t mask)
        : m_old(::umask(mask)) {}
    ~Umask() { ::umask(m_old); }
    Umask(const Umask&) = delete;
    Umask& operator=(const Umask&) = delete;

private:
    mode_t m_old;
};
} // namespace

class TestStateFolder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void privateWhateverTheUmask_data();
    void privateWhateverTheUmask();
};

void TestStateFolder::privateWhateverTheUmask_data() {
    QTest::addColumn<int>("stateHome"); // the mode of an XDG_STATE_HOME already there; 0: none
    QTest::addColumn<int>("hurlix");    // the same for hurlix/ in it
    QTest::newRow("a fresh state folder") << 0 << 0;
    QTest::newRow("XDG_STATE_HOME there, open to all") << 0755 << 0;
    QTest::newRow("hurlix/ left open by an earlier start") << 0755 << 0777;
}

void TestStateFolder::privateWhateverTheUmask() {
    QFETCH(int, stateHome);
    QFETCH(int, hurlix);
    QTemporaryDir root;
    const QString state = root.filePath(u"state"_qs);
    if (stateHome) {
        QVERIFY(QDir().mkdir(state));
        QVERIFY(::chmod(QFile::encodeName(state).constData(), mode_t(stateHome)) == 0);
    }
    if (hurlix) {
        QVERIFY(QDir().mkdir(state + u"/hurlix"_qs));
        QVERIFY(::chmod(QFile::encodeName(state + u"/hurlix"_qs).constData(), mode_t(hurlix)) == 0);
    }
    const QByteArray previous = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", QFile::encodeName(state));
    const Umask open(0);
    QString draftName;
    {
        DraftFile draft(root.path(), DefaultDraftsFolder());
        QVERIFY(draft.held());
        draft.write({u"L"_qs, u"S"_qs, u"M"_qs});
        draftName = draft.fileName();
        const QString lock = draftName.chopped(5) + u".lock"_qs;
        QCOMPARE(modeOf(lock), mode_t(0600));
    }
    qputenv("XDG_STATE_HOME", previous);
    // One already there is the user's own affair, as the XDG rules have it.
    QCOMPARE(modeOf(state), stateHome ? mode_t(stateHome) : mode_t(0700));
    QCOMPARE(modeOf(state + u"/hurlix"_qs), mode_t(0700));
    QCOMPARE(modeOf(state + u"/hurlix/drafts"_qs), mode_t(0700));
    QCOMPARE(modeOf(draftName), mode_t(0600));
}

QTEST_GUILESS_MAIN(TestStateFolder)
#include "tst_statefolder.moc"
