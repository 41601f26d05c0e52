// The OK and Cancel box as the user answers it, with real key presses and clicks, and as a test
// script answers it; and where the boxes come up: where the user is looking, never in a corner.
#include "ui/boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <functional>

using namespace hurlix::ui;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(hurlix::ui::Default)

namespace {

// Answers the box that opens next, once it is up.
void whenShown(std::function<void(QMessageBox&)> answer) {
    QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
        QTRY_VERIFY(qobject_cast<QMessageBox*>(QApplication::activeModalWidget()));
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        QCOMPARE(box->windowTitle(), kCaption);
        answer(*box);
    });
}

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

// A style that puts its pictures on every standard button, as the desktops' styles do.
class IconsOnButtons : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* data) const override {
        if (hint == SH_DialogButtonBox_ButtonsHaveIcons)
            return 1;
        return QProxyStyle::styleHint(hint, option, widget, data);
    }
};

} // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QApplication::setStyle(new IconsOnButtons); }
    void okCancel_data();
    void okCancel();
    void okCancelScripted();
    void aBoxForAWindowStillLoadingIsCentred_data();
    void aBoxForAWindowStillLoadingIsCentred();
};

void TestBoxes::okCancel_data() {
    QTest::addColumn<int>("key"); // 0: click the button named below
    QTest::addColumn<QString>("button");
    QTest::addColumn<Default>("enter");
    QTest::addColumn<bool>("ok");
    const Default ok = Default::Ok, cancel = Default::Cancel;
    QTest::newRow("Enter: OK is the default") << int(Qt::Key_Return) << QString() << ok << true;
    QTest::newRow("Enter: Cancel is the default")
        << int(Qt::Key_Return) << QString() << cancel << false;
    QTest::newRow("Esc: Cancel") << int(Qt::Key_Escape) << QString() << ok << false;
    QTest::newRow("click OK") << 0 << u"OK"_s << ok << true;
    QTest::newRow("click OK where Cancel is the default") << 0 << u"OK"_s << cancel << true;
    QTest::newRow("click Cancel") << 0 << u"Cancel"_s << ok << false;
}

void TestBoxes::okCancel() {
    QFETCH(int, key);
    QFETCH(QString, button);
    QFETCH(Default, enter);
    whenShown([&](QMessageBox& box) {
        // Words on the buttons, no pictures.
        for (QAbstractButton* b : box.buttons())
            QVERIFY2(b->icon().isNull(), qPrintable(b->text()));
        if (key) {
            QTest::keyClick(&box, Qt::Key(key));
            return;
        }
        for (QAbstractButton* b : box.buttons())
            if (b->text() == button)
                QTest::mouseClick(b, Qt::LeftButton);
    });
    QTEST(OkCancelBox(u"Sign in?"_s, nullptr, enter), "ok");
}

void TestBoxes::okCancelScripted() {
    ScriptedBoxes script;
    script.answer(QString());
    script.cancel();
    QVERIFY(OkCancelBox(u"first"_s));
    QVERIFY(!OkCancelBox(u"second"_s));
    QVERIFY(!OkCancelBox(u"third"_s)); // none left: Cancel
    QCOMPARE(script.messages, (QStringList{u"first"_s, u"second"_s, u"third"_s}));
}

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
