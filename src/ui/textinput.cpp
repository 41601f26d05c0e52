#include "ui/textinput.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QValidator>
#include <algorithm>
#include <limits>

namespace hurlix::ui {

namespace {
// Keeps Alt with a letter from being typed, and, on a name box, Enter from picking an entry.
class KeyGuard : public QObject {
public:
    KeyGuard(QObject* parent, bool swallowEnter)
        : QObject(parent)
        , m_swallowEnter(swallowEnter) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const auto& key = static_cast<const QKeyEvent&>(*event);
            if (IsUnboundAltKey(key))
                return true;
            if (m_swallowEnter && (key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter))
                return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_swallowEnter;
};

// A one-line box holds one line. Text pasted or dropped into it (a server name copied with its
// line end, an address block) loses the line breaks at its ends, and each one inside becomes the
// blank the box showed in its place, so the box holds what it shows.
class OneLine : public QValidator {
public:
    using QValidator::QValidator;

    State validate(QString& input, int& pos) const override {
        const auto isBreak = [](QChar c) { return c == u'\r' || c == u'\n'; };
        if (std::none_of(input.cbegin(), input.cend(), isBreak))
            return Acceptable;
        const qsizetype n = input.size();
        qsizetype first = 0;
        while (first < n && isBreak(input[first]))
            ++first;
        qsizetype last = n;
        while (last > first && isBreak(input[last - 1]))
            --last;
        QString line;
        line.reserve(last - first);
        qsizetype cursor = -1;
        for (qsizetype i = 0; i < n; ++i) {
            if (i == pos)
                cursor = line.size();
            if (i < first || i >= last)
                continue;
            const QChar c = input[i];
            if (c == u'\n' && i > first && input[i - 1] == u'\r')
                continue; // the second half of a CR LF
            line += isBreak(c) ? QChar(u' ') : c;
        }
        pos = int(cursor < 0 ? line.size() : cursor);
        input = line;
        return Acceptable;
    }
};
} // namespace

bool IsUnboundAltKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier))
        return false;
    const QString text = event.text();
    return !text.isEmpty() && text.front().isPrint();
}

void PrepareLineBox(QLineEdit& box) {
    box.setMaxLength(std::numeric_limits<int>::max());
    box.setValidator(new OneLine(&box));
    box.installEventFilter(new KeyGuard(&box, false));
}

void PrepareNameBox(QComboBox& box) {
    box.setEditable(true);
    box.setInsertPolicy(QComboBox::NoInsert);
    box.setCompleter(nullptr);
    PrepareLineBox(*box.lineEdit());
    // Enter reaches the combo box itself when the list is closed, and its text field otherwise.
    auto* guard = new KeyGuard(&box, true);
    box.installEventFilter(guard);
    box.lineEdit()->installEventFilter(guard);
}

void FillNameBox(QComboBox& box, const QStringList& entries) {
    box.clear();
    box.addItems(entries);
    box.setCurrentIndex(-1);
    box.setEditText(QString());
}

} // namespace hurlix::ui
