#include "mailcontrol/mervox.h"

#include "mailcontrol/checks.h"
#include "mailcontrol/mailbox.h"
#include "mailcontrol/messagecomposer.h"
#include "mailcontrol/notices.h"
#include "mailcontrol/session.h"
#include "mailcontrol/signins.h"
#include "mailcontrol/sockettransport.h"

#include <optional>

namespace hurlix::mailcontrol {

struct Mervox::Private {
    Private(Mervox* owner, TransportFactory make)
        : q(owner)
        , session(owner, std::move(make)) {
        session.setStillWaiting([this](Awaiting what, int waitedMs, int timeoutMs) {
            Q_EMIT q->Progress(
                noticeLine(recipient.toText(), waitingNotice(what, waitedMs, timeoutMs)));
        });
    }

    Mervox* q;
    Value domain, serverName, serverAddress, sender, recipient, subject, body;
    Value port = *Value::number(QString::number(DefaultPort));
    Session session;
    Passwords passwords;
    SignIns signIns;
    bool busy = false; // a method is waiting; calls from nested event loops are refused
    StepReport last;   // how the last step told ended
    // What every recipient's copy shares, composed once and kept while the sender, subject, body
    // and domain stay as they are; the run sets them again for each recipient, unchanged.
    std::optional<MessageTemplate> shape;
    // This recipient's copy, made once per conversation: MAIL announces the size of exactly the
    // bytes DATA sends.
    std::optional<ComposedMessage> message;

    struct Busy {
        explicit Busy(Private& p)
            : d(p) {
            d.busy = true;
        }
        ~Busy() { d.busy = false; }
        Private& d;
    };

    qint16 lastQuit = Result::Ok; // how the answer to the last QUIT went

    // Tells the user how the step went, keeps it for LastStep, and hands its result on.
    StepResult tell(StepResult result) {
        last = report(result);
        return announce(recipient.toText(), std::move(result));
    }
    // Tells the user how a step went for who, without making it this conversation's last step:
    // the answer to an earlier conversation's QUIT.
    StepResult announce(const QString& who, StepResult result) {
        if (const QString text = notice(result); !text.isEmpty())
            Q_EMIT q->Progress(noticeLine(who, text));
        return result;
    }

    const ComposedMessage& composed() {
        if (!shape) {
            MessageFields fields;
            fields.from = mailboxAddress(sender, &fields.fromName);
            fields.subject = subject.toText();
            fields.body = body.toText();
            fields.mailer = QString::fromUtf16(MailerText);
            const QString host = domain.toText();
            const QString senderDomain = fields.from.section(u'@', -1);
            if (!host.isEmpty() && isAscii(host) && unsafe(host, true) == Unsafe::None)
                fields.idDomain = host;
            else if (fields.from.contains(u'@') && isAscii(senderDomain))
                fields.idDomain = senderDomain;
            shape.emplace(std::move(fields));
        }
        if (!message) {
            QString toName;
            const QString to = mailboxAddress(recipient, &toName);
            message = shape->forRecipient(to, toName);
        }
        return *message;
    }

    // The address of a "Name <address>" mailbox or a plain address, and its display name.
    static QString mailboxAddress(const Value& value, QString* name) {
        const auto parsed = parseMailbox(value.toText());
        const Mailbox* mailbox = std::get_if<Mailbox>(&parsed);
        *name = mailbox ? mailbox->name : QString();
        return mailbox ? mailbox->address : value.toText();
    }

