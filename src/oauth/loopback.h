#pragma once

#include <QHostAddress>
#include <QObject>
#include <QTcpServer>
#include <QUrl>
#include <QVariantMap>
#include <functional>

namespace hurlix::oauth {

// The port on 127.0.0.1 that the browser brings the sign-in's answer back to. It reads one HTTP
// request per connection, of at most MaxRequestBytes and within RequestTimeoutMs; take is asked
// about each request's query and says whether it was the answer. The answer gets the success page;
// anything else (another page's forged answer, a request too large, too slow or not a GET) gets an
// error page, and the listener goes on waiting.
class LoopbackListener : public QObject {
public:
    static constexpr qint64 MaxRequestBytes = 64 * 1024;
    static constexpr int RequestTimeoutMs = 10000;
    static constexpr int MaxConnections = 32;

    using Take = std::function<bool(const QVariantMap& query)>;

    LoopbackListener(QString successText, Take take);
    ~LoopbackListener() override;
    LoopbackListener(const LoopbackListener&) = delete;
    LoopbackListener& operator=(const LoopbackListener&) = delete;

    bool isListening() const { return m_server.isListening(); }
    // The address the provider sends the browser back to: http://127.0.0.1:port/.
    QUrl url() const;
    void close() { m_server.close(); }

private:
    void accept();

    QTcpServer m_server;
    QString m_successText;
    Take m_take;
};

} // namespace hurlix::oauth
