// The cost of reading oauth.conf as its size grows: a file of many small sections, parsed at
// 4,000 and at 40,000 sections. Prints the bytes and the best time of a few parses at each size,
// and their ratio: near 10 when the time grows in proportion to the file, near 100 when it grows
// with the square of the sections.
// Usage: bench_oauthconf [sections, default 40000] [rounds, default 3]
#include "benchsupport.h"
#include "oauth/providers.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <algorithm>

using namespace hurlix;

namespace {

// Sections with a client ID and nothing else: each is one provider the parser checks and turns
// down, as a file grown by hand or by a script gone wrong would hold.
QByteArray configuration(int sections) {
    QByteArray text;
    for (int i = 0; i < sections; ++i)
        text += "[p" + QByteArray::number(i) + "]\nclient_id = c\n";
    return text;
}

double bestSeconds(const QByteArray& text, int rounds) {
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        const oauth::Configuration c = oauth::parseConfiguration(text);
        best = std::min(best, double(timer.nsecsElapsed()) / 1e9);
        if (c.problems.isEmpty())
            std::abort(); // the sections are there to be checked
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int sections = argc > 1 ? std::atoi(argv[1]) : 40000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    const QByteArray small = configuration(sections / 10);
    const QByteArray large = configuration(sections);
    const double smallSeconds = bestSeconds(small, rounds);
    const double largeSeconds = bestSeconds(large, rounds);
    bench::figure("oauthconf_small_sections", sections / 10);
    bench::figure("oauthconf_small_bytes", double(small.size()));
    bench::figure("oauthconf_small_parse_s", smallSeconds);
    bench::figure("oauthconf_sections", sections);
    bench::figure("oauthconf_bytes", double(large.size()));
    bench::figure("oauthconf_parse_s", largeSeconds);
    bench::figure("oauthconf_growth_ratio", largeSeconds / smallSeconds);
    bench::figure("oauthconf_peak_rss_kib", double(bench::statusKiB("VmHWM")));
    return 0;
}
