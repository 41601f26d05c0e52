#pragma once

#include <QWidget>

class QComboBox;

namespace hurlix::dialogs {

// The Mailing Lists window: creates and removes lists, adds and removes recipients, shows a
// list's recipients, and refills the main window's mailing-list box after each index change.
class frmList : public QWidget {
    Q_OBJECT
public:
    explicit frmList(QComboBox& mainMailList, QWidget* parent = nullptr);
    void Form_Load();

private:
    QComboBox& m_mainMailList;
};

} // namespace hurlix::dialogs
