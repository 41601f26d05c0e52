#include "broadcast/ledger.h"

#include "broadcast/runhistory.h"
#include "mailcontrol/mailbox.h"
#include "store/statefolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringDecoder>
#include <QVariant>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace hurlix::broadcast {

namespace {
int g_writesLeft = -1;
std::atomic<int> g_connections{0};

constexpr int kSchemaVersion = 2;

// How much an outcome weighs when an address has several for one subject: any sign that the
// message may have arrived outweighs every sign that it did not.
int weight(Outcome o) {
    switch (o) {
    case Outcome::Sent:
        return 6;
    case Outcome::Queued:
        return 5;
    case Outcome::Uncertain:
        return 4;
    case Outcome::Refused:
        return 3;
    case Outcome::Deferred:
    case Outcome::Bounced:
        return 2;
    case Outcome::NotTried:
        return 1;
    case Outcome::Duplicate:
        return 0;
    }
    return 0;
}

QString isoTime(const QDateTime& t) {
    return t.toString(Qt::ISODateWithMs);
}

// What SQLite said, without the driver's words around it.
QString sqliteSaid(const QSqlError& error) {
    return error.databaseText().isEmpty() ? error.text() : error.databaseText();
}

// A list value as bytes: SQLite takes a leading U+FEFF of a text for a byte-order mark and drops
// it, and a value must match itself whatever it holds.
QByteArray exact(const QString& text) {
    return text.toUtf8();
}
// ... and back, keeping a leading U+FEFF, which QString::fromUtf8 drops.
QString fromExact(const QByteArray& bytes) {
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decode(bytes);
}

bool alive(qint64 pid) {
    if (pid <= 0)
        return false;
    if (pid == QCoreApplication::applicationPid())
        return true;
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

const char* const kSchema[] = {
    "CREATE TABLE IF NOT EXISTS broadcasts ("
    " id INTEGER PRIMARY KEY, folder TEXT NOT NULL, list TEXT NOT NULL, subject TEXT NOT NULL,"
    " body_digest TEXT NOT NULL, started TEXT NOT NULL, ended TEXT, how TEXT, record TEXT,"
    " process INTEGER)",
    "CREATE INDEX IF NOT EXISTS broadcasts_list ON broadcasts (folder, list)",
    "CREATE TABLE IF NOT EXISTS outcomes ("
    " id INTEGER PRIMARY KEY, broadcast INTEGER NOT NULL REFERENCES broadcasts (id),"
    " value TEXT NOT NULL, match_key TEXT NOT NULL, subject TEXT NOT NULL,"
    " body_digest TEXT NOT NULL, outcome TEXT NOT NULL, step TEXT, reply TEXT,"
    " time TEXT NOT NULL)",
    "CREATE INDEX IF NOT EXISTS outcomes_broadcast ON outcomes (broadcast, subject)",
    "CREATE TABLE IF NOT EXISTS imported_records (name TEXT PRIMARY KEY)",
};
// From version 1: which server and which sender each broadcast went through, for the count of
// what an account has sent in a day. A broadcast from before has neither.
const char* const kVersion2[] = {
    "ALTER TABLE broadcasts ADD COLUMN server TEXT",
    "ALTER TABLE broadcasts ADD COLUMN sender TEXT",
    // The day's count finds the account's broadcasts, then their outcomes by broadcast: no index on
    // the outcomes' time, which every recipient's write would pay for.
    "CREATE INDEX IF NOT EXISTS broadcasts_account ON broadcasts (server, sender)",
};
} // namespace

void testing::failLedgerWritesAfter(int writes) {
    g_writesLeft = writes;
}

bool testing::setBroadcastProcess(Ledger& ledger, qint64 broadcast, qint64 process) {
    QSqlQuery q(QSqlDatabase::database(ledger.m_connection));
    q.prepare(QStringLiteral("UPDATE broadcasts SET process = ? WHERE id = ?"));
    q.addBindValue(process);
    q.addBindValue(broadcast);
    return q.exec();
}

QString matchKey(const QString& value) {
    return mailcontrol::matchKey(value);
}

QString DefaultLedgerPath() {
    return store::StateFolder() + QStringLiteral("/ledger.sqlite");
}

Ledger::Ledger(const QString& path)
    : m_path(path)
    , m_connection(QStringLiteral("hurlix-ledger-%1").arg(++g_connections)) {
    m_open = open();
}

bool Ledger::open() {
    const QString& path = m_path;
    const QFileInfo file(path);
    // It names every recipient: for the user's eyes only, from the start.
    if (const QString why = store::MakePrivateFolder(file.absolutePath()); !why.isEmpty())
        return fail(QStringLiteral("opened"), why);
    if (file.exists() && !file.isFile())
        return fail(QStringLiteral("opened"), QStringLiteral("it is not a file"));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    if (!db.isValid())
        return fail(QStringLiteral("opened"), QStringLiteral("Qt's SQLite driver is missing"));
    db.setDatabaseName(path);
    // Another Hurlix may be writing: wait a moment for its transaction rather than fail.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open())
        return fail(QStringLiteral("opened"), sqliteSaid(db.lastError()));
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    QSqlQuery q(db);
    // WAL: a committed outcome survives the program's end at any moment; NORMAL syncs at
    // checkpoints, which a killed program cannot undo.
    for (const char* pragma :
         {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA foreign_keys=ON"}) {
        if (!q.exec(QString::fromLatin1(pragma)))
            return fail(QStringLiteral("set up"), sqliteSaid(q.lastError()));
    }
    if (!q.exec(QStringLiteral("PRAGMA user_version")) || !q.next())
        return fail(QStringLiteral("read"), sqliteSaid(q.lastError()));
    const int version = q.value(0).toInt();
    if (version > kSchemaVersion)
        return fail(QStringLiteral("read"),
                    QStringLiteral("it was written by a newer Hurlix (version %1)").arg(version));
    if (version < kSchemaVersion) {
        db.transaction();
        QList<const char*> statements;
        if (version < 1)
            statements << QList<const char*>(std::begin(kSchema), std::end(kSchema));
        statements << QList<const char*>(std::begin(kVersion2), std::end(kVersion2));
        for (const char* statement : std::as_const(statements)) {
            if (!q.exec(QString::fromLatin1(statement))) {
                db.rollback();
                return fail(QStringLiteral("set up"), sqliteSaid(q.lastError()));
            }
        }
        q.exec(QStringLiteral("PRAGMA user_version=%1").arg(kSchemaVersion));
        if (!db.commit())
            return fail(QStringLiteral("set up"), sqliteSaid(db.lastError()));
    }
    return true;
}

Ledger::~Ledger() {
    m_add.reset();
    m_update.reset();
    {
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

bool Ledger::fail(const QString& done, const QString& why) {
    m_error = QStringLiteral("the delivery ledger %1 could not be %2: %3")
                  .arg(QDir::toNativeSeparators(m_path), done,
                       why.isEmpty() ? QStringLiteral("unknown error") : why);
    return false;
}

namespace {
// Runs one write; false (the reason in *why) when it fails, or when a test says it does.
bool write(QSqlQuery& q, QString* why) {
    if (g_writesLeft == 0) {
        *why = QStringLiteral("database or disk is full");
        return false;
    }
    if (g_writesLeft > 0)
        --g_writesLeft;
    if (q.exec())
        return true;
    *why = sqliteSaid(q.lastError());
    return false;
}
} // namespace

std::optional<qint64> Ledger::begin(const LedgerBroadcast& b, qint64* otherProcess) {
    if (!m_open)
        return std::nullopt;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSqlQuery q(db);
    // One check and one insert in a write transaction: two programs cannot both pass the check.
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
        fail(QStringLiteral("written"), sqliteSaid(q.lastError()));
        return std::nullopt;
    }
    q.prepare(QStringLiteral("SELECT id, process FROM broadcasts WHERE folder = ? AND list = ? "
                             "AND ended IS NULL"));
    q.addBindValue(b.folder);
    q.addBindValue(b.list);
    QList<qint64> stale;
    if (q.exec()) {
        while (q.next()) {
            const qint64 pid = q.value(1).toLongLong();
            if (alive(pid) && pid != QCoreApplication::applicationPid()) {
                if (otherProcess)
                    *otherProcess = pid;
                QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
                return std::nullopt;
            }
            stale << q.value(0).toLongLong();
        }
    }
    // A broadcast whose program was killed: it ended when its last outcome was written.
    for (const qint64 id : stale) {
        QSqlQuery s(db);
        s.prepare(QStringLiteral("UPDATE broadcasts SET ended = COALESCE((SELECT max(time) FROM "
                                 "outcomes WHERE broadcast = ?), started), how = ? WHERE id = ?"));
        s.addBindValue(id);
        s.addBindValue(QStringLiteral("cut off"));
        s.addBindValue(id);
        s.exec();
    }
    QSqlQuery insert(db);
    insert.prepare(
        QStringLiteral("INSERT INTO broadcasts (folder, list, subject, body_digest, started, "
                       "record, process, server, sender) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    insert.addBindValue(b.folder);
    insert.addBindValue(b.list);
    insert.addBindValue(b.subject);
    insert.addBindValue(b.bodyDigest);
    insert.addBindValue(isoTime(b.started));
    insert.addBindValue(b.record);
    insert.addBindValue(QCoreApplication::applicationPid());
    insert.addBindValue(b.server.toLower());
    insert.addBindValue(b.sender.toLower());
    QString why;
    if (!write(insert, &why)) {
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        fail(QStringLiteral("written"), why);
        return std::nullopt;
    }
    const qint64 id = insert.lastInsertId().toLongLong();
    if (!QSqlQuery(db).exec(QStringLiteral("COMMIT"))) {
        fail(QStringLiteral("written"), sqliteSaid(db.lastError()));
        QSqlQuery(db).exec(QStringLiteral("ROLLBACK"));
        return std::nullopt;
    }
    return id;
}

bool Ledger::setRecord(qint64 broadcast, const QString& record) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE broadcasts SET record = ? WHERE id = ?"));
    q.addBindValue(record);
    q.addBindValue(broadcast);
    QString why;
    return write(q, &why) || fail(QStringLiteral("written"), why);
}

bool Ledger::end(qint64 broadcast, RunEnd how) {
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("UPDATE broadcasts SET ended = ?, how = ? WHERE id = ?"));
    q.addBindValue(QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    q.addBindValue(runEndName(how));
    q.addBindValue(broadcast);
    QString why;
    return write(q, &why) || fail(QStringLiteral("written"), why);
}

std::optional<qint64> Ledger::add(qint64 broadcast, const Entry& e) {
    if (!m_open)
        return std::nullopt;
    // Prepared once: a broadcast writes two rows a recipient.
    if (!m_add) {
        m_add = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection));
        m_add->prepare(QStringLiteral("INSERT INTO outcomes (broadcast, value, match_key, subject, "
                                      "body_digest, outcome, step, reply, time) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
    }
    QSqlQuery& q = *m_add;
    q.bindValue(0, broadcast);
    q.bindValue(1, exact(e.value));
    q.bindValue(2, exact(e.key.isNull() ? matchKey(e.value) : e.key));
    q.bindValue(3, e.subject);
    q.bindValue(4, e.bodyDigest);
    q.bindValue(5, outcomeName(e.outcome));
    q.bindValue(6, e.step);
    q.bindValue(7, e.reply);
    // In UTC: no look-up of the local time zone a recipient.
    q.bindValue(8, QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs));
    QString why;
    if (!write(q, &why)) {
        fail(QStringLiteral("written"), why);
        return std::nullopt;
    }
    return q.lastInsertId().toLongLong();
}

bool Ledger::update(qint64 row, Outcome outcome, const QString& step, const QString& reply) {
    if (!m_update) {
        m_update = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection));
        m_update->prepare(
            QStringLiteral("UPDATE outcomes SET outcome = ?, step = ?, reply = ? WHERE id = ?"));
    }
    QSqlQuery& q = *m_update;
    q.bindValue(0, outcomeName(outcome));
    q.bindValue(1, step);
    q.bindValue(2, reply);
    q.bindValue(3, row);
    QString why;
    return write(q, &why) || fail(QStringLiteral("written"), why);
}

std::optional<qint64> Ledger::sentSince(const QString& server, const QString& sender,
                                        const QDateTime& since) {
    if (!m_open)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT count(*) FROM outcomes o JOIN broadcasts b ON o.broadcast = "
                             "b.id WHERE b.server = ? AND b.sender = ? AND o.time >= ? AND "
                             "o.outcome IN (?, ?)"));
    q.addBindValue(server.toLower());
    q.addBindValue(sender.toLower());
    q.addBindValue(since.toUTC().toString(Qt::ISODateWithMs));
    q.addBindValue(outcomeName(Outcome::Sent));
    q.addBindValue(outcomeName(Outcome::Uncertain));
    if (!q.exec() || !q.next()) {
        fail(QStringLiteral("read"), sqliteSaid(q.lastError()));
        return std::nullopt;
    }
    return q.value(0).toLongLong();
}

