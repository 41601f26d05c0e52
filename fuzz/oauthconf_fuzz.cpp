// oauth.conf's parser over arbitrary bytes.
//
// Input: the file's bytes.
// Properties: every provider it names has a client ID, servers and endpoints the program may send
// a code to; every problem names a line of the file; the same text parses the same.

#include "fuzzcheck.h"
#include "oauth/providers.h"

#include <QRegularExpression>
#include <cstdint>

using namespace hurlix::oauth;
using hurlix::fuzz::require;

namespace {

QString shown(const Configuration& c) {
    QStringList lines = c.problems;
    for (const Provider& p : c.providers)
        lines << p.id + u' ' + p.clientId + u' ' + p.authorizationUrl.toString() + u' ' +
                     p.tokenUrl.toString() + u' ' + p.servers.join(u',');
    return lines.join(u'\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    const Configuration c = parseConfiguration(text);
    // CR LF, LF and CR each end a line.
    const QString decoded = QString::fromUtf8(text);
    const qsizetype lines =
        decoded.count(u'\n') + decoded.count(u'\r') - decoded.count(QStringLiteral("\r\n")) + 1;
    static const QRegularExpression where(u"\\Aline ([0-9]+)[ :]"_qs);
    for (const QString& problem : c.problems) {
        const QRegularExpressionMatch m = where.match(problem);
        require(m.hasMatch() && m.captured(1).toLongLong() >= 1 &&
                    m.captured(1).toLongLong() <= lines,
                "every problem names a line of the file", problem);
    }
    QStringList ids;
    for (const Provider& p : c.providers) {
        require(!p.clientId.isEmpty(), "a provider has a client ID", p.id);
        require(isSafeEndpoint(p.authorizationUrl) && isSafeEndpoint(p.tokenUrl),
                "a provider's endpoints are safe", shown(c));
        require(!ids.contains(p.id), "each provider once", p.id);
        ids << p.id;
    }
    require(shown(parseConfiguration(text)) == shown(c), "the same text parses the same");
    return 0;
}
