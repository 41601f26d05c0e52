#include "dialogs/recipientedits.h"

#include "mailcontrol/addresslist.h"
#include "mailcontrol/checks.h"
#include "mailcontrol/mailbox.h"
#include "store/datafiles.h"
#include "store/sequentialtextfile.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <variant>

namespace hurlix::dialogs::recipients {

namespace {
using store::lists::Result;

// A box of 2,000 pasted lines must stay readable: the first few are named, the rest counted.
constexpr int kNamed = 10;

QString quotedList(const QStringList& items, const QString& separator) {
    QStringList named = items.mid(0, kNamed);
    if (items.size() > kNamed)
        named.append(QStringLiteral("and %1 more").arg(items.size() - kNamed));
    return named.join(separator);
}

bool sendable(const QString& value) {
    return !value.isEmpty() && value != u" ";
}

// Why a piece of the answer cannot go on the list; empty when it can.
QString whyNot(const QString& piece) {
    const QString shown = u'\'' + mailcontrol::printable(piece) + u'\'';
    if (const QString part = store::unstorablePart(piece); !part.isEmpty())
        return QStringLiteral("%1 holds %2, which a mailing list cannot store").arg(shown, part);
    const auto parsed = mailcontrol::parseMailbox(piece);
    if (std::holds_alternative<mailcontrol::Mailbox>(parsed))
        return {};
    switch (std::get<mailcontrol::Unsafe>(parsed)) {
    case mailcontrol::Unsafe::LineBreak:
    case mailcontrol::Unsafe::Nul:
    case mailcontrol::Unsafe::Control:
        return QStringLiteral("%1 holds a control character").arg(shown);
    default:
        return QStringLiteral("%1 is not an e-mail address").arg(shown);
    }
}

QString times(int count) {
    return count == 2 ? QStringLiteral("twice") : QStringLiteral("%1 times").arg(count);
}

QString lines(int count) {
    return count == 1 ? QStringLiteral("1 line") : QStringLiteral("%1 lines").arg(count);
}

// Removes the lines whose key is one of keys; every key asked for gets its count.
Removed removeKeys(const QString& listName, const QStringList& asked) {
    QHash<QString, int> counts;
    for (const QString& value : asked)
        counts.insert(mailcontrol::matchKey(value), 0);
    const store::lists::RecipientsRemoved gone =
        store::lists::RemoveRecipients(listName, [&](const QString& value) {
            return sendable(value) && counts.contains(mailcontrol::matchKey(value));
        });
    Removed removed{gone.result, {}, int(gone.values.size())};
    for (const QString& value : gone.values)
        ++counts[mailcontrol::matchKey(value)];
    QSet<QString> told;
    for (const QString& value : asked) {
        const QString key = mailcontrol::matchKey(value);
        if (!told.contains(key)) {
            told.insert(key);
            removed.asked.append({mailcontrol::addressOf(value), counts.value(key)});
        }
    }
    return removed;
}
} // namespace

int Count(const QStringList& values) {
    return int(std::count_if(values.begin(), values.end(), sendable));
}

Added Add(const QString& listName, const QString& answer) {
    const QStringList pieces = mailcontrol::splitMailboxes(answer);
    Added added;
    added.given = int(pieces.size());
    for (const QString& piece : pieces) {
        if (const QString why = whyNot(piece); why.isEmpty())
            added.values.append(piece);
        else
            added.refused.append(why);
    }
    if (added.values.isEmpty())
        return added;
    // How often each address is on the list once these are in; the file is read first, as the
    // append may create it.
    QHash<QString, int> held;
    for (const QString& value : store::ReadListFile(listName)) {
        if (sendable(value))
            ++held[mailcontrol::matchKey(value)];
    }
    added.result = store::lists::AddRecipients(listName, added.values);
    if (added.result != Result::Ok) {
        added.values.clear();
        return added;
    }
    QStringList keys;
    for (const QString& value : added.values) {
        keys.append(mailcontrol::matchKey(value));
        ++held[keys.back()];
    }
    keys.removeDuplicates();
    for (const QString& key : keys) {
        if (held.value(key) > 1)
            added.repeated.append({key, held.value(key)});
    }
    return added;
}

QString Report(const Added& added, const QString& listName) {
    if (added.given == 0 || added.result != Result::Ok)
        return {};
    if (added.given == 1 && added.values.size() == 1 && added.repeated.isEmpty())
        return {};
    QString text =
        added.values.isEmpty()     ? QStringLiteral("Nothing was added to '%1'.").arg(listName)
        : added.values.size() == 1 ? QStringLiteral("Added 1 recipient to '%1'.").arg(listName)
                                   : QStringLiteral("Added %1 recipients to '%2'.")
                                         .arg(QString::number(added.values.size()), listName);
    if (!added.refused.isEmpty())
        text += QStringLiteral(" Not added: %1.").arg(quotedList(added.refused, u"; "_qs));
    if (added.repeated.size() == 1) {
        const auto& [address, count] = added.repeated.front();
        text += QStringLiteral(" '%1' is now on the list %2; a broadcast sends it one message.")
                    .arg(address, times(count));
    } else if (!added.repeated.isEmpty()) {
        QStringList named;
        for (const auto& [address, count] : added.repeated)
            named.append(QStringLiteral("'%1' (%2)").arg(address, times(count)));
        text += QStringLiteral(" Now on the list more than once: %1; a broadcast sends each "
                               "address one message.")
                    .arg(quotedList(named, u", "_qs));
    }
    return text;
}

Removed Remove(const QString& listName, const QString& answer) {
    const QString whole = answer.trimmed();
    if (whole.isEmpty())
        return {};
    Removed removed = removeKeys(listName, {whole});
    if (removed.result != Result::NotOnList)
        return removed;
    const QStringList pieces = mailcontrol::splitMailboxes(whole);
    if (pieces.size() == 1 && mailcontrol::matchKey(pieces.front()) == mailcontrol::matchKey(whole))
        return removed;
    return pieces.isEmpty() ? removed : removeKeys(listName, pieces);
}

QString Report(const Removed& removed, const QString& listName) {
    if (removed.asked.isEmpty() || removed.result == Result::NoSuchList ||
        removed.result == Result::NotAListName || removed.result == Result::NoneIsNoList)
        return {};
    if (removed.asked.size() == 1) {
        const auto& [address, count] = removed.asked.front();
        if (count == 0)
            return QStringLiteral("'%1' is not on mailing list '%2'.").arg(address, listName);
        if (count == 1)
            return {};
        return QStringLiteral("Removed %1 lines holding %2 from '%3'.")
            .arg(QString::number(count), address, listName);
    }
    QString text =
        removed.lines == 0
            ? QStringLiteral("Nothing was removed from '%1'.").arg(listName)
            : QStringLiteral("Removed %1 from '%2'.").arg(lines(removed.lines), listName);
    QStringList missing;
    for (const auto& [address, count] : removed.asked) {
        if (count > 1)
            text += QStringLiteral(" %1 held %2.").arg(lines(count), address);
        else if (count == 0)
            missing.append(u'\'' + address + u'\'');
    }
    if (!missing.isEmpty())
        text += QStringLiteral(" Not on the list: %1.").arg(quotedList(missing, u", "_qs));
    return text;
}

} // namespace hurlix::dialogs::recipients
