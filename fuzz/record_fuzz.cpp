// The records' reader over arbitrary bytes in a record file.
//
// Input: the file's bytes.
// Properties: reading never fails other than by giving nothing; read with and without its rows, a
// record says the same (header, messages, ending, tally); with rows, every row is counted once
// and names a message the record holds, as the ledger's import takes it.

#include "broadcast/runhistory.h"
#include "fuzzcheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>

using namespace hurlix::broadcast;
using hurlix::fuzz::require;

namespace {

// One folder for the whole run, in memory where there is such a file system.
const QString& folder() {
    static const QString memory = QStringLiteral("/dev/shm");
    static QTemporaryDir dir((QFileInfo(memory).isWritable() ? memory : QDir::tempPath()) +
                             u"/hurlix-fuzz-XXXXXX");
    static const QString path = dir.path();
    require(dir.isValid(), "a folder for the record");
    return path;
}

QString describe(const RecordedRun& run) {
    QStringList parts{run.header.folder,
                      run.header.list,
                      run.header.subject,
                      run.header.bodyDigest,
                      run.header.started.toString(Qt::ISODateWithMs),
                      run.header.resumes,
                      run.ended ? runEndName(*run.ended) : u"cut off"_qs};
    for (const auto& [subject, digest] : run.messages)
        parts << subject << digest;
    for (const qint64 n : run.tally.counts)
        parts << QString::number(n);
    return parts.join(u" | ");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const QString path = folder() + u"/record.csv";
    {
        QFile file(path);
        require(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the fuzzer can write");
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    const std::optional<RecordedRun> withRows = ReadRecord(path, true);
    const std::optional<RecordedRun> summary = ReadRecord(path, false);
    require(withRows.has_value() == summary.has_value(), "a record either way or neither way");
    if (withRows) {
        require(describe(*withRows) == describe(*summary), "the same record with or without rows",
                describe(*withRows) + u"\nwithout rows\n" + describe(*summary));
        require(summary->rows.isEmpty(), "no rows kept when none are asked for");
        require(withRows->rows.size() == withRows->tally.total(), "every row counted once");
        require(!withRows->messages.isEmpty() &&
                    withRows->messages.front() ==
                        std::pair(withRows->header.subject, withRows->header.bodyDigest),
                "the header's message comes first");
    }
    if (withRows) {
        require(withRows->rowMessages.size() == withRows->rows.size(), "a message for every row");
        for (const qsizetype m : withRows->rowMessages)
            require(m >= 0 && m < withRows->messages.size(), "each row's message is one of them");
    }
    return 0;
}
