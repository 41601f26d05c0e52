#pragma once

#include <QByteArray>
#include <QString>

namespace hurlix::mailcontrol {

// The Subject header as it goes into the message, each line ended by CR LF. As typed when that is
// printable ASCII that no reader could take for an encoded word and that folds at its blanks into
// lines of at most 78 octets; otherwise wholly as RFC 2047 encoded words (UTF-8, Q encoding),
// folded only between them, every line within 76 octets. Either way a reader decodes it back to
// the subject exactly, and no line comes near the limit of 998.
QByteArray subjectHeader(const QString& subject);

} // namespace hurlix::mailcontrol
