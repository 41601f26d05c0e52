#include "ui/boxes.h"

#include "ui/textinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QIcon>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>

namespace hurlix::ui {

namespace {
// Not owned: the ScriptedBoxes constructor sets it and the destructor clears it. Null means boxes
// are really shown.
ScriptedBoxes* g_script = nullptr;

// The window a box comes up over. One still loading (a dialog whose load met a file error) is not
// placed yet, so its box goes over the active window, or in the middle of the screen.
QWidget* owner(QWidget* parent) {
    if (parent && parent->window()->isVisible())
        return parent;
    return QApplication::activeWindow();
}

// The boxes carry their caption, their prompt and their buttons' words, and no pictures: some
// styles put an icon on every standard button.
void plainButtons(QWidget& box) {
    // Reaches only buttons that exist already, so callers run it last before exec().
    for (QAbstractButton* button : box.findChildren<QAbstractButton*>())
        button->setIcon(QIcon());
}

std::optional<QString> askText(const QString& prompt, QWidget* parent, QLineEdit::EchoMode echo,
                               const QString& filled = {},
                               PastedBreak pastedBreak = PastedBreak::Blank) {
    if (auto* script = ScriptedBoxes::active()) {
        script->prompts.append(prompt);
        script->filled.append(filled);
        if (echo != QLineEdit::Normal)
            ++script->masked;
        return script->takeAnswer(filled);
    }
    QInputDialog box(owner(parent));
    box.setWindowTitle(kCaption);
    box.setLabelText(prompt);
    box.setTextEchoMode(echo);
    box.setTextValue(filled);
    if (auto* field = box.findChild<QLineEdit*>()) {
        PrepareLineBox(*field, pastedBreak);
        field->selectAll();
    }
    box.setOkButtonText(QStringLiteral("OK"));
    box.setCancelButtonText(QStringLiteral("Cancel"));
    plainButtons(box);
    if (box.exec() != QDialog::Accepted)
        return std::nullopt;
    return box.textValue();
}
} // namespace

ScriptedBoxes::ScriptedBoxes() {
    // There is no stack of scripts: a later one replaces this pointer, so keep one alive at a
    // time.
    g_script = this;
}
ScriptedBoxes::~ScriptedBoxes() {
    g_script = nullptr;
}
ScriptedBoxes* ScriptedBoxes::active() {
    return g_script;
}

std::optional<QString> ScriptedBoxes::takeAnswer(const QString& filled) {
    if (m_answers.empty())
        return std::nullopt;
    const Answer next = m_answers.front();
    m_answers.pop_front();
    if (next.cancelled)
        return std::nullopt;
    return next.keep ? filled : next.text;
}

void MsgBox(const QString& prompt, QWidget* parent) {
    if (auto* script = ScriptedBoxes::active()) {
        // Uses up no scripted answer, as there is nothing to choose.
        script->messages.append(prompt);
        return;
    }
    QMessageBox box(QMessageBox::NoIcon, kCaption, prompt, QMessageBox::Ok, owner(parent));
    plainButtons(box);
    box.exec();
}

bool OkCancelBox(const QString& prompt, QWidget* parent, Default enter) {
    if (auto* script = ScriptedBoxes::active()) {
        script->messages.append(prompt);
        // Even an empty text counts as OK; the enter default plays no part here.
        return script->takeAnswer().has_value();
    }
    QMessageBox box(QMessageBox::NoIcon, kCaption, prompt, QMessageBox::Ok | QMessageBox::Cancel,
                    owner(parent));
    box.setDefaultButton(enter == Default::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    // Escape stays Cancel even where Enter presses OK.
    box.setEscapeButton(QMessageBox::Cancel);
    plainButtons(box);
    return box.exec() == QMessageBox::Ok;
}

Answer YesNoCancelBox(const QString& prompt, QWidget* parent, Answer enter) {
    if (auto* script = ScriptedBoxes::active()) {
        script->defaults.append(enter);
        script->messages.append(prompt);
        const std::optional<QString> answer = script->takeAnswer();
        if (!answer)
            return Answer::Cancel;
        return *answer == ScriptedBoxes::kNo ? Answer::No : Answer::Yes;
    }
    QMessageBox box(QMessageBox::NoIcon, kCaption, prompt,
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, owner(parent));
    box.setDefaultButton(enter == Answer::Yes  ? QMessageBox::Yes
                         : enter == Answer::No ? QMessageBox::No
                                               : QMessageBox::Cancel);
    box.setEscapeButton(QMessageBox::Cancel);
    plainButtons(box);
    switch (box.exec()) {
    case QMessageBox::Yes:
        return Answer::Yes;
    case QMessageBox::No:
        return Answer::No;
    default:
        return Answer::Cancel;
    }
}

QString InputBox(const QString& prompt, QWidget* parent, const QString& filled,
                 PastedBreak pastedBreak) {
    return askText(prompt, parent, QLineEdit::Normal, filled, pastedBreak).value_or(QString());
}

std::optional<QString> PasswordBox(const QString& prompt, QWidget* parent) {
    return askText(prompt, parent, QLineEdit::Password);
}

} // namespace hurlix::ui
