#include "app/frmnewmain.h"

#include "app/background.h"
#include "app/lazymailcontrol.h"
#include "app/pictures.h"
#include "app/statuslog.h"
#include "dialogs/frmhost.h"
#include "dialogs/frmimporttext.h"
#include "dialogs/frmlist.h"
#include "mailcontrol/steps.h"
#include "store/datafiles.h"
#include "store/draftfile.h"
#include "store/fileerror.h"
#include "store/mailinglists.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/textinput.h"
#include "ui/window.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace hurlix::app {

namespace {
const QString kCaption = QStringLiteral("Hurlix Broadcast E-Mailer (c) 2026 The Hurlix Project");

constexpr int kSendNowLabelWidth = 1092;
// How long typing pauses before what is typed is saved.
constexpr int kDraftSaveMs = 1000;

QFont labelFont() {
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(10.2);
    font.setBold(true);
    return font;
}

// Shows a dialog modelessly, creating and loading it only when it is not open.
template <typename Window, typename Make> Window* showDialog(QPointer<Window>& slot, Make make) {
    if (!slot) {
        slot = make();
        slot->setAttribute(Qt::WA_DeleteOnClose);
        slot->Form_Load();
    }
    slot->show();
    slot->raise();
    slot->activateWindow();
    return slot;
}
} // namespace

frmNewMain::frmNewMain(QWidget* parent)
    : QWidget(parent)
    , Mervox1(new LazyMailControl(this))
    , m_run(*Mervox1, static_cast<broadcast::BroadcastInputs&>(*this),
            static_cast<broadcast::RunDialogue&>(*this), &ui::DoEvents)
    , m_endProgram([] {
        // At once, even inside a step's wait: quitting would wait for the run and tear windows
        // down under it. No file is being written then, as no writing action lets events run, and
        // a run's record has every piece it wrote in the file already.
        std::fflush(nullptr);
        std::_Exit(0);
    }) {
    // The program ends when this window closes, and only once a run in progress has let go.
    QApplication::setQuitOnLastWindowClosed(false);
    setWindowTitle(kCaption);
    setWindowIcon(ActionIcon(ActionPicture::SendNow));
    resize(ui::Twips(6732), ui::Twips(4236));
    buildControls();
    m_status = std::make_unique<StatusLog>(*txtOutput);
    connect(Mervox1, &LazyMailControl::Progress, this, &frmNewMain::Mervox1_Progress);
    ui::InstallAccessiblePictures();
    // The login password is asked for in a masked box and kept by the control in memory only.
    // Cancel stops the broadcast before anything more is sent; OK with nothing typed sends the
    // rest of the run without a login, unasked.
    Mervox1->setPasswordProvider([this](const QString& prompt) {
        if (m_passwordDeclined)
            return QString();
        const std::optional<QString> password = ui::PasswordBox(prompt, this);
        if (!password) {
            m_run.requestStopForPassword();
            return QString();
        }
        m_passwordDeclined = password->isEmpty();
        return *password;
    });
    // Where a provider takes no password: its sign-in page in the user's browser, announced by a
    // box; the sign-in is then kept in the system keyring.
    WindowControl::SignIn signIn;
    signIn.confirm = [this](const QString& prompt) { return ui::OkCancelBox(prompt, this); };
    signIn.openBrowser = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    Mervox1->setSignIn(std::move(signIn));

    m_draftTimer.setSingleShot(true);
    m_draftTimer.setInterval(kDraftSaveMs);
    connect(&m_draftTimer, &QTimer::timeout, this, &frmNewMain::saveDraft);
    const auto typed = [this] {
        if (m_draftSaver)
            m_draftTimer.start();
    };
    connect(comboMailList, &QComboBox::currentTextChanged, this, typed);
    // The status box's menu, from the right button (over its text) and from the Menu key.
    txtOutput->setContextMenuPolicy(Qt::CustomContextMenu);
    txtOutput->viewport()->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(txtOutput, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { statusMenu(txtOutput->mapToGlobal(at)); });
    connect(txtOutput->viewport(), &QWidget::customContextMenuRequested, this,
            [this](const QPoint& at) { statusMenu(txtOutput->viewport()->mapToGlobal(at)); });
    connect(txtSubject, &QLineEdit::textChanged, this, typed);
    connect(txtMessage, &QPlainTextEdit::textChanged, this, typed);
}

