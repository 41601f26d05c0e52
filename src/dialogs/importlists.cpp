#include "dialogs/importlists.h"

#include "dialogs/importpath.h"
#include "store/datafiles.h"
#include "ui/boxes.h"
#include "ui/textinput.h"

#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QStorageInfo>
#include <QStyle>
#include <QStyledItemDelegate>
#include <algorithm>

namespace hurlix::dialogs {

namespace {
// Both values are stored on each directory entry by DirList::setPath. The delegate reads the
// depth; entryPath and open read the path.
constexpr int kDepthRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole + 2;

// Indents each directory entry by its depth, as a directory list box does.
class IndentDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The option is const, so a copy is shifted. Moving only the left edge indents icon, text
        // and highlight together, while the right edge stays put.
        QStyleOptionViewItem shifted(option);
        shifted.rect.adjust(indent(index), 0, 0, 0);
        QStyledItemDelegate::paint(painter, shifted, index);
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(index), 0);
    }

private:
    // Ten pixels a level: depth 3 starts 30 pixels in. An entry without a depth reads as 0 and is
    // not indented.
    static int indent(const QModelIndex& index) { return index.data(kDepthRole).toInt() * 10; }
};

// Qt reports the main key as Key_Return and the keypad's as Key_Enter.
bool isEnter(const QKeyEvent& event) {
    return event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter;
}
} // namespace

QList<DriveEntry> AvailableDrives() {
    QList<DriveEntry> found;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        // Single files mounted into place (containers do that) are not drives.
        if (!volume.isValid() || !volume.isReady() || !QFileInfo(volume.rootPath()).isDir())
            continue;
        found.append({QDir::toNativeSeparators(volume.rootPath()), volume.name()});
    }
    QStringList roots;
    for (const DriveEntry& drive : found)
        roots.append(drive.root);
    QList<DriveEntry> ordered;
    // OrderDrives handles bare roots only, so each is matched back to its entry to regain the
    // label. The match is used unchecked, which relies on OrderDrives returning nothing but roots
    // it was given.
    for (const QString& root : OrderDrives(roots)) {
        auto it = std::find_if(found.cbegin(), found.cend(),
                               [&](const DriveEntry& d) { return d.root == root; });
        ordered.append(*it);
    }
    return ordered;
}

DriveList::DriveList(QWidget* parent)
    : QComboBox(parent) {
    ui::InstallAccessibleComboBoxes();
    setDrives(AvailableDrives());
    connect(this, &QComboBox::activated, this,
            [this](int index) { setDrive(itemData(index).toString()); });
}

// The item data holds the bare root while the text may add the label, as in "/media/usb [BACKUP]".
// The chosen drive is kept across a refill; if it is no longer listed, findData gives -1 and no
// entry is selected.
void DriveList::setDrives(const QList<DriveEntry>& drives) {
    clear();
    for (const DriveEntry& drive : drives) {
        const QString shown = drive.label.isEmpty()
                                  ? drive.root
                                  : QStringLiteral("%1 [%2]").arg(drive.root, drive.label);
        addItem(shown, drive.root);
    }
    setCurrentIndex(findData(m_drive));
}

QStringList DriveList::drives() const {
    QStringList roots;
    for (int i = 0; i < count(); ++i)
        roots.append(itemData(i).toString());
    return roots;
}

// Picking the drive that is already chosen raises nothing, as only a different m_drive counts as a
// change.
void DriveList::setDrive(const QString& path) {
    const QString before = m_drive;
    showDriveOf(path);
    if (m_drive != before)
        Q_EMIT Change();
}

void DriveList::showDriveOf(const QString& path) {
    // A path on none of the listed drives becomes the drive itself, so Drive() still returns
    // something that can be tried or named in a message.
    m_drive = DriveOf(path, drives());
    if (m_drive.isEmpty())
        m_drive = path;
    setCurrentIndex(findData(m_drive));
}

DirList::DirList(QWidget* parent)
    : QListWidget(parent) {
    setItemDelegate(new IndentDelegate(this));
    setUniformItemSizes(true);
    connect(this, &QListWidget::itemDoubleClicked, this, &DirList::open);
}

