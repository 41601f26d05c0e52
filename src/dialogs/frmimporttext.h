#pragma once

#include <QWidget>

class QPlainTextEdit;

namespace hurlix::dialogs {

// The Import Text window: picks a text file by drive, directory and file, and appends its fields
// to the main window's message field.
class frmImportText : public QWidget {
    Q_OBJECT
public:
    explicit frmImportText(QPlainTextEdit& message, QWidget* parent = nullptr);
    void Form_Load();

private:
    QPlainTextEdit& m_message;
};

} // namespace hurlix::dialogs
