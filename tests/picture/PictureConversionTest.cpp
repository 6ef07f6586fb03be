// A picture and its JPEG made in one go: the rows the GIF decoder calls final
// really are, and a large GIF encoded while it is decoded gives the very bytes
// of decoding first and encoding after, whole or damaged.
#include "GifRecipe.h"
#include "files/StopRequest.h"
#include "main/PictureImage.h"
#include "picture/GifDecoder.h"
#include "picture/JpegEncoder.h"
#include "picture/MemoryReuse.h"
#include "picture/PictureConversion.h"
#include "picture/PictureDecoder.h"
#include "picture/RowGate.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

// Indices that compress well but differ from row to row and column to column.
std::vector<std::uint8_t> pattern(int width, int height) {
    // The product is taken in std::size_t, so the index arithmetic below never multiplies in int,
    // even for the 2048 x 2048 frames of the large cases.
    std::vector<std::uint8_t> indices(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y) {
        // Each index is below 16 because of the final % 16, so it always names an entry of
        // sixteenColours. For example, x = 14 and y = 10 give 2 + 6 + 0 = 8.
        for (int x = 0; x < width; ++x)
            indices[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)] =
                static_cast<std::uint8_t>(((x / 7) + (y / 5) * 3 + (x * y) / 997) % 16);
    }
    return indices;
}

// Both the decoded pixels and the JPEG bytes compared below depend on these exact colours. Entry
// 1, for example, is qRgb(16, 242, 71).
std::vector<QRgb> sixteenColours() {
    std::vector<QRgb> table;
    for (int i = 0; i < 16; ++i) table.push_back(qRgb(i * 16, 255 - i * 13, (i * 71) % 256));
    return table;
}

