#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace hurlix::testing {

// A run record as Python's csv module reads it with strict quoting: the file is checked by a
// reader other than the program's own.
struct RecordFile {
    QString error;                 // why it could not be read; empty when it could
    QMap<QString, QString> header; // the lines before the column titles: name -> value
    QList<QStringList> rows;       // the recipients' rows, in file order
    QStringList closing;           // the closing row; empty when the run was cut off

    static RecordFile read(const QString& path);
    // The record files in folder, oldest first (their names begin with the start time).
    static QStringList in(const QString& folder);

    // Each row's address and outcome: "a@x.test sent".
    QStringList outcomes() const;
};

} // namespace hurlix::testing
