// The loader's front door: files and bytes, GIF by content, every other format
// through Qt's readers by content whatever the file's name, and the files it
// must refuse.
#include "GifRecipe.h"
#include "picture/PictureDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

QImage decodedFile(const QString& path) {
    return TryDecodePictureFile(path).picture;
}

QImage decodedData(const QByteArray& bytes) {
    return TryDecodePictureData(bytes).picture;
}

// A 5x3 picture with a distinct colour in every pixel.
QImage sourcePicture() {
    QImage image(5, 3, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(40 * x, 80 * y, 200 - 30 * x));
    }
    return image;
}

QByteArray encoded(const QImage& image, const char* format) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, format)) << format;
    return bytes;
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

struct FormatCase {
    std::string name;
    const char* format;
    bool lossless;
};

class OtherFormat : public ::testing::TestWithParam<FormatCase> {};

// Stored under a .gif name, as the run meets them: read by content, not by name.
TEST_P(OtherFormat, IsReadByContentUnderAGifName) {
    const FormatCase& c = GetParam();
    const QImage source = sourcePicture();
    const QByteArray bytes = encoded(source, c.format);
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("picture.gif"));
    ASSERT_TRUE(writeFile(path, bytes));

    // A lossy format is compared with what Qt's own reader makes of the same bytes.
    const QImage expected = c.lossless ? source : QImage::fromData(bytes);
    ASSERT_EQ(expected.size(), source.size());
    for (const QImage& picture : {decodedFile(path), decodedData(bytes)}) {
        ASSERT_EQ(picture.format(), QImage::Format_RGB888);
        ASSERT_EQ(picture.size(), source.size());
        for (int y = 0; y < source.height(); ++y) {
            for (int x = 0; x < source.width(); ++x) {
                const QRgb want = expected.pixel(x, y);
                const QRgb got = picture.pixel(x, y);
                const int tolerance = c.lossless ? 0 : 2;
                EXPECT_LE(std::abs(qRed(got) - qRed(want)), tolerance) << x << "," << y;
                EXPECT_LE(std::abs(qGreen(got) - qGreen(want)), tolerance) << x << "," << y;
                EXPECT_LE(std::abs(qBlue(got) - qBlue(want)), tolerance) << x << "," << y;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ByContent, OtherFormat,
                         ::testing::Values(FormatCase{"png", "png", true}, FormatCase{"bmp", "bmp", true},
                                           FormatCase{"ppm", "ppm", true}, FormatCase{"jpeg", "jpg", false}),
                         [](const auto& param) { return param.param.name; });

TEST(PictureDecoder, TransparencyOfOtherFormatsShowsOnWhite) {
    QImage image(3, 1, QImage::Format_ARGB32);
    image.setPixel(0, 0, qRgba(255, 0, 0, 255));
    image.setPixel(1, 0, qRgba(0, 0, 0, 0));
    image.setPixel(2, 0, qRgba(0, 0, 255, 128));
    const QImage picture = decodedData(encoded(image, "png"));
    ASSERT_EQ(picture.format(), QImage::Format_RGB888);
    EXPECT_EQ(picture.pixel(0, 0), qRgb(255, 0, 0));
    EXPECT_EQ(picture.pixel(1, 0), qRgb(255, 255, 255));
    EXPECT_EQ(picture.pixel(2, 0), qRgb(127, 127, 255));
}

TEST(PictureDecoder, FileAndBytesGiveTheSameGif) {
    GifRecipe recipe = SimpleGif(3, 2, {0, 1, 2, 2, 1, 0}, {qRgb(1, 2, 3), qRgb(4, 5, 6), qRgb(7, 8, 9)});
    const QByteArray bytes = recipe.bytes();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("named.png"));  // a GIF under another format's name
    ASSERT_TRUE(writeFile(path, bytes));
    const QImage fromFile = decodedFile(path);
    EXPECT_EQ(fromFile, decodedData(bytes));
    EXPECT_EQ(fromFile.pixel(2, 0), qRgb(7, 8, 9));
}

// A GIF larger than the file reader's buffer, so that the buffered reads meet
// their seams.
TEST(PictureDecoder, LargeGifFileReadsWhole) {
    const int width = 300;
    const int height = 700;
    std::vector<std::uint8_t> indices;
    std::vector<QRgb> table;
    for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, (i * 3) % 256, 255 - i));
    for (int i = 0; i < width * height; ++i) indices.push_back(static_cast<std::uint8_t>((i * 7 + i / width) % 256));
    const QByteArray bytes = SimpleGif(width, height, indices, table).bytes();
    ASSERT_GT(bytes.size(), 3 * 64 * 1024);
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("large.gif"));
    ASSERT_TRUE(writeFile(path, bytes));
    const QImage picture = decodedFile(path);
    ASSERT_EQ(picture.size(), QSize(width, height));
    for (int y : {0, 1, 349, 699}) {
        for (int x : {0, 150, 299}) {
            EXPECT_EQ(picture.pixel(x, y), table[static_cast<std::size_t>((y * width + x) * 7 + y) % 256]);
        }
    }
}

