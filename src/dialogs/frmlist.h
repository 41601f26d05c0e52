#pragma once

#include "store/mailinglists.h"

#include <QString>
#include <QWidget>
#include <optional>

class QComboBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace hurlix::ui {
class TextBox;
} // namespace hurlix::ui

namespace hurlix::dialogs {

// The Mailing Lists window: creates and removes lists, adds and removes recipients, shows a
// list's recipients, and refills the main window's mailing-list box after each index change.
// The window deletes itself when it closes.
class frmList : public QWidget {
    Q_OBJECT
public:
    explicit frmList(QComboBox& mainMailList, QWidget* parent = nullptr);
    // Fills the list box from the list index (recreated when it has gone) and centres the window.
    void Form_Load();

    // Show recipients: raised only when the user picks an entry of the list box.
    void Combo1_Click();
    // Add Recipient: appends the addresses typed or pasted to the list named in the list box.
    void Command1_Click();
    // Remove Recipient: removes every line holding an address typed or pasted (the line chosen in
    // the recipients box is offered) from the list named in the list box.
    void Command2_Click();
    // Add List: adds a name to the index and creates its file holding one empty value.
    void Command3_Click();
    // Remove List: after the name is typed again as confirmation, removes the list named in the
    // list box from the index and deletes its file; a name the index does not hold is refused.
    void Command4_Click();

    QGroupBox* Frame1;
    QLabel* Label1;
    QComboBox* Combo1;
    QGroupBox* Frame2;
    QPushButton* Command1;
    QPushButton* Command2;
    QGroupBox* Frame3;
    QPushButton* Command3;
    QPushButton* Command4;
    QLabel* Label2;
    ui::TextBox* txtRecipients;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Empties the recipients box and fills it from the named list's file, when there is one.
    void showRecipients(const QString& listName);
    // Sets the recipients box's text and the count over it (none: no list shown).
    void setRecipientsText(const QString& text, std::optional<int> count);
    // The line of the recipients box the user clicked or moved to since it was filled, if any.
    QString chosenLine() const;
    // Refills both list boxes from the index, their texts emptied.
    void refillListBoxes();
    // True when a list name is chosen; otherwise says how to choose one.
    bool listChosen(const QString& name);
    // Says in a message box why a list action changed nothing; true when it went through.
    bool tell(store::lists::Result result, const QString& name, const QString& address = {});

    QComboBox& m_mainMailList;
    // The list whose recipients the recipients box shows, for refreshing it after a change.
    QString m_shownList;
    bool m_lineChosen = false;
};

} // namespace hurlix::dialogs
