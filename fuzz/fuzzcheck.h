#pragma once

#include <QString>
#include <cstdio>
#include <cstdlib>

namespace hurlix::fuzz {

// Stops the run with a finding when a property does not hold: libFuzzer keeps the input that did
// it.
inline void require(bool holds, const char* property, const QString& detail = {}) {
    if (holds)
        return;
    std::fprintf(stderr, "\nproperty broken: %s\n%s\n", property, qPrintable(detail));
    std::abort();
}

} // namespace hurlix::fuzz