// A screen of the given size with one frame of frameWidth x frameHeight at
// (left, top), LZW-compressed.
QByteArray gifBytes(int screenWidth, int screenHeight, int left, int top, int frameWidth, int frameHeight,
                    bool interlaced) {
    // There is one frame drawn through the global table and nothing else, so the decoded first
    // frame is the whole picture.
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

// Takes width * 3 bytes, three per pixel, and leaves out any padding up to bytesPerLine. That
// matches the copies RecordingWatcher::rowsFinal makes.
QByteArray rowBytes(const Picture& canvas, int row) {
    return QByteArray(reinterpret_cast<const char*>(canvas.constScanLine(row)), canvas.width() * 3);
}

// Keeps, at each report, the rows it says became final, to be compared with
// the finished picture.
class RecordingWatcher : public CanvasWatcher {
public:
    // Remembers where the canvas lives, so that rowsFinal can read rows from it while the decoder
    // is still writing other rows.
    void canvasMade(const Picture& canvas) override {
        ++made;
        bits = canvas.constBits();
        bytesPerLine = canvas.bytesPerLine();
        width = canvas.width();
    }
    // Copies the newly final rows at the moment of the report. If the decoder later changed one of
    // them, the comparison with the finished picture would fail. For example, reports of 8 and
    // then 16 copy rows 0 to 7 and then rows 8 to 15.
    void rowsFinal(int rows) override {
        EXPECT_GE(rows, reported) << "rows only ever become final";
        for (int row = reported; row < rows; ++row)
            seen.append(QByteArray(reinterpret_cast<const char*>(bits + row * bytesPerLine), width * 3));
        // The max keeps a smaller count from rolling back what was already copied. The expectation
        // above has flagged such a report.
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
    // Set by canvasMade. rowsFinal reads rows through it, so a report is only meaningful after the
    // canvas was made.
    const uchar* bits = nullptr;
    qsizetype bytesPerLine = 0;
    int width = 0;
};

// The bytes must outlive the GifMemory that points into them. Here decoding finishes before the
// function returns.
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

// The frame covers the whole screen from (0, 0), so the decoder makes one canvas, reports every
// row, and ends the frame whole. Each row copied at its report must equal the same row of the
// final picture.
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

// Interlaced frames of one, two and five rows leave some of the four interlace passes with few
// rows or none.
INSTANTIATE_TEST_SUITE_P(Frames, CanvasWatching,
                         ::testing::Values(WatchCase{"InOrder", 37, 29, false}, WatchCase{"Interlaced", 37, 29, true},
                                           WatchCase{"InterlacedEvenHeight", 16, 64, true},
                                           WatchCase{"InterlacedOneRow", 9, 1, true},
                                           WatchCase{"InterlacedTwoRows", 9, 2, true},
                                           WatchCase{"InterlacedFiveRows", 9, 5, true}),
                         [](const auto& param) { return param.param.name; });

// A 20 x 20 frame at (3, 2) on a 40 x 30 screen leaves screen pixels uncovered. The watcher then
// gets no canvas and no rows, but still hears that the frame ended whole.
TEST(CanvasWatching, FrameThatLeavesPartOfTheScreenIsNotWatched) {
    RecordingWatcher watcher;
    const PictureResult result = decodeWatched(gifBytes(40, 30, 3, 2, 20, 20, false), watcher);
    ASSERT_EQ(result.error, PictureError::None);
    EXPECT_EQ(watcher.made, 0);
    EXPECT_EQ(watcher.reported, 0);
    EXPECT_EQ(watcher.ended, 1);
    EXPECT_TRUE(watcher.endedWhole);
}

// Half of the file gives a Truncated result. The canvas was made, but fewer than all 64 rows
// became final, and the frame ends not whole.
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
    // A failed open or short write is only an EXPECT failure. The path is returned all the same,
    // and the later decode then reports its own error.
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
// Guards the comment above: if the threshold rose past 2048 squared, these cases would stop
// running the encoder beside the decoder.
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

// Each (quality, alongside) pair converts the file in one go and checks it against decoding first
// and EncodeJpeg after. Comparing SHA-256 digests keeps a failure's message to two short hashes
// instead of megabytes.
TEST_P(LargeGif, GivesTheBytesOfDecodingThenEncoding) {
    const LargeCase& c = GetParam();
    const QString path = write(QStringLiteral("large.gif"),
                               gifBytes(kSide, kSide, c.left, c.top, c.frameWidth, c.frameHeight, c.interlaced));
    // Two qualities are encoded alongside, and quality 75 is also encoded after decoding, so both
    // paths are measured against the same reference.
    for (const auto& [quality, alongside] : {std::pair{75, true}, std::pair{31, true}, std::pair{75, false}}) {
        const ConvertedPicture converted = DecodeAndEncodePictureFile(path, quality, alongside);
        ASSERT_EQ(converted.decoded.error, PictureError::None);
        const Picture expected = TryDecodePictureFile(path).picture;
        EXPECT_EQ(converted.decoded.picture, expected);
        const EncodedJpeg jpeg = EncodeJpeg(expected, quality);
        ASSERT_EQ(converted.jpeg.status, JpegStatus::Ok);
        EXPECT_EQ(QCryptographicHash::hash(converted.jpeg.bytes, QCryptographicHash::Sha256),
                  QCryptographicHash::hash(jpeg.bytes, QCryptographicHash::Sha256))
            << "quality " << quality << (alongside ? ", encoded alongside" : ", encoded after");
    }
}

// The inside frame spans (100, 50) to (1848, 1998). That leaves uncovered bands on all four sides
// of the 2048 x 2048 screen.
INSTANTIATE_TEST_SUITE_P(Frames, LargeGif,
                         ::testing::Values(LargeCase{"WholeScreenInOrder", 0, 0, kSide, kSide, false},
                                           LargeCase{"WholeScreenInterlaced", 0, 0, kSide, kSide, true},
                                           LargeCase{"FrameInsideTheScreen", 100, 50, kSide - 300, kSide - 100, false}),
                         [](const auto& param) { return param.param.name; });

// The cuts at a fifth, at half and 40 bytes before the end each end in Truncated, with a null
// picture and no JPEG bytes. The same file name is overwritten on each pass.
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

// A stop request, whenever it comes, leaves neither a picture nor bytes.
TEST_F(LargePicture, StoppedConversionLeavesNothing) {
    const QString path = write(QStringLiteral("large.gif"), gifBytes(kSide, kSide, 0, 0, kSide, kSide, false));
    StopRequest stop;
    // The stop is requested before either conversion starts. Both the alongside and the after
    // paths must still give Stopped and leave nothing.
    stop.request();
    for (const bool alongside : {true, false}) {
        const ConvertedPicture stopped = DecodeAndEncodePictureFile(path, 75, alongside, &stop);
        EXPECT_EQ(stopped.decoded.error, PictureError::Stopped);
        EXPECT_TRUE(stopped.decoded.picture.isNull());
        EXPECT_TRUE(stopped.jpeg.bytes.isEmpty());
    }
    // A request that is never made changes nothing: the bytes equal those of encoding the decoded
    // picture afterwards.
    const StopRequest never;
    const ConvertedPicture going = DecodeAndEncodePictureFile(path, 75, true, &never);
    EXPECT_EQ(going.jpeg.bytes, EncodeJpeg(going.decoded.picture, 75).bytes);
}

// The decoder looks at the stop request after every band of rows: the rows
// after the request are never decoded.
TEST(StopRequests, DecodingEndsAtTheBandWhereTheStopCame) {
    class StoppingWatcher : public RecordingWatcher {
    public:
        explicit StoppingWatcher(StopRequest& stop) : m_stop(stop) {}
        // Asks for the stop from inside the report that first reaches 100 final rows, so the
        // decoder sees it at its next check.
        void rowsFinal(int rows) override {
            RecordingWatcher::rowsFinal(rows);
            if (rows >= 100) m_stop.request();
        }

    private:
        StopRequest& m_stop;
    };
    for (const bool interlaced : {false, true}) {
        const QByteArray bytes = gifBytes(300, 900, 0, 0, 300, 900, interlaced);
        StopRequest stop;
        StoppingWatcher watcher(stop);
        GifMemory memory{bytes.constData(), bytes.size()};
        const GifFrameDecoding decoding = DecodeGifFirstFrameInDetail(GifMemorySource(memory), &watcher, &stop);
        EXPECT_EQ(decoding.status, GifStatus::Stopped) << interlaced;
        EXPECT_EQ(PictureErrorOf(decoding.status), PictureError::Stopped);
        if (!interlaced) {
            // In order, decoding stops between row 100 and row 116, a band past the request.
            // Interlaced passes make rowsDecoded jump, so they are not bounded here.
            EXPECT_GE(decoding.rowsDecoded, 100);
            EXPECT_LE(decoding.rowsDecoded, 100 + 16) << "a string spans a few rows at most";
        }
        EXPECT_EQ(watcher.ended, 0) << "the watcher hears the end from DecodeGifFirstFrameWatched only";
    }
    // Before any row: nothing is painted of a large white screen either.
    const QByteArray bytes = gifBytes(4000, 3000, 0, 0, 1, 1, false);
    StopRequest stop;
    stop.request();
    GifMemory memory{bytes.constData(), bytes.size()};
    // The frame is a single pixel on a 4000 x 3000 screen, and the stop is already requested. The
    // result is Stopped rather than a painted white canvas.
    EXPECT_EQ(DecodeGifFirstFrameOrStop(GifMemorySource(memory), &stop).error, PictureError::Stopped);
}

// The encoder looks at the stop request every band of 16 rows.
TEST(StopRequests, EncodingEndsWithoutBytes) {
    QImage picture(640, 480, QImage::Format_RGB888);
    picture.fill(Qt::darkCyan);
    StopRequest stop;
    stop.request();
    // With the stop requested in advance, both EncodeJpeg and WriteJpegFile are expected to return
    // Aborted. WriteJpegFile's target path is one that is never written.
    const EncodedJpeg stopped = EncodeJpeg(picture, 80, &stop);
    EXPECT_EQ(stopped.status, JpegStatus::Aborted);
    EXPECT_TRUE(stopped.bytes.isEmpty());
    EXPECT_EQ(WriteJpegFile(picture, QStringLiteral("/nonexistent/never.jpg"), 80, &stop).status, JpegStatus::Aborted);

    // Rows still being painted: the encoder waits at the gate for band 3,
    // the stop comes, then every row opens: it stops all the same.
    StopRequest later;
    RowGate gate;
    // Opening 32 rows releases two bands of 16, so the encoder thread waits at the gate for the
    // third band, rows 32 to 47.
    gate.open(32);
    EncodedJpeg alongside;
    std::thread encoder([&] {
        alongside = EncodeJpegAsRowsOpen(
            PaintedRows{picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height()}, 80, gate,
            &later);
    });
    // The stop comes while the encoder may be waiting. All rows then open, and the result must
    // still be Aborted with no bytes. join comes before the checks because the lambda writes
    // alongside by reference.
    later.request();
    gate.open(picture.height());
    encoder.join();
    EXPECT_EQ(alongside.status, JpegStatus::Aborted);
    EXPECT_TRUE(alongside.bytes.isEmpty());
}

// Large buffers kept from one picture serve the next: whatever the last
// picture left in them, the pictures and the JPEGs are those of fresh memory,
// uncovered parts of the screen included.
TEST_F(LargePicture, ReusedBuffersGiveTheSameBytes) {
    const QStringList paths = {
        write(QStringLiteral("whole.gif"), gifBytes(kSide, kSide, 0, 0, kSide, kSide, false)),
        write(QStringLiteral("inside.gif"), gifBytes(kSide, kSide, 100, 50, kSide - 300, kSide - 100, false)),
        write(QStringLiteral("interlaced.gif"), gifBytes(kSide, kSide, 0, 0, kSide, kSide, true)),
    };
    QList<QImage> pictures;
    QList<QByteArray> jpegs;
    for (const QString& path : paths) {
        // These first conversions make the reference pictures and JPEGs. They are copied into
        // QImage so that no large buffer stays held once each result goes.
        const ConvertedPicture fresh = DecodeAndEncodePictureFile(path, 75, false);
        ASSERT_EQ(fresh.jpeg.status, JpegStatus::Ok);
        // Copies in memory of Qt's own: the large buffers go back as the conversion's result goes.
        pictures << ImageOfPicture(fresh.decoded.picture);
        jpegs << fresh.jpeg.bytes;
    }
    EXPECT_EQ(CountLargeBuffers().inUse, 0);
    {
        // While this MemoryReuse object lives, large buffers are kept between conversions rather
        // than released.
        const MemoryReuse reuse(qint64(1) << 30);
        const qint64 reusedBefore = CountLargeBuffers().reused;
        for (const bool alongside : {false, true}) {
            // The order 0, 1, 2, 1, 0 makes each picture follow a different one, so its buffers
            // hold another picture's leftovers. Two passes of five give ten conversions, and the
            // check below expects at least nine reuses.
            for (int i : {0, 1, 2, 1, 0}) {
                const ConvertedPicture converted = DecodeAndEncodePictureFile(paths[i], 75, alongside);
                EXPECT_EQ(ImageOfPicture(converted.decoded.picture), pictures[i]) << paths[i].toStdString();
                EXPECT_EQ(converted.jpeg.bytes, jpegs[i]) << paths[i].toStdString() << " alongside " << alongside;
            }
        }
        EXPECT_GE(CountLargeBuffers().reused - reusedBefore, 9) << "every canvas but the first was a kept one";
        EXPECT_GT(CountLargeBuffers().kept, 0);
    }
    // Ending the scope of MemoryReuse must release every kept buffer, with none still in use.
    EXPECT_EQ(CountLargeBuffers().kept, 0) << "the last scope lets everything kept go";
    EXPECT_EQ(CountLargeBuffers().inUse, 0);
}

}  // namespace
