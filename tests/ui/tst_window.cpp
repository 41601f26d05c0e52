// Where windows go on the screen.
#include "ui/window.h"

#include <QScreen>
#include <QTest>
#include <QWidget>

using namespace hurlix::ui;

class TestWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void centredOrigin_data();
    void centredOrigin();
    void aWindowLargerThanTheScreenKeepsItsTitleBarOnIt();
};

void TestWindow::centredOrigin_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("freeArea");
    QTest::addColumn<QSize>("frame");
    QTest::addColumn<QPoint>("origin");
    const QRect screen(0, 0, 800, 600);
    // Half of the space left over on each axis: (800 - 400) / 2 = 200 and (600 - 300) / 2 = 150.
    QTest::newRow("fits: centred") << screen << screen << QSize(400, 300) << QPoint(200, 150);
    // Plain centring would give y = (600 - 700) / 2 = -50 and hide the title bar, so y stops at 0.
    QTest::newRow("taller than the screen")
        << screen << screen << QSize(400, 700) << QPoint(200, 0);
    QTest::newRow("larger both ways (800 x 600 at 200 %)")
        << screen << screen << QSize(898, 632) << QPoint(0, 0);
    // The limit is the free area's top, not the screen's: a frame of 620 does not fit into 572, so
    // y is 28.
    QTest::newRow("below a panel at the top")
        << screen << QRect(0, 28, 800, 572) << QSize(500, 620) << QPoint(150, 28);
    // The edge is this screen's own: centring gives x = 1920 - 60 = 1860, on the neighbouring
    // screen, so x is held at 1920.
    QTest::newRow("second screen to the right")
        << QRect(1920, 0, 1280, 1024) << QRect(1920, 0, 1280, 1024) << QSize(1400, 500)
        << QPoint(1920, 262);
}

void TestWindow::centredOrigin() {
    QFETCH(QRect, screen);
    QFETCH(QRect, freeArea);
    QFETCH(QSize, frame);
    QFETCH(QPoint, origin);
    QCOMPARE(CentredFrameOrigin(screen, freeArea, frame), origin);
}

void TestWindow::aWindowLargerThanTheScreenKeepsItsTitleBarOnIt() {
    QWidget window;
    const QRect screen = window.screen()->availableGeometry();
    window.resize(screen.width() + 200, screen.height() + 100);
    CentreOnScreen(window);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Compares the frame, title bar included, not just the window's contents.
    QCOMPARE(window.frameGeometry().topLeft(), screen.topLeft());
}

QTEST_MAIN(TestWindow)
#include "tst_window.moc"
