#include "mailcontrol/mervox.h"

#include "mailcontrol/login.h"
#include "mailcontrol/messagecomposer.h"
#include "mailcontrol/reply.h"
#include "mailcontrol/steps.h"
#include "mailcontrol/tlspolicy.h"

#include <QEventLoop>
#include <QHostAddress>
#include <QSslCipher>
#include <QSslSocket>
#include <QTimer>
#include <optional>
#include <utility>

namespace hurlix::mailcontrol {

namespace {

// How long a disconnect from the middle of a step waits for the server to take its QUIT.
constexpr int kQuitGraceMs = 800;

// What a wait waits for: the connection, the end of a TLS handshake, or one reply.
enum class Until { Connected, Encrypted, Reply };

enum class Wait {
    Connected,
    Encrypted,
    Reply,
    TimedOut,
    Closed,
    ConnectFailed,
    HandshakeFailed,
    Unreadable,
    Aborted
};

// Said wherever a provider's server turned the conversation away for want of TLS or a login.
constexpr const char16_t* kProviderHint =
    u" (a provider's server takes mail on port 587 with STARTTLS or on port 465 with TLS, "
    u"logging in with the sender address and an app password)";

// How one wait ended: a complete reply, or why there is none.
struct Outcome {
    Wait what = Wait::Aborted;
    Reply reply;
    QString detail;

    bool replied(int code = 0) const {
        return what == Wait::Reply && (!code || reply.code == code);
    }
};

// Why a value may not go into a command line, or an empty text when it may.
QString unsafeReason(const QString& value, bool address) {
    for (const QChar c : value) {
        if (c == u'\r' || c == u'\n')
            return u"holds a line break"_qs;
        if (c == QChar(0))
            return u"holds a NUL character"_qs;
        if (address && (c == u'<' || c == u'>'))
            return u"holds \"<\" or \">\""_qs;
    }
    return {};
}

bool isAscii(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() > 127)
            return false;
    return true;
}

// A value as a notification line may show it: no control character survives.
QString printable(QString text) {
    for (QChar& c : text)
        if (c.category() == QChar::Other_Control)
            c = u' ';
    return text;
}

QString printableStart(const QByteArray& bytes) {
    return printable(QString::fromLatin1(bytes.left(40)));
}

QString duration(int ms) {
    return ms % 1000 == 0 ? QString(QString::number(ms / 1000) + u" s")
                          : QString(QString::number(ms) + u" ms");
}

std::optional<quint16> portNumber(const store::GeneralValue& value) {
    const QString text = value.toText().trimmed();
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    for (const QChar c : text)
        if (c < u'0' || c > u'9')
            return std::nullopt;
    const int port = text.toInt();
    if (port < 1 || port > 65535)
        return std::nullopt;
    return static_cast<quint16>(port);
}

} // namespace

struct Mervox::Private {
    explicit Private(Mervox* owner)
        : q(owner) {}

    Mervox* q;
    Value domain, serverName, serverAddress, sender, recipient, subject, body;
    Value port = *Value::number(QString::number(DefaultPort));
    int connectTimeout = DefaultConnectTimeoutMs;
    int replyTimeout = DefaultReplyTimeoutMs;
    int finalDotTimeout = DefaultFinalDotTimeoutMs;

    QSslSocket* socket = nullptr; // exists from the connect until the conversation ends
    QByteArray input;             // received bytes not yet taken as a reply
    bool open = false;            // greeted, and not ended by the server or a broken step
    bool busy = false;            // a method is waiting; calls from nested event loops are refused
    quint16 configuredPort = 0;   // as set, which decides implicit TLS and the relay rule
    QString dialledHost;          // the server address, or the name when no address is set

    // What the server offered in its EHLO reply; all of it forgotten when TLS starts.
    bool eightBitMime = false;
    bool smtpUtf8 = false;
    std::optional<qint64> sizeLimit; // 0: announced without a limit
    bool startTls = false;
    std::optional<QList<QByteArray>> authMechanisms; // set when AUTH is offered
    std::optional<ComposedMessage> message;

    // The login's password, asked once for its prompt; an empty one means the user cancelled.
    PasswordProvider providePassword;
    QString passwordPrompt;
    std::optional<QString> password;