std::optional<QHash<QString, Had>> Ledger::history(const QString& folder, const QString& list,
                                                   const QString& subject) {
    if (!m_open)
        return std::nullopt;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT o.match_key, o.outcome, o.body_digest, b.started "
                             "FROM outcomes o JOIN broadcasts b ON o.broadcast = b.id "
                             "WHERE b.folder = ? AND b.list = ? AND o.subject = ?"));
    q.addBindValue(folder);
    q.addBindValue(list);
    q.addBindValue(subject);
    if (!q.exec()) {
        fail(QStringLiteral("read"), sqliteSaid(q.lastError()));
        return std::nullopt;
    }
    QHash<QString, Had> had;
    while (q.next()) {
        const auto outcome = outcomeNamed(q.value(1).toString());
        if (!outcome)
            continue;
        const QDateTime when = QDateTime::fromString(q.value(3).toString(), Qt::ISODateWithMs);
        Had& h = had[fromExact(q.value(0).toByteArray())];
        const bool weighsMore = weight(*outcome) > weight(h.outcome) || h.when.isNull();
        // Of equal weight, the latest: the body they got last is the one to compare.
        if (weighsMore || (weight(*outcome) == weight(h.outcome) && when > h.when))
            h = {*outcome, q.value(2).toString(), when};
    }
    return had;
}