// Everything that can refuse or needs reading comes before clear(), so a refused folder leaves the
// entries and the path alone.
bool DirList::setPath(const QString& path) {
    // One spelling for each folder keeps the comparison with m_path meaningful: "/data/a/../b/"
    // becomes "/data/b".
    const QString native =
        QDir::toNativeSeparators(QDir::cleanPath(QDir::fromNativeSeparators(path)));
    if (!FolderProblem(native).isEmpty())
        return false;
    const QStringList chain = DirectoryChain(native);
    const QStringList subfolders =
        QDir(native).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);

    clear();
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    auto add = [this](const QIcon& icon, const QString& name, const QString& full, int depth) {
        auto* item = new QListWidgetItem(icon, name, this);
        item->setData(kPathRole, full);
        item->setData(kDepthRole, depth);
    };
    // For "/data/in" the chain is "/", "/data" and "/data/in" at depths 0, 1 and 2. Its subfolders
    // get depth 3, m_chain becomes 3, and row 2, the path itself, is made current.
    for (int i = 0; i < chain.size(); ++i)
        add(openFolder, FolderName(chain[i]), chain[i], i);
    for (const QString& name : subfolders)
        add(closedFolder, name, ComposeImportPath(native, name), int(chain.size()));
    m_chain = int(chain.size());
    setCurrentRow(m_chain - 1);

    // The entries are rebuilt even for the same path, which makes setPath(m_path) a silent
    // refresh.
    const bool changed = native != m_path;
    m_path = native;
    if (changed)
        Q_EMIT Change();
    return true;
}

// A row outside the list has no item and gives an empty string.
QString DirList::entryPath(int row) const {
    const QListWidgetItem* entry = item(row);
    return entry ? entry->data(kPathRole).toString() : QString();
}

void DirList::open(QListWidgetItem* item) {
    if (!item)
        return;
    // Copied out of the entry because setPath clears the list, which deletes the item.
    const QString target = item->data(kPathRole).toString();
    const QString problem = FolderProblem(target);
    if (!problem.isEmpty()) {
        ui::MsgBox(problem, window());
        setPath(m_path); // the folder went away: show what is there now
        return;
    }
    setPath(target);
}

void DirList::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event) && currentItem()) {
        open(currentItem());
        return;
    }
    QListWidget::keyPressEvent(event);
}

FileList::FileList(QWidget* parent)
    : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    connect(this, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        // Made current, and thereby selected, before the signal, since handlers ask FileName for
        // the file and that reads the selection.
        setCurrentItem(item);
        Q_EMIT DblClick();
    });
}

void FileList::setPath(const QString& path) {
    m_path = path;
    // Without this, Refresh would carry the selection over to a file that merely has the same name
    // in the new folder.
    clearSelection();
    Refresh();
}

void FileList::setPattern(const QString& pattern) {
    m_pattern = pattern;
    Refresh();
}

QString FileList::FileName() const {
    const QList<QListWidgetItem*> selected = selectedItems();
    return selected.isEmpty() ? QString() : selected.front()->text();
}

void FileList::Refresh() {
    const QString keep = FileName();
    clear();
    if (m_path.isEmpty())
        return;
    QStringList names =
        QDir(m_path).entryList({m_pattern}, QDir::Files, QDir::Name | QDir::IgnoreCase);
    // The program's own settings and list index are no letter to import.
    names.removeIf([](const QString& name) {
        return name.compare(store::kHostFile, Qt::CaseInsensitive) == 0 ||
               name.compare(store::kListIndexFile, Qt::CaseInsensitive) == 0;
    });
    addItems(names);
    const QList<QListWidgetItem*> again = findItems(keep, Qt::MatchExactly);
    if (!keep.isEmpty() && !again.isEmpty())
        setCurrentItem(again.front());
}

void FileList::keyPressEvent(QKeyEvent* event) {
    if (isEnter(*event) && currentItem()) {
        // The current entry can be unselected, for instance when it was reached without a click,
        // and FileName would then return nothing.
        currentItem()->setSelected(true);
        Q_EMIT DblClick();
        return;
    }
    QListWidget::keyPressEvent(event);
}

} // namespace hurlix::dialogs
