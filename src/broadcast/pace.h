#pragma once

#include <QString>

namespace hurlix::broadcast {

// How fast and how much one account may send through one server, and who says so.
struct Pace {
    int perMinute = 0; // messages a minute; 0: no pace is kept
    qint64 perDay = 0; // recipients in 24 hours; 0: not known
    QString source;    // the user's file, or the provider's name, for what Send Now says
    bool known() const { return perMinute > 0 || perDay > 0; }
};

// The user's own rates: $XDG_CONFIG_HOME/hurlix/rates.conf (~/.config/hurlix/rates.conf).
QString DefaultRatesPath();

// The pace for a server, by its name or address: a line of the user's file for it (which
// overrides the table), else the providers' table. In the file, one line per server:
//   SERVER PER_MINUTE [PER_DAY]      e.g. "smtp.gmail.com 15 2000"; "-" leaves one out
// "#" starts a comment; a line that is not one of these is passed over.
Pace PaceFor(const QString& serverName, const QString& serverAddress,
             const QString& ratesPath = DefaultRatesPath());

} // namespace hurlix::broadcast
