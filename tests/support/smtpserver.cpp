#include "support/smtpserver.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

namespace {

// The folder given by the test's environment, or else the one this library was built beside.
QString serverScript(const QString& name) {
    const QDir given(QProcessEnvironment::systemEnvironment().value(u"HURLIX_TEST_SERVERS"_s));
    if (given.exists(name))
        return given.filePath(name);
    return QDir(QStringLiteral(HURLIX_SERVERS_DIR)).filePath(name);
}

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

QStringList strings(const QJsonValue& value) {
    QStringList list;
    for (const auto& item : value.toArray())
        list.append(item.toString());
    return list;
}

} // namespace

SmtpServer::SmtpServer(const Options& options) {
    QStringList arguments;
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
    if (options.sizeLimit >= 0)
        arguments << u"--size"_s << QString::number(options.sizeLimit);
    if (options.smtpUtf8)
        arguments << u"--smtputf8"_s;
    if (options.faultConnections > 0)
        arguments << u"--fault-connections"_s << QString::number(options.faultConnections);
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
    start(u"smtpserver.py"_s, arguments);
}

void SmtpServer::start(const QString& script, const QStringList& arguments) {
    if (!m_dir.isValid()) {
        m_error = u"no temporary folder for the server"_s;
        return;
    }
    const auto env = QProcessEnvironment::systemEnvironment();
    const QString python = env.value(u"HURLIX_PYTHON"_s, u"/usr/bin/python3"_s);
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(python,
                    QStringList{serverScript(script), u"--outdir"_s, m_dir.path()} + arguments);
    if (!m_process.waitForStarted(10000)) {
        m_error = u"cannot start "_s + python + u": "_s + m_process.errorString();
        return;
    }
    // The server binds port 0 and says which port it got.
    QByteArray line;
    while (!line.endsWith('\n') && m_process.waitForReadyRead(15000))
        line += m_process.readLine();
    if (line.startsWith("PORT "))
        m_port = line.mid(5).trimmed().toUShort();
    if (m_port == 0)
        m_error = u"the test server did not report its port: "_s + QString::fromUtf8(line);
}

SmtpServer::~SmtpServer() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate(); // SIGTERM to our own child's process id only
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QStringList SmtpServer::commands() const {
    QStringList list;
    for (const QJsonObject& event : jsonLines(m_dir.filePath(u"commands.jsonl"_s)))
        list.append(event.value(u"command"_s).toString());
    return list;
}

QStringList SmtpServer::encryptedCommands() const {
    QStringList list;
    for (const QJsonObject& event : jsonLines(m_dir.filePath(u"commands.jsonl"_s)))
        if (event.value(u"tls"_s).toBool())
            list.append(event.value(u"command"_s).toString());
    return list;
}

QList<SmtpServer::Message> SmtpServer::messages() const {
    QList<Message> list;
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
        m.body = QByteArray::fromBase64(o.value(u"body"_s).toString().toLatin1());
        m.encrypted = o.value(u"tls"_s).toBool();
        m.login = o.value(u"login"_s).toString();
        list.append(m);
    }
    return list;
}

qsizetype SmtpServer::messageCount() const {
    // A message is complete once its description is written, after its raw bytes.
    return QDir(m_dir.path()).entryList({u"msg-*.json"_s}, QDir::Files).size();
}

} // namespace hurlix::testing
