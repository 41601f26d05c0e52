#include "ui/textbox.h"

#include "ui/textinput.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QTextBlock>
#include <QTextDocument>
#include <algorithm>

namespace hurlix::ui {

namespace {
// Each block of the document but the first stands after a break. This property of its block
// format holds the text that break stands for: absent for a line break (CR LF), empty for a soft
// break, else the one character the document turns into a block of its own (U+2029, U+FDD0,
// U+FDD1). Being part of the format, it is undone and redone with the text.
constexpr int kBreakProperty = QTextFormat::UserProperty + 1;
const QString kCrLf = QStringLiteral("\r\n");

bool breaksBlock(QChar c) {
    return c == u'\r' || c == u'\n' || c == QChar::ParagraphSeparator || c == u'\xFDD0' ||
           c == u'\xFDD1';
}

bool isSoft(const QTextBlock& block) {
    if (!block.isValid())
        return false;
    const QVariant kind = block.blockFormat().property(kBreakProperty);
    return kind.isValid() && kind.toString().isEmpty();
}

QTextBlockFormat formatForBreak(const QTextCursor& at, const std::optional<QString>& kind) {
    QTextBlockFormat format = at.blockFormat();
    if (kind)
        format.setProperty(kBreakProperty, *kind);
    else
        format.clearProperty(kBreakProperty);
    return format;
}

// The text with every line end (CR LF, LF or CR) as CR LF.
QString withCrLf(QStringView text) {
    QString out;
    out.reserve(text.size() + text.size() / 32);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' || c == u'\n') {
            out += kCrLf;
            if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
                ++i;
        } else {
            out += c;
        }
    }
    return out;
}

// The raw text with each block break (U+2029) as CR LF: one pass into storage sized once, as the
// whole of a large message is read this way.
QString breaksAsCrLf(QStringView raw) {
    QString out(raw.size() + raw.count(QChar::ParagraphSeparator), Qt::Uninitialized);
    QChar* o = out.data();
    qsizetype from = 0;
    for (qsizetype at = raw.indexOf(QChar::ParagraphSeparator); at >= 0;
         at = raw.indexOf(QChar::ParagraphSeparator, from)) {
        o = std::copy(raw.begin() + from, raw.begin() + at, o);
        *o++ = u'\r';
        *o++ = u'\n';
        from = at + 1;
    }
    std::copy(raw.begin() + from, raw.end(), o);
    return out;
}

// Where a piece of a long line ends: after its last blank when that is in the piece's second
// half, so the cut falls where a wrap would, else after kPiece characters.
qsizetype pieceLength(QStringView rest, qsizetype room) {
    for (qsizetype i = room - 1; i >= room / 2; --i) {
        if (rest[i] == u' ')
            return i + 1;
    }
    return room;
}
} // namespace

TextBox::TextBox(QWidget* parent)
    : QPlainTextEdit(parent) {
    setTabChangesFocus(true);
    // A line without blanks still wraps inside the box rather than running off to the right.
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_sliceTimer.setSingleShot(true);
    m_sliceTimer.setInterval(0);
    connect(&m_sliceTimer, &QTimer::timeout, this, &TextBox::laySlice);
    m_cutTimer.setSingleShot(true);
    m_cutTimer.setInterval(0);
    connect(&m_cutTimer, &QTimer::timeout, this, &TextBox::cutLongPieces);
    connect(document(), &QTextDocument::contentsChange, this,
            [this](int from, int, int added) { noteChange(from, added); });
}

TextBox::~TextBox() = default;

QString TextBox::textBetween(int from, int to) const {
    const QTextDocument& doc = *document();
    // The raw text keeps every character; each block break in it is one U+2029.
    const QString raw = doc.toRawText();
    const QStringView range = QStringView(raw).mid(from, to - from);
    // Usually every break is a line break: the formats tell at once, with no walk of the blocks.
    const QList<QTextFormat> formats = doc.allFormats();
    if (std::none_of(formats.begin(), formats.end(), [](const QTextFormat& f) {
            return f.isBlockFormat() && f.hasProperty(kBreakProperty);
        })) {
        return breaksAsCrLf(range);
    }
    QString out;
    out.reserve(range.size() + range.size() / 32);
    // Most blocks share one format, so the kind of break is looked up once per run of them.
    int lastIndex = -1;
    std::optional<QString> lastKind;
    qsizetype copied = 0;
    for (QTextBlock block = doc.findBlock(from).next(); block.isValid() && block.position() <= to;
         block = block.next()) {
        const qsizetype at = block.position() - 1 - from;
        out += range.mid(copied, at - copied);
        copied = at + 1;
        if (block.blockFormatIndex() != lastIndex) {
            lastIndex = block.blockFormatIndex();
            const QVariant kind = block.blockFormat().property(kBreakProperty);
            lastKind = kind.isValid() ? std::optional(kind.toString()) : std::nullopt;
        }
        out += lastKind.value_or(kCrLf);
    }
    out += range.mid(copied);
    return out;
}

