#include "store/statefolder.h"

#include <QDir>

namespace hurlix::store {

QString StateFolder() {
    // A relative XDG_STATE_HOME is to be ignored, as the XDG base directory rules say.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || QDir::isRelativePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/hurlix");
}

} // namespace hurlix::store
