#pragma once

#include <QComboBox>
#include <QListWidget>
#include <QString>
#include <QStringList>

namespace hurlix::dialogs {

// One volume as the drive list shows it.
struct DriveEntry {
    QString root;  // native form, "/" or "/media/usb"
    QString label; // the volume's own name; may be empty
};

// The mounted, ready volumes of this machine, "/" first.
QList<DriveEntry> AvailableDrives();

// A drive list: one entry per volume; Change is raised whenever the chosen drive changes.
class DriveList : public QComboBox {
    Q_OBJECT
public:
    explicit DriveList(QWidget* parent = nullptr);

    void setDrives(const QList<DriveEntry>& drives);
    QStringList drives() const;
    // The chosen drive's root, native form.
    QString Drive() const { return m_drive; }
    // Chooses the drive that holds the path (the path's own root when it is a listed drive).
    void setDrive(const QString& path);
    // The same without raising Change: the list follows a directory list that went elsewhere.
    void showDriveOf(const QString& path);

Q_SIGNALS:
    void Change();

private:
    QString m_drive;
};

// A directory list: the folders along its path, root first, then the path's subfolders, each
// indented one step further. Opening an entry (double-click or Enter) makes it the path; a plain
// click only highlights it.
class DirList : public QListWidget {
    Q_OBJECT
public:
    explicit DirList(QWidget* parent = nullptr);

    QString Path() const { return m_path; }
    // Lists the folder and raises Change when the path differs. A folder that cannot be browsed
    // is refused: false, and nothing changes.
    bool setPath(const QString& path);
    // The full path of an entry.
    QString entryPath(int row) const;
    // Rows of the chain above the subfolders (the path's own row is the last of them).
    int chainLength() const { return m_chain; }

Q_SIGNALS:
    void Change();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void open(QListWidgetItem* item);

    QString m_path;
    int m_chain = 0;
};

// A file list: the files of its path whose names match the pattern (letter case ignored, as the
// drive-letter systems the pattern comes from do), but for the program's host.txt and lists.txt.
// DblClick is raised for a double-click or Enter on a file, with that file selected.
class FileList : public QListWidget {
    Q_OBJECT
public:
    explicit FileList(QWidget* parent = nullptr);

    QString Path() const { return m_path; }
    void setPath(const QString& path);
    QString Pattern() const { return m_pattern; }
    void setPattern(const QString& pattern);
    // The selected file's name; empty when none is selected.
    QString FileName() const;
    // Lists the folder again, keeping the selected file when it is still there.
    void Refresh();

Q_SIGNALS:
    void DblClick();

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_path;
    QString m_pattern = QStringLiteral("*.*");
};

} // namespace hurlix::dialogs
