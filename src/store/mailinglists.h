#pragma once

#include "store/fileerror.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

// The rules of the list actions, above the file primitives of datafiles.h: what Add List, Add
// Recipient, Remove Recipient, Remove List and start-up do to the list index and the list files.
// The windows ask the questions and show the answers; every FileError these throw has left the
// files as they were.
namespace hurlix::store::lists {

// What a list action did, or why it changed nothing.
enum class Result {
    Ok,                // done, or nothing to do for an empty answer
    NotAListName,      // not a plain file name of the working directory the files can hold
    NoneIsNoList,      // "None" stands for no list and cannot be changed
    AlreadyListed,     // the index names the new list already
    FileTaken,         // a file of the new list's name is there already
    NoSuchList,        // neither an index entry nor a file of that name
    NotOnList,         // no value of the list equals the address
    UnstorableAddress, // the address holds what a value cannot (unstorablePart names it)
    BeingSent,         // a broadcast is sending to the list
};

// Whether an action may work on this name: Ok, NotAListName, or NoneIsNoList unless allowNone.
Result CheckName(const QString& name, bool allowNone = false);

// Add List: makes the index when it has gone (also for an empty name, which adds nothing), then
// creates the new list's file holding one empty value and appends the name to the index. When the
// append fails the new file goes again: a list without its index entry could never be picked.
// A file of that name that holds only what a new list holds, without an index entry, is what an
// Add List ended between the two writes leaves: the name goes into the index and the file stays
// as it is. Any other file of that name is FileTaken.
Result Add(const QString& name);

// Add Recipient: appends the addresses, in order and in one write, to the list's file (created
// holding them alone when the list has none); no address adds nothing. One that a value cannot
// hold refuses them all: UnstorableAddress.
Result AddRecipients(const QString& listName, const QStringList& addresses);

// Whether Remove Recipient may ask for an address: the name's checks, and the list's file.
Result CheckRecipientsList(const QString& listName);
// What Remove Recipient did.
struct RecipientsRemoved {
    Result result = Result::Ok;
    QStringList values; // the lines that went, in file order
};
// Remove Recipient: rewrites the list's file without every value for which matches is true.
RecipientsRemoved RemoveRecipients(const QString& listName,
                                   const std::function<bool(const QString&)>& matches);

// While one lives, a broadcast is sending to the named list, and Remove List refuses it: the run
// reads the list file as it goes.
class Sending {
public:
    explicit Sending(const QString& name);
    ~Sending();
    Sending(const Sending&) = delete;
    Sending& operator=(const Sending&) = delete;

private:
    QString m_name;
};

// Whether Remove List may ask for the confirmation: the name's checks, and no broadcast sending
// to it. Letter case does not count, as a file system that ignores it opens the same file.
Result CheckRemove(const QString& name);

// Whether the list index names the list (an index that has gone is made again first).
bool IsListed(const QString& name);

// Remove List (after CheckRemove): only a list the index names, NoSuchList otherwise, so that no
// other file of the folder is ever deleted. The index without the name is written aside first, so
// a full disk changes nothing; then the file goes, then the new index takes the old one's place.
// A program ended between the two leaves the name listed without a file, which the next Remove
// List finishes. Throws FileError; one from the delete has changed nothing.
struct Removal {
    Result result = Result::Ok;
};
Removal Remove(const QString& name);

// The list index as start-up lists it.
struct IndexAtStart {
    bool found = true; // false: even after creating it, no index could be found to read
    QStringList entries;
};
// Start-up: creates the index holding "None" when it is missing, then reads it. An index stored in
// another letter case (a file system that ignores case) is left alone and read under its stored
// name, without its empty and one-blank entries.
IndexAtStart ReadIndexAtStart();

} // namespace hurlix::store::lists
