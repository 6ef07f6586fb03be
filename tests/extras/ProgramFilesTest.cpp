// The files that stand beside the program: the two pointers and the example
// pictures, as the window and the converter read them.
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"
#include "window/CursorFile.h"

#include <QDir>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

namespace {

QString sourceFile(const QString& relative) {
    return QStringLiteral(OMBRELLE_SOURCE_DIR "/") + relative;
}

TEST(ProgramFiles, PointersLoadWithTheirHotSpots) {
    struct Case {
        const char* file;
        QPoint hotSpot;  // the fingertip of the hand; the centre for an icon
    };
    const Case cases[] = {{"resources/HAND-M.CUR", QPoint(13, 3)}, {"resources/drag.ico", QPoint(16, 16)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::optional<QCursor> pointer = LoadCursorFile(sourceFile(QLatin1String(c.file)));
        ASSERT_TRUE(pointer.has_value());
        const QImage image = pointer->pixmap().toImage();
        ASSERT_EQ(image.size(), QSize(32, 32));
        EXPECT_EQ(pointer->hotSpot(), c.hotSpot);
        // The point that counts lies on the drawing, not on a transparent pixel.
        EXPECT_EQ(qAlpha(image.pixel(c.hotSpot)), 255);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
    }
}

TEST(ProgramFiles, EverySampleConvertsAsTheGuideDescribesIt) {
    struct Case {
        const char* name;
        QSize size;
    };
    const Case cases[] = {
        {"harbour-at-dusk.gif", {640, 427}},  {"rain-on-umbrella.gif", {200, 200}},
        {"umbrella-sticker.gif", {240, 240}}, {"interlaced-rosette.gif", {360, 360}},
        {"tiny-umbrella-16.gif", {16, 16}},   {"mountain-panorama-large.gif", {4800, 2700}},
        {"sales-chart.gif", {480, 320}},
    };
    const QStringList shipped = QDir(sourceFile(QStringLiteral("samples"))).entryList({QStringLiteral("*.gif")});
    EXPECT_EQ(shipped.size(), int(std::size(cases)));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QImage picture = ImageOfPicture(
            TryDecodePictureFile(sourceFile(QStringLiteral("samples/") + QLatin1String(c.name))).picture);
        EXPECT_EQ(picture.size(), c.size);
    }

    // Transparent pixels turn white: the sticker's corner and the hole in its sun.
    const QImage sticker =
        ImageOfPicture(TryDecodePictureFile(sourceFile(QStringLiteral("samples/umbrella-sticker.gif"))).picture);
    EXPECT_EQ(sticker.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(sticker.pixel(195, 45), qRgb(255, 255, 255));
    EXPECT_NE(sticker.pixel(120, 60), qRgb(255, 255, 255));

    // An animation gives its first frame: one lit square of the frame counter, not twelve.
    const QImage rain =
        ImageOfPicture(TryDecodePictureFile(sourceFile(QStringLiteral("samples/rain-on-umbrella.gif"))).picture);
    const auto lit = [&](int square) { return qRed(rain.pixel(7 + square * 6, 7)) > 200; };
    EXPECT_TRUE(lit(0));
    EXPECT_FALSE(lit(1));
    EXPECT_FALSE(lit(11));
}

}  // namespace
