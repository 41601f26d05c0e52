#include "ui/textinput.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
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
// blank (or "; ") the box shows in its place, so the box holds what it shows.
class OneLine : public QValidator {
public:
    OneLine(QObject* parent, PastedBreak pastedBreak)
        : QValidator(parent)
        , m_break(pastedBreak == PastedBreak::Blank ? QStringLiteral(" ") : QStringLiteral("; ")) {}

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
            if (isBreak(c))
                line += m_break;
            else
                line += c;
        }
        pos = int(cursor < 0 ? line.size() : cursor);
        input = line;
        return Acceptable;
    }

private:
    QString m_break;
};
// A combo box as a screen reader is to read it: named by its accessible name, the label it stands
// under, with its text as its value. Qt's own names it by its text on this platform, so "Club
// members" or "/" would be all a listener hears of what the box is for.
class AccessibleComboBox : public QAccessibleWidget {
public:
    explicit AccessibleComboBox(QComboBox* box)
        : QAccessibleWidget(box, QAccessible::ComboBox) {}

    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }

    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Value ||
            (t == QAccessible::Name && box()->accessibleName().isEmpty()))
            return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText();
        return QAccessibleWidget::text(t);
    }
    // The drop-down list, then the text field.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0)
            return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable())
            return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (child->object() == box()->view())
            return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit())
            return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!box()->isEditable())
            return nullptr;
        const QRect field(box()->lineEdit()->mapToGlobal(QPoint(0, 0)), box()->lineEdit()->size());
        return field.contains(x, y) ? child(1) : nullptr;
    }
    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction())
            return;
        if (box()->view()->isVisible())
            box()->hidePopup();
        else
            box()->showPopup();
    }
};

QAccessibleInterface* comboBoxFactory(const QString& className, QObject* object) {
    if (className == QLatin1String(QComboBox::staticMetaObject.className()) && object &&
        object->isWidgetType())
        return new AccessibleComboBox(static_cast<QComboBox*>(object));
    return nullptr;
}
} // namespace

void InstallAccessibleComboBoxes() {
    static const bool installed = [] {
        QAccessible::installFactory(comboBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

bool IsUnboundAltKey(const QKeyEvent& event) {
    const Qt::KeyboardModifiers mods = event.modifiers();
    if (!(mods & Qt::AltModifier) || (mods & Qt::ControlModifier))
        return false;
    const QString text = event.text();
    return !text.isEmpty() && text.front().isPrint();
}

void PrepareLineBox(QLineEdit& box, PastedBreak pastedBreak) {
    box.setMaxLength(std::numeric_limits<int>::max());
    box.setValidator(new OneLine(&box, pastedBreak));
    box.installEventFilter(new KeyGuard(&box, false));
}

void PrepareNameBox(QComboBox& box) {
    InstallAccessibleComboBoxes();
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
