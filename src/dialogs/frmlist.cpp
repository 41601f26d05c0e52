#include "dialogs/frmlist.h"

#include "dialogs/recipientedits.h"

#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/mailinglists.h"
#include "store/sequentialtextfile.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/textinput.h"
#include "ui/window.h"

#include <QComboBox>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>

namespace hurlix::dialogs {

namespace {
const QString kCaption = QStringLiteral("Hurlix - Mailing Lists");

QFont arial(bool bold) {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.2);
    font.setBold(bold);
    return font;
}
} // namespace

frmList::frmList(QComboBox& mainMailList, QWidget* parent)
    : QWidget(parent)
    , m_mainMailList(mainMailList) {
    setWindowTitle(kCaption);
    // The dialogs' default font: small enough that every text fits the twips layout.
    setFont(QFont(QStringLiteral("Arial"), 8));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(ui::Twips(6264), ui::Twips(2460));

    Frame1 = new QGroupBox(this);
    Frame1->setGeometry(ui::TwipsRect(0, 0, 6252, 2412));
    Frame1->setAccessibleName(QStringLiteral("Mailing Lists"));

    auto label = [this](const QString& text, int l, int t, int w, int h) {
        auto* lab = new QLabel(text, Frame1);
        lab->setGeometry(ui::TwipsRect(l, t, w, h));
        lab->setFont(arial(true));
        lab->setAccessibleName(text);
        ui::FitCaption(*lab);
        return lab;
    };
    auto frame = [this](const QString& title, int l, int t, int w, int h) {
        auto* box = new QGroupBox(title, Frame1);
        box->setGeometry(ui::TwipsRect(l, t, w, h));
        box->setAccessibleName(title);
        return box;
    };
    auto button = [](const QString& text, QGroupBox* holder, int l, int t, int w, int h) {
        auto* b = new QPushButton(text, holder);
        b->setGeometry(ui::TwipsRect(l, t, w, h));
        b->setFont(arial(false));
        b->setAccessibleName(text);
        b->setAutoDefault(false);
        ui::FitCaption(*b);
        return b;
    };

    Label1 = label(QStringLiteral("Current Mailing List"), 120, 240, 2652, 252);
    Combo1 = new QComboBox(Frame1);
    Combo1->setGeometry(ui::TwipsRect(120, 480, 3612, 288));
    // The typed text is the list name as it stands; only picking an entry shows recipients.
    ui::PrepareNameBox(*Combo1);
    Combo1->setAccessibleName(Label1->text());

    Frame2 = frame(QStringLiteral("Recipients Maintenance"), 120, 840, 3612, 732);
    Command1 = button(QStringLiteral("Add Recipient"), Frame2, 120, 240, 1692, 372);
    Command2 = button(QStringLiteral("Remove Recipient"), Frame2, 1800, 240, 1692, 372);
    Frame3 = frame(QStringLiteral("Lists Maintenance"), 120, 1560, 3612, 732);
    Command3 = button(QStringLiteral("Add List"), Frame3, 120, 240, 1692, 372);
    Command4 = button(QStringLiteral("Remove List"), Frame3, 1800, 240, 1692, 372);
    // The four captions keep one size: the one at which the longest fits.
    const std::initializer_list<QPushButton*> buttons = {Command1, Command2, Command3, Command4};
    qreal captionSize = arial(false).pointSizeF();
    for (QPushButton* b : buttons)
        captionSize = qMin(captionSize, b->font().pointSizeF());
    for (QPushButton* b : buttons) {
        QFont font = b->font();
        font.setPointSizeF(captionSize);
        b->setFont(font);
    }

    Label2 = label(QStringLiteral("Recipients"), 3840, 240, 2292, 252);
    txtRecipients = new ui::TextBox(Frame1);
    txtRecipients->setGeometry(ui::TwipsRect(3840, 480, 2292, 1812));
    txtRecipients->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Only the window writes it, but it reads as plainly as any text, Tab reaches it after the
    // buttons, and an address can be selected and copied out of it or chosen for Remove
    // Recipient.
    txtRecipients->setReadOnly(true);
    txtRecipients->setFocusPolicy(Qt::StrongFocus);
    txtRecipients->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    txtRecipients->setAccessibleName(Label2->text());
    // One recipient a line: "Name <address>" wrapped onto two lines would read as two recipients.
    // A longer line scrolls sideways.
    txtRecipients->setLineWrapMode(QPlainTextEdit::NoWrap);
    txtRecipients->viewport()->installEventFilter(this);
    txtRecipients->installEventFilter(this);

    setTabOrder(Combo1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, txtRecipients);
    setTabOrder(txtRecipients, Combo1);

    // activated comes only from the user's pick, never from filling the box in code.
    connect(Combo1, &QComboBox::activated, this, &frmList::Combo1_Click);
    connect(Command1, &QPushButton::clicked, this, &frmList::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmList::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmList::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmList::Command4_Click);
}

