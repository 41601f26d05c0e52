#pragma once

#include <QFutureWatcher>
#include <QWidget>

class QLabel;

namespace hurlix::ui {
class TextBox;
} // namespace hurlix::ui

namespace hurlix::dialogs {

class DriveList;
class DirList;
class FileList;

// The Import Text window: picks a text file by drive, directory and file, and appends its lines
// to the main window's message field. Browsing here never moves the working directory.
class frmImportText : public QWidget {
    Q_OBJECT
public:
    explicit frmImportText(ui::TextBox& message, QWidget* parent = nullptr);

    // Centres the window; the lists already stand at the working directory.
    void Form_Load();
    // The user picked another drive: the directory list moves to its root.
    void Drive1_Change();
    // The directory list's path changed: the file list (and the shown drive) follow it.
    void Dir1_Change();
    // Reads the chosen file, then appends its lines to the message field and closes the window.
    void File1_DblClick();
    // True while the chosen file is being read.
    bool importing() const { return m_importing; }

    DriveList* Drive1;
    DirList* Dir1;
    FileList* File1;
    QLabel* Label1;

private:
    struct Read {
        QString text;
        QString error; // what to tell the user when the file could not be read
    };
    void importRead();

    ui::TextBox& m_message;
    QFutureWatcher<Read> m_reading;
    bool m_importing = false;
};

} // namespace hurlix::dialogs