TEST(PictureDecoder, RefusesWhatIsNotARegularPictureFile) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString fifo = folder.filePath(QStringLiteral("pipe.gif"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString text = folder.filePath(QStringLiteral("text.gif"));
    ASSERT_TRUE(writeFile(text, "just some words"));
    const QString empty = folder.filePath(QStringLiteral("empty.gif"));
    ASSERT_TRUE(writeFile(empty, ""));

    struct Case {
        QString path;
        PictureError reason;
    };
    const Case cases[] = {
        {folder.filePath(QStringLiteral("missing.gif")), PictureError::Unreadable},
        {folder.path(), PictureError::Unreadable},
        {fifo, PictureError::Unreadable},  // must not block
        {QString(), PictureError::Unreadable},
        {text, PictureError::NotAPicture},
        {empty, PictureError::NotAPicture},
    };
    for (const Case& c : cases) {
        const PictureResult result = TryDecodePictureFile(c.path);
        EXPECT_EQ(result.error, c.reason) << qPrintable(c.path) << ": " << PictureErrorName(result.error);
        EXPECT_TRUE(result.picture.isNull());
    }
}

TEST(PictureDecoder, OtherFormatOverThePixelLimitIsRefused) {
    // A PPM header claiming 20000 x 10000 pixels, with almost no data behind it.
    const PictureResult result = TryDecodePictureData(QByteArray("P6\n20000 10000\n255\n\x01\x02\x03", 22));
    EXPECT_EQ(result.error, PictureError::TooLarge) << PictureErrorName(result.error);
}

// (Qt's BMP reader gives what it has of a cut file, so it is not listed.)
TEST(PictureDecoder, TruncatedOtherFormatIsRefused) {
    for (const char* format : {"png", "ppm", "jpg"}) {
        const QByteArray whole = encoded(sourcePicture().scaled(40, 30), format);
        const PictureResult result = TryDecodePictureData(whole.left(whole.size() / 2));
        EXPECT_NE(result.error, PictureError::None) << format;
        EXPECT_TRUE(result.picture.isNull()) << format;
    }
}

// Qt fills a JPEG that ends early with grey and reports success; bytes after
// the end of a whole JPEG change nothing.
TEST(PictureDecoder, JpegMustHoldItsWholePicture) {
    QImage gradient(64, 48, QImage::Format_RGB32);
    for (int y = 0; y < gradient.height(); ++y) {
        for (int x = 0; x < gradient.width(); ++x) gradient.setPixel(x, y, qRgb(4 * x, 5 * y, 255 - 3 * x));
    }
    const QByteArray whole = encoded(gradient, "jpg");
    struct Case {
        const char* name;
        QByteArray bytes;
        bool reads;
    };
    const Case cases[] = {
        {"whole", whole, true},
        {"trailing bytes after the end", whole + QByteArray(300, 'x'), true},
        {"cut in the picture data", whole.left(whole.size() * 2 / 3), false},
        {"only the end marker missing", whole.left(whole.size() - 2), true},
        {"header only", whole.left(200), false},
    };
    for (const Case& c : cases) {
        const PictureResult result = TryDecodePictureData(c.bytes);
        EXPECT_EQ(result.error == PictureError::None, c.reads) << c.name << ": " << PictureErrorName(result.error);
        EXPECT_EQ(result.picture.isNull(), !c.reads) << c.name;
    }
}

}  // namespace
