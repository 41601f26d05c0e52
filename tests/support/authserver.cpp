#include "support/authserver.h"

#include "support/smtpserver.h"

#include <QEventLoop>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

AuthServer::AuthServer(const Options& options)
    : m_options(options) {
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder for the server"_s;
        return;
    }
    QStringList arguments{
        u"--outdir"_s, m_dir.path(),  u"--client-id"_s,  options.clientId,
        u"--scope"_s,  options.scope, u"--expires-in"_s, QString::number(options.expiresInSecs)};
    if (!options.clientSecret.isEmpty())
        arguments << u"--client-secret"_s << options.clientSecret;
    if (options.rotate)
        arguments << u"--rotate"_s;
    if (options.deny)
        arguments << u"--deny"_s;
    m_port = startServerScript(m_process, u"authserver.py"_s, arguments, m_error);
}

AuthServer::~AuthServer() {
    stopServerScript(m_process);
}

// Keeps m_port, so url() and provider() go on naming the address that no longer answers. The
// destructor's second stop finds no running process and does nothing.
void AuthServer::stop() {
    stopServerScript(m_process);
}

oauth::Provider AuthServer::provider() const {
    oauth::Provider p;
    p.id = u"test"_s;
    p.title = u"Test"_s;
    p.servers = {u"localhost"_s};
    p.authorizationUrl = url(u"/authorize"_s);
    p.tokenUrl = url(u"/token"_s);
    p.scope = m_options.scope;
    p.clientId = m_options.clientId;
    p.clientSecret = m_options.clientSecret;
    return p;
}

QUrl AuthServer::url(const QString& path) const {
    return QUrl(u"http://127.0.0.1:%1%2"_s.arg(m_port).arg(path));
}

QList<QJsonObject> AuthServer::requestRecords() const {
    QList<QJsonObject> records;
    QFile file(m_dir.filePath(u"requests.jsonl"_s));
    if (!file.open(QIODevice::ReadOnly))
        return records;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            records.append(QJsonDocument::fromJson(line).object());
    return records;
}

QStringList AuthServer::requests() const {
    QStringList list;
    for (const QJsonObject& r : requestRecords()) {
        const QString grant = r.value(u"shown"_s).toObject().value(u"grant_type"_s).toString();
        // Only the presence of a content type tells a POST from a GET here. A record with one,
        // path "/token" and grant type "refresh_token" becomes "POST /token refresh_token".
        const bool post = r.contains(u"content_type"_s);
        list.append((post ? u"POST "_s : u"GET "_s) + r.value(u"path"_s).toString() +
                    (grant.isEmpty() ? QString() : u' ' + grant));
    }
    return list;
}

QString AuthServer::tokensFile() const {
    return m_dir.filePath(u"tokens.json"_s);
}

QStringList AuthServer::issuedTokens() const {
    QFile file(tokensFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject tokens = QJsonDocument::fromJson(file.readAll()).object();
    // Access tokens are the keys of an object, refresh tokens the items of an array, so the list
    // holds the access tokens first.
    QStringList list = tokens.value(u"access"_s).toObject().keys();
    const QJsonArray refreshTokens = tokens.value(u"refresh"_s).toArray();
    for (const auto& refresh : refreshTokens)
        list.append(refresh.toString());
    return list;
}

bool AuthServer::revokeRefreshTokens() {
    QNetworkAccessManager manager;
    QNetworkRequest request(url(u"/revoke"_s));
    request.setHeader(QNetworkRequest::ContentTypeHeader, u"application/x-www-form-urlencoded"_s);
    std::unique_ptr<QNetworkReply> reply(manager.post(request, QByteArray()));
    QEventLoop loop;
    // post() returns at once and the reply needs a running event loop, so a local one turns it
    // into a blocking call. An HTTP error status also ends it, and then gives false.
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    return reply->error() == QNetworkReply::NoError;
}

Browser::~Browser() {
    for (auto& process : m_processes)
        stopServerScript(*process);
}

std::function<bool(const QUrl&)> Browser::opener() {
    return [this](const QUrl& url) {
        m_opened.append(url);
        if (m_mode == Mode::FailToStart)
            return false;
        if (m_mode == Mode::Ignore)
            return true;
        auto process = std::make_unique<QProcess>();
        process->setProcessChannelMode(QProcess::MergedChannels);
        QStringList arguments{serverScriptPath(u"browser.py"_s), url.toString(QUrl::FullyEncoded)};
        if (m_mode == Mode::ForgeFirst)
            arguments << u"--forge-state"_s;
        if (m_mode == Mode::OversizedFirst)
            arguments << u"--oversized-first"_s;
        if (m_mode == Mode::SlowFirst)
            arguments << u"--slow-first"_s;
        const auto env = QProcessEnvironment::systemEnvironment();
        process->start(env.value(u"HURLIX_PYTHON"_s, u"/usr/bin/python3"_s), arguments);
        m_processes.push_back(std::move(process));
        return true;
    };
}

QString Browser::output() {
    for (auto& process : m_processes) {
        // Gives the script up to 30 s to end by itself, so that its last output is read before it
        // is stopped. Text gathered by earlier calls stays in m_output.
        process->waitForFinished(30000);
        m_output += QString::fromUtf8(process->readAll());
        stopServerScript(*process);
    }
    m_processes.clear();
    return m_output;
}

} // namespace hurlix::testing
