#pragma once

#include <QString>
#include <QStringList>

namespace hurlix::mailcontrol {

// The mailboxes of a text as people paste it: a column copied from a spreadsheet, an address
// book's "Smith, Anne <anne@x.test>" lines, an e-mail's To line. Mailboxes are parted by line
// breaks, semicolons, commas and blanks; a comma or a blank between the words of a display name
// before an address in angle brackets belongs to the name. Each comes back as a list would hold
// it, in the order given: "Name <address>", or the address alone; the double quotes around a
// quoted name are taken off and a quoted pair in it becomes its character. Words that end
// without an address come back too, as one piece, so that the caller can say what was left out:
// whether a piece is a mailbox at all is parseMailbox()'s to say.
QStringList splitMailboxes(const QString& text);

} // namespace hurlix::mailcontrol
