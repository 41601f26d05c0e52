#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTextStream>
#include <cstdio>
#include <sys/resource.h>

namespace hurlix::bench {

// The benchmarks run without a display unless one is asked for.
inline void useOffscreenUnlessSet() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

// A figure of /proc/self/status in KiB (VmHWM: the peak resident set so far), or -1.
inline long statusKiB(const char* key) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray prefix = QByteArray(key) + ':';
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(prefix))
            return line.mid(prefix.size()).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User plus system CPU time of this process so far, in seconds.
inline double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// One "key=value" line on stdout: what the runner reads.
inline void figure(const char* key, double value) {
    std::printf("%s=%.9g\n", key, value);
    std::fflush(stdout);
}

} // namespace hurlix::bench