frmNewMain::~frmNewMain() = default;

void frmNewMain::buildControls() {
    const QPixmap background = BackgroundPicture();
    auto picture = [this](int l, int t, int w, int h, const QPixmap& pixmap,
                          Qt::TransformationMode mode = Qt::SmoothTransformation) {
        auto* p = new ui::Picture(this);
        p->setGeometry(ui::TwipsRect(l, t, w, h));
        p->setPicture(pixmap, mode);
        return p;
    };
    auto label = [this](const QString& text, int l, int t, int w, int h) {
        auto* lab = new ui::Label(text, this);
        lab->setGeometry(ui::TwipsRect(l, t, w, h));
        lab->setFont(labelFont());
        return lab;
    };

    // The background pictures first, so everything else lies above them.
    Image1 = picture(0, 0, 4692, 4212, background, Qt::FastTransformation);
    Image2 = picture(4800, 0, 1932, 4212, background, Qt::FastTransformation);

    Label3 = label(QStringLiteral("Mailing list to broadcast to"), 120, 120, 3732, 252);
    comboMailList = new QComboBox(this);
    // The typed text is the list name as it stands: a broadcast must go to the list typed.
    ui::PrepareNameBox(*comboMailList);
    comboMailList->setGeometry(ui::TwipsRect(120, 360, 4452, 288));
    Label9 = label(QStringLiteral("Subject of message"), 120, 720, 2532, 252);
    txtSubject = new QLineEdit(this);
    ui::PrepareLineBox(*txtSubject);
    txtSubject->setGeometry(ui::TwipsRect(120, 960, 4452, 288));
    Label2 = label(QStringLiteral("Message to send"), 120, 1320, 2532, 252);
    txtMessage = new ui::TextBox(this);
    txtMessage->setGeometry(ui::TwipsRect(120, 1560, 4452, 1692));
    txtMessage->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Label4 = label(QStringLiteral("Status of the broadcast"), 120, 3360, 2652, 252);
    txtOutput = new ui::TextBox(this);
    txtOutput->setGeometry(ui::TwipsRect(120, 3600, 4452, 492));
    txtOutput->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    QFont statusFont(QStringLiteral("Arial"));
    statusFont.setPointSizeF(6);
    txtOutput->setFont(statusFont);

    Image3 = picture(4920, 240, 384, 384, ActionIcon(ActionPicture::SendNow));
    // 972 twips would clip the last letter of "Send Now" in bold Arial at 10.2 points.
    Label1 = label(QStringLiteral("Send Now"), 5400, 360, kSendNowLabelWidth, 252);
    Image5 = picture(4920, 840, 384, 384, ActionIcon(ActionPicture::SetupHost));
    Label6 = label(QStringLiteral("Setup Host"), 5400, 960, 1332, 252);
    Image6 = picture(4920, 1560, 384, 384, ActionIcon(ActionPicture::SetupLists));
    Label7 = label(QStringLiteral("Setup Lists"), 5400, 1680, 1332, 252);
    Image7 = picture(4920, 2280, 384, 384, ActionIcon(ActionPicture::ImportText));
    Label8 = label(QStringLiteral("Import Text"), 5400, 2400, 1332, 252);
    Image4 = picture(4920, 3000, 384, 384, ActionIcon(ActionPicture::Exit));
    Label5 = label(QStringLiteral("Exit Hurlix"), 5400, 3120, 1332, 252);
    // "Setup Lists" starts explicitly black; the others keep the system's text colour.
    Label7->SetForeColor(ui::kBlack);

    // Screen readers: each text box is named by the label above it, each icon by its label.
    comboMailList->setAccessibleName(Label3->text());
    txtSubject->setAccessibleName(Label9->text());
    txtMessage->setAccessibleName(Label2->text());
    txtOutput->setAccessibleName(Label4->text());
    Image3->setAccessibleName(Label1->text());
    Image5->setAccessibleName(Label6->text());
    Image6->setAccessibleName(Label7->text());
    Image7->setAccessibleName(Label8->text());
    Image4->setAccessibleName(Label5->text());
    Image1->setAccessibleName(QStringLiteral("Background"));
    Image2->setAccessibleName(QStringLiteral("Background"));

    for (QWidget* w : std::initializer_list<QWidget*>{
             Image1, Image2, Image3, Image4, Image5, Image6, Image7, Label1, Label2, Label3, Label4,
             Label5, Label6, Label7, Label8, Label9})
        w->setFocusPolicy(Qt::NoFocus);
    setTabOrder(txtMessage, comboMailList);
    setTabOrder(comboMailList, txtOutput);
    setTabOrder(txtOutput, txtSubject);
    setTabOrder(txtSubject, txtMessage);
    txtMessage->setFocus();

    connectActions();
}

