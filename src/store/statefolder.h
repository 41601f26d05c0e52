#pragma once

#include <QString>

namespace hurlix::store {

// The program's folder of state that outlives a run (records, drafts): hurlix in the XDG state
// folder ($XDG_STATE_HOME when absolute, else ~/.local/state), never the working folder.
QString StateFolder();

} // namespace hurlix::store