    struct Busy {
        explicit Busy(Private* p)
            : d(p) {
            d->busy = true;
        }
        ~Busy() { d->busy = false; }
        Private* d;
    };

    QString who() const {
        const QString r = printable(recipient.toText());
        return r.isEmpty() ? u"(no recipient)"_qs : r;
    }
    void notify(const QString& text) { Q_EMIT q->Progress(who() + u": " + text + u"\r\n"); }

    int timeoutFor(Step step) const {
        switch (info(step).timeout) {
        case TimeoutKind::Connect:
            return connectTimeout;
        case TimeoutKind::Reply:
            return replyTimeout;
        case TimeoutKind::FinalDot:
            return finalDotTimeout;
        }
        return replyTimeout;
    }

    void forgetCapabilities() {
        eightBitMime = smtpUtf8 = startTls = false;
        sizeLimit.reset();
        authMechanisms.reset();
    }

    // The name the certificate must carry: the server name, even when the address is dialled.
    QString verifyName() const {
        const QString name = serverName.toText().trimmed();
        return name.isEmpty() ? dialledHost : name;
    }

    // The connection may carry a password: encrypted, or never leaving this computer.
    bool protectedLine() const {
        return socket && (socket->isEncrypted() || onThisComputer(socket->peerAddress()));
    }

    // A reply's text with the password and its encodings made unreadable, should a server echo
    // what it was sent.
    QString scrubbed(QString text) const {
        if (password && !password->isEmpty()) {
            const QString login = sender.toText();
            for (const QByteArray& secret :
                 {password->toUtf8(), plainResponse(login, *password), loginAnswer(*password)})
                text.replace(QString::fromUtf8(secret), u"(password)"_qs, Qt::CaseInsensitive);
        }
        return text;
    }

    void dropSocket() {
        open = false;
        input.clear();
        if (QSslSocket* s = std::exchange(socket, nullptr)) {
            s->disconnect();
            s->abort();
            delete s;
        }
    }

    // Waits in a local event loop for the connect, or for one complete reply, or for the step's
    // deadline, whichever comes first. The deadline covers the whole reply, so a server that
    // trickles its bytes cannot stretch a step. Once an outcome is recorded nothing changes it;
    // the loop may return later than asked (a modal box opened meanwhile runs its own loop), and
    // it returns unasked when the application quits, which counts as Aborted.
    Outcome await(Step step, Until until) {
        Outcome result;
        bool done = false;
        QStringList sslProblems; // a handshake's certificate errors, as Qt words them
        QEventLoop loop;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject guard; // ends every connection below when the wait ends
        QSslSocket* s = socket;

        auto finish = [&](Outcome outcome) {
            if (done)
                return;
            done = true;
            result = std::move(outcome);
            deadline.stop();
            loop.quit();
        };
        auto take = [&] {
            if (done)
                return;
            input += s->readAll();
            const ParsedReply parsed = parseReply(input);
            switch (parsed.status) {
            case ReplyStatus::Incomplete:
                return;
            case ReplyStatus::Complete:
                input.remove(0, parsed.consumed);
                finish({Wait::Reply, parsed.reply, {}});
                return;
            case ReplyStatus::Empty:
                finish({Wait::Unreadable, {}, u"an empty line"_qs});
                return;
            case ReplyStatus::Malformed:
                finish({Wait::Unreadable,
                        {},
                        QString(u"it began \""_qs + printableStart(input) + u'"')});
                return;
            case ReplyStatus::TooLong:
                finish({Wait::Unreadable, {}, u"over 1024 octets in a line or over 50 lines"_qs});
                return;
            }
        };

        auto handshakeProblem = [&](const QString& otherwise) {
            return sslProblems.isEmpty() ? otherwise : sslProblems.join(u"; ");
        };

        switch (until) {
        case Until::Connected:
            QObject::connect(s, &QAbstractSocket::connected, &guard, [&] {
                finish({Wait::Connected, {}, {}});
            });
            break;
        case Until::Encrypted:
            QObject::connect(s, &QSslSocket::encrypted, &guard, [&] {
                finish({Wait::Encrypted, {}, {}});
            });
            QObject::connect(s, &QSslSocket::sslErrors, &guard,
                             [&](const QList<QSslError>& errors) {
                                 for (const QSslError& e : errors)
                                     sslProblems.append(e.errorString());
                             });
            break;
        case Until::Reply:
            QObject::connect(s, &QIODevice::readyRead, &guard, take);
            break;
        }
        QObject::connect(s, &QAbstractSocket::disconnected, &guard, [&] {
            if (until == Until::Reply)
                take();
            if (until == Until::Encrypted)
                finish({Wait::HandshakeFailed,
                        {},
                        handshakeProblem(u"the server closed the connection"_qs)});
            finish({Wait::Closed, {}, {}});
        });
        QObject::connect(s, &QAbstractSocket::errorOccurred, &guard, [&] {
            switch (until) {
            case Until::Connected:
                finish({Wait::ConnectFailed, {}, s->errorString()});
                return;
            case Until::Encrypted:
                finish({Wait::HandshakeFailed, {}, handshakeProblem(s->errorString())});
                return;
            case Until::Reply:
                take();
                finish({Wait::Closed, {}, s->errorString()});
                return;
            }
        });
        QObject::connect(&deadline, &QTimer::timeout, &guard, [&] {
            finish({Wait::TimedOut, {}, {}});
        });
        deadline.start(timeoutFor(step));

        if (until == Until::Reply) {
            take(); // a reply may have come with the previous one
            if (!done && s->state() != QAbstractSocket::ConnectedState)
                finish({Wait::Closed, {}, {}});
        }
        if (until == Until::Encrypted && s->state() != QAbstractSocket::ConnectedState)
            finish({Wait::HandshakeFailed, {}, u"the connection is gone"_qs});
        if (!done)
            loop.exec();
        if (!done)
            finish({Wait::Aborted, {}, {}});
        return result;
    }