void frmNewMain::connectActions() {
    // Only the five pairs and the two background pictures react to the mouse. Each action also
    // has a key, which no text box uses, so it can be reached without a mouse.
    const auto keys = [](const char* text) {
        return QKeySequence::listFromString(QString::fromLatin1(text), QKeySequence::PortableText);
    };
    const struct {
        ui::Picture* icon;
        void (frmNewMain::*iconClick)();
        void (frmNewMain::*iconMove)();
        ui::Label* label;
        void (frmNewMain::*labelClick)();
        void (frmNewMain::*labelMove)();
        QList<QKeySequence> keys;
    } pairs[] = {
        {Image3, &frmNewMain::Image3_Click, &frmNewMain::Image3_MouseMove, Label1,
         &frmNewMain::Label1_Click, &frmNewMain::Label1_MouseMove, keys("Ctrl+Return; Ctrl+Enter")},
        {Image5, &frmNewMain::Image5_Click, &frmNewMain::Image5_MouseMove, Label6,
         &frmNewMain::Label6_Click, &frmNewMain::Label6_MouseMove, keys("Ctrl+H")},
        {Image6, &frmNewMain::Image6_Click, &frmNewMain::Image6_MouseMove, Label7,
         &frmNewMain::Label7_Click, &frmNewMain::Label7_MouseMove, keys("Ctrl+L")},
        {Image7, &frmNewMain::Image7_Click, &frmNewMain::Image7_MouseMove, Label8,
         &frmNewMain::Label8_Click, &frmNewMain::Label8_MouseMove, keys("Ctrl+I")},
        {Image4, &frmNewMain::Image4_Click, &frmNewMain::Image4_MouseMove, Label5,
         &frmNewMain::Label5_Click, &frmNewMain::Label5_MouseMove, keys("Ctrl+Q")},
    };
    for (const auto& pair : pairs) {
        auto* shortcut = new QShortcut(this);
        shortcut->setKeys(pair.keys);
        // From any of the program's windows: a keyboard user in Setup Lists who presses Ctrl+H
        // would otherwise type into the wrong window.
        shortcut->setContext(Qt::ApplicationShortcut);
        // Held down, the key is still one action: one broadcast, not one per repeat.
        shortcut->setAutoRepeat(false);
        connect(shortcut, &QShortcut::activated, this, pair.iconClick);
        const QString tip = QStringLiteral("%1 (%2)").arg(
            pair.label->text(), pair.keys.front().toString(QKeySequence::NativeText));
        pair.icon->setToolTip(tip);
        pair.label->setToolTip(tip);
        connect(pair.icon, &ui::Picture::Click, this, pair.iconClick);
        connect(pair.icon, &ui::Picture::MouseMove, this, pair.iconMove);
        pair.label->setReportsMouse(true);
        connect(pair.label, &ui::Label::Click, this, pair.labelClick);
        connect(pair.label, &ui::Label::MouseMove, this, pair.labelMove);
    }
    connect(Image1, &ui::Picture::MouseMove, this, &frmNewMain::Image1_MouseMove);
    connect(Image2, &ui::Picture::MouseMove, this, &frmNewMain::Image2_MouseMove);
}

