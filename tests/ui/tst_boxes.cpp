// The message and input boxes come up where the user is looking, never in a corner of the screen.
#include "ui/boxes.h"

#include <QApplication>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>

using namespace hurlix::ui;

namespace {
// Where the next modal box came up; it is closed at once, as the user's OK would.
class BoxWatch : public QObject {
public:
    BoxWatch() {
        m_timer.setInterval(5);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (QWidget* box = QApplication::activeModalWidget()) {
                placed = box->geometry();
                box->close();
                m_timer.stop();
            }
        });
        m_timer.start();
    }
    QRect placed;

private:
    QTimer m_timer;
};
} // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void aBoxForAWindowStillLoadingIsCentred_data();
    void aBoxForAWindowStillLoadingIsCentred();
};

void TestBoxes::aBoxForAWindowStillLoadingIsCentred_data() {
    QTest::addColumn<bool>("input");
    QTest::newRow("message box") << false;
    QTest::newRow("input box") << true;
}

void TestBoxes::aBoxForAWindowStillLoadingIsCentred() {
    QFETCH(bool, input);
    // A dialog window whose load reports a file error before it is centred and shown.
    QWidget loading;
    loading.resize(400, 300);
    BoxWatch watch;
    if (input)
        InputBox(QStringLiteral("Enter the name for the new mailing list."), &loading);
    else
        MsgBox(QStringLiteral("Could not open the file \"lists.txt\": it is a folder."), &loading);
    QVERIFY(watch.placed.isValid());
    const QPoint off =
        watch.placed.center() - QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2(off.manhattanLength() < 10, qPrintable(QStringLiteral("the box came up at %1,%2")
                                                        .arg(watch.placed.x())
                                                        .arg(watch.placed.y())));
}

QTEST_MAIN(TestBoxes)
#include "tst_boxes.moc"
