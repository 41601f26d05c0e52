#pragma once

#include <QStringList>

class QComboBox;
class QKeyEvent;
class QLineEdit;

namespace hurlix::ui {

// True for a key that Alt (without Ctrl) turns into a printable character. A key bound to
// something (an access key) never arrives as a key press, so this one is bound to nothing and a
// text box must not type it.
bool IsUnboundAltKey(const QKeyEvent& event);

// A one-line text box as the windows use it: no length limit, Alt with a letter types nothing,
// and pasted line breaks are dropped at the ends and made blanks inside.
void PrepareLineBox(QLineEdit& box);

// An editable combo box whose text is taken as typed: never completed, never added as an entry,
// and Enter picks nothing, so only a pick from the list chooses an entry.
void PrepareNameBox(QComboBox& box);

// Fills the combo box's list in order, with no entry chosen and its text empty.
void FillNameBox(QComboBox& box, const QStringList& entries);

} // namespace hurlix::ui
