#include "broadcast/statuslog.h"

#include <QPlainTextEdit>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace hurlix::broadcast {

void AppendStatus(QPlainTextEdit& box, const QString& text, int capacity) {
    // The box keeps each line break as one character, whatever form it arrived in.
    QString plain = text;
    plain.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    plain.replace(u'\r', u'\n');
    if (plain.size() > capacity)
        plain = plain.right(capacity);

    QTextDocument* document = box.document();
    // An undo history would keep every dropped character alive.
    if (document->isUndoRedoEnabled())
        document->setUndoRedoEnabled(false);
    QTextCursor cursor(document);
    const int length = document->characterCount() - 1; // without the closing paragraph mark
    const int n = int(plain.size());
    if (length + n > capacity) {
        cursor.setPosition(0);
        cursor.setPosition(qMin(n, length), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(plain);
    box.setTextCursor(cursor);
}

} // namespace hurlix::broadcast
