#include "ui/textinput.h"

#include <QComboBox>
#include <QEvent>
#include <QKeyEvent>
#include <QLineEdit>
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
