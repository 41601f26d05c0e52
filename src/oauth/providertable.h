#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <optional>

namespace hurlix::oauth {

// One "[section]" of a configuration in the providers' format: "[name]" lines, then
// "key = value" lines; "#" and ";" start comments. Keys in lower case.
struct ConfigSection {
    QString name;  // in lower case; empty for a section line that was not one
    QString title; // as written
    int line = 0;
    QMap<QString, QString> values;
    QMap<QString, int> lines;
};

// Reads the sections of text in order; what is wrong with a line goes to problems, naming it.
QList<ConfigSection> readSections(const QString& text, QStringList& problems);

// One provider of the built-in table (data/providers.conf): its servers, how fast and how much
// one account may send through them, and where it signs users in, when it does.
struct KnownProvider {
    QString id;
    QString title;
    QStringList servers; // in lower case
    int perMinute = 0;   // messages a minute; 0: not known
    qint64 perDay = 0;   // recipients in 24 hours; 0: not known
    QString figures;     // when they were checked, and where they come from
    // OAuth 2.0; empty when the provider signs in no other way than by password.
    QString authorizationUrl, tokenUrl, scope, parameters;
};

// The table compiled into the program, read once.
const QList<KnownProvider>& KnownProviders();
// The provider of that table whose SMTP servers include serverName (any letter case, a final dot
// or not).
std::optional<KnownProvider> knownProviderForServer(const QString& serverName);
// Server names as the tables hold them: lower case, without a final dot, split at blanks and
// commas.
QStringList serverNames(const QString& value);

namespace testing {
// The table read from this text instead; problems in the text are returned. An empty text
// brings back the built-in table.
QStringList useProviderTable(const QByteArray& text);
} // namespace testing

} // namespace hurlix::oauth
