/*
 * Opens the list, import and host dialogs through the main window and checks that a repeated
 * request returns the window already open, that accessibility data is filled in, and that the main
 * window's mailing-list box follows the index. A test runs between init(), which builds a folder,
 * scripted boxes and a loaded main window, and cleanup(), which closes the other windows first.
 * Closing a dialog only posts its deletion, so a test must call flushDeletes() before it expects a
 * QPointer to be null or counts windows again.
 */
#include "app/frmnewmain.h"
#include "dialogs/frmhost.h"
#include "dialogs/frmimporttext.h"
#include "dialogs/frmlist.h"
#include "support/comboentries.h"
#include "support/tempfolder.h"
#include "ui/boxes.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QtTest>
#include <memory>

using hurlix::app::frmNewMain;
using hurlix::dialogs::frmHost;
using hurlix::dialogs::frmList;
using hurlix::testing::entries;

namespace {
QString S(const char* text) {
    return QString::fromUtf8(text);
}

// Hidden windows count too, and so does a closed one until its posted deletion has run. Each
// matching cast adds 1, a failed one 0.
template <typename Window> int openCount() {
    int count = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        count += qobject_cast<Window*>(w) != nullptr;
    return count;
}

// A null receiver means the posted deletions of all objects. Without this they would wait for an
// event loop that a test function doesn't return to in time.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}
} // namespace

// The main window's Setup actions open each dialog at most once and only raise an open one.
class TestDialogOpening : public QObject {
    Q_OBJECT

private:
    // Members are destroyed in reverse order, so the main window goes before the boxes and the
    // folder, as in cleanup().
    std::unique_ptr<hurlix::testing::TempFolder> m_folder;
    std::unique_ptr<hurlix::ui::ScriptedBoxes> m_boxes;
    std::unique_ptr<frmNewMain> m_main;

private Q_SLOTS:
    void init() {
        m_folder = std::make_unique<hurlix::testing::TempFolder>();
        m_boxes = std::make_unique<hurlix::ui::ScriptedBoxes>();
        m_main = std::make_unique<frmNewMain>();
        m_main->Form_Load();
    }
    void cleanup() {
        // The loop runs over a copy of the window list, and close() merely posts a deletion, so
        // the pointers still to come stay valid.
        for (QWidget* w : QApplication::topLevelWidgets()) {
            if (w != m_main.get())
                w->close();
        }
        // The dialogs must be gone before the main window is, and before the check below that no
        // top-level window is left.
        flushDeletes();
        m_main.reset();
        QVERIFY(QApplication::topLevelWidgets().isEmpty());
        m_boxes.reset();
        m_folder.reset();
    }

    // What a screen reader is given: each combo box named by its label, its text as its value;
    // the Host window's hints as plain text.
    void heardAsWellAsSeen() {
        m_folder->write(S("lists.txt"), hurlix::testing::quoted({S("None"), S("Club members")}));
        m_main->comboMailList->setEditText(S("Club members"));
        frmList& lists = *m_main->ShowLists();
        lists.Combo1->setEditText(S("Club members"));
        QWidget& import = *m_main->ShowImportText();
        QComboBox* folders = import.findChild<QComboBox*>();
        QVERIFY(folders);
        const struct {
            QComboBox* box;
            QString name;
        } boxes[] = {{m_main->comboMailList, S("Mailing list to broadcast to")},
                     {lists.Combo1, S("Current Mailing List")},
                     {folders, S("Drives")}};
        for (const auto& [box, name] : boxes) {
            QAccessibleInterface* heard = QAccessible::queryAccessibleInterface(box);
            QCOMPARE(heard->role(), QAccessible::ComboBox);
            QCOMPARE(heard->text(QAccessible::Name), name);
            QCOMPARE(heard->text(QAccessible::Value), box->currentText());
            // Without the show-menu action a screen reader could read the box but not open its
            // list.
            QVERIFY(heard->actionInterface()->actionNames().contains(
                QAccessibleActionInterface::showMenuAction()));
        }
        frmHost& host = *m_main->ShowHost();
        for (QWidget* hinted :
             {static_cast<QWidget*>(host.Text1), static_cast<QWidget*>(host.Label4)}) {
            const QString description =
                QAccessible::queryAccessibleInterface(hinted)->text(QAccessible::Description);
            // A '<' would mean that the markup of a hint had reached the description.
            QVERIFY2(!description.isEmpty() && !description.contains(u'<'),
                     qPrintable(description));
        }
    }

