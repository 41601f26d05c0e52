#pragma once

#include "store/generalvalue.h"

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <optional>

namespace hurlix::store {

inline const QString kHostFile = QStringLiteral("host.txt");
inline const QString kListIndexFile = QStringLiteral("lists.txt");
inline const QString kNoList = QStringLiteral("None");

// The five host values in their fixed order, which is also their line order in host.txt.
struct HostSettings {
    enum Field { DomainName, ServerName, ServerAddress, ServerPort, SenderAddress, Count };
    std::array<GeneralValue, Count> values;
    int found = 0; // how many of the five the file held

    bool complete() const { return found == Count; }
    const GeneralValue& operator[](int field) const { return values[field]; }
};

// Reads the host settings when host.txt exists (nothing otherwise). A file with fewer than five
// values yields the ones it has, the rest empty, and found says how many.
std::optional<HostSettings> ReadHostSettings();
// Replaces host.txt atomically with the five texts. Refuses the whole write, before any byte, when
// a text cannot be stored.
void WriteHostSettings(const std::array<QString, HostSettings::Count>& texts);

// Start-up's safe creation of the list index holding "None": an existing file that the file system
// opens under that name is left untouched. Returns true when it created the file.
bool CreateListIndexIfMissing();
// Every entry of the index (read as general values, shown as text), in file order.
QStringList ReadListIndex(const QString& fileName = kListIndexFile);
void AppendToListIndex(const QString& name);
// Rewrites the index atomically without every entry equal to name; returns how many went. When
// one goes, beforeReplacing runs once the new index is written aside in full and before it takes
// the old one's place.
int RemoveFromListIndex(const QString& name, const std::function<void()>& beforeReplacing = {});

// A list name is a plain file name of the working directory and not one of the program's own files.
bool IsValidListName(const QString& name);

// Creates a new list's file holding one empty value. Returns false, touching nothing, when a file
// of that name is there already.
bool CreateListFile(const QString& name);
// Whether the ordinary file stored under this very name holds exactly what CreateListFile writes:
// a list that has not been given a recipient, or one whose index entry never came.
bool HoldsOnlyANewList(const QString& name);
void AppendRecipient(const QString& listName, const QString& address);
// Appends the addresses in order, in one write: all of them or, when it fails, none.
void AppendRecipients(const QString& listName, const QStringList& addresses);
// Every value of a list file, as text, in file order (an empty list when there is no file).
QStringList ReadListFile(const QString& listName);
// Rewrites the list file atomically without every value for which matches is true (untouched when
// none is); returns the values that went, in file order.
QStringList RemoveRecipientsWhere(const QString& listName,
                                  const std::function<bool(const QString&)>& matches);
void DeleteListFile(const QString& listName);

} // namespace hurlix::store
