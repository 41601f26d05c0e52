#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>
#include <optional>

namespace hurlix::mailcontrol {

// What a reply says about the provider's limits, as against the recipient.
enum class Limit {
    None,  // nothing: the reply is about this recipient or this conversation
    Rate,  // the server takes mail no faster than this: wait and try the same recipient again
    Quota, // the account has sent all it may for now (a day): nothing more goes today
};

// One row of the table of replies that mean a limit (data/limits.tsv, compiled in).
struct LimitPattern {
    Limit kind = Limit::None;
    QRegularExpression code; // over the enhanced status code "X.Y.Z", whole
    QRegularExpression text; // somewhere in the reply, any letter case; invalid for any text
    QString example;         // the reply the row was written from, and who sends it
};

// The table, read once; the first row that matches a reply gives its kind.
const QList<LimitPattern>& LimitPatterns();
// Reads a table in limits.tsv's format; what is wrong with a row goes to problems.
QList<LimitPattern> parseLimitPatterns(const QByteArray& text, QStringList& problems);

// What a reply, as a notification shows it ("421 4.4.2 Message submission rate ..."), says of the
// limits. A reply without an enhanced status code says nothing of them.
Limit limitOf(const QString& reply, const QList<LimitPattern>& patterns = LimitPatterns());

// How long the reply asks the client to wait ("try again in 60 seconds", "retry in 2 minutes"), in
// seconds; nothing when it does not say.
std::optional<qint64> retryAfterSeconds(const QString& reply);

} // namespace hurlix::mailcontrol
