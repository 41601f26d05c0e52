// The labels and pictures report clicks as the windows expect: a double-click is one click.
#include "ui/controls.h"

#include <QAccessible>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>

using namespace hurlix::ui;

namespace {
// As the window system delivers it: press, release, press, double-click, release.
void doubleClick(QWidget& control) {
    // The events go to the top-level window at the control's place in it, so Qt itself finds the
    // control under the pointer, as it does with a real mouse.
    QTest::mouseDClick(control.window()->windowHandle(), Qt::LeftButton, {},
                       control.mapTo(control.window(), control.rect().center()));
}

void click(QWidget& control) {
    QTest::mouseClick(control.window()->windowHandle(), Qt::LeftButton, {},
                      control.mapTo(control.window(), control.rect().center()));
}
} // namespace

class TestControls : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aDoubleClickIsOneClick_data();
    void aDoubleClickIsOneClick();
    void aScreenReaderCanPressAPicture();
};

void TestControls::aDoubleClickIsOneClick_data() {
    QTest::addColumn<bool>("picture");
    QTest::newRow("label") << false;
    QTest::newRow("picture") << true;
}

void TestControls::aDoubleClickIsOneClick() {
    QFETCH(bool, picture);
    QWidget window;
    window.resize(200, 100);
    QWidget* control = nullptr;
    std::unique_ptr<QSignalSpy> clicks, doubles;
    // Each class has its own Click and DblClick signals, so the spies are made where the exact
    // type is known; after that the test needs only a QWidget.
    if (picture) {
        auto* p = new Picture(&window);
        clicks = std::make_unique<QSignalSpy>(p, &Picture::Click);
        doubles = std::make_unique<QSignalSpy>(p, &Picture::DblClick);
        control = p;
    } else {
        auto* l = new Label(QStringLiteral("Send Now"), &window);
        l->setReportsMouse(true);
        clicks = std::make_unique<QSignalSpy>(l, &Label::Click);
        doubles = std::make_unique<QSignalSpy>(l, &Label::DblClick);
        control = l;
    }
    control->setGeometry(10, 10, 80, 30);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    doubleClick(*control);
    // Two presses came in, but a handler on Click must run once.
    QCOMPARE(clicks->size(), 1);
    QCOMPARE(doubles->size(), 1);
    // The next click after it counts again.
    QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 50);
    // After the wait this press is too late to count as part of the double-click, so Click goes
    // from 1 to 2 and DblClick stays at 1.
    click(*control);
    QCOMPARE(clicks->size(), 2);
    QCOMPARE(doubles->size(), 1);
}

void TestControls::aScreenReaderCanPressAPicture() {
    // Comes before anything asks for the picture's interface, since Qt keeps the first one it
    // makes for an object.
    InstallAccessiblePictures();
    QWidget window;
    auto* icon = new Picture(&window);
    icon->setAccessibleName(QStringLiteral("Send Now"));
    icon->setToolTip(QStringLiteral("Send Now (Ctrl+Return)"));
    window.show();
    QSignalSpy clicks(icon, &Picture::Click);
    QAccessibleInterface* seen = QAccessible::queryAccessibleInterface(icon);
    QVERIFY(seen);
    // The picture must be announced as a button, with its tooltip, shortcut included, as the
    // description.
    QCOMPARE(seen->role(), QAccessible::Button);
    QCOMPARE(seen->text(QAccessible::Name), QStringLiteral("Send Now"));
    QCOMPARE(seen->text(QAccessible::Description), QStringLiteral("Send Now (Ctrl+Return)"));
    QAccessibleActionInterface* actions = seen->actionInterface();
    QVERIFY(actions);
    QCOMPARE(actions->actionNames(), QStringList{QAccessibleActionInterface::pressAction()});
    // No mouse event is involved here: the accessible action alone has to raise the same Click
    // signal.
    actions->doAction(QAccessibleActionInterface::pressAction());
    QCOMPARE(clicks.size(), 1);
}

QTEST_MAIN(TestControls)
#include "tst_controls.moc"