    Outcome exchange(Step step, const QByteArray& command) {
        // One write per command: a command left to Nagle's algorithm waits for a delayed ACK.
        if (!socket || socket->state() != QAbstractSocket::ConnectedState ||
            socket->write(command) != command.size())
            return {Wait::Closed, {}, {}};
        return await(step, Until::Reply);
    }

    // Starts TLS on the open connection and verifies the server's certificate against its name.
    // Returns why that failed, or nothing when the connection is now encrypted. A failure closes
    // the connection: nothing more goes over it, encrypted or not.
    std::optional<QString> secure() {
        socket->setSslConfiguration(clientConfiguration());
        socket->setPeerVerifyName(verifyName());
        socket->startClientEncryption();
        const Outcome o = await(Step::Tls, Until::Encrypted);
        if (o.what == Wait::Encrypted)
            return std::nullopt;
        dropSocket();
        if (o.what == Wait::TimedOut)
            return u"no TLS handshake within "_qs + duration(connectTimeout);
        if (o.what == Wait::Aborted)
            return u"the program is ending"_qs;
        return o.detail;
    }

    QString tlsDone() const {
        return u"TLS ("_qs + socket->sessionCipher().protocolString() + u", certificate of " +
               printable(verifyName()) + u" verified)";
    }

    // Reports a failed step and returns its result code. A conversation whose step broke off
    // (no reply, a broken reply, or a 421) is closed at once: no further command could be trusted.
    qint16 failure(Step step, const Outcome& o) {
        const QString name = stepName(step);
        const bool afterDot = step == Step::Message;
        switch (o.what) {
        case Wait::Reply: {
            QString text = name + u" refused by the server: " + scrubbed(o.reply.text());
            if (o.reply.code == 530) // RFC 4954: authentication required
                text += QString::fromUtf16(kProviderHint);
            if (o.reply.code == 421) {
                dropSocket();
                notify(text +
                       u"; this recipient failed for now, and the server ended the conversation");
            } else if (o.reply.temporary()) {
                notify(text + u"; this recipient failed for now (a temporary refusal)");
            } else {
                notify(text + u"; this recipient failed (a permanent refusal)");
            }
            return static_cast<qint16>(o.reply.code);
        }
        case Wait::TimedOut:
            dropSocket();
            if (afterDot) {
                notify(u"delivery uncertain: no reply to the end of the message within "_qs +
                       duration(finalDotTimeout) + u"; the server may or may not deliver it");
                return Result::DeliveryUncertain;
            }
            notify(name + u": no reply from the server within " + duration(timeoutFor(step)) +
                   u"; this recipient failed because the server did not answer");
            return Result::TimedOut;
        case Wait::HandshakeFailed:
            dropSocket();
            notify(name + u": the TLS handshake failed (" + o.detail +
                   u"); this recipient failed because the connection could not be secured");
            return Result::SecurityFailed;
        case Wait::Closed:
        case Wait::ConnectFailed:
        case Wait::Connected:
        case Wait::Encrypted:
            dropSocket();
            if (afterDot) {
                notify(u"delivery uncertain: the server closed the connection before it replied to "
                       u"the end of the message; it may or may not deliver it"_qs);
                return Result::DeliveryUncertain;
            }
            notify(name + u": the server closed the connection; this recipient failed because the "
                          u"connection was lost");
            return Result::ConnectionClosed;
        case Wait::Unreadable:
            dropSocket();
            if (afterDot) {
                notify(
                    u"delivery uncertain: the reply to the end of the message was not valid SMTP ("_qs +
                    o.detail + u"); the server may or may not deliver it");
                return Result::DeliveryUncertain;
            }
            notify(name + u": the server's reply was not valid SMTP (" + o.detail +
                   u"); this recipient failed because the reply could not be understood");
            return Result::MalformedReply;
        case Wait::Aborted:
            dropSocket();
            if (afterDot) {
                notify(
                    u"delivery uncertain: the program is ending before the server replied to the "
                    u"end of the message"_qs);
                return Result::DeliveryUncertain;
            }
            notify(name + u": stopped because the program is ending; this recipient failed");
            return Result::ConnectionClosed;
        }
        return Result::ConnectionClosed;
    }

