#pragma once

#include "broadcast/runrecord.h"

#include <QDateTime>
#include <QHash>
#include <QString>
#include <memory>
#include <optional>

class QSqlQuery;

namespace hurlix::broadcast {

class Ledger;
namespace testing {
// Makes a broadcast look begun by another program.
bool setBroadcastProcess(Ledger& ledger, qint64 broadcast, qint64 process);
} // namespace testing

// The match key of a list value, as the mail control's rule has it (mailcontrol::matchKey).
QString matchKey(const QString& value);

// The ledger's place: $XDG_STATE_HOME/hurlix/ledger.sqlite.
QString DefaultLedgerPath();

// What one broadcast is, as the ledger keeps it.
struct LedgerBroadcast {
    QString folder; // the working folder, absolute
    QString list;
    QString subject; // as for the first recipient
    QString bodyDigest;
    QDateTime started;
    QString record; // the CSV record's path; empty when none is kept
    QString server; // the SMTP server it went through, and the sender, both in lower case
    QString sender;
};

// What the ledger says one address has had of one subject, over every broadcast of it to one
// list from one folder: the outcome that weighs most (sent, then uncertain, refused, deferred,
// not tried), the body it was sent with, and when.
struct Had {
    Outcome outcome = Outcome::NotTried;
    QString bodyDigest;
    QDateTime when; // the broadcast's start
};

// The delivery ledger: who got which message, in an SQLite database (WAL), one transaction per
// recipient outcome, so that a program ended at any moment leaves it as true as it was. The one
// source of truth for what a later broadcast leaves out. Each instance has its own connection.
// Every write says whether it went through; error() says why not.
class Ledger {
public:
    explicit Ledger(const QString& path = DefaultLedgerPath());
    ~Ledger();
    Ledger(const Ledger&) = delete;
    Ledger& operator=(const Ledger&) = delete;

    bool isOpen() const { return m_open; }
    const QString& error() const { return m_error; }
    const QString& path() const { return m_path; }

    // Starts a broadcast; nothing when another live process is sending to the same list from the
    // same folder (its process id in *otherProcess) or the write failed (error()).
    std::optional<qint64> begin(const LedgerBroadcast& broadcast, qint64* otherProcess = nullptr);
    bool setRecord(qint64 broadcast, const QString& record);
    bool end(qint64 broadcast, RunEnd how);

    // One recipient's outcome: a new row (its id, or nothing when the write failed), and the
    // change of a row written before the message went.
    struct Entry {
        QString value; // as the list holds it
        QString key;   // its match key, when known already
        QString subject;
        QString bodyDigest;
        Outcome outcome = Outcome::NotTried;
        QString step;
        QString reply;
    };
    std::optional<qint64> add(qint64 broadcast, const Entry& entry);
    bool update(qint64 row, Outcome outcome, const QString& step, const QString& reply);

    // Every match key that has an outcome for this subject to this list from this folder.
    std::optional<QHash<QString, Had>> history(const QString& folder, const QString& list,
                                               const QString& subject);
    // Whether the latest broadcast of this subject to this list from this folder left anyone
    // deferred or not tried, or ended before its end.
    bool leftSomeoneOut(const QString& folder, const QString& list, const QString& subject);

    // How many messages this sender's broadcasts through this server have sent (or may have)
    // since then: what counts against a provider's daily figure. Nothing when it cannot be read.
    std::optional<qint64> sentSince(const QString& server, const QString& sender,
                                    const QDateTime& since);
    // The rows of this subject to this list from this folder whose reply has the text marker
    // (a message handed to a relay on this computer) and whose outcome is one of outcomes.
    struct Marked {
        qint64 row = 0;
        QString value;
        Outcome outcome = Outcome::NotTried;
        QString reply;
        QString record; // the CSV record of its broadcast
    };
    std::optional<QList<Marked>> marked(const QString& folder, const QString& list,
                                        const QString& subject, const QString& marker,
                                        const QList<Outcome>& outcomes);

    // Reads the CSV records of runsFolder that it has not read before (records written before the
    // ledger existed). A file that is no record the program could have written (a link, a FIFO,
    // one too large) is skipped: the returned lines say which and why.
    QStringList importRecords(const QString& runsFolder);

private:
    friend bool testing::setBroadcastProcess(Ledger&, qint64, qint64);
    bool open();
    bool fail(const QString& what, const QString& why);

    QString m_path;
    QString m_connection;
    std::unique_ptr<QSqlQuery> m_add, m_update;
    QString m_error;
    bool m_open = false;
};

namespace testing {
// Makes the ledger's writes fail after this many more have gone through; negative: never.
void failLedgerWritesAfter(int writes);
} // namespace testing

} // namespace hurlix::broadcast
