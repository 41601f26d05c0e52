/*
 * Reads the sectioned "key = value" format and holds the provider table written in it.
 * readSections() does the line work for the table and for the user's configuration alike, and
 * parseTable() maps its sections to KnownProvider fields. The parsed table lives in one static
 * optional behind table(), filled by the first KnownProviders() call and emptied or replaced by
 * useProviderTable(). Lookups compare names that serverNames() has normalised on both sides.
 */
#include "oauth/providertable.h"

#include <QHash>
#include <QRegularExpression>

#include "hurlix_providers_conf.inc"

namespace hurlix::oauth {

namespace {

std::optional<QList<KnownProvider>>& table() {
    static std::optional<QList<KnownProvider>> t;
    return t;
}

QList<KnownProvider> parseTable(const QByteArray& text, QStringList& problems) {
    QList<KnownProvider> providers;
    for (const ConfigSection& s : readSections(QString::fromUtf8(text), problems)) {
        if (s.name.isEmpty())
            continue;
        KnownProvider p;
        p.id = s.name;
        p.title = s.values.value(u"title"_qs, s.title);
        p.servers = serverNames(s.values.value(u"servers"_qs));
        // toInt() gives 0 for a missing or unreadable number, the value that stands for not known.
        p.perMinute = s.values.value(u"per_minute"_qs).toInt();
        p.perDay = s.values.value(u"per_day"_qs).toLongLong();
        p.figures = s.values.value(u"figures"_qs);
        p.authorizationUrl = s.values.value(u"authorization_url"_qs);
        p.tokenUrl = s.values.value(u"token_url"_qs);
        p.scope = s.values.value(u"scope"_qs);
        p.parameters = s.values.value(u"parameters"_qs);
        providers.append(p);
    }
    return providers;
}

} // namespace

QList<ConfigSection> readSections(const QString& all, QStringList& problems) {
    static const QRegularExpression sectionName(u"\\A[A-Za-z0-9_.-]+\\z"_qs);
    QList<ConfigSection> sections;
    QHash<QString, int> firstLine; // section name -> the line that first gave it
    // Line by line in place, each line end (CR LF, LF or CR) once: time in proportion to the
    // file, whatever its shape.
    qsizetype from = 0;
    for (int number = 1; from <= all.size(); ++number) {
        qsizetype end = from;
        while (end < all.size() && all[end] != u'\r' && all[end] != u'\n')
            ++end;
        const QString line = QStringView(all).sliced(from, end - from).trimmed().toString();
        // With "a\r\nb" the first line ends at 1 and the next starts at 3. from grows by at least
        // one each round, so the loop ends.
        from = end + (end + 1 < all.size() && all[end] == u'\r' && all[end + 1] == u'\n' ? 2 : 1);
        // A mark further along is part of the value: "scope = a # b" keeps "# b".
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const QString at = u"line "_qs + QString::number(number) + u": ";
        if (line.startsWith(u'[')) {
            const QString name =
                line.endsWith(u']') ? line.mid(1, line.size() - 2).trimmed() : QString();
            if (!sectionName.match(name).hasMatch()) {
                problems.append(at + u"a section is a name in brackets, such as [microsoft]");
                // The nameless section catches the settings that follow, which would otherwise
                // land in the section before it.
                sections.append(ConfigSection{});
                continue;
            }
            const QString id = name.toLower();
            // Names are compared in lower case, so [Google] after [google] is a repeat.
            if (const auto given = firstLine.constFind(id); given != firstLine.cend()) {
                problems.append(at + u"[" + id + u"] was already given on line " +
                                QString::number(*given) + u"; this one is ignored");
                sections.append(ConfigSection{});
                continue;
            }
            firstLine.insert(id, number);
            sections.append(ConfigSection{id, name, number, {}, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // 0 means there is nothing before the "=". Later ones stay in the value, which parameters
        // need: "parameters = a=b" gives "a=b".
        if (equals <= 0) {
            problems.append(at + u"not a \"key = value\" line");
            continue;
        }
        if (sections.isEmpty()) {
            problems.append(at + u"a setting before the first [section]");
            continue;
        }
        ConfigSection& s = sections.last();
        if (s.name.isEmpty())
            continue; // the section's own line was already reported
        const QString key = line.left(equals).trimmed().toLower();
        // A key given again overwrites the earlier value and line number, with no problem
        // reported.
        s.values.insert(key, line.mid(equals + 1).trimmed());
        s.lines.insert(key, number);
    }
    return sections;
}

QStringList serverNames(const QString& value) {
    static const QRegularExpression separators(u"[\\s,]+"_qs);
    QStringList names = value.toLower().split(separators, Qt::SkipEmptyParts);
    for (QString& name : names)
        if (name.endsWith(u'.'))
            name.chop(1);
    return names;
}

// The reference points into table() and holds until useProviderTable() changes it.
const QList<KnownProvider>& KnownProviders() {
    if (!table()) {
        QStringList problems;
        table() =
            parseTable(QByteArray(hurlix_providers_conf, hurlix_providers_conf_size), problems);
        // The built-in table is checked by its tests; a fault in it must not go unseen.
        Q_ASSERT(problems.isEmpty());
    }
    return *table();
}

std::optional<KnownProvider> knownProviderForServer(const QString& serverName) {
    const QStringList name = serverNames(serverName.trimmed());
    // An empty name, or text that splits into several such as "a.org, b.org", matches no provider.
    if (name.size() != 1)
        return std::nullopt;
    for (const KnownProvider& p : KnownProviders())
        if (p.servers.contains(name.first()))
            return p;
    return std::nullopt;
}

QStringList testing::useProviderTable(const QByteArray& text) {
    table().reset();
    QStringList problems;
    // Left unset for an empty text, so the next KnownProviders() call reads the built-in table.
    if (!text.isEmpty())
        table() = parseTable(text, problems);
    return problems;
}

} // namespace hurlix::oauth
