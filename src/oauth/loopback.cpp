#include "oauth/loopback.h"

#include <QCoreApplication>
#include <QTcpSocket>
#include <QTimer>
#include <QUrlQuery>
#include <memory>
#include <utility>

namespace hurlix::oauth {

namespace {

QByteArray page(const QByteArray& status, const QString& text) {
    QByteArray body = "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><title>" +
                      QCoreApplication::applicationName().toHtmlEscaped().toUtf8() +
                      "</title></head><body><p>" + text.toHtmlEscaped().toUtf8() +
                      "</p></body></html>";
    return "HTTP/1.1 " + status +
           "\r\nContent-Type: text/html; charset=utf-8\r\nCache-Control: no-store\r\n"
           "Connection: close\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

const QString kNotTheAnswer = QStringLiteral(
    "This is not the answer of the sign-in Hurlix is waiting for, so Hurlix ignored it.");

// One connection: its request gathered up to the cap, then answered once.
struct Request {
    QByteArray bytes;
    bool answered = false;
};

} // namespace

LoopbackListener::LoopbackListener(QString successText, Take take)
    : m_successText(std::move(successText))
    , m_take(std::move(take)) {
    // The loopback address only: the answer carries the code, which no other computer may send.
    // (QHostAddress::LocalHost alone would pick the constructor that takes a port and listens on
    // every address.)
    m_server.setMaxPendingConnections(MaxConnections);
    m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LoopbackListener::accept);
}

LoopbackListener::~LoopbackListener() {
    // The last page (a refusal ends the sign-in at once) still reaches the browser.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->state() != QAbstractSocket::UnconnectedState && socket->bytesToWrite() > 0)
            socket->waitForBytesWritten(1000);
    }
}

QUrl LoopbackListener::url() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(m_server.serverPort()));
}

void LoopbackListener::accept() {
    while (QTcpSocket* socket = m_server.nextPendingConnection()) {
        if (findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly).size() >= MaxConnections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        socket->setParent(this);
        // Qt's own buffer is bounded too: what is not read stays in the kernel's.
        socket->setReadBufferSize(MaxRequestBytes);
        auto request = std::make_shared<Request>();
        // A request read to its end is closed once answered; the rest of one too large is still
        // read and dropped until the other side closes or the deadline, so that the error page is
        // not lost to a reset.
        const auto answer = [socket, request](const QByteArray& status, const QString& text,
                                              bool whole = true) {
            request->answered = true;
            socket->write(page(status, text));
            if (whole)
                socket->disconnectFromHost();
        };
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket, request, answer] {
            if (request->answered)
                socket->abort();
            else
                answer("408 Request Timeout", kNotTheAnswer);
        });
        deadline->start(RequestTimeoutMs);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket, request, answer] {
            if (request->answered) {
                socket->skip(socket->bytesAvailable());
                return;
            }
            request->bytes += socket->read(MaxRequestBytes - request->bytes.size() + 1);
            qsizetype end = request->bytes.indexOf("\r\n\r\n");
            if (end < 0)
                end = request->bytes.indexOf("\n\n");
            if (end < 0 && request->bytes.size() > MaxRequestBytes) {
                answer("431 Request Header Fields Too Large", kNotTheAnswer, false);
                socket->skip(socket->bytesAvailable());
                return;
            }
            if (end < 0)
                return;
            const QList<QByteArray> line =
                request->bytes.left(request->bytes.indexOf('\n')).trimmed().split(' ');
            if (line.size() != 3 || line[0] != "GET" || !line[1].startsWith('/') ||
                !line[2].startsWith("HTTP/1.")) {
                answer("400 Bad Request", kNotTheAnswer);
                return;
            }
            // The query as Qt's own listener hands it over: the values partly encoded.
            const QUrl target(url().toString() + QString::fromLatin1(line[1].mid(1)));
            QVariantMap query;
            for (const auto& [name, value] : QUrlQuery(target.query()).queryItems())
                query.insert(name, value);
            if (m_take(query))
                answer("200 OK", m_successText);
            else
                answer("400 Bad Request", kNotTheAnswer);
        });
    }
}

} // namespace hurlix::oauth
