#pragma once

#include <QWidget>

namespace hurlix::dialogs {

// The Host Configuration window: shows and saves the five host settings of host.txt.
class frmHost : public QWidget {
    Q_OBJECT
public:
    explicit frmHost(QWidget* parent = nullptr);
    // Centres the window and fills the fields from host.txt.
    void Form_Load();
};

} // namespace hurlix::dialogs
