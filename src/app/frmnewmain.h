#pragma once

#include "broadcast/broadcastrun.h"
#include "ui/controls.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;

namespace hurlix::ui {
class TextBox;
} // namespace hurlix::ui
namespace hurlix::store {
class DraftFile;
class DraftSaver;
} // namespace hurlix::store
namespace hurlix::dialogs {
class frmHost;
class frmList;
class frmImportText;
} // namespace hurlix::dialogs

namespace hurlix::app {

class LazyMailControl;
class StatusLog;

// The main window: the inputs of a broadcast, the status box, the five action pairs and the mail
// control instance Mervox1. Lives from start to the end of the program.
class frmNewMain : public QWidget,
                   private broadcast::BroadcastInputs,
                   private broadcast::RunDialogue {
    Q_OBJECT
public:
    explicit frmNewMain(QWidget* parent = nullptr);
    ~frmNewMain() override;

    void Form_Load();
    // Appends a notification to the status box (see AppendStatus).
    void OutputText(const QString& sText);

    // The highlight colour of the action label under the mouse: a dark blue.
    static constexpr ui::Colour HighlightColour = ui::Colour::Rgb(0x00C00000);

    // Send Now: one broadcast run; while one is in progress, asks whether to stop it.
    void Image3_Click();
    void Label1_Click() { Image3_Click(); }
    void Image5_Click() { ShowHost(); }
    void Label6_Click() { ShowHost(); }
    void Image6_Click() { ShowLists(); }
    void Label7_Click() { ShowLists(); }
    void Image7_Click() { ShowImportText(); }
    void Label8_Click() { ShowImportText(); }
    // Exit: disconnects the mail control, then ends the program at once; during a broadcast, asks
    // first and ends once the current recipient's conversation is over.
    void Image4_Click();
    void Label5_Click() { Image4_Click(); }

    // Hovering over a pair highlights its label; hovering over the background clears it.
    void Image3_MouseMove() { HighlightPair(Label1); }
    void Label1_MouseMove() { HighlightPair(Label1); }
    void Image5_MouseMove() { HighlightPair(Label6); }
    void Label6_MouseMove() { HighlightPair(Label6); }
    void Image6_MouseMove() { HighlightPair(Label7); }
    void Label7_MouseMove() { HighlightPair(Label7); }
    void Image7_MouseMove() { HighlightPair(Label8); }
    void Label8_MouseMove() { HighlightPair(Label8); }
    void Image4_MouseMove() { HighlightPair(Label5); }
    void Label5_MouseMove() { HighlightPair(Label5); }
    void Image1_MouseMove() { ClearHighlight(); }
    void Image2_MouseMove() { ClearHighlight(); }

    // Shows a dialog window modelessly: creates and loads it when it is not open, otherwise only
    // brings it to the front. Returns the window.
    dialogs::frmHost* ShowHost();
    dialogs::frmList* ShowLists();
    dialogs::frmImportText* ShowImportText();

    // What ends the program at once; tests replace it.
    void setEndProgram(std::function<void()> end) { m_endProgram = std::move(end); }
    // Where the broadcasts' records go (see BroadcastRun::setRecordsFolder).
    void setRecordsFolder(const QString& folder) { m_run.setRecordsFolder(folder); }
    // Where the delivery ledger is (see BroadcastRun::setLedgerPath).
    void setLedgerPath(const QString& path) { m_run.setLedgerPath(path); }
    // Where the user's own rates are (see BroadcastRun::setRatesPath).
    void setRatesPath(const QString& path) { m_run.setRatesPath(path); }
    // Whether the run keeps a pace (see BroadcastRun::setPacing).
    void setPacing(bool on) { m_run.setPacing(on); }

    ui::Picture* Image1;
    ui::Picture* Image2;
    ui::Label* Label3;
    QComboBox* comboMailList;
    ui::Label* Label9;
    QLineEdit* txtSubject;
    ui::Label* Label2;
    ui::TextBox* txtMessage;
    ui::Label* Label4;
    ui::TextBox* txtOutput;
    ui::Picture* Image3;
    ui::Label* Label1;
    ui::Picture* Image5;
    ui::Label* Label6;
    ui::Picture* Image6;
    ui::Label* Label7;
    ui::Picture* Image7;
    ui::Label* Label8;
    ui::Picture* Image4;
    ui::Label* Label5;
    LazyMailControl* Mervox1;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QString message() const override;
    QString subject() const override;
    QString listName() const override;
    void statusLine(const QString& line) override;
    Resume askResume(const QString& question, bool cancelByDefault) override;
    bool askSendAgain(const QString& question) override;
    bool askUntracked(const QString& question) override;
    bool askAboutPace(const QString& question) override;
    void progress(qint64 n, qint64 of, const QString& recipient) override;
    void statusMenu(const QPoint& global);
    void endAfterRun();
    void endNow(broadcast::RunEnd end);
    void closeDialogs();

    void buildControls();
    void connectActions();
    void HighlightPair(ui::Label* hovered);
    void ClearHighlight();
    void fillMailListsAtStart();
    void restoreDraft();
    void saveDraft();
    void discardDraft();
    void Mervox1_Progress(const QString& text);

    broadcast::BroadcastRun m_run;
    std::unique_ptr<StatusLog> m_status;
    QPointer<dialogs::frmHost> m_host;
    QPointer<dialogs::frmList> m_lists;
    QPointer<dialogs::frmImportText> m_import;
    std::function<void()> m_endProgram;
    bool m_quitAfterRun = false;
    bool m_passwordDeclined = false; // the password box was left empty in this run
    // "211 of 2,000 · ", put before the first notification about m_progressFor.
    QString m_progress;
    QString m_progressFor;
    // What is typed, kept for a start after a kill or crash: saved when typing pauses.
    std::unique_ptr<store::DraftFile> m_draftFile;
    std::unique_ptr<store::DraftSaver> m_draftSaver; // goes first: it writes m_draftFile
    QTimer m_draftTimer;
};

} // namespace hurlix::app