    // Sets a property the message is made of; a new value makes the message anew.
    void setShared(Value& property, const Value& value) {
        if (property == value)
            return;
        property = value;
        shape.reset();
        message.reset();
    }
};

Mervox::Mervox(QObject* parent)
    : Mervox(&SocketTransport::make, parent) {}

Mervox::Mervox(TransportFactory makeTransport, QObject* parent)
    : QObject(parent)
    , d(std::make_unique<Private>(this, std::move(makeTransport))) {}

Mervox::~Mervox() = default;

void Mervox::SetDomainName(const Value& value) {
    d->setShared(d->domain, value);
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
    d->setShared(d->sender, value);
}
void Mervox::SetRecipient(const Value& value) {
    d->recipient = value, d->message.reset();
}
void Mervox::SetSubject(const Value& value) {
    d->setShared(d->subject, value);
}
void Mervox::SetBody(const Value& value) {
    d->setShared(d->body, value);
}

void Mervox::setReplyTimeout(int ms) {
    d->session.timeouts.reply = ms;
}
void Mervox::setFinalDotTimeout(int ms) {
    d->session.timeouts.finalDot = ms;
}
void Mervox::setPasswordProvider(PasswordProvider provider) {
    d->passwords.setProvider(std::move(provider));
}
void Mervox::setSignIn(SignInHooks hooks) {
    d->signIns.set(std::move(hooks));
}

qint16 Mervox::ConnectToSMTPServer() {
    if (d->busy)
        return Result::NotConnected;
    Private::Busy busy(*d);
    d->message.reset();
    Session& s = d->session;
    const Endpoint endpoint{d->serverName.toText(), d->serverAddress.toText(), d->port};
    if (d->tell(s.connect(endpoint)).code != Result::Connected)
        return Result::NotConnected;
    if (s.encryptedFromTheStart() && d->tell(s.implicitTls()).code != Result::Connected)
        return Result::NotConnected;
    return d->tell(s.greeting()).code;
}

qint16 Mervox::HELO() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(*d);
    Session& s = d->session;
    const QString domain = d->domain.toText();

    StepResult r = d->tell(s.ehlo(domain));
    if (r.detail.why == Why::TryHelo) {
        // An old server that knows no extensions: greet it the old way.
        return d->tell(s.helo(domain)).code;
    }
    if (r.code != Result::Ok)
        return r.code;
    if (s.offersStartTls()) {
        for (StepResult (Session::*step)() : {&Session::startTls, &Session::tls})
            if (r = d->tell((s.*step)()); r.code != Result::Ok)
                return r.code;
        if (r = d->tell(s.ehlo(domain)); r.code != Result::Ok)
            return r.code;
    }
    if (!s.offered().mechanisms)
        return Result::Ok;
    // The login is the sender's address, without a display name.
    const QString user = addressOf(d->sender.toText());
    if (auto bearer =
            s.bearerLogin(user, d->signIns, [this](const StepResult& told) { d->tell(told); }))
        return d->tell(*bearer).code;
    r = s.login(user, d->passwords);
    // A refused password is asked for again at once, in the same conversation.
    for (int again = 0; again < PasswordRetries && r.ended == Wait::Replied &&
                        credentialsRefused(r.reply.code) && s.isOpen();
         ++again) {
        r.detail.why = Why::PasswordAskedAgain;
        d->tell(r);
        r = s.login(user, d->passwords, true);
    }
    return d->tell(r).code;
}

qint16 Mervox::MAIL() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(*d);
    return d->tell(d->session.mail(d->sender.toText(), d->recipient.toText(), d->composed())).code;
}

qint16 Mervox::RCPT() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(*d);
    return d->tell(d->session.rcpt(d->recipient.toText())).code;
}

qint16 Mervox::DATA() {
    if (d->busy)
        return Result::ConnectionClosed;
    Private::Busy busy(*d);
    // A copy: a property set while DATA waits must not change the message that follows it.
    const ComposedMessage message = d->composed();
    Session& s = d->session;
    if (s.holdsTransaction()) {
        // MAIL and RCPT go with the message, and each is told as its reply comes.
        StepResult r = d->tell(s.chunk(d->sender.toText(), d->recipient.toText(), message));
        if (r.code != Result::Ok)
            return r.code;
        if (r = d->tell(s.rcpt(d->recipient.toText())); r.code != Result::Ok)
            return r.code;
        return d->tell(s.message(message)).code;
    }
    const StepResult r = d->tell(s.data(d->sender.toText(), d->recipient.toText(), message));
    if (r.code != Result::Ok)
        return r.code;
    return d->tell(s.message(message)).code;
}

StepReport Mervox::LastStep() const {
    return d->last;
}

qint16 Mervox::Disconnect() {
    if (d->busy) {
        // Called from an event handler while a step waits (the program is ending).
        d->session.interrupt();
        return Result::Ok;
    }
    if (!d->session.isOpen()) {
        d->session.end();
        return Result::Ok;
    }
    Private::Busy busy(*d);
    // The answer is told when it comes, for this recipient, whatever conversation is on then.
    return d->session
        .quit([d = d.get(), who = d->recipient.toText()](const StepResult& answer) {
            d->lastQuit = d->announce(who, answer).code;
        })
        .code;
}

qint16 Mervox::AwaitQuit(int ms) {
    if (!d->busy)
        d->session.settle(ms);
    return d->lastQuit;
}

} // namespace hurlix::mailcontrol