    void secondSetupHostKeepsEdits() {
        m_folder->write(S("host.txt"),
                        "\"a.org\"\r\n\"smtp\"\r\n\"1.2.3.4\"\r\n\"25\"\r\n\"me@a.org\"\r\n");
        QPointer<frmHost> first = m_main->ShowHost();
        QVERIFY(first->isVisible());
        first->Text1->setText(S("typed, unsaved"));
        // The file now differs from the typed text, so a reload by the second ShowHost() would
        // show "b.org" and a second window would raise the count to 2.
        m_folder->write(S("host.txt"), "\"b.org\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n\"\"\r\n");
        QCOMPARE(m_main->ShowHost(), first.data());
        QCOMPARE(openCount<frmHost>(), 1);
        QCOMPARE(first->Text1->text(), S("typed, unsaved"));
        // Once closed it is gone; the next Setup Host makes it anew from the file.
        first->close();
        flushDeletes();
        QVERIFY(first.isNull());
        frmHost* second = m_main->ShowHost();
        QCOMPARE(second->Text1->text(), S("b.org"));
        QCOMPARE(openCount<frmHost>(), 1);
    }

    void secondSetupListsKeepsState() {
        QPointer<frmList> first = m_main->ShowLists();
        QVERIFY(first->isVisible());
        first->Combo1->setEditText(S("typed"));
        m_folder->write(S("lists.txt"), "\"None\"\r\n\"Added by hand\"\r\n");
        QCOMPARE(m_main->ShowLists(), first.data());
        QCOMPARE(openCount<frmList>(), 1);
        QCOMPARE(first->Combo1->currentText(), S("typed"));
        // There was no lists.txt at the first opening, so the box holds just None; the entry
        // written meanwhile must not appear.
        QCOMPARE(entries(*first->Combo1), QStringList{S("None")});
        first->close();
        flushDeletes();
        QVERIFY(first.isNull());
        frmList* second = m_main->ShowLists();
        QCOMPARE(entries(*second->Combo1), (QStringList{S("None"), S("Added by hand")}));
        QCOMPARE(second->Combo1->currentText(), QString());
    }

    void mainMailListFollowsIndex() {
        frmList* lists = m_main->ShowLists();
        QComboBox& mailList = *m_main->comboMailList;
        // Sets a text first, so that finding it empty afterwards proves the box was refilled.
        // Answers are queued before the click because the handler asks for them during it. A
        // failed QCOMPARE leaves only this lambda, and the later steps still run.
        auto step = [&](QPushButton* button, const QStringList& answers,
                        const QStringList& listed) {
            mailList.setEditText(S("None"));
            for (const QString& a : answers)
                m_boxes->answer(a);
            QTest::mouseClick(button, Qt::LeftButton);
            QCOMPARE(entries(mailList), listed);
            QCOMPARE(mailList.currentText(), QString());
        };
        step(lists->Command3, {S("Friends")}, {S("None"), S("Friends")});
        step(lists->Command3, {S("Customers")}, {S("None"), S("Friends"), S("Customers")});
        lists->Combo1->setEditText(S("Friends"));
        step(lists->Command4, {S("Friends")}, {S("None"), S("Customers")});
        // A null answer adds no list, yet the main window's text is emptied all the same.
        step(lists->Command3, {QString()}, {S("None"), S("Customers")});
        QVERIFY(m_boxes->messages.isEmpty());
    }
};

QTEST_MAIN(TestDialogOpening)
#include "tst_dialogopening.moc"
