/*
 * Starts and stops the Python server scripts, and reads back what the SMTP one recorded.
 * SmtpServer turns its options into arguments and launches the script through startServerScript(),
 * which returns the port or 0 with an error text; AuthServer uses the same pair of functions. The
 * server and the test share only the output folder: the server's command log and message files
 * land there, and the query methods read them again at each call, so a later call can show more.
 */
#include "support/smtpserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

// The folder given by the test's environment, or else the one this library was built beside.
QString serverScriptPath(const QString& name) {
    const QDir given(QProcessEnvironment::systemEnvironment().value(u"HURLIX_TEST_SERVERS"_s));
    if (given.exists(name))
        return given.filePath(name);
    return QDir(QStringLiteral(HURLIX_SERVERS_DIR)).filePath(name);
}

namespace {

// A missing file gives an empty list, the same as a file with no records yet. A line that does not
// parse still adds an empty object.
QList<QJsonObject> jsonLines(const QString& path) {
    QList<QJsonObject> objects;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return objects;
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            objects.append(QJsonDocument::fromJson(line).object());
    return objects;
}

// A value that is missing or no array gives an empty list, and an item that is no string becomes
// an empty one.
QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const auto& item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

SmtpServer::SmtpServer(const Options& options) {
    QStringList arguments;
    // Each entry becomes one KEY=VALUE argument: key "RCPT" with value "550 no" is sent as
    // "RCPT=550 no".
    for (auto it = options.reject.begin(); it != options.reject.end(); ++it)
        arguments << u"--reject"_s << it.key() + u'=' + it.value();
    for (const QString& command : options.drop)
        arguments << u"--drop"_s << command;
    for (const QString& command : options.silent)
        arguments << u"--silent"_s << command;
    if (options.delayMs > 0)
        arguments << u"--delay"_s << QString::number(options.delayMs);
    if (options.heloOnly)
        arguments << u"--helo-only"_s;
    // Zero is a limit of its own and is passed on; only a negative value leaves the option out.
    if (options.sizeLimit >= 0)
        arguments << u"--size"_s << QString::number(options.sizeLimit);
    if (options.smtpUtf8)
        arguments << u"--smtputf8"_s;
    if (options.pipelining)
        arguments << u"--pipelining"_s;
    if (options.faultConnections > 0)
        arguments << u"--fault-connections"_s << QString::number(options.faultConnections);
    // The key goes along with the certificate, so a key set without a certificate has no effect.
    if (!options.tlsCertificate.isEmpty())
        arguments << u"--tls-cert"_s << options.tlsCertificate << u"--tls-key"_s << options.tlsKey;
    if (options.startTls)
        arguments << u"--starttls"_s;
    if (options.implicitTls)
        arguments << u"--implicit-tls"_s;
    if (options.refuseStartTls)
        arguments << u"--refuse-starttls"_s;
    if (options.tlsLegacyOnly)
        arguments << u"--tls-legacy-only"_s;
    if (!options.injectBeforeTls.isEmpty())
        arguments << u"--inject-before-tls"_s << options.injectBeforeTls;
    if (!options.authUser.isEmpty())
        arguments << u"--auth-user"_s << options.authUser << u"--auth-password"_s
                  << options.authPassword;
    for (const QString& mechanism : options.authMechanisms)
        arguments << u"--auth-mechanism"_s << mechanism;
    if (options.authWithoutTls)
        arguments << u"--auth-without-tls"_s;
    if (!options.plainTextExtension.isEmpty())
        arguments << u"--plain-text-extension"_s << options.plainTextExtension;
    if (!options.oauthTokens.isEmpty())
        arguments << u"--oauth-tokens"_s << options.oauthTokens << u"--oauth-user"_s
                  << options.oauthUser;
    if (options.refuseFirstToken)
        arguments << u"--refuse-first-token"_s;
    start(u"smtpserver.py"_s, arguments);
}

// Blocks until the script has reported its port, and returns 0 with error filled in if it does
// not. The process may still be running after such a failure, so the caller must keep it and pass
// it to stopServerScript(), as the destructors here do.
quint16 startServerScript(QProcess& process, const QString& script, const QStringList& arguments,
                          QString& error) {
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString python = env.value(u"HURLIX_PYTHON"_s, u"/usr/bin/python3"_s);
    // Only standard output is kept for reading, as the port line comes there. Error output goes
    // straight to the test's own, where a Python traceback can be seen.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.start(python, QStringList{serverScriptPath(script)} + arguments);
    if (!process.waitForStarted(10000)) {
        error = u"cannot start "_s + python + u": "_s + process.errorString();
        return 0;
    }
    // The server binds port 0 and says which port it got.
    QByteArray line;
    // The line may arrive in pieces, so they are joined until the line end is there. Each wait for
    // more has its own limit of 15 s; a script that ends early also stops the loop.
    while (!line.endsWith('\n') && process.waitForReadyRead(15000))
        line += process.readLine();
    // "PORT 40123" gives 40123. Text that is no number, or one above 65535, converts to 0 and so
    // counts as a failure like a missing line.
    const quint16 port = line.startsWith("PORT ") ? line.mid(5).trimmed().toUShort() : 0;
    if (port == 0)
        error = script + u" did not report its port: "_s + QString::fromUtf8(line);
    return port;
}

// May be called more than once, since a process that is not running is left alone. A script that
// ignores the request to end is killed after 3 s, so a test does not hang on it.
void stopServerScript(QProcess& process) {
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate(); // SIGTERM to our own child's process id only
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

void SmtpServer::start(const QString& script, const QStringList& arguments) {
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder for the server"_s;
        return;
    }
    // The output folder is the one that the query methods read, so it is added here for the script
    // whatever the options say. If the start fails the port stays 0.
    m_port = startServerScript(m_process, script,
                               QStringList{u"--outdir"_s, m_dir.path()} + arguments, m_error);
}

SmtpServer::~SmtpServer() {
    stopServerScript(m_process);
}

QStringList SmtpServer::commands() const {
    QStringList list;
    for (const QJsonObject& event : jsonLines(m_dir.filePath(u"commands.jsonl"_s)))
        list.append(event.value(u"command"_s).toString());
    return list;
}

QStringList SmtpServer::encryptedCommands() const {
    return commandsWith(u"tls"_s);
}

QStringList SmtpServer::resumedCommands() const {
    return commandsWith(u"resumed"_s);
}

// Keeps the commands whose record has the named flag set to true, in the order they were logged. A
// record without the flag counts as false.
QStringList SmtpServer::commandsWith(const QString& flag) const {
    QStringList list;
    for (const QJsonObject& event : jsonLines(m_dir.filePath(u"commands.jsonl"_s)))
        if (event.value(flag).toBool())
            list.append(event.value(u"command"_s).toString());
    return list;
}

QList<SmtpServer::Message> SmtpServer::messages() const {
    QList<Message> list;
    // Messages are numbered from 1 without a known total, so the first number lacking its
    // description or its raw file ends the list. With files for 1, 2 and 4, only 1 and 2 are
    // returned.
    for (int n = 1;; ++n) {
        const QList<QJsonObject> info = jsonLines(m_dir.filePath(u"msg-%1.json"_s.arg(n)));
        QFile raw(m_dir.filePath(u"msg-%1.eml"_s.arg(n)));
        if (info.isEmpty() || !raw.open(QIODevice::ReadOnly))
            break;
        const QJsonObject& o = info.first();
        Message m;
        m.raw = raw.readAll();
        m.mailFrom = o.value(u"mail_from"_s).toString();
        m.mailOptions = strings(o.value(u"mail_options"_s));
        m.rcptTos = strings(o.value(u"rcpt_tos"_s));
        m.headers = strings(o.value(u"headers"_s));
        m.subject = o.value(u"subject"_s).toString();
        m.from = o.value(u"from"_s).toString();
        m.to = o.value(u"to"_s).toString();
        m.contentType = o.value(u"content_type"_s).toString();
        m.charset = o.value(u"charset"_s).toString();
        m.encoding = o.value(u"encoding"_s).toString();
        m.longestLine = o.value(u"longest_line"_s).toInt();
        m.defects = strings(o.value(u"defects"_s));
        // The body travels as Base64 because JSON strings cannot carry arbitrary bytes; decoding
        // gives back the exact bytes.
        m.body = QByteArray::fromBase64(o.value(u"body"_s).toString().toLatin1());
        m.encrypted = o.value(u"tls"_s).toBool();
        m.login = o.value(u"login"_s).toString();
        m.mechanism = o.value(u"mechanism"_s).toString();
        list.append(m);
    }
    return list;
}

qsizetype SmtpServer::messageCount() const {
    // A message is complete once its description is written, after its raw bytes.
    return QDir(m_dir.path()).entryList({u"msg-*.json"_s}, QDir::Files).size();
}

} // namespace hurlix::testing
