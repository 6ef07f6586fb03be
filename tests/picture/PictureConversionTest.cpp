// A picture and its JPEG made in one go: the rows the GIF decoder calls final
// really are, and a large GIF encoded while it is decoded gives the very bytes
// of decoding first and encoding after, whole or damaged.
#include "GifRecipe.h"
#include "picture/GifDecoder.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureConversion.h"
#include "picture/PictureDecoder.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

// Indices that compress well but differ from row to row and column to column.
std::vector<std::uint8_t> pattern(int width, int height) {
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(((x / 7) + (y / 5) * 3 + (x * y) / 997) % 16);
    }
    return indices;
}

std::vector<QRgb> sixteenColours() {
    std::vector<QRgb> table;
    for (int i = 0; i < 16; ++i) table.push_back(qRgb(i * 16, 255 - i * 13, (i * 71) % 256));
    return table;
}

// A screen of the given size with one frame of frameWidth x frameHeight at
// (left, top), LZW-compressed.
QByteArray gifBytes(int screenWidth, int screenHeight, int left, int top, int frameWidth, int frameHeight,
                    bool interlaced) {
    GifRecipe recipe;
    recipe.screenWidth = screenWidth;
    recipe.screenHeight = screenHeight;
    recipe.globalTable = sixteenColours();
    GifFrameRecipe frame;
    frame.left = left;
    frame.top = top;
    frame.width = frameWidth;
    frame.height = frameHeight;
    frame.indices = pattern(frameWidth, frameHeight);
    frame.interlaced = interlaced;
    frame.lzw.compress = true;
    recipe.frames.push_back(frame);
    return recipe.bytes();
}

QByteArray rowBytes(const QImage& canvas, int row) {
    return QByteArray(reinterpret_cast<const char*>(canvas.constScanLine(row)), canvas.width() * 3);
}

// Keeps, at each report, the rows it says became final, to be compared with
// the finished picture.
class RecordingWatcher : public CanvasWatcher {
public:
    void canvasMade(const QImage& canvas) override {
        ++made;
        bits = canvas.constBits();
        bytesPerLine = canvas.bytesPerLine();
        width = canvas.width();
    }
    void rowsFinal(int rows) override {
        EXPECT_GE(rows, reported) << "rows only ever become final";
        for (int row = reported; row < rows; ++row)
            seen.append(QByteArray(reinterpret_cast<const char*>(bits + row * bytesPerLine), width * 3));
        reported = std::max(reported, rows);
    }
    void frameEnded(bool whole) override {
        ++ended;
        endedWhole = whole;
    }

    int made = 0;
    int ended = 0;
    bool endedWhole = false;
    int reported = 0;
    QList<QByteArray> seen;  // row by row, as each was reported final

private:
    const uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
};

PictureResult decodeWatched(const QByteArray& bytes, CanvasWatcher& watcher) {
    GifMemory memory{bytes.constData(), bytes.size()};
    return DecodeGifFirstFrameWatched(GifMemorySource(memory), watcher);
}

struct WatchCase {
    std::string name;
    int width;
    int height;
    bool interlaced;
};

class CanvasWatching : public ::testing::TestWithParam<WatchCase> {};

TEST_P(CanvasWatching, RowsReportedFinalAlreadyHoldTheirFinalPixels) {
    const WatchCase& c = GetParam();
    RecordingWatcher watcher;
    const PictureResult result =
        decodeWatched(gifBytes(c.width, c.height, 0, 0, c.width, c.height, c.interlaced), watcher);
    ASSERT_EQ(result.error, PictureError::None);
    EXPECT_EQ(watcher.made, 1);
    EXPECT_EQ(watcher.ended, 1);
    EXPECT_TRUE(watcher.endedWhole);
    ASSERT_EQ(watcher.reported, c.height) << "every row is reported by the end of the frame";
    for (int row = 0; row < c.height; ++row)
        ASSERT_EQ(watcher.seen.at(row), rowBytes(result.picture, row))
            << "row " << row << " changed after it was final";
}

INSTANTIATE_TEST_SUITE_P(Frames, CanvasWatching,
                         ::testing::Values(WatchCase{"InOrder", 37, 29, false}, WatchCase{"Interlaced", 37, 29, true},
                                           WatchCase{"InterlacedEvenHeight", 16, 64, true},
                                           WatchCase{"InterlacedOneRow", 9, 1, true},
                                           WatchCase{"InterlacedTwoRows", 9, 2, true},
                                           WatchCase{"InterlacedFiveRows", 9, 5, true}),
                         [](const auto& param) { return param.param.name; });

