/*
 * Builds the base64 responses that carry a bearer token in a SASL exchange, and reads the error a
 * server may send back. Both responses end with the part bearer() makes, whose two closing
 * separators end the last field and then the whole message. They differ in how the user is
 * written: plain for XOAUTH2, escaped for OAUTHBEARER.
 */
#include "oauth/sasl.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace hurlix::oauth {

namespace {

constexpr char kSeparator = '\x01';

QByteArray bearer(const QString& token) {
    return "auth=Bearer " + token.toUtf8() + kSeparator + kSeparator;
}

// RFC 5801 saslname: "," and "=" are the only characters GS2 escapes.
QByteArray saslName(const QString& user) {
    QByteArray name = user.toUtf8();
    // "=" must go first: in the other order "a,b" would become "a=2Cb" and then "a=3D2Cb".
    name.replace('=', "=3D");
    name.replace(',', "=2C");
    return name;
}

} // namespace

QByteArray xoauth2Response(const QString& user, const QString& token) {
    return QByteArray("user=" + user.toUtf8() + kSeparator + bearer(token)).toBase64();
}

QByteArray oauthBearerResponse(const QString& user, const QString& host, quint16 port,
                               const QString& token) {
    QByteArray message = "n,a=" + saslName(user) + ',' + kSeparator;
    if (!host.isEmpty())
        message += "host=" + host.toUtf8() + kSeparator;
    // Port 0 means not given, and the field is left out.
    if (port)
        message += "port=" + QByteArray::number(port) + kSeparator;
    message += bearer(token);
    return message.toBase64();
}

QByteArray oauthBearerAbort() {
    return QByteArray(1, kSeparator).toBase64();
}

QByteArray xoauth2Abort() {
    return {};
}

std::optional<BearerError> parseErrorChallenge(const QByteArray& base64Challenge) {
    // Strict decoding turns a challenge that isn't base64 into no result instead of skipping its
    // bad characters.
    const auto decoded = QByteArray::fromBase64Encoding(base64Challenge.trimmed(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    // status is required as a string, so a numeric one gives no result; a missing scope is just
    // left empty.
    const QJsonValue status = object.value(u"status");
    if (!status.isString())
        return std::nullopt;
    return BearerError{status.toString(), object.value(u"scope").toString()};
}

} // namespace hurlix::oauth
