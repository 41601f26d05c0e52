#include "dialogs/frmimporttext.h"

#include "dialogs/importlists.h"
#include "dialogs/importpath.h"
#include "store/fileerror.h"
#include "store/textfile.h"
#include "ui/boxes.h"
#include "ui/textbox.h"
#include "ui/window.h"

#include <QDir>
#include <QLabel>
#include <QPixmap>
#include <QPromise>
#include <QThreadPool>
#include <memory>

namespace hurlix::dialogs {

namespace {
// The window shows no icon of its own, so it must not inherit the program's.
QIcon noIcon() {
    QPixmap blank(16, 16);
    blank.fill(Qt::transparent);
    return QIcon(blank);
}

} // namespace

frmImportText::frmImportText(ui::TextBox& message, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowCloseButtonHint)
    , Drive1(new DriveList(this))
    , Dir1(new DirList(this))
    , File1(new FileList(this))
    , Label1(new QLabel(this))
    , m_message(message) {
    setWindowTitle(QStringLiteral("Hurlix - Import Text File"));
    setWindowIcon(noIcon());
    setFixedSize(ui::Twips(5916), ui::Twips(2544));

    Drive1->setGeometry(ui::TwipsRect(120, 120, 5652, 288));
    Drive1->setAccessibleName(QStringLiteral("Drives"));
    Dir1->setGeometry(ui::TwipsRect(120, 480, 3012, 1536));
    Dir1->setAccessibleName(QStringLiteral("Folders"));
    File1->setGeometry(ui::TwipsRect(3240, 480, 2532, 1584));
    File1->setAccessibleName(QStringLiteral("Text files"));
    Label1->setGeometry(ui::TwipsRect(120, 2160, 5652, 252));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setText(
        QStringLiteral("Double-click on the text file listed in the box to the right to import."));
    Label1->setAccessibleName(Label1->text());
    ui::FitCaption(*Label1);

    setTabOrder(Drive1, Dir1);
    setTabOrder(Dir1, File1);
    Drive1->setFocus();

    // The lists start where the program works; the handlers are connected afterwards, so
    // nothing is raised for the start.
    const QString here = QDir::toNativeSeparators(QDir::currentPath());
    Drive1->setDrive(here);
    Dir1->setPath(here);
    File1->setPattern(QStringLiteral("*.txt"));
    File1->setPath(Dir1->Path());

    connect(Drive1, &DriveList::Change, this, &frmImportText::Drive1_Change);
    connect(Dir1, &DirList::Change, this, &frmImportText::Dir1_Change);
    connect(File1, &FileList::DblClick, this, &frmImportText::File1_DblClick);
    connect(&m_reading, &QFutureWatcher<Read>::finished, this, &frmImportText::importRead);
}

void frmImportText::Form_Load() {
    ui::CentreOnScreen(*this);
}

void frmImportText::Drive1_Change() {
    if (Dir1->setPath(Drive1->Drive()))
        return;
    // A drive that cannot be read (no medium, gone since it was listed): say so and keep the
    // drive list on the folder still shown.
    ui::MsgBox(FolderProblem(Drive1->Drive()), this);
    Drive1->showDriveOf(Dir1->Path());
}

void frmImportText::Dir1_Change() {
    File1->setPath(Dir1->Path());
    // Here the folders above a path can lie on another volume (a drive letter could not), so the
    // drive list follows without moving the directory list to a drive root.
    Drive1->showDriveOf(Dir1->Path());
}

void frmImportText::File1_DblClick() {
    const QString fileName = File1->FileName();
    if (fileName.isEmpty())
        return;
    if (importing())
        return; // one file at a time
    const QString path = ComposeImportPath(Dir1->Path(), fileName);

    // The whole file is read before the field changes, so a failing file adds nothing. Its lines
    // go in as they stand: prose holds commas, quotes and indents that are part of the letter.
    // A large file takes a while to read and decode, so that happens off the user-interface
    // thread; the window stays until it is done.
    auto promise = std::make_shared<QPromise<Read>>();
    promise->start();
    m_importing = true;
    m_reading.setFuture(promise->future());
    QThreadPool::globalInstance()->start([promise, path] {
        Read read;
        try {
            read.text = store::ReadTextLines(path);
        } catch (const store::FileError& error) {
            read.error = error.message();
        }
        promise->addResult(std::move(read));
        promise->finish();
    });
}

void frmImportText::importRead() {
    m_importing = false;
    const Read read = m_reading.result();
    if (!read.error.isEmpty()) {
        ui::MsgBox(read.error, this);
        File1->Refresh(); // a file gone since it was listed leaves the list
        return;
    }
    // Appended in place rather than by resetting the text, so the user can undo the import; a
    // large file goes on being laid in after the window has closed.
    m_message.AppendText(read.text);
    close();
}

} // namespace hurlix::dialogs