void frmNewMain::HighlightPair(ui::Label* hovered) {
    // Every move writes all five colours, in this fixed order, without looking first.
    hovered->SetForeColor(HighlightColour);
    for (ui::Label* label : {Label7, Label6, Label1, Label5, Label8}) {
        if (label != hovered)
            label->SetForeColor(ui::kBlack);
    }
}

void frmNewMain::ClearHighlight() {
    // Reads all five first, so moving over the background repaints nothing in the usual case.
    const std::initializer_list<ui::Label*> labels = {Label1, Label7, Label6, Label5, Label8};
    bool anyNotBlack = false;
    for (ui::Label* label : labels)
        anyNotBlack = (label->ForeColor() != ui::kBlack) || anyNotBlack;
    if (!anyNotBlack)
        return;
    for (ui::Label* label : labels)
        label->SetForeColor(ui::kBlack);
}

void frmNewMain::Form_Load() {
    ui::CentreOnScreen(*this);
    txtSubject->clear();
    txtMessage->clear();
    txtOutput->clear();
    comboMailList->setEditText(QString());
    fillMailListsAtStart();
    restoreDraft();
    txtMessage->setFocus();
}

void frmNewMain::restoreDraft() {
    if (m_draftFile)
        return;
    m_draftFile =
        std::make_unique<store::DraftFile>(QDir::currentPath(), store::DefaultDraftsFolder());
    QString skipped;
    if (const std::optional<store::Draft> draft = m_draftFile->read(&skipped)) {
        comboMailList->setEditText(draft->list);
        txtSubject->setText(draft->subject);
        txtMessage->SetText(draft->message);
        OutputText(QStringLiteral("What you had typed is back: last time Hurlix ended before its "
                                  "broadcast had finished, or did not close normally.  If it was "
                                  "being sent, Send Now offers to send it only to those it had "
                                  "not reached.\r\n"));
    } else if (!skipped.isEmpty()) {
        OutputText(QStringLiteral("The kept draft %1 was not read: %2.\r\n")
                       .arg(m_draftFile->fileName(), skipped));
    } else if (m_draftFile->heldElsewhere()) {
        OutputText(
            QStringLiteral("Another Hurlix is open in this folder: what you type in this one "
                           "is not kept for a restart.\r\n"));
    }
    // Told from the writing thread; said once, in the status box, never as a box per keystroke.
    m_draftSaver = std::make_unique<store::DraftSaver>(*m_draftFile, [this](const QString& why) {
        QString reason = why;
        if (reason.endsWith(u'.'))
            reason.chop(1);
        if (!reason.isEmpty())
            reason[0] = reason[0].toLower();
        QMetaObject::invokeMethod(
            this,
            [this, reason] {
                OutputText(QStringLiteral("What you type cannot be kept for a restart: %1.\r\n")
                               .arg(reason));
            },
            Qt::QueuedConnection);
    });
}

void frmNewMain::saveDraft() {
    m_draftTimer.stop();
    // Only the strings are taken here; the thread writes them.
    if (m_draftSaver)
        m_draftSaver->save({comboMailList->currentText(), txtSubject->text(), txtMessage->Text()});
}

void frmNewMain::discardDraft() {
    // The program ends normally: nothing is left to give back. A broadcast that has not reached
    // everyone is not over, though: its message comes back at the next start, so that Send Now
    // can offer to send it to the rest.
    m_draftTimer.stop();
    if (m_run.running() || m_run.leftSomeoneOut(listName(), subject()))
        saveDraft();
    else if (m_draftSaver)
        m_draftSaver->discard();
    // The lock goes too: Exit ends the process without running its destructors.
    m_draftSaver.reset();
    m_draftFile.reset();
}

