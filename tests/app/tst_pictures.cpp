#include "app/background.h"
#include "app/pictures.h"

#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>

using hurlix::app::ActionPicture;

namespace {

const ActionPicture kActions[] = {ActionPicture::SendNow, ActionPicture::SetupHost,
                                  ActionPicture::SetupLists, ActionPicture::ImportText,
                                  ActionPicture::Exit};
const char* const kNames[] = {"Send Now", "Setup Host", "Setup Lists", "Import Text", "Exit"};

// Relative luminance as the readability guidelines define it, 0 for black to 1 for white.
double luminance(QRgb c) {
    auto lin = [](int v) {
        const double s = v / 255.0;
        return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * lin(qRed(c)) + 0.7152 * lin(qGreen(c)) + 0.0722 * lin(qBlue(c));
}

double contrast(double a, double b) {
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

// The share of pixels, 0 to 1, in which two images of one size differ.
double differingShare(const QImage& a, const QImage& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            differing += a.pixel(x, y) != b.pixel(x, y);
    return double(differing) / (a.width() * a.height());
}

} // namespace

class TestPictures : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void iconKeepsToSixteenColours_data();
    void iconKeepsToSixteenColours();
    void iconsDiffer_data();
    void iconsDiffer();
    void largerIconIsTheSameDrawing_data();
    void largerIconIsTheSameDrawing();
    void backgroundLeavesLabelsReadable();
    void builtBackgroundIsTheDrawing();
};

void TestPictures::iconKeepsToSixteenColours_data() {
    QTest::addColumn<ActionPicture>("action");
    for (int i = 0; i < 5; ++i)
        QTest::newRow(kNames[i]) << kActions[i];
}

// The window's pixmap is 32 x 32 with hard edges: each pixel either transparent or one of at most
// 16 opaque colours, and enough of them to be a picture rather than a blot.
void TestPictures::iconKeepsToSixteenColours() {
    QFETCH(ActionPicture, action);
    const QPixmap pixmap = hurlix::app::ActionIcon(action);
    QCOMPARE(pixmap.size(), QSize(32, 32));
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    int opaque = 0;
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            const QRgb c = image.pixel(x, y);
            QVERIFY2(qAlpha(c) == 0 || qAlpha(c) == 255,
                     qPrintable(QStringLiteral("half-transparent pixel at %1,%2").arg(x).arg(y)));
            if (qAlpha(c) == 255) {
                colours.insert(c);
                ++opaque;
            }
        }
    }
    QVERIFY2(colours.size() <= 16, qPrintable(QString::number(colours.size())));
    QVERIFY2(colours.size() >= 4, qPrintable(QString::number(colours.size())));
    QVERIFY2(opaque >= 32 * 32 * 2 / 5, qPrintable(QString::number(opaque)));
}

void TestPictures::iconsDiffer_data() {
    QTest::addColumn<ActionPicture>("first");
    QTest::addColumn<ActionPicture>("second");
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            QTest::addRow("%s / %s", kNames[i], kNames[j]) << kActions[i] << kActions[j];
}

// Distinct at a glance, not just in a pixel or two: also once shrunk to the window's 26 x 26 box.
void TestPictures::iconsDiffer() {
    QFETCH(ActionPicture, first);
    QFETCH(ActionPicture, second);
    const QImage a = hurlix::app::ActionImage(first);
    const QImage b = hurlix::app::ActionImage(second);
    QVERIFY2(differingShare(a, b) > 0.25, qPrintable(QString::number(differingShare(a, b))));
    auto shrunk = [](const QImage& i) {
        return i.scaled(26, 26, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    };
    QVERIFY(differingShare(shrunk(a), shrunk(b)) > 0.25);
}

void TestPictures::largerIconIsTheSameDrawing_data() {
    QTest::addColumn<ActionPicture>("action");
    QTest::addColumn<int>("size");
    QTest::newRow("Send Now at 256, the desktop icon") << ActionPicture::SendNow << 256;
    QTest::newRow("Send Now at 48") << ActionPicture::SendNow << 48;
    QTest::newRow("Exit at 64") << ActionPicture::Exit << 64;
    QTest::newRow("Setup Host at 128") << ActionPicture::SetupHost << 128;
}

// The desktop's larger icons are the window's drawing scaled up, not another picture: shrunk back
// to 32, the outline covers the same pixels.
void TestPictures::largerIconIsTheSameDrawing() {
    QFETCH(ActionPicture, action);
    QFETCH(int, size);
    const QImage large = hurlix::app::ActionImage(action, size);
    QCOMPARE(large.size(), QSize(size, size));
    const QImage back = large.scaled(32, 32, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                            .convertToFormat(QImage::Format_ARGB32);
    const QImage small = hurlix::app::ActionImage(action).convertToFormat(QImage::Format_ARGB32);
    int agreeing = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            agreeing += (qAlpha(back.pixel(x, y)) >= 128) == (qAlpha(small.pixel(x, y)) == 255);
    QVERIFY2(agreeing >= 32 * 32 * 95 / 100, qPrintable(QString::number(agreeing)));
}

// Bold black labels and the dark-blue highlight lie on every part of the background, so its
// darkest pixel must still leave them strong contrast, and it must stay nearly flat.
void TestPictures::backgroundLeavesLabelsReadable() {
    const QImage image = hurlix::app::BackgroundImage();
    QCOMPARE(image.size(), QSize(420, 300));
    double darkest = 1.0;
    double lightest = 0.0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = image.pixel(x, y);
            QCOMPARE(qAlpha(c), 255);
            darkest = std::min(darkest, luminance(c));
            lightest = std::max(lightest, luminance(c));
        }
    }
    const double black = 0.0;
    const double highlight = luminance(qRgb(0, 0, 192));
    QVERIFY2(contrast(darkest, black) >= 12.0, qPrintable(QString::number(darkest)));
    QVERIFY2(contrast(darkest, highlight) >= 7.0, qPrintable(QString::number(darkest)));
    QVERIFY2(contrast(lightest, darkest) <= 1.4,
             qPrintable(QStringLiteral("%1 .. %2").arg(darkest).arg(lightest)));
    // Quiet, yet not a flat fill: there is a pattern to it.
    QVERIFY(lightest > darkest);
}

// The window shows the background rendered at build time: the drawing itself, pixel for pixel.
void TestPictures::builtBackgroundIsTheDrawing() {
    const QImage built =
        hurlix::app::BackgroundPicture().toImage().convertToFormat(QImage::Format_RGB32);
    const QImage drawn = hurlix::app::BackgroundImage().convertToFormat(QImage::Format_RGB32);
    QCOMPARE(built.size(), drawn.size());
    QCOMPARE(differingShare(built, drawn), 0.0);
}

QTEST_MAIN(TestPictures)
#include "tst_pictures.moc"
