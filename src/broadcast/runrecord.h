#pragma once

#include <QDateTime>
#include <QFile>
#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace hurlix::broadcast {

// What became of one recipient.
enum class Outcome {
    Sent,      // the server took the message (2xx after the final dot)
    Refused,   // the server refused the recipient or the message for good (5xx)
    Deferred,  // not delivered for now: 4xx, a time-out or a lost connection before the final dot
    Uncertain, // the message went, but no reply to the final dot came, or the program ended
    NotTried,  // the run stopped or gave up before this recipient's message went
    Duplicate, // the run had already sent to this address: not sent again
    // A relay on this computer took the message (its log tells what became of it after):
    Queued,  // not delivered yet, or held for the next day
    Bounced, // the next hop refused it for good; a later run may send it again
};
constexpr int kOutcomes = 8;

// As a record row names it: "sent", "refused", "deferred", "uncertain", "not tried",
// "duplicate", "queued at the relay", "bounced".
QString outcomeName(Outcome outcome);
std::optional<Outcome> outcomeNamed(const QString& name);
// Whether a later run may send to this recipient without risking a second copy or a second
// refusal: deferred, not tried, and bounced at a relay.
constexpr bool leftToSend(Outcome outcome) {
    return outcome == Outcome::Deferred || outcome == Outcome::NotTried ||
           outcome == Outcome::Bounced;
}

// How many recipients came to each outcome.
struct Tally {
    std::array<qint64, kOutcomes> counts{};
    void add(Outcome outcome) { ++counts[static_cast<int>(outcome)]; }
    qint64 of(Outcome outcome) const { return counts[static_cast<int>(outcome)]; }
    qint64 total() const;
};

// How a run ended, as its closing row says.
enum class RunEnd {
    Finished,     // it went through the whole list
    Stopped,      // the user stopped it
    GaveUp,       // recipients in a row failed for the same reason before RCPT
    Closed,       // the main window was closed
    Exited,       // the program was ended by Exit
    ListFailed,   // the list file could not be read to its end
    NoPassword,   // the password box was cancelled
    LedgerFailed, // the delivery ledger could not be written
    DailyLimit,   // the server said the account has sent all it may today
};
QString runEndName(RunEnd end);
std::optional<RunEnd> runEndNamed(const QString& name);

// One recipient's row.
struct RecordRow {
    QString time; // when its conversation started, ISO 8601 with the UTC offset
    QString address;
    Outcome outcome = Outcome::NotTried;
    QString step;  // where the conversation ended, as the status lines name it
    QString reply; // the server's last reply, or why there was none
};

// What a record says about its run before the first row.
struct RecordHeader {
    QString folder;  // the working folder, absolute
    QString list;    // the list name
    QString subject; // the subject and the body's SHA-256 (hex), as for the first recipient
    QString bodyDigest;
    QDateTime started;
    QString resumes; // the file name of the record whose run this one continues, if any
};

// The names of the header lines, in the first field; the same two name a change of the message
// in the middle of a run.
namespace key {
inline const QString Record = QStringLiteral("Hurlix broadcast record");
inline const QString Folder = QStringLiteral("Working folder");
inline const QString List = QStringLiteral("List");
inline const QString Subject = QStringLiteral("Subject");
inline const QString BodyDigest = QStringLiteral("Body SHA-256");
inline const QString Started = QStringLiteral("Started");
inline const QString Resumes = QStringLiteral("Resumes");
inline const QString Columns = QStringLiteral("Time");
inline const QString RunEnded = QStringLiteral("run ended");
} // namespace key

// The SHA-256 of a body as the control is given it, in UTF-8, as lower-case hex.
QString bodyDigest(const QString& body);
// Now in local time, with its offset from UTC; and as a row's time.
QDateTime localNow();
QString rowTime();

// The folder the records go in: $XDG_STATE_HOME/hurlix/runs, or ~/.local/state/hurlix/runs.
QString DefaultRecordsFolder();

// The record of one run: a CSV file (RFC 4180, UTF-8) of its own, written through as it goes, so
// that a program killed in the middle leaves all but the row in flight. A recipient's row is begun
// (time and address) as its message goes and completed when the server answers it, so an
// unfinished last row is a message that may have arrived; a conversation that ends before its
// message goes is written whole when it ends, so a recipient killed before that has no row and is
// sent to again. A closing row marks a run that ended.
// A write that fails leaves the record as it is; error() says why, and nothing more is written.
class RunRecord {
public:
    // Creates a new file in folder (made if missing, readable by the user only), named by the
    // start time and the list name, and writes the header.
    RunRecord(const QString& folder, const RecordHeader& header);
    // A record kept in memory only: the tally, no file.
    RunRecord() = default;

    bool failed() const { return !m_error.isEmpty(); }
    const QString& error() const { return m_error; }
    // The file's path; empty for a record in memory only.
    QString path() const { return m_file.fileName(); }

    void beginRow(const QString& time, const QString& address);
    void endRow(Outcome outcome, const QString& step, const QString& reply);
    // A whole row at once. Gathered (a recipient carried over from an earlier run, or one not
    // tried), it goes to the file with the next row written through, or at close.
    enum class Write { Gathered, Through };
    void writeRow(const RecordRow& row, Write how = Write::Gathered);
    // The subject or body changed during the run: what the following recipients are sent.
    void noteMessage(const QString& subject, const QString& digest);
    void close(RunEnd end, const QString& summary);

    // The outcomes of the rows written so far.
    const Tally& tally() const { return m_tally; }

private:
    void write(const QByteArray& bytes, bool through = true);

    QFile m_file;
    QString m_error;
    Tally m_tally;
    bool m_rowOpen = false;
};

namespace testing {
// Makes every record write fail once this many more bytes have been written (a full disk); a
// negative budget ends the simulation.
void failRecordWritesAfter(qint64 bytes);
} // namespace testing

} // namespace hurlix::broadcast
