#include "store/mailinglists.h"

#include "store/datafiles.h"
#include "store/fileexists.h"
#include "store/sequentialtextfile.h"

namespace hurlix::store::lists {

namespace {
QStringList& beingSent() {
    static QStringList names;
    return names;
}
} // namespace

Sending::Sending(const QString& name)
    : m_name(name) {
    beingSent().append(m_name);
}

Sending::~Sending() {
    // Takes out one entry only, so with two broadcasts to the same list it stays refused until
    // both have ended.
    beingSent().removeOne(m_name);
}

Result CheckRemove(const QString& name) {
    if (const Result check = CheckName(name); check != Result::Ok)
        return check;
    return beingSent().contains(name, Qt::CaseInsensitive) ? Result::BeingSent : Result::Ok;
}

Result CheckName(const QString& name, bool allowNone) {
    // The comparison heeds letter case: "none" goes on to the name tests below.
    if (!allowNone && name == kNoList)
        return Result::NoneIsNoList;
    return IsValidListName(name) && isStorable(name) ? Result::Ok : Result::NotAListName;
}

Result Add(const QString& name) {
    CreateListIndexIfMissing();
    if (name.isEmpty())
        return Result::Ok;
    // "None" is let through here, so with its entry in the index the answer is AlreadyListed, not
    // NoneIsNoList.
    if (const Result check = CheckName(name, true); check != Result::Ok)
        return check;
    if (ReadListIndex().contains(name))
        return Result::AlreadyListed;
    if (!CreateListFile(name)) {
        if (!HoldsOnlyANewList(name))
            return Result::FileTaken;
        // The file was there before this action, so a failing append leaves it too.
        AppendToListIndex(name);
        return Result::Ok;
    }
    try {
        AppendToListIndex(name);
    } catch (const FileError&) {
        try {
            DeleteListFile(name);
        } catch (const FileError&) {
            // The append's error is the one to report.
        }
        // The inner handler has ended by now, so this rethrows the append's error even when the
        // deletion failed too.
        throw;
    }
    return Result::Ok;
}

Result AddRecipients(const QString& listName, const QStringList& addresses) {
    if (addresses.isEmpty())
        return Result::Ok;
    if (const Result check = CheckName(listName); check != Result::Ok)
        return check;
    for (const QString& address : addresses) {
        if (!isStorable(address))
            return Result::UnstorableAddress;
    }
    AppendRecipients(listName, addresses);
    return Result::Ok;
}

Result CheckRecipientsList(const QString& listName) {
    if (const Result check = CheckName(listName); check != Result::Ok)
        return check;
    return FileExists(listName) ? Result::Ok : Result::NoSuchList;
}

RecipientsRemoved RemoveRecipients(const QString& listName,
                                   const std::function<bool(const QString&)>& matches) {
    if (const Result check = CheckRecipientsList(listName); check != Result::Ok)
        return {check, {}};
    QStringList removed = RemoveRecipientsWhere(listName, matches);
    return {removed.isEmpty() ? Result::NotOnList : Result::Ok, removed};
}

bool IsListed(const QString& name) {
    CreateListIndexIfMissing();
    return ReadListIndex().contains(name);
}

Removal Remove(const QString& name) {
    if (const Result check = CheckRemove(name); check != Result::Ok)
        return {check};
    if (!IsListed(name))
        return {Result::NoSuchList};
    RemoveFromListIndex(name, [&] { DeleteListFile(name); });
    return {};
}

IndexAtStart ReadIndexAtStart() {
    CreateListIndexIfMissing();
    // FileExists compares the stored name exactly, so an index stored in another letter case goes
    // on to the steps below.
    if (FileExists(kListIndexFile))
        return {true, ReadListIndex()};
    // Made again: an index that vanished since the first attempt is back to be read, and one
    // stored in another letter case is left alone by this attempt too.
    CreateListIndexIfMissing();
    const QString stored = StoredFileName(kListIndexFile);
    if (stored.isEmpty())
        return {false, {}};
    QStringList entries;
    for (const QString& entry : ReadListIndex(stored)) {
        if (!entry.isEmpty() && entry != u" ")
            entries.append(entry);
    }
    return {true, entries};
}

} // namespace hurlix::store::lists
