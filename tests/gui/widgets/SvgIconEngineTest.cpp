// SPDX-License-Identifier: GPL-3.0-or-later
// Icons drawn from SVG when they are asked for, offscreen: each size sharp, HiDPI, and disabled as the style shows it.
#include <QApplication>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QSvgRenderer>
#include <QTemporaryDir>
#include <QTest>

#include "gui/widgets/TSvgIconEngine.h"

using namespace zentik;

// Checks TSvgIconEngine through QIcon, as a program would use it, by comparing its pixmaps with
// what QSvgRenderer draws from the same file. initTestCase writes that file to a temporary
// directory and keeps its path in FSvg, which the tests and Drawn then read. Comparison is pixel
// by pixel, so an image scaled from another size does not pass for a drawn one.
class SvgIconEngineTest : public QObject {
    Q_OBJECT

    QTemporaryDir FDir;
    QString FSvg;

    // What the renderer itself draws at `pixels`.
    QImage Drawn(int pixels) const {
        QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels, and the drawing leaves its corners untouched.
        image.fill(Qt::transparent);
        QPainter painter(&image);
        QSvgRenderer(FSvg).render(&painter);
        return image;
    }

private slots:
    void initTestCase() {
        // A green disc on a transparent ground: edges that show whether a size was drawn or scaled from another.
        FSvg = FDir.filePath("disc.svg");
        // The file is closed when this local object goes away, so its contents are on disk before
        // the first test reads them.
        QFile file(FSvg);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16' viewBox='0 0 16 16'>"
                   "<circle cx='8' cy='8' r='7' fill='#2ea043'/></svg>");
    }

    void eachSizeIsDrawnAtThatSize_data() {
        QTest::addColumn<int>("size");
        // 20 and 100 are not among the sizes the icon offers; they must be drawn at their own size
        // too, not scaled from a neighbour.
        for (int size : {16, 22, 24, 32, 48, 64, 20, 100})
            QTest::addRow("%d", size) << size;
    }
    void eachSizeIsDrawnAtThatSize() {
        QFETCH(int, size);
        // QIcon takes ownership of the engine and deletes it.
        const QIcon icon(new TSvgIconEngine(FSvg));
        const QPixmap pixmap = icon.pixmap(QSize(size, size));
        QCOMPARE(pixmap.size(), QSize(size, size));
        // QImage equality also compares formats, so the pixmap's image is first brought to the one
        // Drawn uses.
        QCOMPARE(pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied), Drawn(size));
        // An equal cache key means the same pixmap came back from the second request.
        QCOMPARE(icon.pixmap(QSize(size, size)).cacheKey(), pixmap.cacheKey()); // drawn once
    }

    void theNotificationAreasSizesAreOffered() {
        const QIcon icon(new TSvgIconEngine(FSvg));
        QCOMPARE(icon.availableSizes(), (QList<QSize>{{16, 16}, {22, 22}, {24, 24}, {32, 32}, {48, 48}, {64, 64}}));
        QVERIFY(!icon.isNull());
    }

    void aHighDensityScreenGetsTheDrawingAtItsPixels() {
        const QIcon icon(new TSvgIconEngine(FSvg));
        const QPixmap pixmap = icon.pixmap(QSize(22, 22), 2.0);
        QCOMPARE(pixmap.size(), QSize(44, 44));
        QCOMPARE(pixmap.devicePixelRatio(), 2.0);
        QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
        // Drawn returns an image of ratio 1, so the copy is set to the same and only the 44 by 44
        // pixels count.
        image.setDevicePixelRatio(1);
        QCOMPARE(image, Drawn(44));
    }

    void aDisabledIconIsShownAsTheStyleShowsOne() {
        const QIcon icon(new TSvgIconEngine(FSvg));
        const QPixmap normal = icon.pixmap(QSize(22, 22));
        const QPixmap disabled = icon.pixmap(QSize(22, 22), QIcon::Disabled);
        QCOMPARE(disabled.size(), normal.size());
        QStyleOption option;
        // Styles derive the disabled look from the palette, so the option needs the application's.
        option.palette = QApplication::palette();
        QCOMPARE(disabled.toImage(),
                 QApplication::style()->generatedIconPixmap(QIcon::Disabled, normal, &option).toImage());
        // Without this, a style that returned the pixmap unchanged would satisfy the comparison
        // above.
        QVERIFY(disabled.toImage() != normal.toImage());
    }

    void aMissingImageGivesAnEmptyDrawingNotACrash() {
        const QIcon icon(new TSvgIconEngine(FDir.filePath("missing.svg")));
        const QImage image = icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                QCOMPARE(qAlpha(image.pixel(x, y)), 0);
    }
};

// Creates the application object before any test runs; pixmaps and the style need one.
QTEST_MAIN(SvgIconEngineTest)
#include "SvgIconEngineTest.moc"
