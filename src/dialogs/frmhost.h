#pragma once

#include <QWidget>

class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace hurlix::dialogs {

// The Host Configuration window: shows and saves the five host settings of host.txt.
// The window deletes itself when it closes, so nothing of it lives on after Done or the close box.
class frmHost : public QWidget {
    Q_OBJECT
public:
    explicit frmHost(QWidget* parent = nullptr);
    // Centres the window and fills the fields from host.txt (empty when there is none). When
    // host.txt is there but cannot be read, says why, and the window never shows and goes.
    void Form_Load();
    void setVisible(bool visible) override;

    void Text1_Change();
    void Text2_Change();
    void Text3_Change();
    void Text4_Change();
    // Done: saves the five field texts in place of host.txt and closes the window.
    void Command1_Click();

    QGroupBox* Frame1;
    QLabel* Label1;
    QLineEdit* Text1;
    QLabel* Label2;
    QLineEdit* Text2;
    QLabel* Label3;
    QLineEdit* Text3;
    QLabel* Label4;
    QLineEdit* Text4;
    QLabel* Label6;
    QLineEdit* Text5;
    QLabel* Label5;
    QPushButton* Command1;

private:
    void enableDone();

    bool m_unreadable = false;
};

} // namespace hurlix::dialogs
