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

// What a line break inside pasted text becomes in a one-line box: a blank, or "; ", which keeps
// the lines of a pasted column of addresses apart as the box shows them.
enum class PastedBreak { Blank, Semicolon };

// A one-line text box as the windows use it: no length limit, Alt with a letter types nothing,
// and pasted line breaks are dropped at the ends and made blanks (or "; ") inside.
void PrepareLineBox(QLineEdit& box, PastedBreak pastedBreak = PastedBreak::Blank);

// An editable combo box whose text is taken as typed: never completed, never added as an entry,
// and Enter picks nothing, so only a pick from the list chooses an entry.
void PrepareNameBox(QComboBox& box);

// Lets assistive technology name every combo box by its accessible name (the label it stands
// under) and read its text as its value. PrepareNameBox does it for the boxes it prepares.
void InstallAccessibleComboBoxes();

// Fills the combo box's list in order, with no entry chosen and its text empty.
void FillNameBox(QComboBox& box, const QStringList& entries);

} // namespace hurlix::ui
