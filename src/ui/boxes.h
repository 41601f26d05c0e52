#pragma once

#include "ui/textinput.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

class QWidget;

namespace hurlix::ui {

// The caption of every message and input box.
inline const QString kCaption = QStringLiteral("Hurlix");

// A modal box with the prompt and a single OK button.
void MsgBox(const QString& prompt, QWidget* parent = nullptr);
// A modal box with the prompt, a text field, OK and Cancel; Cancel yields empty text. The field
// comes empty, or holding filled, selected, for the user to take or type over.
QString InputBox(const QString& prompt, QWidget* parent = nullptr, const QString& filled = {},
                 PastedBreak pastedBreak = PastedBreak::Blank);
// The same with the typed characters masked, for a password; nothing for Cancel.
std::optional<QString> PasswordBox(const QString& prompt, QWidget* parent = nullptr);
// A modal box with the prompt, OK and Cancel; true for OK. Enter presses OK, or Cancel where OK
// would do what cannot be undone (send everyone a second copy).
enum class Default { Ok, Cancel };
bool OkCancelBox(const QString& prompt, QWidget* parent = nullptr, Default enter = Default::Ok);
enum class Answer { Yes, No, Cancel };
// A modal box with the prompt, Yes, No and Cancel; Escape is Cancel, Enter the button named.
Answer YesNoCancelBox(const QString& prompt, QWidget* parent = nullptr, Answer enter = Answer::Yes);

// While one exists, boxes are not shown: each message box's prompt is recorded, and each input
// box records its prompt and takes the next scripted answer (Cancel when none is left); an OK and
// Cancel box is recorded with the message boxes and takes the next answer too, any text as OK;
// so is a Yes, No and Cancel box, taking no() as No and any other text as Yes.
// Lets tests drive windows without a screen and see exactly which boxes came up.
class ScriptedBoxes {
public:
    ScriptedBoxes();
    ~ScriptedBoxes();
    ScriptedBoxes(const ScriptedBoxes&) = delete;
    ScriptedBoxes& operator=(const ScriptedBoxes&) = delete;

    void answer(const QString& text) { m_answers.push_back({false, text}); }
    void cancel() { m_answers.push_back({true, QString()}); }
    // OK on an input box as it came, with the text it was filled with.
    void keep() { m_answers.push_back({false, QString(), true}); }
    void no() { answer(kNo); }

    static inline const QString kNo = QStringLiteral("No");

    // Prompts of the message boxes shown, in order.
    QStringList messages;
    // Prompts of the input and password boxes shown, in order.
    QStringList prompts;
    // The text each input and password box came filled with, in order.
    QStringList filled;
    // How many password boxes were masked.
    int masked = 0;
    // The default button of each Yes, No and Cancel box shown, in order.
    QList<hurlix::ui::Answer> defaults;

    static ScriptedBoxes* active();
    std::optional<QString> takeAnswer(const QString& filled = {});

private:
    struct Answer {
        bool cancelled;
        QString text;
        bool keep = false;
    };
    std::deque<Answer> m_answers;
};

} // namespace hurlix::ui
