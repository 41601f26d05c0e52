#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

namespace hurlix::oauth {

// An OAuth 2.0 provider that signs users in for SMTP: where its pages are, what to ask for, and
// the client ID the one who distributes the program registered with it.
struct Provider {
    QString id;          // "microsoft", "google", or the name of a section of the configuration
    QString title;       // for the user: "Microsoft", "Google", or the section's name as written
    QStringList servers; // the SMTP server names it signs in for, in lower case
    QUrl authorizationUrl;
    QUrl tokenUrl;
    QString scope;
    QString clientId;
    // Google's desktop clients come with a secret that is not one (it ships with every copy);
    // sent when set, as the provider wants.
    QString clientSecret;
    QList<QPair<QString, QString>> authorizationParameters; // added to the authorization request
};

// The providers that have a client ID, from the built-in table and the configuration file, and
// what was wrong with the file (each problem names its line or section).
struct Configuration {
    QList<Provider> providers;
    QStringList problems;
};

// The configuration file's text, in the format the README describes: "[section]" lines, then
// "key = value" lines; "#" and ";" start comments.
Configuration parseConfiguration(const QByteArray& text);

// $XDG_CONFIG_HOME/hurlix/oauth.conf (~/.config/hurlix/oauth.conf).
QString configurationPath();
// The file at configurationPath(); a missing file is no problem and names no provider.
Configuration loadConfiguration();

// The provider that signs in for the SMTP server of that name, if one has a client ID.
std::optional<Provider> providerForServer(const Configuration& configuration,
                                          const QString& serverName);

// An endpoint the program may send a code or a token to: https, or http to this computer only.
bool isSafeEndpoint(const QUrl& url);

} // namespace hurlix::oauth
