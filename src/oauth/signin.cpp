#include "oauth/signin.h"

#include "oauth/loopback.h"
#include "oauth/pkce.h"

#include <QDateTime>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QOAuth2AuthorizationCodeFlow>
#include <QOAuthOobReplyHandler>
#include <QTimer>
#include <optional>

namespace hurlix::oauth {

namespace {

using Stage = QAbstractOAuth::Stage;
using Parameters = QMultiMap<QString, QVariant>;

constexpr const char16_t* kCallbackText =
    u"Hurlix has the answer of the sign-in. You can close this page and go back to Hurlix.";

// Qt 6.4's flow puts each value into the form body as it stands, read as already
// percent-encoded: a "+" in a token would arrive as a space. Everything is encoded here instead.
QString formValue(const QString& value) {
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

// The token endpoint's error answer (RFC 6749 5.2) in words: "invalid_grant (description)".
std::optional<QString> oauthError(const QByteArray& body) {
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QString error = object.value(u"error").toString();
    if (error.isEmpty())
        return std::nullopt;
    const QString description = object.value(u"error_description").toString();
    return description.isEmpty() ? error : QString(error + u" (" + description + u')');
}

// A reply handler that reports every token request that yields no access token. Qt 6.4's own
// handler only logs a failed request, and its flow then waits for ever.
template <typename Base> class CheckedReplyHandler : public Base {
public:
    using Base::Base;
    std::function<void(Grant::Outcome, const QString&)> onFailure;

protected:
    void networkReplyFinished(QNetworkReply* reply) override {
        const QByteArray body = reply->peek(reply->bytesAvailable());
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const std::optional<QString> error = oauthError(body);
        if (error && status >= 400 && status < 500) {
            onFailure(Grant::Outcome::Refused, u"the provider refused: "_qs + *error);
        } else if (reply->error() != QNetworkReply::NoError) {
            onFailure(Grant::Outcome::Failed,
                      u"the token request failed: "_qs + (error ? *error : reply->errorString()));
        } else if (error || !QJsonDocument::fromJson(body).object().contains(u"access_token")) {
            onFailure(Grant::Outcome::Failed, u"the provider's answer holds no access token"_qs +
                                                  (error ? QString(u": " + *error) : QString()));
        } else {
            Base::networkReplyFinished(reply);
        }
    }
};

// The browser sign-in's handler: the redirect address is the loopback listener's, whose answer
// the sign-in hands to the flow; the token request is checked as every other.
class LoopbackReplyHandler : public CheckedReplyHandler<QOAuthOobReplyHandler> {
public:
    explicit LoopbackReplyHandler(const LoopbackListener& listener)
        : m_listener(listener) {}
    QString callback() const override { return m_listener.url().toString(QUrl::EncodeDelimiters); }

private:
    const LoopbackListener& m_listener;
};

// One request to the provider: the flow set up for it, and a wait for its end.
class Exchange {
public:
    Exchange(const Provider& provider, QAbstractOAuthReplyHandler& handler)
        : m_flow(&m_manager) {
        m_manager.setTransferTimeout(DefaultTokenRequestTimeoutMs);
        m_flow.setReplyHandler(&handler);
        m_flow.setAuthorizationUrl(provider.authorizationUrl);
        m_flow.setAccessTokenUrl(provider.tokenUrl);
        m_flow.setClientIdentifier(provider.clientId);
        m_flow.setClientIdentifierSharedKey(provider.clientSecret);
        m_flow.setScope(provider.scope);
        QObject::connect(&m_flow, &QAbstractOAuth::granted, &m_loop, [this] {
            Tokens tokens{m_flow.token(), m_flow.refreshToken(), 0};
            // The flow keeps only the moment of expiry, computed a moment ago from expires_in:
            // rounded to whole seconds, that gives expires_in back.
            if (m_flow.expirationAt().isValid())
                tokens.lifetimeSecs = std::max<qint64>(
                    1, (QDateTime::currentDateTime().msecsTo(m_flow.expirationAt()) + 500) / 1000);
            finish({Grant::Outcome::Granted, tokens, {}});
        });
    }

    QOAuth2AuthorizationCodeFlow& flow() { return m_flow; }
    QObject* context() { return &m_loop; }

    void finish(Grant grant) {
        if (m_result)
            return;
        m_result = std::move(grant);
        m_loop.quit();
    }

    // Waits for the end, the deadline, or the program's end (which ends every event loop).
    Grant wait(int timeoutMs, const QString& timeoutDetail) {
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, &m_loop, [&] {
            finish({Grant::Outcome::TimedOut, {}, timeoutDetail});
        });
        deadline.start(timeoutMs);
        if (!m_result)
            m_loop.exec();
        if (!m_result)
            finish({Grant::Outcome::Aborted, {}, u"the program is ending"_qs});
        return *m_result;
    }

private:
    QEventLoop m_loop;
    QNetworkAccessManager m_manager;
    QOAuth2AuthorizationCodeFlow m_flow;
    std::optional<Grant> m_result;
};

} // namespace

Grant signInWithBrowser(const Provider& provider, const QString& account,
                        const BrowserOpener& openBrowser, int timeoutMs) {
    const QString state = QString::fromLatin1(randomToken(32));
    LoopbackReplyHandler* answerTo = nullptr;
    bool answered = false;
    // Only the answer that carries this sign-in's state is taken, once; anything else came from
    // someone else and gets an error page, the flow never seeing it. Handed over once the page is
    // on its way, as a refusal ends the sign-in at once.
    LoopbackListener listener(QString::fromUtf16(kCallbackText), [&](const QVariantMap& query) {
        if (answered || !answerTo || query.value(u"state"_qs).toString() != state)
            return false;
        answered = true;
        QMetaObject::invokeMethod(
            answerTo, [handler = answerTo, query] { Q_EMIT handler->callbackReceived(query); },
            Qt::QueuedConnection);
        return true;
    });
    if (!listener.isListening())
        return {
            Grant::Outcome::Failed, {}, u"no port on 127.0.0.1 could be opened for the answer"_qs};
    LoopbackReplyHandler handler(listener);
    answerTo = &handler;

    Exchange exchange(provider, handler);
    handler.onFailure = [&](Grant::Outcome outcome, const QString& detail) {
        exchange.finish({outcome, {}, detail});
    };
    const Pkce pkce = makePkce();
    exchange.flow().setState(state);
    exchange.flow().setModifyParametersFunction([&](Stage stage, Parameters* p) {
        if (stage == Stage::RequestingAuthorization) {
            p->insert(u"code_challenge"_qs, QString::fromLatin1(pkce.challenge));
            p->insert(u"code_challenge_method"_qs, u"S256"_qs);
            if (!account.isEmpty())
                p->insert(u"login_hint"_qs, formValue(account));
            for (const auto& [name, value] : provider.authorizationParameters)
                p->insert(name, formValue(value));
        } else if (stage == Stage::RequestingAccessToken) {
            // The code arrives as the callback's query held it, partly encoded; Qt 6.4 encodes it
            // once more. Decoded to what the provider sent, then encoded once.
            const QByteArray code = p->value(u"code"_qs).toByteArray();
            p->replace(u"code"_qs, formValue(QUrl::fromPercentEncoding(
                                       QUrl::fromPercentEncoding(code).toUtf8())));
            p->insert(u"code_verifier"_qs, QString::fromLatin1(pkce.verifier));
            if (!provider.clientSecret.isEmpty())
                p->replace(u"client_secret"_qs, formValue(provider.clientSecret));
        }
    });

    // The answer, when it says no, ends the sign-in.
    QObject::connect(
        &handler, &QAbstractOAuthReplyHandler::callbackReceived, exchange.context(),
        [&](const QVariantMap& values) {
            const QString error = values.value(u"error"_qs).toString();
            if (error.isEmpty())
                return;
            const QString description = QUrl::fromPercentEncoding(
                values.value(u"error_description"_qs).toString().toUtf8().replace('+', ' '));
            exchange.finish(
                {Grant::Outcome::Refused,
                 {},
                 u"the sign-in was refused: "_qs + error +
                     (description.isEmpty() ? QString() : QString(u" (" + description + u')'))});
        });
    QObject::connect(&exchange.flow(), &QAbstractOAuth::authorizeWithBrowser, exchange.context(),
                     [&](const QUrl& url) {
                         if (!openBrowser || !openBrowser(url))
                             exchange.finish({Grant::Outcome::Failed,
                                              {},
                                              u"the web browser could not be started"_qs});
                     });
    exchange.flow().grant();
    const Grant grant =
        exchange.wait(timeoutMs, u"the sign-in was not finished in the browser within "_qs +
                                     QString::number(timeoutMs / 60000) + u" minutes");
    listener.close();
    return grant;
}

Grant refreshTokens(const Provider& provider, const QString& refreshToken, int timeoutMs) {
    CheckedReplyHandler<QOAuthOobReplyHandler> handler;
    Exchange exchange(provider, handler);
    handler.onFailure = [&](Grant::Outcome outcome, const QString& detail) {
        exchange.finish({outcome, {}, detail});
    };
    exchange.flow().setRefreshToken(refreshToken);
    exchange.flow().setModifyParametersFunction([&](Stage stage, Parameters* p) {
        if (stage != Stage::RefreshingAccessToken)
            return;
        // Qt 6.4 sends neither an encoded refresh token nor the client ID a public client must
        // send (RFC 6749 6), and adds a redirect address and an empty secret that do not belong.
        p->replace(u"refresh_token"_qs, formValue(refreshToken));
        p->replace(u"client_id"_qs, formValue(provider.clientId));
        p->remove(u"redirect_uri"_qs);
        p->remove(u"client_secret"_qs);
        if (!provider.clientSecret.isEmpty())
            p->insert(u"client_secret"_qs, formValue(provider.clientSecret));
    });
    exchange.flow().refreshAccessToken();
    return exchange.wait(timeoutMs, u"the provider did not answer within "_qs +
                                        QString::number(timeoutMs / 1000) + u" s");
}

} // namespace hurlix::oauth
