#include "mailcontrol/extensions.h"

namespace hurlix::mailcontrol {

Extensions parseExtensions(const Reply& ehlo) {
    Extensions offered;
    for (qsizetype i = 1; i < ehlo.lines.size(); ++i) {
        QList<QByteArray> words = ehlo.lines[i].trimmed().split(' ');
        const QByteArray keyword = words.first().toUpper();
        if (keyword == "8BITMIME") {
            offered.eightBitMime = true;
        } else if (keyword == "SMTPUTF8") {
            offered.smtpUtf8 = true;
        } else if (keyword == "SIZE") {
            offered.sizeLimit = words.size() > 1 ? words[1].toLongLong() : 0;
        } else if (keyword == "STARTTLS") {
            offered.startTls = true;
        } else if (keyword == "PIPELINING") {
            offered.pipelining = true;
        } else if (keyword == "CHUNKING") {
            offered.chunking = true;
        } else if (keyword == "AUTH" || keyword.startsWith("AUTH=")) {
            // "AUTH=LOGIN PLAIN" is how some older servers say it.
            words.first() = keyword == "AUTH" ? QByteArray() : words.first().mid(5);
            words.removeAll(QByteArray());
            offered.mechanisms = offered.mechanisms.value_or(QList<QByteArray>()) + words;
        }
    }
    return offered;
}

} // namespace hurlix::mailcontrol