    qint16 notOpen(Step step) {
        notify(stepName(step) +
               u" not sent: no conversation is open; this recipient failed because the "
               u"connection is gone");
        return Result::ConnectionClosed;
    }

    qint16 refuse(Step step, const QString& why) {
        notify(stepName(step) + u" not sent: " + why +
               u"; this recipient failed and nothing was sent to the server");
        return Result::RefusedValue;
    }

    ComposedMessage& composed() {
        if (!message) {
            MessageFields fields;
            fields.from = sender.toText();
            fields.to = recipient.toText();
            fields.subject = subject.toText();
            fields.body = body.toText();
            fields.mailer = QString::fromUtf16(MailerText);
            const QString host = domain.toText();
            const QString senderDomain = fields.from.section(u'@', -1);
            if (!host.isEmpty() && isAscii(host) && unsafeReason(host, true).isEmpty())
                fields.idDomain = host;
            else if (fields.from.contains(u'@') && isAscii(senderDomain))
                fields.idDomain = senderDomain;
            message = composeMessage(fields);
        }
        return *message;
    }

    // Sends EHLO and learns the server's extensions from a positive reply.
    Outcome ehlo(const QByteArray& argument) {
        forgetCapabilities();
        const Outcome o = exchange(Step::Ehlo, "EHLO " + argument + "\r\n");
        if (!o.replied() || !o.reply.positive())
            return o;
        for (qsizetype i = 1; i < o.reply.lines.size(); ++i) {
            QList<QByteArray> words = o.reply.lines[i].trimmed().split(' ');
            const QByteArray keyword = words.first().toUpper();
            if (keyword == "8BITMIME")
                eightBitMime = true;
            else if (keyword == "SMTPUTF8")
                smtpUtf8 = true;
            else if (keyword == "SIZE")
                sizeLimit = words.size() > 1 ? words[1].toLongLong() : 0;
            else if (keyword == "STARTTLS")
                startTls = true;
            else if (keyword == "AUTH" || keyword.startsWith("AUTH=")) {
                // "AUTH=LOGIN PLAIN" is how some older servers say it.
                words.first() = keyword == "AUTH" ? QByteArray() : words.first().mid(5);
                words.removeAll(QByteArray());
                authMechanisms = authMechanisms.value_or(QList<QByteArray>()) + words;
            }
        }
        return o;
    }

