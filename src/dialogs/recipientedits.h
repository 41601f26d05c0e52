#pragma once

#include "store/mailinglists.h"

#include <QList>
#include <QString>
#include <QStringList>

// What Add Recipient and Remove Recipient do with what the user typed or pasted, and the one box
// that tells it; the Mailing Lists window asks and shows.
namespace hurlix::dialogs::recipients {

// What Add Recipient did with an answer.
struct Added {
    store::lists::Result result = store::lists::Result::Ok;
    int given = 0;       // how many pieces the answer held
    QStringList values;  // stored, in order
    QStringList refused; // for each piece left out, why, as the box says it
    // Values now on the list more than once (by address), with how many times.
    QList<std::pair<QString, int>> repeated;
};

// Splits the answer into mailboxes and appends, in one write, each that the mail control could
// send; one it would refuse at every send, or that a list file cannot hold, is left out. A value
// the list holds already is stored again and counted in repeated. Throws store::FileError, having
// written nothing.
Added Add(const QString& listName, const QString& answer);
// The box for what Add did; empty when one address went in as it is, or nothing was given.
QString Report(const Added& added, const QString& listName);

// What Remove Recipient did with an answer.
struct Removed {
    store::lists::Result result = store::lists::Result::Ok;
    // Each address asked for (as given) with how many lines holding it went.
    QList<std::pair<QString, int>> asked;
    int lines = 0;
};

// Removes every line whose address, in any letter case and with or without a display name, is
// one the answer names. The answer as a whole is tried first, so a line chosen in the recipients
// box goes even when it holds what no mailbox rule reads as one address; otherwise each mailbox
// of the answer is. Throws store::FileError, having changed nothing.
Removed Remove(const QString& listName, const QString& answer);
// The box for what Remove did; empty when the one address asked for was on one line, or nothing
// was asked.
QString Report(const Removed& removed, const QString& listName);

// How many values of a list a broadcast would send to: neither empty nor a single blank.
int Count(const QStringList& values);

} // namespace hurlix::dialogs::recipients