QString TextBox::Text() const {
    const int end = document()->characterCount() - 1;
    if (!m_insertion)
        return textBetween(0, end);
    const int at = m_insertion->at.position();
    return textBetween(0, at) + withCrLf(QStringView(m_insertion->text).mid(m_insertion->done)) +
           textBetween(at, end);
}

void TextBox::SetText(const QString& text) {
    m_insertion.reset();
    m_sliceTimer.stop();
    clear();
    AppendText(text);
    if (m_insertion)
        m_insertion->forgetUndo = true;
    else
        document()->clearUndoRedoStacks();
}

void TextBox::AppendText(const QString& text) {
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    startInsertion(end, text);
}

void TextBox::InsertText(const QString& text) {
    startInsertion(textCursor(), text);
}

void TextBox::startInsertion(const QTextCursor& at, const QString& text) {
    finishInserting();
    if (text.isEmpty() && !at.hasSelection())
        return;
    m_insertion = Insertion{text, 0, at, true};
    laySlice();
}

void TextBox::finishInserting() {
    while (m_insertion)
        laySlice();
}

void TextBox::laySlice() {
    m_sliceTimer.stop();
    if (!m_insertion)
        return;
    Insertion& insertion = *m_insertion;
    m_layingIn = true;
    // One edit block per slice: the layout hears of the change once, not block by block, and
    // lays out only what comes into view. The slices after the first join its edit block, so the
    // whole insertion is one step to undo.
    if (insertion.first) {
        insertion.at.beginEditBlock();
        insertion.at.removeSelectedText();
        insertion.first = false;
    } else {
        insertion.at.joinPreviousEditBlock();
    }
    layIn(insertion, kSlice);
    insertion.at.endEditBlock();
    m_layingIn = false;
    if (insertion.done < insertion.text.size()) {
        m_sliceTimer.start();
        return;
    }
    if (insertion.forgetUndo)
        document()->clearUndoRedoStacks();
    m_insertion.reset();
    // The keys pressed meanwhile are typed now, in their order.
    auto keys = std::move(m_queuedKeys);
    m_queuedKeys.clear();
    for (const auto& key : keys)
        QCoreApplication::sendEvent(this, key.get());
    Q_EMIT insertionFinished();
}

void TextBox::layIn(Insertion& insertion, qsizetype budget) {
    const QStringView text(insertion.text);
    QTextCursor& at = insertion.at;
    // Text waiting to go in with one insertText, in which LF is a line break: the document makes
    // a block for each, with the format of the block it splits, so line breaks go in this way
    // only while that is a plain line's format.
    QString run;
    const auto flush = [&] {
        at.insertText(run);
        run.clear();
    };
    bool plainBlock = !at.blockFormat().hasProperty(kBreakProperty);
    qsizetype column = at.positionInBlock();
    while (insertion.done < text.size() && budget > 0) {
        qsizetype lineEnd = insertion.done;
        while (lineEnd < text.size() && !breaksBlock(text[lineEnd]))
            ++lineEnd;
        // The line, or as much of it as the budget takes, in pieces.
        while (insertion.done < lineEnd && budget > 0) {
            if (column >= kPiece) {
                flush();
                at.insertBlock(formatForBreak(at, QString()));
                plainBlock = false;
                column = 0;
            }
            const QStringView rest = text.mid(insertion.done, lineEnd - insertion.done);
            const qsizetype room = kPiece - column;
            const qsizetype take = rest.size() > room ? pieceLength(rest, room) : rest.size();
            run += rest.left(take);
            insertion.done += take;
            budget -= take;
            // More of this line starts a new piece.
            column = insertion.done < lineEnd ? kPiece : column + take;
        }
        if (insertion.done < lineEnd || lineEnd == text.size())
            continue;
        const QChar c = text[lineEnd];
        if (c == u'\r' || c == u'\n') {
            if (plainBlock) {
                run += u'\n';
            } else {
                flush();
                at.insertBlock(formatForBreak(at, std::nullopt));
                plainBlock = true;
            }
            const bool crLf = c == u'\r' && lineEnd + 1 < text.size() && text[lineEnd + 1] == u'\n';
            insertion.done = lineEnd + (crLf ? 2 : 1);
        } else {
            flush();
            at.insertBlock(formatForBreak(at, QString(c)));
            plainBlock = false;
            insertion.done = lineEnd + 1;
        }
        --budget;
        column = 0;
    }
    flush();
}

