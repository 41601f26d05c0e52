/*
 * Finds the sending pace for a server: the user's rates file is asked first, and the providers'
 * table only when no usable line there names the server. The server's name and address are
 * normalised the same way as the file's entries, so case and a final dot make no difference. The
 * file is read anew on each call that has a name to look up.
 */
#include "broadcast/pace.h"

#include "oauth/providertable.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace hurlix::broadcast {

namespace {
// A rates file of a few dozen servers is a few kilobytes.
constexpr qint64 kMaxRatesBytes = 256 * 1024;

// A server's name as the table and the file compare it: lower case, without a final dot.
QString serverKey(const QString& given) {
    QString name = given.trimmed().toLower();
    if (name.endsWith(u'.'))
        name.chop(1);
    return name;
}

// The first usable line in file order wins, whichever of the names it matches.
std::optional<Pace> fromFile(const QStringList& names, const QString& path) {
    QFile file(path);
    if (path.isEmpty() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QString text = QString::fromUtf8(file.read(kMaxRatesBytes));
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.section(u'#', 0, 0).simplified();
        const QStringList f = line.split(u' ', Qt::SkipEmptyParts);
        if (f.size() < 2 || f.size() > 3)
            continue;
        if (!names.contains(serverKey(f[0])))
            continue;
        Pace p;
        // A "-" is valid and leaves the figure at 0: "smtp.example.com - 500" gives no pace but
        // 500 a day, and the table is not asked.
        bool ok = f[1] == u"-";
        if (!ok)
            p.perMinute = f[1].toInt(&ok);
        bool dayOk = f.size() < 3 || f[2] == u"-";
        if (!dayOk)
            p.perDay = f[2].toLongLong(&dayOk);
        // One bad figure drops the whole line, so a later line for the same server can still
        // apply.
        if (!ok || !dayOk || p.perMinute < 0 || p.perDay < 0)
            continue;
        p.source = QDir::toNativeSeparators(path);
        return p;
    }
    return std::nullopt;
}
} // namespace

QString DefaultRatesPath() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/hurlix/rates.conf");
}

Pace PaceFor(const QString& serverName, const QString& serverAddress, const QString& ratesPath) {
    QStringList names;
    for (const QString& given : {serverName, serverAddress})
        if (const QString name = serverKey(given); !name.isEmpty())
            names << name;
    if (names.isEmpty())
        return {};
    if (const auto own = fromFile(names, ratesPath))
        return *own;
    for (const QString& name : names)
        if (const auto known = oauth::knownProviderForServer(name))
            return {known->perMinute, known->perDay, known->title};
    return {};
}

} // namespace hurlix::broadcast
