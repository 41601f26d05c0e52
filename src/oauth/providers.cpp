/*
 * Turns the user's oauth.conf into providers ready for a sign-in and finds the one for an SMTP
 * server. loadConfiguration() vets the file's permissions, kind and size, then
 * parseConfiguration() splits the text into sections and passes the named ones to addProvider(). A
 * section named after a built-in OAuth provider takes its addresses and scope from the table;
 * another has to bring its own. Problems are gathered as text for the user, so a faulty section is
 * dropped while the others stay.
 */
#include "oauth/providers.h"

#include "oauth/providertable.h"

#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QRegularExpression>
#include <QStandardPaths>
#include <algorithm>
#include <sys/stat.h>

namespace hurlix::oauth {

namespace {

constexpr const char16_t* kDefaultTenant = u"common";

// A configuration of a few providers is a few hundred bytes; a file a thousand times larger is no
// configuration, and reading it whole would cost the memory of many.
constexpr qint64 kMaxConfigurationBytes = 1024 * 1024;

const QStringList kBuiltInKeys{u"client_id"_qs, u"client_secret"_qs, u"servers"_qs};
const QStringList kCustomKeys{u"client_id"_qs, u"client_secret"_qs,     u"servers"_qs,
                              u"scope"_qs,     u"authorization_url"_qs, u"token_url"_qs};

// The built-in table's provider of that id, when it signs users in with OAuth 2.0.
const KnownProvider* known(const QString& id) {
    for (const KnownProvider& k : KnownProviders())
        if (k.id == id && !k.authorizationUrl.isEmpty())
            return &k;
    // A provider of the table without an authorization address ends here too, so a section of that
    // name is handled as a custom one and must give its own addresses.
    return nullptr;
}

bool plainToken(const QString& value) {
    for (const QChar c : value)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
    return !value.isEmpty();
}

// Checks one section and, when it names a usable provider, adds it.
void addProvider(const ConfigSection& s, Configuration& c) {
    const auto where = [&](const QString& key) -> QString {
        return u"line "_qs + QString::number(s.lines.value(key, s.line)) + u" ([" + s.name + u"] " +
               key + u"): ";
    };
    const KnownProvider* k = known(s.name);
    const QStringList allowed =
        k ? kBuiltInKeys + (k->authorizationUrl.contains(u"{tenant}") ? QStringList{u"tenant"_qs}
                                                                      : QStringList{})
          : kCustomKeys;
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
        const QString tenant = s.values.value(u"tenant"_qs, QString::fromUtf16(kDefaultTenant));
        // The tenant goes into the endpoints' path: a name or an ID, nothing that could move it.
        static const QRegularExpression tenantName(u"\\A[A-Za-z0-9][A-Za-z0-9.-]*\\z"_qs);
        // The first character must be a letter or digit and no slash is let in, so "example.com"
        // passes while ".." and "a/b" fail.
        if (!tenantName.match(tenant).hasMatch()) {
            c.problems.append(where(u"tenant"_qs) +
                              u"a tenant is a directory ID, a domain name, \"common\", "
                              u"\"organizations\" or \"consumers\"");
            ok = false;
        }
        const auto withTenant = [&](const QString& url) {
            return QUrl(QString(url).replace(u"{tenant}"_qs, tenant));
        };
        p.title = k->title;
        p.servers = k->servers;
        p.authorizationUrl = withTenant(k->authorizationUrl);
        p.tokenUrl = withTenant(k->tokenUrl);
        p.scope = k->scope.simplified();
        // Split at the first "=" only: "a=b=c" gives the name "a" and the value "b=c".
        for (const QString& pair : k->parameters.split(u'&', Qt::SkipEmptyParts))
            p.authorizationParameters.append({pair.section(u'=', 0, 0), pair.section(u'=', 1)});
    } else {
        p.title = s.title;
        p.authorizationUrl = QUrl(s.values.value(u"authorization_url"_qs), QUrl::StrictMode);
        p.tokenUrl = QUrl(s.values.value(u"token_url"_qs), QUrl::StrictMode);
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
    // A servers setting replaces the table's list; it does not add to it.
    if (s.values.contains(u"servers"_qs))
        p.servers = serverNames(s.values.value(u"servers"_qs));

    for (const auto& [key, url] : {std::pair{u"authorization_url"_qs, p.authorizationUrl},
                                   std::pair{u"token_url"_qs, p.tokenUrl}}) {
        // Skipped once ok is false, so a missing address is not reported a second time as a bad
        // endpoint.
        if (ok && !isSafeEndpoint(url)) {
            c.problems.append(where(key) +
                              u"an endpoint is an https address (or http on this computer)");
            ok = false;
        }
    }
    for (const QString& key : {u"client_id"_qs, u"client_secret"_qs}) {
        if (s.values.contains(key) && !plainToken(s.values.value(key))) {
            c.problems.append(where(key) + u"empty, or holds a space or a control character");
            ok = false;
        }
    }
    // A built-in provider's section without client_id is left out with no problem reported; for a
    // custom one the loop above has reported it.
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
    // readSections() runs to its end first, so the line problems stand before the sections' own. A
    // nameless section is a heading it has already reported.
    for (const ConfigSection& s : readSections(QString::fromUtf8(text), c.problems))
        if (!s.name.isEmpty())
            addProvider(s, c);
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
    // The file says where codes and tokens go: one that another user can change, or put in
    // place, could send the user's sign-in to them.
    const QFileInfo info(file.fileName());
    // When the file is a symbolic link these differ: the target, the target's folder and the
    // folder that holds the link. Write access to one of them is enough to change what gets read.
    for (const QString& path :
         {info.canonicalFilePath(), info.canonicalPath(), info.absolutePath()}) {
        struct stat st;
        if (!path.isEmpty() && ::stat(QFile::encodeName(path).constData(), &st) == 0 &&
            (st.st_mode & S_IWOTH))
            return {{},
                    {file.fileName() + u" is not used: other users can change " +
                     (S_ISDIR(st.st_mode) ? u"its folder " + path : u"it"_qs) +
                     u". Make it writable by you alone (chmod o-w)."}};
    }
    // A FIFO would keep the reader waiting for ever, a device (a link to /dev/zero) would not end.
    struct stat st;
    // This has to come before open(), which would already block on a FIFO. A folder is let
    // through, as open() fails on it and supplies the message.
    if (::stat(QFile::encodeName(file.fileName()).constData(), &st) == 0 && !S_ISREG(st.st_mode) &&
        !S_ISDIR(st.st_mode))
        return {{}, {file.fileName() + u" is not used: it is not a regular file."}};
    if (!file.open(QIODevice::ReadOnly))
        return {{}, {file.fileName() + u": " + file.errorString()}};
    // One byte past the cap tells a file that is too large from one that just fits: 1048576 bytes
    // are accepted, while a larger file yields 1048577 and is refused.
    const QByteArray text = file.read(std::min(file.size(), kMaxConfigurationBytes) + 1);
    if (text.size() > kMaxConfigurationBytes)
        return {{},
                {file.fileName() + u" is not used: it is larger than 1 MB, far more than any "
                                   u"providers' settings take."}};
    Configuration c = parseConfiguration(text);
    for (QString& problem : c.problems)
        problem = file.fileName() + u", " + problem;
    return c;
}

std::optional<Provider> providerForServer(const Configuration& configuration,
                                          const QString& serverName) {
    // Brought to the form serverNames() stores, so "SMTP.Example.org." finds smtp.example.org.
    // Whole names are compared, and the first matching provider in the list wins.
    QString name = serverName.trimmed().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    for (const Provider& p : configuration.providers)
        if (p.servers.contains(name))
            return p;
    return std::nullopt;
}

} // namespace hurlix::oauth