TEST(CanvasWatching, FrameThatLeavesPartOfTheScreenIsNotWatched) {
    RecordingWatcher watcher;
    const PictureResult result = decodeWatched(gifBytes(40, 30, 3, 2, 20, 20, false), watcher);
    ASSERT_EQ(result.error, PictureError::None);
    EXPECT_EQ(watcher.made, 0);
    EXPECT_EQ(watcher.reported, 0);
    EXPECT_EQ(watcher.ended, 1);
    EXPECT_TRUE(watcher.endedWhole);
}

TEST(CanvasWatching, DamagedFrameEndsNotWhole) {
    const QByteArray whole = gifBytes(64, 64, 0, 0, 64, 64, false);
    RecordingWatcher watcher;
    const PictureResult result = decodeWatched(whole.left(whole.size() / 2), watcher);
    EXPECT_EQ(result.error, PictureError::Truncated);
    EXPECT_EQ(watcher.made, 1);
    EXPECT_EQ(watcher.ended, 1);
    EXPECT_FALSE(watcher.endedWhole);
    EXPECT_LT(watcher.reported, 64);
}

class LargePicture : public ::testing::Test {
protected:
    QString write(const QString& name, const QByteArray& bytes) {
        const QString path = m_folder.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        return path;
    }

    QTemporaryDir m_folder;
};

// 2048 x 2048: just over kEncodeAlongsidePixels, so that the encoder runs beside the decoder.
constexpr int kSide = 2048;
static_assert(qint64(kSide) * kSide >= kEncodeAlongsidePixels);

struct LargeCase {
    std::string name;
    int left;
    int top;
    int frameWidth;
    int frameHeight;
    bool interlaced;
};

class LargeGif : public LargePicture, public ::testing::WithParamInterface<LargeCase> {};

TEST_P(LargeGif, GivesTheBytesOfDecodingThenEncoding) {
    const LargeCase& c = GetParam();
    const QString path = write(QStringLiteral("large.gif"),
                               gifBytes(kSide, kSide, c.left, c.top, c.frameWidth, c.frameHeight, c.interlaced));
    for (const auto& [quality, alongside] : {std::pair{75, true}, std::pair{31, true}, std::pair{75, false}}) {
        const ConvertedPicture converted = DecodeAndEncodePictureFile(path, quality, alongside);
        ASSERT_EQ(converted.decoded.error, PictureError::None);
        const QImage expected = TryDecodePictureFile(path).picture;
        EXPECT_EQ(converted.decoded.picture, expected);
        const EncodedJpeg jpeg = EncodeJpeg(expected, quality);
        ASSERT_EQ(converted.jpeg.status, JpegStatus::Ok);
        EXPECT_EQ(QCryptographicHash::hash(converted.jpeg.bytes, QCryptographicHash::Sha256),
                  QCryptographicHash::hash(jpeg.bytes, QCryptographicHash::Sha256))
            << "quality " << quality << (alongside ? ", encoded alongside" : ", encoded after");
    }
}

INSTANTIATE_TEST_SUITE_P(Frames, LargeGif,
                         ::testing::Values(LargeCase{"WholeScreenInOrder", 0, 0, kSide, kSide, false},
                                           LargeCase{"WholeScreenInterlaced", 0, 0, kSide, kSide, true},
                                           LargeCase{"FrameInsideTheScreen", 100, 50, kSide - 300, kSide - 100, false}),
                         [](const auto& param) { return param.param.name; });

TEST_F(LargePicture, DamagedGifGivesNoPictureAndNoBytes) {
    const QByteArray whole = gifBytes(kSide, kSide, 0, 0, kSide, kSide, false);
    for (const qsizetype cut : {whole.size() / 5, whole.size() / 2, whole.size() - 40}) {
        const QString path = write(QStringLiteral("cut.gif"), whole.left(cut));
        const ConvertedPicture converted = DecodeAndEncodePictureFile(path, 75);
        EXPECT_EQ(converted.decoded.error, PictureError::Truncated) << "cut at " << cut;
        EXPECT_TRUE(converted.decoded.picture.isNull());
        EXPECT_TRUE(converted.jpeg.bytes.isEmpty());
    }
}

TEST_F(LargePicture, StoppedBeforeTheEncodingLeavesTheBytesOut) {
    const QString path = write(QStringLiteral("small.gif"), gifBytes(40, 30, 0, 0, 40, 30, false));
    const ConvertedPicture stopped = DecodeAndEncodePictureFile(path, 75, true, [] { return true; });
    EXPECT_FALSE(stopped.decoded.picture.isNull());
    EXPECT_TRUE(stopped.jpeg.bytes.isEmpty());
    const ConvertedPicture going = DecodeAndEncodePictureFile(path, 75, true, [] { return false; });
    EXPECT_EQ(going.jpeg.bytes, EncodeJpeg(going.decoded.picture, 75).bytes);
}

}  // namespace