void frmList::Form_Load() {
    Combo1->setEditText(QString());
    try {
        // An index that has gone since start-up is made again, as start-up makes it.
        store::CreateListIndexIfMissing();
        ui::FillNameBox(*Combo1, store::ReadListIndex());
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
    }
    ui::CentreOnScreen(*this);
    setRecipientsText(QString(), std::nullopt);
    m_shownList.clear();
    Combo1->setFocus();
}

bool frmList::eventFilter(QObject* watched, QEvent* event) {
    // A line is chosen by the user's own click or key in the box, never by the window's filling.
    if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::KeyPress)
        m_lineChosen = true;
    return QWidget::eventFilter(watched, event);
}

void frmList::setRecipientsText(const QString& text, std::optional<int> count) {
    txtRecipients->SetText(text);
    m_lineChosen = false;
    Label2->setText(count ? QStringLiteral("Recipients (%1)").arg(*count)
                          : QStringLiteral("Recipients"));
    Label2->setAccessibleName(Label2->text());
    txtRecipients->setAccessibleDescription(!count ? QString()
                                            : *count == 1
                                                ? QStringLiteral("1 recipient")
                                                : QStringLiteral("%1 recipients").arg(*count));
}

QString frmList::chosenLine() const {
    return m_lineChosen ? txtRecipients->textCursor().block().text().trimmed() : QString();
}

// Works from the text rather than the index that the signal carries. By the time activated is
// raised, the box already holds the picked entry's text.
void frmList::Combo1_Click() {
    const QString name = Combo1->currentText();
    if (name.isEmpty())
        return;
    showRecipients(name);
}

void frmList::showRecipients(const QString& listName) {
    setRecipientsText(QString(), std::nullopt);
    m_shownList = listName;
    try {
        const QStringList values = store::ReadListFile(listName);
        QString text;
        for (const QString& value : values)
            text += value + QStringLiteral("\r\n");
        setRecipientsText(text, recipients::Count(values));
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
    }
}

// The index is read once, before either box is touched, so both get the same entries and a failed
// read leaves both as they were. The FileError is not caught here; callers must do so.
void frmList::refillListBoxes() {
    const QStringList entries = store::ReadListIndex();
    ui::FillNameBox(*Combo1, entries);
    ui::FillNameBox(m_mainMailList, entries);
}

// Tests only for an empty name. Whether the name is valid or the list exists is left to the
// store's checks that follow.
bool frmList::listChosen(const QString& name) {
    if (!name.isEmpty())
        return true;
    // Add List empties the box, so this is often the very next press: it must not go unanswered.
    ui::MsgBox(QStringLiteral("First choose a mailing list: pick one in the box under \"%1\", or "
                              "type its name there.")
                   .arg(Label1->text()),
               this);
    return false;
}

