#pragma once

#include <QString>

namespace hurlix::store {

// The name, as stored on disk, of the ordinary file of the working directory that the file system
// opens for `name`; empty when there is none. On a file system that ignores letter case the stored
// name may differ from `name` in case. A name with a directory part or a wildcard finds nothing.
QString StoredFileName(const QString& name);

// True exactly when the working directory holds an ordinary file stored under this very name,
// letter case included.
bool FileExists(const QString& name);

} // namespace hurlix::store