    // Logs in with the sender address as the login, when the server offers it and the line is
    // safe for a password. Returns Ok when logged in or going on without a login.
    qint16 login() {
        const QString offered =
            printable(QString::fromLatin1(authMechanisms.value_or(QList<QByteArray>()).join(' ')));
        if (!protectedLine()) {
            notify(u"AUTH not sent: a password goes only over an encrypted connection; sending "
                   u"without logging in"_qs);
            return Result::Ok;
        }
        const Mechanism mechanism = chooseMechanism(*authMechanisms);
        if (mechanism == Mechanism::None) {
            notify(u"AUTH not sent: the server offers no login method this program knows ("_qs +
                   offered + u"); sending without logging in");
            return Result::Ok;
        }
        const QString user = sender.toText();
        if (const QString why = unsafeReason(user, true); !why.isEmpty())
            return refuse(Step::Auth, u"the sender address "_qs + why);
        if (!providePassword) {
            notify(u"AUTH not sent: no password can be asked for; sending without logging in"_qs);
            return Result::Ok;
        }
        const QString server =
            serverName.toText().trimmed().isEmpty() ? dialledHost : serverName.toText();
        const QString prompt =
            u"Password for '"_qs + printable(user) + u"' on " + printable(server.trimmed()) + u':';
        if (!password || passwordPrompt != prompt) {
            password = providePassword(prompt);
            passwordPrompt = prompt;
        }
        if (password->isEmpty()) {
            notify(u"AUTH not sent: no password was given; sending without logging in"_qs);
            return Result::Ok;
        }
        if (!socket || socket->state() != QAbstractSocket::ConnectedState)
            return failure(Step::Auth, {Wait::Closed, {}, {}});

        Outcome o;
        if (mechanism == Mechanism::Plain) {
            o = exchange(Step::Auth, "AUTH PLAIN " + plainResponse(user, *password) + "\r\n");
        } else {
            o = exchange(Step::Auth, "AUTH LOGIN\r\n");
            if (o.replied(334))
                o = exchange(Step::Auth, loginAnswer(user) + "\r\n");
            if (o.replied(334))
                o = exchange(Step::Auth, loginAnswer(*password) + "\r\n");
        }
        if (o.replied(334)) {
            // A challenge beyond login and password: withdraw (RFC 4954 4) and take the refusal.
            o = exchange(Step::Auth, "*\r\n");
        }
        const QString as = u"'"_qs + printable(user) + u"'";
        if (o.replied() && o.reply.positive()) {
            notify(u"logged in as "_qs + as + u" with " +
                   QString::fromLatin1(mechanismName(mechanism)) + u": " +
                   scrubbed(o.reply.text()));
            return Result::Ok;
        }
        if (!o.replied() || o.reply.code == 421)
            return failure(Step::Auth, o);
        QString text = u"login as "_qs + as + u" refused by the server: " +
                       scrubbed(o.reply.text()) + u"; this recipient failed";
        if (o.reply.code == 535) {
            // Wrong credentials: the next conversation asks again rather than repeat them.
            password.reset();
            text += u", and the password will be asked for again at the next conversation";
        }
        notify(text + QString::fromUtf16(kProviderHint));
        return Result::SecurityFailed;
    }

    // Plain text only to a server on this computer, or to a relay on port 25 without a login.
    qint16 plainAllowed(Step step) {
        if (!socket)
            return notOpen(step);
        if (socket->isEncrypted() || onThisComputer(socket->peerAddress()))
            return Result::Ok;
        if (configuredPort == RelayPort) {
            notify(
                stepName(step) +
                u": the server offers no STARTTLS, so the message goes unencrypted over port 25, "
                u"and without a login");
            return Result::Ok;
        }
        notify(stepName(step) +
               u": the server offers no STARTTLS; this recipient failed because only a server on "
               u"this computer or on port 25 is used without TLS" +
               QString::fromUtf16(kProviderHint));
        return Result::SecurityFailed;
    }