void TextBox::noteChange(int from, int added) {
    if (m_layingIn)
        return;
    // Typing may have made a piece long; it is cut once the edit is over.
    m_changedFrom = m_changedFrom < 0 ? from : qMin(m_changedFrom, from);
    m_changedTo = qMax(m_changedTo, from + qMax(added, 0));
    m_cutTimer.start();
}

void TextBox::cutLongPieces() {
    int to = m_changedTo;
    QTextBlock block = document()->findBlock(qMax(m_changedFrom, 0));
    m_changedFrom = m_changedTo = -1;
    QTextCursor at(document());
    bool joined = false;
    m_layingIn = true;
    for (; block.isValid() && block.position() <= to; block = block.next()) {
        if (block.length() - 1 <= kLongestPiece)
            continue;
        if (!joined) {
            // Part of the edit that made the piece long, so one undo takes back both.
            at.joinPreviousEditBlock();
            joined = true;
        }
        const QString text = block.text();
        const int start = block.position();
        int breaks = 0;
        for (qsizetype cut = 0; text.size() - cut > kPiece; ++breaks) {
            cut += pieceLength(QStringView(text).mid(cut), kPiece);
            at.setPosition(start + int(cut) + breaks);
            at.insertBlock(formatForBreak(at, QString()));
        }
        to += breaks;
        block = at.block();
    }
    if (joined)
        at.endEditBlock();
    m_layingIn = false;
}

void TextBox::keyPressEvent(QKeyEvent* event) {
    if (IsUnboundAltKey(*event)) {
        event->ignore();
        return;
    }
    const int key = event->key();
    if (m_insertion && key != Qt::Key_Tab && key != Qt::Key_Backtab) {
        m_queuedKeys.emplace_back(event->clone());
        event->accept();
        return;
    }
    const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
    if (!isReadOnly() && (key == Qt::Key_Return || key == Qt::Key_Enter) &&
        (mods == Qt::NoModifier || mods == Qt::ShiftModifier)) {
        // Shift+Enter too: every line break typed is CR LF, and the new line is never a piece
        // of the one before.
        QTextCursor caret = textCursor();
        caret.insertBlock(formatForBreak(caret, std::nullopt));
        setTextCursor(caret);
        ensureCursorVisible();
        return;
    }
    if (!isReadOnly() && (mods == Qt::NoModifier || mods == Qt::ShiftModifier) &&
        stepOverSoftBreak(key, mods == Qt::ShiftModifier))
        return;
    QPlainTextEdit::keyPressEvent(event);
}

bool TextBox::stepOverSoftBreak(int key, bool select) {
    // At a soft break the caret has two places for one place in the text: keys step over it as
    // though it were not there.
    QTextCursor caret = textCursor();
    const auto mode = select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor;
    const bool atSoftStart = caret.atBlockStart() && isSoft(caret.block());
    const bool atSoftEnd = caret.atBlockEnd() && isSoft(caret.block().next());
    switch (key) {
    case Qt::Key_Backspace:
        if (caret.hasSelection() || !atSoftStart)
            return false;
        caret.movePosition(QTextCursor::PreviousCharacter);
        caret.deletePreviousChar();
        break;
    case Qt::Key_Delete:
        if (caret.hasSelection() || !atSoftEnd)
            return false;
        caret.movePosition(QTextCursor::NextCharacter);
        caret.deleteChar();
        break;
    case Qt::Key_Left:
        if (!atSoftStart)
            return false;
        caret.movePosition(QTextCursor::PreviousCharacter, mode, 2);
        break;
    case Qt::Key_Right:
        if (!atSoftEnd)
            return false;
        caret.movePosition(QTextCursor::NextCharacter, mode, 2);
        break;
    default:
        return false;
    }
    setTextCursor(caret);
    ensureCursorVisible();
    return true;
}

void TextBox::inputMethodEvent(QInputMethodEvent* event) {
    finishInserting();
    QPlainTextEdit::inputMethodEvent(event);
}

void TextBox::contextMenuEvent(QContextMenuEvent* event) {
    // The menu's Undo, Cut and Paste act on the whole text.
    finishInserting();
    QPlainTextEdit::contextMenuEvent(event);
}

QMimeData* TextBox::createMimeDataFromSelection() const {
    const QTextCursor selection = textCursor();
    QString text = textBetween(selection.selectionStart(), selection.selectionEnd());
    // The clipboard's own line ends.
    text.replace(kCrLf, QStringLiteral("\n"));
    auto* data = new QMimeData;
    data->setText(text);
    return data;
}

void TextBox::insertFromMimeData(const QMimeData* source) {
    if (isReadOnly() || !source->hasText())
        return QPlainTextEdit::insertFromMimeData(source);
    InsertText(source->text());
    ensureCursorVisible();
}

} // namespace hurlix::ui
