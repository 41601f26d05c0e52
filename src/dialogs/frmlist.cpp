/*
 * Builds the mailing-list window and carries out its commands against the list index and the
 * per-list files kept by the store. A command that works on an existing list takes the name from
 * Combo1, has the store check it, asks for further input, and only then changes a file. Refusals
 * come back as store::lists::Result values and are worded by tell, while file failures arrive as
 * store::FileError and are shown where they are caught. The list boxes and the recipients box are
 * only copies of the files, so they are read again after a change. Form_Load fills the window and
 * belongs after construction, because the constructor leaves the boxes empty.
 */
#include "dialogs/frmlist.h"

#include "store/datafiles.h"
#include "store/fileerror.h"
#include "store/mailinglists.h"
#include "store/sequentialtextfile.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/textinput.h"
#include "ui/window.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>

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
    // Closing frees the object, so it must be created with new, and no pointer to it may be used
    // after the close.
    setAttribute(Qt::WA_DeleteOnClose);
    resize(ui::Twips(6264), ui::Twips(2460));

    Frame1 = new QGroupBox(this);
    Frame1->setGeometry(ui::TwipsRect(0, 0, 6252, 2412));
    Frame1->setAccessibleName(QStringLiteral("Mailing Lists"));

    // The helper reads Frame1 when it is called, so Frame1 has to exist before the first call.
    // FitCaption comes last because it needs the final text, font and geometry.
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
    // Positions count from the holder, not from Frame1: Command1 at 120, 240 inside Frame2, itself
    // at 120, 840, lands at 240, 1080 within Frame1.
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
    // Starts at the full 10.2 points and only goes down. If FitCaption left one button at 9 points
    // and the others at 10.2, all four end at 9.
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
    // Only the window writes it and Tab passes it by, but it reads as plainly as any text and an
    // address can be selected and copied out of it.
    txtRecipients->setReadOnly(true);
    txtRecipients->setFocusPolicy(Qt::ClickFocus);
    // Set after setReadOnly, which puts its own interaction flags in place and would undo
    // selection by keyboard if it ran later.
    txtRecipients->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    txtRecipients->setAccessibleName(Label2->text());
    // One recipient a line: "Name <address>" wrapped onto two lines would read as two recipients.
    txtRecipients->setLineWrapMode(QPlainTextEdit::NoWrap);

    // The order closes into a ring from Command4 back to Combo1. The recipients box is left out,
    // as it takes focus by click only.
    setTabOrder(Combo1, Command1);
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, Command3);
    setTabOrder(Command3, Command4);
    setTabOrder(Command4, Combo1);

    // activated comes only from the user's pick, never from filling the box in code.
    connect(Combo1, &QComboBox::activated, this, &frmList::Combo1_Click);
    connect(Command1, &QPushButton::clicked, this, &frmList::Command1_Click);
    connect(Command2, &QPushButton::clicked, this, &frmList::Command2_Click);
    connect(Command3, &QPushButton::clicked, this, &frmList::Command3_Click);
    connect(Command4, &QPushButton::clicked, this, &frmList::Command4_Click);
}

// A file error is reported but does not stop the window from opening; the list box is then simply
// not filled. The recipients box and m_shownList are cleared together, since an empty name means
// that no list is shown.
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
    txtRecipients->clear();
    m_shownList.clear();
    Combo1->setFocus();
}

// Works from the text rather than the index that the signal carries. By the time activated is
// raised, the box already holds the picked entry's text.
void frmList::Combo1_Click() {
    const QString name = Combo1->currentText();
    if (name.isEmpty())
        return;
    showRecipients(name);
}

// The box is emptied and m_shownList set before the file is read, so after a failed read the old
// list's recipients are not left standing under the new name.
void frmList::showRecipients(const QString& listName) {
    txtRecipients->clear();
    m_shownList = listName;
    try {
        // The whole text is gathered first, so an error while reading puts no partial list in the
        // box. Each value ends its own line: the values a and b become "a\r\nb\r\n", and a file
        // without values gives an empty text.
        QString text;
        for (const QString& value : store::ReadListFile(listName))
            text += value + QStringLiteral("\r\n");
        txtRecipients->SetText(text);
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

// The name is checked before the address is asked for, so nobody types an address for a list that
// would be refused anyway.
void frmList::Command1_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    // None stands for no list: a broadcast refuses it, so recipients there would never be sent.
    if (!tell(store::lists::CheckName(name), name))
        return;
    const QString address = ui::InputBox(
        QStringLiteral("Enter the e-mail address of the person to add to mailing list '") +
            Combo1->currentText() + QStringLiteral("'"),
        this);
    // A refusal or a file error returns before the reload, so the recipients box keeps what it
    // showed.
    try {
        if (!tell(store::lists::AddRecipient(name, address), name, address))
            return;
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    // Reloaded even after a cancel, so the box shows the file as it now is.
    showRecipients(Combo1->currentText());
}

// Runs like Command1_Click, but with the check meant for an existing recipients list, and the
// outcome of the removal does not decide whether the box is reloaded. Only a file error skips the
// reload.
void frmList::Command2_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    if (!tell(store::lists::CheckRecipientsList(name), name))
        return;
    const QString address = ui::InputBox(
        QStringLiteral("Enter the e-mail address of the person to remove from mailing list '") +
            name + QStringLiteral("'"),
        this);
    try {
        // A value that is not there is said, and the box is still reloaded.
        tell(store::lists::RemoveRecipient(name, address), name, address);
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    showRecipients(name);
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

// Nothing is deleted until the name has passed CheckRemove and has been typed a second time.
void frmList::Command4_Click() {
    const QString name = Combo1->currentText();
    if (!listChosen(name))
        return;
    if (!tell(store::lists::CheckRemove(name), name))
        return;
    const QString answer = ui::InputBox(
        QStringLiteral("To remove mailing list '%1' and all its recipients, enter its name again.")
            .arg(name),
        this);
    // An empty answer counts as a cancel and ends without a message; only a wrong name gets one.
    if (answer.isEmpty())
        return;
    // The comparison is exact, letter case included: "team" does not confirm the removal of
    // "Team".
    if (answer != name) {
        ui::MsgBox(QStringLiteral("The name does not match '%1'. No list was removed.").arg(name),
                   this);
        return;
    }
    try {
        // The outcome has three forms. A result other than Ok means a refusal, possible even after
        // CheckRemove because the input box stood open in between. A fileError beside Ok is shown,
        // yet the boxes are still refilled. A thrown FileError ends the command.
        const store::lists::Removal removal = store::lists::Remove(name);
        if (!tell(removal.result, name))
            return;
        if (removal.fileError)
            ui::MsgBox(removal.fileError->message(), this);
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
        return;
    }
    // This has its own try so that a failed refill is reported and the recipients box is still
    // reloaded below.
    try {
        refillListBoxes();
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message(), this);
    }
    // Reloads the list on show, which need not be the one removed: with A picked and then B typed
    // and removed, the box still belongs to A.
    if (!m_shownList.isEmpty())
        showRecipients(m_shownList);
}

} // namespace hurlix::dialogs
