/*
 * Reads a run record by handing the file to Python's csv module and taking the rows back as JSON.
 * read() then sorts them by position and content into header pairs, recipients' rows and the
 * closing row; outcomes() works on the rows it kept.
 */
#include "support/recordfile.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>

using namespace Qt::StringLiterals;

namespace hurlix::testing {

namespace {
// Strict mode makes malformed quoting an error, which ends the script with a non-zero code and its
// message on standard error. The "utf-8-sig" codec drops a byte order mark that would otherwise
// stick to the first name.
const char* const kReader = R"(
import csv, json, sys
with open(sys.argv[1], newline='', encoding='utf-8-sig') as f:
    print(json.dumps(list(csv.reader(f, strict=True))))
)";
} // namespace

RecordFile RecordFile::read(const QString& path) {
    RecordFile record;
    QProcess python;
    const QString interpreter =
        QProcessEnvironment::systemEnvironment().value(u"HURLIX_PYTHON"_s, u"/usr/bin/python3"_s);
    python.start(interpreter, {u"-c"_s, QString::fromUtf8(kReader), path});
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        record.error = QString::fromUtf8(python.readAllStandardError());
        if (record.error.isEmpty())
            record.error = u"the csv reader did not finish"_s;
        return record;
    }
    bool inRows = false;
    for (const auto& value : QJsonDocument::fromJson(python.readAllStandardOutput()).array()) {
        QStringList fields;
        for (const auto& field : value.toArray())
            fields.append(field.toString());
        if (!inRows) {
            // The row of column titles switches from header lines to recipients' rows and is
            // itself kept nowhere.
            if (fields.value(0) == u"Time")
                inRows = true;
            else
                record.header.insert(fields.value(0), fields.value(1));
        } else if (fields.value(1).isEmpty() && fields.value(2) == u"run ended") {
            record.closing = fields;
        } else {
            record.rows.append(fields);
        }
    }
    return record;
}

QStringList RecordFile::in(const QString& folder) {
    QStringList paths;
    const QDir dir(folder);
    for (const QString& name : dir.entryList({u"*.csv"_s}, QDir::Files, QDir::Name))
        paths.append(dir.filePath(name));
    return paths;
}

QStringList RecordFile::outcomes() const {
    QStringList list;
    for (const QStringList& row : rows)
        list.append(row.value(1) + u' ' + row.value(2));
    return list;
}

} // namespace hurlix::testing