// Ok returns before the message box, so callers can wrap each store call in this and go on only
// when it returns true. The address is used just for NotOnList and UnstorableAddress; calls that
// cannot yield those leave it out.
bool frmList::tell(store::lists::Result result, const QString& name, const QString& address) {
    using R = store::lists::Result;
    QString message;
    // There is no default case, so compilers that check enum switches can point out a newly added
    // Result. Without a case of its own, such a value would bring up an empty message.
    switch (result) {
    case R::Ok:
        return true;
    case R::NotAListName:
        message = QStringLiteral(
                      "'%1' cannot be the name of a mailing list. A list name is a plain "
                      "file name: without / or \\, * or ?, double quotes or control "
                      "characters, without blanks at either end, not . or .., and not host.txt or "
                      "lists.txt.")
                      .arg(name);
        break;
    case R::NoneIsNoList:
        message = QStringLiteral("The entry 'None' stands for no list and cannot be changed.");
        break;
    case R::AlreadyListed:
        message = QStringLiteral("A mailing list named '%1' already exists. Nothing was changed.")
                      .arg(name);
        break;
    case R::FileTaken:
        message =
            QStringLiteral("A file named '%1' already exists, so no mailing list of that name "
                           "can be made. Nothing was changed.")
                .arg(name);
        break;
    case R::NoSuchList:
        message = QStringLiteral("There is no mailing list named '%1'.").arg(name);
        break;
    case R::NotOnList:
        // Both values go into a single arg call, which replaces them in one pass. With two chained
        // calls, a "%2" typed as part of the address would be taken for the place of the name.
        message = QStringLiteral("'%1' is not on mailing list '%2'.").arg(address, name);
        break;
    case R::UnstorableAddress:
        message = QStringLiteral("The address holds %1, which a mailing list cannot store. "
                                 "Nothing was added.")
                      .arg(store::unstorablePart(address));
        break;
    case R::BeingSent:
        message = QStringLiteral("A broadcast is sending to mailing list '%1', so it cannot be "
                                 "removed until the broadcast has finished. No list was removed.")
                      .arg(name);
        break;
    }
    ui::MsgBox(message, this);
    return false;
}

void frmList::Command1_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    // None stands for no list: a broadcast refuses it, so recipients there would never be sent.
    if (!tell(store::lists::CheckName(name), name))
        return;
    // A column pasted from a spreadsheet keeps its lines apart in the one-line field.
    const QString answer = ui::InputBox(
        QStringLiteral("Enter the e-mail address of the person to add to mailing list '") +
            Combo1->currentText() + QStringLiteral("'"),
        this, QString(), ui::PastedBreak::Semicolon);
    recipients::Added added;
    try {
        added = recipients::Add(name, answer);
        if (!tell(added.result, name))
            return;
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    // Reloaded even after a cancel, so the box shows the file as it now is; the report comes over
    // the list as it now stands.
    showRecipients(Combo1->currentText());
    if (const QString report = recipients::Report(added, name); !report.isEmpty())
        ui::MsgBox(report, this);
}

void frmList::Command2_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    if (!tell(store::lists::CheckRecipientsList(name), name))
        return;
    const QString answer = ui::InputBox(
        QStringLiteral("Enter the e-mail address of the person to remove from mailing list '") +
            name + QStringLiteral("'"),
        this, chosenLine(), ui::PastedBreak::Semicolon);
    recipients::Removed removed;
    try {
        removed = recipients::Remove(name, answer);
        if (removed.result != store::lists::Result::NotOnList && !tell(removed.result, name))
            return;
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    // An address that is not there is said, and the box is still reloaded.
    showRecipients(name);
    if (const QString report = recipients::Report(removed, name); !report.isEmpty())
        ui::MsgBox(report, this);
}

// The new name comes from the input box, not from Combo1, so listChosen has no part here. One
// catch serves both steps: if Add succeeds and the refill fails, the list exists although the
// boxes do not show it yet.
void frmList::Command3_Click() {
    const QString name =
        ui::InputBox(QStringLiteral("Enter the name for the new mailing list."), this);
    try {
        if (!tell(store::lists::Add(name), name))
            return;
        // Refilled even after a cancel, which empties both boxes' texts.
        refillListBoxes();
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
    }
}

void frmList::Command4_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    if (!tell(store::lists::CheckRemove(name), name))
        return;
    try {
        // Only a list: any other file of the folder stays, whatever name is typed.
        if (!store::lists::IsListed(name)) {
            tell(store::lists::Result::NoSuchList, name);
            return;
        }
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    const QString answer = ui::InputBox(
        QStringLiteral("To remove mailing list '%1' and all its recipients, enter its name again.")
            .arg(name),
        this);
    if (answer.isEmpty())
        return;
    if (answer != name) {
        ui::MsgBox(QStringLiteral("The name does not match '%1'. No list was removed.").arg(name),
                   this);
        return;
    }
    try {
        if (!tell(store::lists::Remove(name).result, name))
            return;
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    try {
        refillListBoxes();
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
    }
    if (!m_shownList.isEmpty())
        showRecipients(m_shownList);
}

} // namespace hurlix::dialogs