void frmNewMain::fillMailListsAtStart() {
    try {
        const store::lists::IndexAtStart index = store::lists::ReadIndexAtStart();
        if (!index.found) {
            // Something that is not a file bears the name, so the index could not be made.
            const QFileInfo there(store::kListIndexFile);
            const QString why =
                there.isDir()    ? QStringLiteral("a folder of that name is in the way")
                : there.exists() ? QStringLiteral("something that is not a file has that name")
                                 : QStringLiteral("No such file or directory");
            ui::MsgBox(
                store::FileError(store::kListIndexFile, QStringLiteral("create"), why).message());
        }
        ui::FillNameBox(*comboMailList, index.entries);
    } catch (const store::FileError& error) {
        ui::MsgBox(error.message());
    }
}

void frmNewMain::OutputText(const QString& sText) {
    m_status->append(sText);
}

void frmNewMain::Mervox1_Progress(const QString& text) {
    // The first line of each recipient's conversation says how far the run is; the answer to
    // the last one's QUIT may come after it has begun.
    if (!m_progress.isEmpty() && text.startsWith(m_progressFor))
        OutputText(std::exchange(m_progress, QString()) + text);
    else
        OutputText(text);
}

QString frmNewMain::message() const {
    return txtMessage->Text();
}
QString frmNewMain::subject() const {
    return txtSubject->text();
}
QString frmNewMain::listName() const {
    return comboMailList->currentText();
}

void frmNewMain::statusLine(const QString& line) {
    OutputText(line);
}

broadcast::RunDialogue::Resume frmNewMain::askResume(const QString& question,
                                                     bool cancelByDefault) {
    m_status->flush();
    switch (ui::YesNoCancelBox(question, this,
                               cancelByDefault ? ui::Answer::Cancel : ui::Answer::Yes)) {
    case ui::Answer::Yes:
        return Resume::OnlyLeft;
    case ui::Answer::No:
        return Resume::Everyone;
    case ui::Answer::Cancel:
        break;
    }
    return Resume::Nothing;
}

bool frmNewMain::askSendAgain(const QString& question) {
    m_status->flush();
    // A second copy to everyone cannot be taken back: Enter says no.
    return ui::OkCancelBox(question, this, ui::Default::Cancel);
}

bool frmNewMain::askUntracked(const QString& question) {
    m_status->flush();
    return ui::OkCancelBox(question, this, ui::Default::Cancel);
}

bool frmNewMain::askAboutPace(const QString& question) {
    m_status->flush();
    return ui::OkCancelBox(question, this, ui::Default::Ok);
}

void frmNewMain::progress(qint64 n, qint64 of, const QString& recipient) {
    const QLocale english(QLocale::English);
    m_progressFor = recipient + u':';
    m_progress = english.toString(n) + QStringLiteral(" of ") + english.toString(of) +
                 QStringLiteral(" \u00B7 ");
}

void frmNewMain::statusMenu(const QPoint& global) {
    std::unique_ptr<QMenu> menu(
        txtOutput->createStandardContextMenu(txtOutput->viewport()->mapFromGlobal(global)));
    menu->addSeparator();
    QAction* open = menu->addAction(QStringLiteral("Open the record of the last broadcast"));
    open->setEnabled(!m_run.lastRecord().isEmpty() && QFileInfo::exists(m_run.lastRecord()));
    connect(open, &QAction::triggered, this, [this] {
        if (!QDesktopServices::openUrl(QUrl::fromLocalFile(m_run.lastRecord())))
            OutputText(QStringLiteral("The record %1 could not be opened: no program for CSV "
                                      "files is set up on this desktop.\r\n")
                           .arg(QDir::toNativeSeparators(m_run.lastRecord())));
    });
    QAction* copy = menu->addAction(QStringLiteral("Copy the addresses not reached"));
    copy->setEnabled(!m_run.notReached().isEmpty());
    connect(copy, &QAction::triggered, this, [this] {
        QGuiApplication::clipboard()->setText(m_run.notReached().join(u'\n') + u'\n');
        const qsizetype n = m_run.notReached().size();
        OutputText(
            QStringLiteral("%1 not reached %2 on the clipboard, one per line.\r\n")
                .arg(n == 1 ? QStringLiteral("The address") : QStringLiteral("%1 addresses").arg(n),
                     n == 1 ? QStringLiteral("is") : QStringLiteral("are")));
    });
    menu->exec(global);
}

