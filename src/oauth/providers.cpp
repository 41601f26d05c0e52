/*
 * Turns configuration text into a list of usable OAuth providers and finds the one that serves a
 * given mail server. Parsing takes two passes: lines are first gathered into sections, then each
 * section goes through addProvider, which takes the endpoints and scope from the built-in table
 * when the section's name is in it and from the section itself otherwise. Bad input doesn't stop
 * the parse: every problem is collected as text, and a section whose settings addProvider refuses
 * gives no provider. Section and server names are lowered before they are stored, so lookups
 * compare plain strings.
 */
#include "oauth/providers.h"

#include <QFile>
#include <QHostAddress>
#include <QMap>
#include <QRegularExpression>
#include <QStandardPaths>

namespace hurlix::oauth {

namespace {

// The providers whose SMTP servers take OAuth 2.0, as they document them. A tenant goes where
// "{tenant}" stands.
struct Known {
    const char16_t* id;
    const char16_t* title;
    const char16_t* servers;
    const char16_t* authorizationUrl;
    const char16_t* tokenUrl;
    const char16_t* scope;
    const char16_t* parameters; // "name=value" pairs, separated by "&"
};

// The ids must be lower case, as they are compared with section names that have already been
// lowered.
constexpr Known kKnown[] = {
    {u"microsoft", u"Microsoft", u"smtp.office365.com smtp-mail.outlook.com",
     u"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/authorize",
     u"https://login.microsoftonline.com/{tenant}/oauth2/v2.0/token",
     u"https://outlook.office.com/SMTP.Send offline_access", u""},
    // Without access_type=offline Google gives no refresh token, and without prompt=consent it
    // gives none to a user who signed in before.
    {u"google", u"Google", u"smtp.gmail.com", u"https://accounts.google.com/o/oauth2/v2/auth",
     u"https://oauth2.googleapis.com/token", u"https://mail.google.com/",
     u"access_type=offline&prompt=consent"},
};

constexpr const char16_t* kDefaultTenant = u"common";

const QStringList kBuiltInKeys{u"client_id"_qs, u"client_secret"_qs, u"servers"_qs};
const QStringList kCustomKeys{u"client_id"_qs, u"client_secret"_qs,     u"servers"_qs,
                              u"scope"_qs,     u"authorization_url"_qs, u"token_url"_qs};

// values and lines share their keys, so a problem can point at the setting's own line. An empty
// name marks a section whose header could not be read.
struct Section {
    QString name;  // in lower case
    QString title; // as written
    int line = 0;
    QMap<QString, QString> values;
    QMap<QString, int> lines;
};

const Known* known(const QString& id) {
    for (const Known& k : kKnown)
        if (id == QString::fromUtf16(k.id))
            return &k;
    return nullptr;
}

bool plainToken(const QString& value) {
    for (const QChar c : value)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return !value.isEmpty();
}

// Gives the form providerForServer compares with: "SMTP.Example.com., b.example" becomes
// "smtp.example.com" and "b.example".
QStringList serverNames(const QString& value) {
    QStringList names =
        value.toLower().split(QRegularExpression(u"[\\s,]+"_qs), Qt::SkipEmptyParts);
    for (QString& name : names)
        if (name.endsWith(u'.'))
            name.chop(1);
    return names;
}

// Checks one section and, when it names a usable provider, adds it.
void addProvider(const Section& s, Configuration& c) {
    // A key that is absent has no line of its own, so the message falls back to the line of the
    // section's header.
    const auto where = [&](const QString& key) -> QString {
        return u"line "_qs + QString::number(s.lines.value(key, s.line)) + u" ([" + s.name + u"] " +
               key + u"): ";
    };
    const Known* k = known(s.name);
    const QStringList allowed =
        k ? kBuiltInKeys + (s.name == u"microsoft" ? QStringList{u"tenant"_qs} : QStringList{})
          : kCustomKeys;
    // Checks clear this flag instead of returning, so that one run can report several problems of
    // a section.
    bool ok = true;
    for (auto it = s.values.begin(); it != s.values.end(); ++it) {
        if (!allowed.contains(it.key())) {
            c.problems.append(where(it.key()) + u"not a setting of this section");
            ok = false;
        }
    }

    Provider p;
    p.id = s.name;
    p.clientId = s.values.value(u"client_id"_qs);
    p.clientSecret = s.values.value(u"client_secret"_qs);
    if (k) {
        // The default stands in only when the setting is absent. A bare "tenant =" gives an empty
        // string, which the pattern below refuses.
        const QString tenant = s.values.value(u"tenant"_qs, QString::fromUtf16(kDefaultTenant));
        // The tenant goes into the endpoints' path: a name or an ID, nothing that could move it.
        if (!QRegularExpression(u"\\A[A-Za-z0-9][A-Za-z0-9.-]*\\z"_qs).match(tenant).hasMatch()) {
            c.problems.append(where(u"tenant"_qs) +
                              u"a tenant is a directory ID, a domain name, \"common\", "
                              u"\"organizations\" or \"consumers\"");
            ok = false;
        }
        const auto withTenant = [&](const char16_t* url) {
            return QUrl(QString::fromUtf16(url).replace(u"{tenant}"_qs, tenant));
        };
        p.title = QString::fromUtf16(k->title);
        p.servers = serverNames(QString::fromUtf16(k->servers));
        p.authorizationUrl = withTenant(k->authorizationUrl);
        p.tokenUrl = withTenant(k->tokenUrl);
        p.scope = QString::fromUtf16(k->scope);
        // Each pair splits at its first "=" only, so a value may hold further ones: "a=b=c" gives
        // "a" and "b=c".
        for (const QString& pair :
             QString::fromUtf16(k->parameters).split(u'&', Qt::SkipEmptyParts))
            p.authorizationParameters.append({pair.section(u'=', 0, 0), pair.section(u'=', 1)});
    } else {
        p.title = s.title;
        // Strict mode leaves a malformed address invalid instead of repairing it, so
        // isSafeEndpoint refuses it below.
        p.authorizationUrl = QUrl(s.values.value(u"authorization_url"_qs), QUrl::StrictMode);
        p.tokenUrl = QUrl(s.values.value(u"token_url"_qs), QUrl::StrictMode);
        // Scopes are separated by single spaces in the request, so runs of spaces or tabs in the
        // file are collapsed.
        p.scope = s.values.value(u"scope"_qs).simplified();
        for (const QString& key : {u"servers"_qs, u"authorization_url"_qs, u"token_url"_qs,
                                   u"scope"_qs, u"client_id"_qs}) {
            if (s.values.value(key).trimmed().isEmpty()) {
                c.problems.append(where(key) + u"missing; another provider needs servers, "
                                               u"authorization_url, token_url, scope and "
                                               u"client_id");
                ok = false;
            }
        }
    }
    // For a built-in provider this replaces the table's server names; it does not add to them.
    if (s.values.contains(u"servers"_qs))
        p.servers = serverNames(s.values.value(u"servers"_qs));

    for (const auto& [key, url] : {std::pair{u"authorization_url"_qs, p.authorizationUrl},
                                   std::pair{u"token_url"_qs, p.tokenUrl}}) {
        // Endpoints are looked at only while nothing else is wrong, so a missing token_url is
        // reported as missing and not a second time as a bad address.
        if (ok && !isSafeEndpoint(url)) {
            c.problems.append(where(key) +
                              u"an endpoint is an https address (or http on this computer)");
            ok = false;
        }
    }
    for (const QString& key : {u"client_id"_qs, u"client_secret"_qs}) {
        // Leaving client_secret out is fine, but writing it with no value is a problem.
        if (s.values.contains(key) && !plainToken(s.values.value(key))) {
            c.problems.append(where(key) + u"empty, or holds a space or a control character");
            ok = false;
        }
    }
    // A built-in section without client_id is dropped without a problem; for other sections its
    // absence was reported above.
    if (ok && !p.clientId.isEmpty())
        c.providers.append(p);
}

} // namespace

bool isSafeEndpoint(const QUrl& url) {
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    if (url.scheme() == u"https")
        return true;
    if (url.scheme() != u"http")
        return false;
    const QHostAddress address(url.host());
    return url.host() == u"localhost" || (!address.isNull() && address.isLoopback());
}

Configuration parseConfiguration(const QByteArray& text) {
    Configuration c;
    QList<Section> sections;
    // "\r\n" comes first so that it counts as one line end; otherwise the reported line numbers
    // would run ahead of the file's.
    const QStringList lines = QString::fromUtf8(text).split(QRegularExpression(u"\r\n|\r|\n"_qs));
    for (int i = 0; i < lines.size(); ++i) {
        const int number = i + 1;
        // A comment needs a line of its own. In "client_id = abc # x" the value is "abc # x",
        // which plainToken later refuses for its spaces.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith(u'#') || line.startsWith(u';'))
            continue;
        const QString at = u"line "_qs + QString::number(number) + u": ";
        if (line.startsWith(u'[')) {
            // A missing "]" gives an empty name, which fails the same pattern as a badly written
            // one.
            const QString name =
                line.endsWith(u']') ? line.mid(1, line.size() - 2).trimmed() : QString();
            if (!QRegularExpression(u"\\A[A-Za-z0-9_.-]+\\z"_qs).match(name).hasMatch()) {
                c.problems.append(at + u"a section is a name in brackets, such as [microsoft]");
                // The nameless section catches the settings that follow, which would otherwise
                // land in the section before it.
                sections.append(Section{});
                continue;
            }
            const QString id = name.toLower();
            // A repeated section is still appended, so its settings don't overwrite the first
            // one's; the second pass then skips it.
            for (const Section& s : sections)
                if (s.name == id)
                    c.problems.append(at + u"[" + id + u"] was already given on line " +
                                      QString::number(s.line) + u"; this one is ignored");
            sections.append(Section{id, name, number, {}, {}});
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // Covers both a line without "=" (-1) and one with nothing before it (0).
        if (equals <= 0) {
            c.problems.append(at + u"not a \"key = value\" line");
            continue;
        }
        if (sections.isEmpty()) {
            c.problems.append(at + u"a setting before the first [section]");
            continue;
        }
        Section& s = sections.last();
        if (s.name.isEmpty())
            continue; // the section's own line was already reported
        const QString key = line.left(equals).trimmed().toLower();
        // Only the first "=" separates, so a value may contain more. A key given twice in a
        // section keeps its last value and that value's line.
        s.values.insert(key, line.mid(equals + 1).trimmed());
        s.lines.insert(key, number);
    }
    QStringList seen;
    for (const Section& s : sections) {
        if (s.name.isEmpty() || seen.contains(s.name))
            continue;
        seen.append(s.name);
        addProvider(s, c);
    }
    return c;
}

QString configurationPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           u"/hurlix/oauth.conf";
}

Configuration loadConfiguration() {
    QFile file(configurationPath());
    if (!file.exists())
        return {};
    // An existing file that can't be opened gives no providers and one problem, whereas a missing
    // file gives neither.
    if (!file.open(QIODevice::ReadOnly))
        return {{}, {file.fileName() + u": " + file.errorString()}};
    Configuration c = parseConfiguration(file.readAll());
    for (QString& problem : c.problems)
        problem = file.fileName() + u", " + problem;
    return c;
}

std::optional<Provider> providerForServer(const Configuration& configuration,
                                          const QString& serverName) {
    QString name = serverName.trimmed().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    // Providers stand in the order of their sections, so when two list the same server the earlier
    // section wins.
    for (const Provider& p : configuration.providers)
        if (p.servers.contains(name))
            return p;
    return std::nullopt;
}

} // namespace hurlix::oauth
