#pragma once

#include "broadcast/ledger.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>

namespace hurlix::broadcast {

// Calls take for each recipient value of the list, in list order, with its place in the file
// (the how-manieth value, so that a list the program keeps counts by its lines).
using ListWalk =
    std::function<void(const std::function<void(const QString& value, qint64 place)>& take)>;

// The list as it stands against what the ledger says its addresses have had of one subject:
// whom a broadcast of it would send to, and what Send Now asks before it does. Each address is
// counted once, however often the list holds it.
struct ResumePlan {
    QDateTime when;             // the latest broadcast that sent it to any of them
    qint64 recipients = 0;      // addresses on the list now
    qint64 sent = 0;            // of them: the server took it
    qint64 uncertain = 0;       // ... may have had it
    qint64 refused = 0;         // ... were refused it for good
    qint64 queued = 0;          // ... wait in a relay's queue on this computer
    qint64 duplicates = 0;      // values whose address came earlier in the list
    QStringList uncertainNamed; // the first few uncertain values, as the list holds them
    bool bodyChanged = false;   // some of them got another text under this subject
    QSet<QString> done;         // the match keys not sent to again when only the rest are

    qint64 had() const { return sent + uncertain + queued; }
    // Those a resume sends to: neither had it nor refused.
    qint64 left() const { return recipients - had() - refused; }

    // The question when some have had it and some not (Yes: only the rest, No: everyone,
    // Cancel: nothing), and when nobody is left (OK: everyone again, Cancel: nothing).
    QString resumeQuestion(const QString& list, const QString& subject) const;
    QString sendAgainQuestion(const QString& list, const QString& subject) const;
};

// Walks the list once; history is what the ledger has for this subject (empty for none).
ResumePlan PlanResume(const QHash<QString, Had>& history, const QString& bodyDigest,
                      const ListWalk& walkList);

} // namespace hurlix::broadcast