void frmNewMain::Image3_Click() {
    if (m_run.running()) {
        if (ui::OkCancelBox(m_run.stopQuestion(), this))
            m_run.requestStopAfterRecipient();
        return;
    }
    m_passwordDeclined = false;
    // What is sent is kept before the run starts, so a kill during it can be resumed.
    saveDraft();
    const broadcast::RunOutcome outcome = m_run.Run();
    // The run's last lines are in the box when the click returns.
    m_status->flush();
    for (const QString& message : outcome.messages)
        ui::MsgBox(message);
    if (m_quitAfterRun) {
        discardDraft();
        closeDialogs();
        hide();
        QApplication::quit();
    }
}

void frmNewMain::Image4_Click() {
    if (m_run.running() && !m_quitAfterRun) {
        // Ending now would leave the recipient in flight uncertain: the run finishes it first.
        if (!ui::OkCancelBox(m_run.exitQuestion(), this))
            return;
        // The run may have ended while the box was up.
        if (m_run.running()) {
            endAfterRun();
            return;
        }
    }
    // A second Exit while the current conversation finishes: the user wants out now.
    endNow(broadcast::RunEnd::Exited);
}

void frmNewMain::endNow(broadcast::RunEnd end) {
    discardDraft();
    // The record says how far a run in progress got before the program ended.
    m_run.abandon(end);
    // The program ends at once: a server slow to answer QUIT gets a moment, not a minute.
    Mervox1->Disconnect();
    Mervox1->AwaitQuit(mailcontrol::QuitWaitMs);
    m_endProgram();
}

dialogs::frmHost* frmNewMain::ShowHost() {
    return showDialog(m_host, [] { return new dialogs::frmHost(); });
}

dialogs::frmList* frmNewMain::ShowLists() {
    return showDialog(m_lists, [this] { return new dialogs::frmList(*comboMailList); });
}

dialogs::frmImportText* frmNewMain::ShowImportText() {
    return showDialog(m_import, [this] { return new dialogs::frmImportText(*txtMessage); });
}

void frmNewMain::endAfterRun() {
    m_quitAfterRun = true;
    saveDraft();
    m_run.requestStopAfterRecipient();
    OutputText(QStringLiteral("Hurlix ends once the current recipient's conversation is over. "
                              "Exit again ends it at once.\r\n"));
}

void frmNewMain::closeDialogs() {
    // The dialogs work on this window's controls, so they go with it.
    for (QWidget* dialog : std::initializer_list<QWidget*>{m_host, m_lists, m_import}) {
        if (dialog)
            dialog->close();
    }
}

void frmNewMain::closeEvent(QCloseEvent* event) {
    if (m_run.running() && !m_quitAfterRun) {
        event->ignore();
        if (!ui::OkCancelBox(m_run.exitQuestion(), this))
            return;
        // The run may have ended while the box was up.
        if (m_run.running())
            endAfterRun();
        else
            close();
        return;
    }
    if (m_run.running()) {
        // Asked already, and closed again: the user wants out now.
        event->ignore();
        endNow(broadcast::RunEnd::Closed);
        return;
    }
    discardDraft();
    closeDialogs();
    event->accept();
    QApplication::quit();
}

} // namespace hurlix::app
