#pragma once

#include <QString>

class QPlainTextEdit;

namespace hurlix::broadcast {

// The status box holds at most this many characters; past it the oldest ones make room.
constexpr int kStatusCapacity = 65535;

// Appends a notification to the status box exactly as received. When the box has no room, drops
// as many of its oldest characters as the text brings. Leaves the caret at the end, so the end of
// the log is in view. Costs time in proportion to the text, not to the log.
void AppendStatus(QPlainTextEdit& box, const QString& text, int capacity = kStatusCapacity);

} // namespace hurlix::broadcast
