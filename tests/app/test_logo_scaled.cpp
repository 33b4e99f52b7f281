// The About window's logo on a screen scaled twice: drawn at device pixels, not enlarged.
#include <QApplication>
#include <QtTest>

#include "app/About_Form.h"
#include "app/logo.h"

using namespace orvanel;

class TestLogoScaled : public QObject {
    Q_OBJECT
private slots:
    void aboutLogoIsDrawnAtTheScreensPixelRatio();
};

void TestLogoScaled::aboutLogoIsDrawnAtTheScreensPixelRatio() {
    QCOMPARE(qApp->devicePixelRatio(), 2.0);
    TForm3_About about;
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    QCOMPARE(about.Image1->size(), QSize(32, 32));
    const QPixmap logo = about.Image1->pixmap();
    QCOMPARE(logo.devicePixelRatio(), 2.0);
    QCOMPARE(logo.size(), QSize(64, 64));
    // What the window shows is that drawing, pixel for pixel, not a 32-pixel one enlarged: compared
    // where the logo is opaque, as the window's background shows through its corners.
    const QImage shown = about.Image1->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    QCOMPARE(shown.size(), QSize(64, 64));
    const QImage sharp = logoPixmap(32, 2.0).toImage().convertToFormat(QImage::Format_ARGB32);
    const QImage enlarged = logoPixmap(32).toImage().scaled(64, 64).convertToFormat(QImage::Format_ARGB32);
    int opaque = 0, likeSharp = 0, likeEnlarged = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            if (qAlpha(sharp.pixel(x, y)) < 255 || qAlpha(enlarged.pixel(x, y)) < 255) continue;
            ++opaque;
            likeSharp += shown.pixel(x, y) == sharp.pixel(x, y);
            likeEnlarged += shown.pixel(x, y) == enlarged.pixel(x, y);
        }
    QVERIFY(opaque > 2000);
    QCOMPARE(likeSharp, opaque);
    QVERIFY2(likeEnlarged < opaque * 0.9, qPrintable(QString::number(likeEnlarged)));
}

int main(int argc, char* argv[]) {
    qputenv("QT_SCALE_FACTOR", "2");
    QApplication app(argc, argv);
    TestLogoScaled test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_logo_scaled.moc"
