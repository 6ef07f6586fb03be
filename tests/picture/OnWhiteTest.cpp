// A GIF's small first frame on a large screen: the frame is kept alone and
// shown on white, its rows made as the encoder reads them, with the very
// pixels and JPEG bytes of the whole canvas, in memory that grows with the
// frame and not with the screen.
#include "GifRecipe.h"
#include "picture/GifDecoder.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct OnWhiteCase {
    std::string name;
    int screenWidth;
    int screenHeight;
    int left;
    int top;
    int frameWidth;
    int frameHeight;
    bool interlaced;
    int transparentIndex;
};

QByteArray gifOf(const OnWhiteCase& c) {
    GifRecipe recipe;
    recipe.screenWidth = c.screenWidth;
    recipe.screenHeight = c.screenHeight;
    for (int i = 0; i < 16; ++i) recipe.globalTable.push_back(qRgb(i * 16, 255 - i * 13, (i * 71) % 256));
    GifFrameRecipe frame;
    frame.left = c.left;
    frame.top = c.top;
    frame.width = c.frameWidth;
    frame.height = c.frameHeight;
    for (int y = 0; y < c.frameHeight; ++y)
        for (int x = 0; x < c.frameWidth; ++x) frame.indices.push_back(static_cast<std::uint8_t>((x / 3 + y * 5) % 16));
    frame.interlaced = c.interlaced;
    frame.transparentIndex = c.transparentIndex;
    frame.lzw.compress = true;
    recipe.frames.push_back(frame);
    return recipe.bytes();
}

class SmallFrameOnWhite : public testing::TestWithParam<OnWhiteCase> {};

// Decoded on the whole canvas and on white: the same pixels, the same JPEG bytes.
TEST_P(SmallFrameOnWhite, GivesTheWholeCanvasPixelsAndBytes) {
    const OnWhiteCase& c = GetParam();
    const QByteArray bytes = gifOf(c);
    GifMemory wholeMemory{bytes.constData(), bytes.size()};
    const GifFrameDecoding whole = DecodeGifFirstFrameInDetail(GifMemorySource(wholeMemory));
    ASSERT_EQ(whole.status, GifStatus::Ok);
    ASSERT_FALSE(whole.canvas.isOnWhite());

    const PictureResult onWhite = TryDecodePictureData(bytes);
    ASSERT_EQ(onWhite.error, PictureError::None);
    ASSERT_TRUE(onWhite.picture.isOnWhite());
    EXPECT_EQ(onWhite.picture.size(), whole.canvas.size());
    EXPECT_LE(onWhite.picture.sizeInBytes(), whole.canvas.sizeInBytes() / 2 + whole.canvas.bytesPerLine());
    EXPECT_TRUE(onWhite.picture == whole.canvas);
    EXPECT_TRUE(whole.canvas == onWhite.picture);

    for (const int quality : {75, 100}) {
        const EncodedJpeg expected = EncodeJpeg(whole.canvas, quality);
        const EncodedJpeg made = EncodeJpeg(onWhite.picture, quality);
        ASSERT_EQ(expected.status, JpegStatus::Ok);
        ASSERT_EQ(made.status, JpegStatus::Ok);
        EXPECT_EQ(made.bytes, expected.bytes) << "quality " << quality;
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, SmallFrameOnWhite,
                         testing::Values(OnWhiteCase{"OnePixelInTheMiddle", 1200, 1000, 600, 500, 1, 1, false, -1},
                                         OnWhiteCase{"TopLeftCorner", 1000, 1100, 0, 0, 37, 23, false, -1},
                                         OnWhiteCase{"BottomRightCorner", 1003, 1001, 966, 978, 37, 23, false, -1},
                                         OnWhiteCase{"AcrossTheRightEdge", 1100, 1000, 1090, 300, 40, 50, false, -1},
                                         OnWhiteCase{"BelowTheScreen", 1000, 1000, 10, 1000, 20, 20, false, -1},
                                         OnWhiteCase{"InterlacedAndTransparent", 1500, 800, 33, 71, 301, 207, true, 3},
                                         OnWhiteCase{"HalfTheScreen", 1000, 1000, 0, 250, 1000, 500, false, -1}),
                         [](const testing::TestParamInfo<OnWhiteCase>& param) { return param.param.name; });

// Frames that cover most of their screen, and small screens, keep the whole canvas.
TEST(SmallFrameOnWhite, LargeFramesAndSmallScreensKeepTheWholeCanvas) {
    for (const OnWhiteCase& c : {OnWhiteCase{"most", 1000, 1000, 0, 0, 1000, 501, false, -1},
                                 OnWhiteCase{"small screen", 900, 1000, 5, 5, 2, 2, false, -1}}) {
        const PictureResult result = TryDecodePictureData(gifOf(c));
        ASSERT_EQ(result.error, PictureError::None) << c.name;
        EXPECT_FALSE(result.picture.isOnWhite()) << c.name;
    }
}

// The 13000 x 13000 screen with one pixel: a few megabytes where the whole
// canvas and the encoder's coefficients took a gigabyte.
TEST(SmallFrameOnWhite, HugeScreenWithOnePixelTakesAFewMegabytes) {
    const OnWhiteCase c{"huge", 13000, 13000, 6500, 6500, 1, 1, false, -1};
    const PictureResult result = TryDecodePictureData(gifOf(c));
    ASSERT_EQ(result.error, PictureError::None);
    ASSERT_TRUE(result.picture.isOnWhite());
    EXPECT_LT(result.picture.sizeInBytes(), 64 * 1024);
    EXPECT_LT(JpegEncodingBytesOnWhite(result.picture.size(), result.picture.innerRect().size()), 8 << 20);
    const EncodedJpeg jpeg = EncodeJpeg(result.picture, 75);
    ASSERT_EQ(jpeg.status, JpegStatus::Ok);
    EXPECT_GT(jpeg.bytes.size(), 100'000);
}

}  // namespace
