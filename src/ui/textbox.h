#pragma once

#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTimer>
#include <memory>
#include <optional>
#include <vector>

class QKeyEvent;

namespace hurlix::ui {

// A multi-line text box whose text is exactly what was typed, pasted or put in: every character
// as it stands, each line break CR LF, no length limit. Tab moves the focus and Alt with a letter
// types nothing. A line of any length stays quick to show and edit: the box lays long lines out
// in pieces (soft breaks, which are no part of the text), and a large text goes in a slice at a
// time between events, so the window keeps answering while it does.
class TextBox : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit TextBox(QWidget* parent = nullptr);
    ~TextBox() override;

    // The whole text, line breaks as CR LF; the part of an insertion not yet laid in included.
    QString Text() const;
    // Replaces the whole text, with nothing to undo, as a text set from code has.
    void SetText(const QString& text);
    // Adds the text at the end, joined to the last line, as one step to undo.
    void AppendText(const QString& text);
    // Puts the text in place of the selection (at the caret when there is none), as a paste does.
    void InsertText(const QString& text);

    // True while a large insertion is still being laid in.
    bool inserting() const { return m_insertion.has_value(); }
    // Lays in the rest of the insertion in progress now.
    void finishInserting();

    // A line is laid out in pieces of at most this many characters; one that grows past
    // kLongestPiece by typing is cut again.
    static constexpr int kPiece = 1024;
    static constexpr int kLongestPiece = 2 * kPiece;
    // How many characters go in before the box lets other events run.
    static constexpr int kSlice = 64 * 1024;

Q_SIGNALS:
    // An insertion laid in over several turns of the event loop is complete.
    void insertionFinished();

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void inputMethodEvent(QInputMethodEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    QMimeData* createMimeDataFromSelection() const override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    struct Insertion {
        QString text; // as given: line ends CR LF, LF or CR
        qsizetype done = 0;
        QTextCursor at;
        bool first = true;
        bool forgetUndo = false;
    };

    // The text between two positions of the document, soft breaks left out.
    QString textBetween(int from, int to) const;
    void startInsertion(const QTextCursor& at, const QString& text);
    void laySlice();
    void layIn(Insertion& insertion, qsizetype budget);
    bool stepOverSoftBreak(int key, bool select);
    void noteChange(int from, int added);
    void cutLongPieces();

    std::optional<Insertion> m_insertion;
    // Keys pressed while an insertion is laid in, typed once it is complete.
    std::vector<std::unique_ptr<QKeyEvent>> m_queuedKeys;
    QTimer m_sliceTimer;
    QTimer m_cutTimer;
    int m_changedFrom = -1;
    int m_changedTo = -1;
    bool m_layingIn = false;
};

} // namespace hurlix::ui