    std::optional<qint16> tooLarge(Step step) {
        const qint64 size = composed().bytes.size();
        if (sizeLimit && *sizeLimit > 0 && size > *sizeLimit) {
            notify(stepName(step) + u" not sent: the message is " + QString::number(size) +
                   u" octets, over the server's limit of " + QString::number(*sizeLimit) +
                   u"; this recipient failed because the message is too large");
            return Result::MessageTooLarge;
        }
        return std::nullopt;
    }
};

Mervox::Mervox(QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this)) {}

Mervox::~Mervox() {
    if (d->socket) {
        d->socket->disconnect();
        d->socket->abort();
    }
}

void Mervox::SetDomainName(const Value& value) {
    d->domain = value, d->message.reset();
}
void Mervox::SetServerName(const Value& value) {
    d->serverName = value;
}
void Mervox::SetServerAddress(const Value& value) {
    d->serverAddress = value;
}
void Mervox::SetPort(const Value& value) {
    d->port = value;
}
void Mervox::SetSender(const Value& value) {
    d->sender = value, d->message.reset();
}
void Mervox::SetRecipient(const Value& value) {
    d->recipient = value, d->message.reset();
}
void Mervox::SetSubject(const Value& value) {
    d->subject = value, d->message.reset();
}
void Mervox::SetBody(const Value& value) {
    d->body = value, d->message.reset();
}

void Mervox::setConnectTimeout(int ms) {
    d->connectTimeout = ms;
}
void Mervox::setReplyTimeout(int ms) {
    d->replyTimeout = ms;
}
void Mervox::setFinalDotTimeout(int ms) {
    d->finalDotTimeout = ms;
}
void Mervox::setPasswordProvider(PasswordProvider provider) {
    d->providePassword = std::move(provider);
}

qint16 Mervox::ConnectToSMTPServer() {
    if (d->busy)
        return Result::NotConnected;
    Private::Busy busy(d.get());
    d->dropSocket(); // one conversation per connect: one left open is ended first
    d->forgetCapabilities();
    d->message.reset();

    const auto port = portNumber(d->port);
    if (!port) {
        d->notify(u"connect: this recipient failed because the port \""_qs +
                  printable(d->port.toText()) + u"\" is not a whole number from 1 to 65535");
        return Result::NotConnected;
    }
    const QString host =
        d->serverAddress.toText().isEmpty() ? d->serverName.toText() : d->serverAddress.toText();
    if (host.trimmed().isEmpty()) {
        d->notify(u"connect: this recipient failed because neither a server address nor a "
                  u"server name is set"_qs);
        return Result::NotConnected;
    }
    if (const QString why = unsafeReason(host, true); !why.isEmpty()) {
        d->notify(u"connect: this recipient failed because the server's name " + why);
        return Result::NotConnected;
    }

    d->configuredPort = *port;
    d->dialledHost = host.trimmed();
    const quint16 dialled = dialledPort(*port);
    const QString where = printable(host) + u" port " + QString::number(dialled);
    d->socket = new QSslSocket(this);
    d->socket->connectToHost(host, dialled);
    const Outcome connected = d->await(Step::Connect, Until::Connected);
    if (connected.what != Wait::Connected) {
        const QString why = connected.what == Wait::TimedOut
                                ? u"no connection within "_qs + duration(d->connectTimeout)
                            : connected.what == Wait::Aborted ? u"the program is ending"_qs
                                                              : connected.detail;
        d->dropSocket();
        d->notify(u"connect: this recipient failed because the connection to "_qs + where +
                  u" could not be made: " + why);
        return Result::NotConnected;
    }
    d->socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);

    QString over;
    if (*port == ImplicitTlsPort) {
        if (const auto why = d->secure()) {
            d->notify(u"connect: this recipient failed because the TLS handshake with "_qs + where +
                      u" failed, so the connection could not be secured: " + *why);
            return Result::NotConnected;
        }
        over = u" over "_qs + d->tlsDone();
    }

    const Outcome greeting = d->await(Step::Greeting, Until::Reply);
    if (greeting.replied(220)) {
        d->open = true;
        d->notify(u"connected to "_qs + where + over + u": " + greeting.reply.text());
        return Result::Connected;
    }
    d->failure(Step::Greeting, greeting);
    d->dropSocket();
    return Result::NotConnected;
}

