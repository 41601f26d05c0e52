// The OK and Cancel box as the user answers it, with real key presses and clicks, and as a test
// script answers it.
#include "ui/boxes.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

using namespace hurlix::ui;
using namespace Qt::StringLiterals;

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

} // namespace

class TestBoxes : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void okCancel_data();
    void okCancel();
    void okCancelScripted();
};

void TestBoxes::okCancel_data() {
    QTest::addColumn<int>("key"); // 0: click the button named below
    QTest::addColumn<QString>("button");
    QTest::addColumn<bool>("ok");
    QTest::newRow("Enter: OK is the default") << int(Qt::Key_Return) << QString() << true;
    QTest::newRow("Esc: Cancel") << int(Qt::Key_Escape) << QString() << false;
    QTest::newRow("click OK") << 0 << u"OK"_s << true;
    QTest::newRow("click Cancel") << 0 << u"Cancel"_s << false;
}

void TestBoxes::okCancel() {
    QFETCH(int, key);
    QFETCH(QString, button);
    whenShown([&](QMessageBox& box) {
        if (key) {
            QTest::keyClick(&box, Qt::Key(key));
            return;
        }
        for (QAbstractButton* b : box.buttons())
            if (b->text() == button)
                QTest::mouseClick(b, Qt::LeftButton);
    });
    QTEST(OkCancelBox(u"Sign in?"_s), "ok");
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

QTEST_MAIN(TestBoxes)
#include "tst_boxes.moc"
