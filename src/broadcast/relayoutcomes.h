#pragma once

#include "broadcast/ledger.h"
#include "broadcast/runrecord.h"

#include <QHash>
#include <QSet>
#include <QString>

namespace hurlix::broadcast {

// A relay on this computer (scripts/relay.sh) takes a message at once and delivers it later, so
// its 250 means "queued there", not "sent". Its greeting names the log in which it says what
// became of each message, by the queue id of its 250 reply; a row keeps both after its reply,
// and a later Send Now reads the log to fill in the outcome.

// Whether the server Hurlix connects to (a name or an address) is this computer: only such a
// server is taken at its word when it names a file of this computer as its log.
bool OnThisComputer(const QString& host);

// The log a relay's greeting names ("220 host ESMTP Hurlix relay, log /var/.../postfix.log");
// empty for any other server.
QString RelayLogNamed(const QString& greeting);
// The queue id of a reply to the final dot ("250 2.0.0 Ok: queued as 4C7AB40E9"); empty if none.
QString QueueIdIn(const QString& reply);

// A message the relay whose log is relayLog took: sent becomes queued at the relay, and the reply
// says where to look. Other outcomes, and any server that is no such relay, are left as they are.
void MarkQueuedAtRelay(const QString& relayLog, Outcome& outcome, QString& reply);

// What the log says of one message: the outcome and the relay's words.
struct RelayNews {
    Outcome outcome = Outcome::Queued;
    QString said;
};
// The latest news of each of these queue ids in the relay's log; ids the log says nothing of
// (yet) are left out.
QHash<QString, RelayNews> ReadRelayLog(const QString& relayLog, const QSet<QString>& ids);

// Fills in, from the relays' logs, the outcome of every message of this subject to this list
// from this folder that a relay on this computer took and had not delivered or bounced when last
// read: in the ledger, and in the CSV record of its broadcast. How many changed; nothing when
// the ledger could not be read or written.
std::optional<int> RefreshRelayOutcomes(Ledger& ledger, const QString& folder, const QString& list,
                                        const QString& subject);

} // namespace hurlix::broadcast