qint16 Mervox::HELO() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(d.get());
    if (!d->open)
        return d->notOpen(Step::Ehlo);

    QString name = d->domain.toText();
    if (const QString why = unsafeReason(name, true); !why.isEmpty())
        return d->refuse(Step::Ehlo, u"the domain name "_qs + why);
    if (!isAscii(name) || name.contains(u' ') || name.contains(u'\t'))
        return d->refuse(Step::Ehlo, u"the domain name is not a plain ASCII name"_qs);
    if (name.isEmpty()) {
        // No name of our own: the address literal of this end of the connection.
        const QHostAddress local = d->socket->localAddress();
        bool v4 = false;
        const quint32 ip4 = local.toIPv4Address(&v4);
        name = v4 ? QString(u'[' + QHostAddress(ip4).toString() + u']')
                  : QString(u"[IPv6:"_qs + local.toString() + u']');
    }
    const QByteArray argument = name.toLatin1();

    const Outcome ehlo = d->ehlo(argument);
    if (!ehlo.replied() || !ehlo.reply.positive()) {
        if (!ehlo.replied() || (ehlo.reply.code != 500 && ehlo.reply.code != 502))
            return d->failure(Step::Ehlo, ehlo);
        // An old server that knows no extensions: greet it the old way.
        d->notify(u"EHLO refused by the server: "_qs + ehlo.reply.text() + u"; trying HELO");
        const Outcome helo = d->exchange(Step::Helo, "HELO " + argument + "\r\n");
        if (!helo.replied() || !helo.reply.positive())
            return d->failure(Step::Helo, helo);
        d->notify(u"HELO accepted: "_qs + helo.reply.text());
        return d->plainAllowed(Step::Helo);
    }
    d->notify(u"EHLO accepted: "_qs + ehlo.reply.text());

    if (d->startTls && !d->socket->isEncrypted()) {
        const Outcome go = d->exchange(Step::StartTls, "STARTTLS\r\n");
        if (go.replied() && go.reply.code != 220 && go.reply.code != 421) {
            d->notify(u"STARTTLS refused by the server: "_qs + go.reply.text() +
                      u"; this recipient failed because the connection could not be secured, and "
                      u"the message is not sent unencrypted instead");
            return Result::SecurityFailed;
        }
        if (!go.replied(220))
            return d->failure(Step::StartTls, go);
        // Whatever came before the handshake was not protected by it: a reply, or a forged one
        // pushed in after the 220, must not be taken as an answer to what follows, nor the
        // extensions offered in plain text (the EHLO below learns them afresh).
        d->input.clear();
        d->socket->readAll();
        if (const auto why = d->secure()) {
            d->notify(u"STARTTLS: the TLS handshake failed ("_qs + *why +
                      u"); this recipient failed because the connection could not be secured");
            return Result::SecurityFailed;
        }
        d->notify(u"STARTTLS: the conversation goes on over "_qs + d->tlsDone());

        const Outcome again = d->ehlo(argument);
        if (!again.replied() || !again.reply.positive())
            return d->failure(Step::Ehlo, again);
        d->notify(u"EHLO accepted: "_qs + again.reply.text());
    }
    if (const qint16 result = d->plainAllowed(Step::Ehlo); result != Result::Ok)
        return result;
    return d->authMechanisms ? d->login() : Result::Ok;
}

qint16 Mervox::MAIL() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(d.get());
    if (!d->open)
        return d->notOpen(Step::Mail);

    const QString from = d->sender.toText();
    if (const QString why = unsafeReason(from, true); !why.isEmpty())
        return d->refuse(Step::Mail, u"the sender address "_qs + why);
    if (!isAscii(from) && !d->smtpUtf8)
        return d->refuse(Step::Mail, u"the sender address is not ASCII and the server does not "
                                     u"offer SMTPUTF8"_qs);
    if (const auto refused = d->tooLarge(Step::Mail))
        return *refused;

    QByteArray command = "MAIL FROM:<" + from.toUtf8() + '>';
    if (d->sizeLimit)
        command += " SIZE=" + QByteArray::number(d->composed().bytes.size());
    if (d->composed().eightBit && d->eightBitMime)
        command += " BODY=8BITMIME";
    if (d->smtpUtf8 && (!isAscii(from) || !isAscii(d->recipient.toText())))
        command += " SMTPUTF8";
    const Outcome o = d->exchange(Step::Mail, command + "\r\n");
    if (o.replied() && o.reply.positive()) {
        d->notify(u"MAIL FROM accepted: "_qs + o.reply.text());
        return Result::Ok;
    }
    return d->failure(Step::Mail, o);
}