bool Ledger::leftSomeoneOut(const QString& folder, const QString& list, const QString& subject) {
    if (!m_open)
        return false;
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.prepare(QStringLiteral("SELECT id, how FROM broadcasts WHERE folder = ? AND list = ? AND id "
                             "IN (SELECT broadcast FROM outcomes WHERE subject = ?) "
                             "ORDER BY started DESC, id DESC LIMIT 1"));
    q.addBindValue(folder);
    q.addBindValue(list);
    q.addBindValue(subject);
    if (!q.exec() || !q.next())
        return false;
    const qint64 id = q.value(0).toLongLong();
    if (q.value(1).isNull() || q.value(1).toString() != runEndName(RunEnd::Finished))
        return true;
    QSqlQuery left(QSqlDatabase::database(m_connection));
    left.prepare(QStringLiteral("SELECT 1 FROM outcomes WHERE broadcast = ? AND outcome IN "
                                "(?, ?, ?) LIMIT 1"));
    left.addBindValue(id);
    left.addBindValue(outcomeName(Outcome::Deferred));
    left.addBindValue(outcomeName(Outcome::NotTried));
    left.addBindValue(outcomeName(Outcome::Bounced));
    return left.exec() && left.next();
}

std::optional<QList<Ledger::Marked>> Ledger::marked(const QString& folder, const QString& list,
                                                    const QString& subject, const QString& marker,
                                                    const QList<Outcome>& outcomes) {
    if (!m_open)
        return std::nullopt;
    QStringList names;
    for (const Outcome o : outcomes)
        names << QStringLiteral("'%1'").arg(outcomeName(o));
    QSqlQuery q(QSqlDatabase::database(m_connection));
    q.setForwardOnly(true);
    // instr, not LIKE: the marker's own characters mean nothing.
    q.prepare(QStringLiteral("SELECT o.id, o.value, o.outcome, o.reply, b.record FROM outcomes o "
                             "JOIN broadcasts b ON o.broadcast = b.id WHERE b.folder = ? AND "
                             "b.list = ? AND o.subject = ? AND instr(o.reply, ?) > 0 AND "
                             "o.outcome IN (%1)")
                  .arg(names.join(u',')));
    q.addBindValue(folder);
    q.addBindValue(list);
    q.addBindValue(subject);
    q.addBindValue(marker);
    if (!q.exec()) {
        fail(QStringLiteral("read"), sqliteSaid(q.lastError()));
        return std::nullopt;
    }
    QList<Marked> rows;
    while (q.next())
        rows.append({q.value(0).toLongLong(), fromExact(q.value(1).toByteArray()),
                     outcomeNamed(q.value(2).toString()).value_or(Outcome::NotTried),
                     q.value(3).toString(), q.value(4).toString()});
    return rows;
}

