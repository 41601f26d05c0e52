#pragma once

#include <QString>

namespace hurlix::store {

// The lines of a text file as they stand, each followed by CR LF: a line ends at CR LF, LF or CR,
// a byte-order mark is no part of the text, a file opened by a UTF-16 one is read as UTF-16, and
// any other file that is not valid UTF-8 is read as Latin-1 so no character is lost. An empty file
// gives empty text. Throws FileError.
QString ReadTextLines(const QString& fileName);

} // namespace hurlix::store