qint16 Mervox::RCPT() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(d.get());
    if (!d->open)
        return d->notOpen(Step::Rcpt);

    const QString to = d->recipient.toText();
    if (const QString why = unsafeReason(to, true); !why.isEmpty())
        return d->refuse(Step::Rcpt, u"the recipient address "_qs + why);
    if (to.isEmpty())
        return d->refuse(Step::Rcpt, u"the recipient address is empty"_qs);
    if (!isAscii(to) && !d->smtpUtf8)
        return d->refuse(Step::Rcpt, u"the recipient address is not ASCII and the server does "
                                     u"not offer SMTPUTF8"_qs);

    const Outcome o = d->exchange(Step::Rcpt, "RCPT TO:<" + to.toUtf8() + ">\r\n");
    if (o.replied() && o.reply.positive()) {
        d->notify(u"RCPT TO accepted: "_qs + o.reply.text());
        return Result::Ok;
    }
    return d->failure(Step::Rcpt, o);
}

qint16 Mervox::DATA() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(d.get());
    if (!d->open)
        return d->notOpen(Step::Data);

    // The addresses go into the From and To headers: the same guard as for the commands.
    for (const Value* address : {&d->sender, &d->recipient})
        if (const QString why = unsafeReason(address->toText(), true); !why.isEmpty())
            return d->refuse(Step::Data, u"an address "_qs + why);
    if (const auto refused = d->tooLarge(Step::Data))
        return *refused;
    const QByteArray data = smtpDataBytes(d->composed().bytes);

    const Outcome go = d->exchange(Step::Data, "DATA\r\n");
    if (!go.replied(354))
        return d->failure(Step::Data, go);
    d->notify(u"DATA accepted: "_qs + go.reply.text());

    // The whole message in one write; the server's answer to the final dot decides.
    const Outcome o = d->exchange(Step::Message, data);
    if (o.replied() && o.reply.positive()) {
        d->notify(u"message accepted: "_qs + o.reply.text());
        return Result::Ok;
    }
    return d->failure(Step::Message, o);
}

qint16 Mervox::Disconnect() {
    if (d->busy) {
        // Called from an event handler while a step waits (the program is ending): say QUIT
        // without waiting for its reply, then cut the connection; the waiting step sees it closed.
        if (d->open && d->socket && d->socket->state() == QAbstractSocket::ConnectedState) {
            d->socket->write("QUIT\r\n");
            d->socket->flush();
            // A short grace for the server to answer the waiting step and the QUIT and close its
            // end; a server that reads no further once its peer has gone would never see the QUIT.
            QEventLoop grace;
            QTimer::singleShot(kQuitGraceMs, &grace, &QEventLoop::quit);
            QObject::connect(d->socket, &QAbstractSocket::disconnected, &grace, &QEventLoop::quit);
            grace.exec();
        }
        d->open = false;
        if (d->socket)
            d->socket->abort();
        return Result::Ok;
    }
    if (!d->socket)
        return Result::Ok;
    if (!d->open) {
        d->dropSocket();
        return Result::Ok;
    }
    Private::Busy busy(d.get());
    const Outcome o = d->exchange(Step::Quit, "QUIT\r\n");
    qint16 result = Result::Ok;
    if (o.replied()) {
        d->notify(u"QUIT: "_qs + o.reply.text());
        if (!o.reply.positive())
            result = static_cast<qint16>(o.reply.code);
    } else {
        d->notify(u"QUIT: no reply from the server; the connection is closed"_qs);
        result = o.what == Wait::TimedOut ? Result::TimedOut : Result::ConnectionClosed;
    }
    if (d->socket)
        d->socket->disconnectFromHost();
    d->dropSocket();
    return result;
}

} // namespace hurlix::mailcontrol