QStringList Ledger::importRecords(const QString& runsFolder) {
    QStringList skipped;
    if (!m_open)
        return skipped;
    const QDir dir(runsFolder);
    const QStringList names =
        dir.entryList({QStringLiteral("*.csv")}, QDir::Files | QDir::System | QDir::Hidden);
    if (names.isEmpty())
        return skipped;
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    QSet<QString> done;
    {
        QSqlQuery q(db);
        if (!q.exec(QStringLiteral("SELECT name FROM imported_records")))
            return skipped;
        while (q.next())
            done.insert(q.value(0).toString());
        // Records this ledger's own broadcasts wrote need no reading.
        if (q.exec(QStringLiteral("SELECT record FROM broadcasts WHERE record IS NOT NULL")))
            while (q.next())
                done.insert(QFileInfo(q.value(0).toString()).fileName());
    }
    for (const QString& name : names) {
        if (done.contains(name))
            continue;
        QString why;
        const auto run = ReadRecord(dir.filePath(name), true, &why);
        if (!why.isEmpty())
            skipped << QStringLiteral("%1 (%2)").arg(QDir::toNativeSeparators(dir.filePath(name)),
                                                     why);
        db.transaction();
        QSqlQuery mark(db);
        mark.prepare(QStringLiteral("INSERT OR IGNORE INTO imported_records (name) VALUES (?)"));
        mark.addBindValue(name);
        mark.exec();
        if (run) {
            QSqlQuery b(db);
            b.prepare(QStringLiteral(
                "INSERT INTO broadcasts (folder, list, subject, body_digest, started, ended, how, "
                "record) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"));
            b.addBindValue(run->header.folder);
            b.addBindValue(run->header.list);
            b.addBindValue(run->header.subject);
            b.addBindValue(run->header.bodyDigest);
            b.addBindValue(isoTime(run->header.started));
            b.addBindValue(isoTime(run->header.started));
            b.addBindValue(run->ended ? runEndName(*run->ended) : QStringLiteral("cut off"));
            b.addBindValue(dir.filePath(name));
            b.exec();
            const qint64 id = b.lastInsertId().toLongLong();
            QSqlQuery o(db);
            o.prepare(QStringLiteral("INSERT INTO outcomes (broadcast, value, match_key, subject, "
                                     "body_digest, outcome, step, reply, time) "
                                     "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"));
            for (qsizetype i = 0; i < run->rows.size(); ++i) {
                const RecordRow& row = run->rows[i];
                const auto& [subject, digest] = run->messages[run->rowMessages[i]];
                o.addBindValue(id);
                o.addBindValue(exact(row.address));
                o.addBindValue(exact(matchKey(row.address)));
                o.addBindValue(subject);
                o.addBindValue(digest);
                o.addBindValue(outcomeName(row.outcome));
                o.addBindValue(row.step);
                o.addBindValue(row.reply);
                o.addBindValue(row.time);
                o.exec();
            }
        }
        db.commit();
    }
    return skipped;
}

} // namespace hurlix::broadcast
