// The loader's front door: files and bytes, GIF by content, every other format
// through Qt's readers by content whatever the file's name, and the files it
// must refuse.
#include "GifRecipe.h"
#include "main/PageCache.h"
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"

#include <QBuffer>
#include <QFile>
#include <QImageWriter>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

QImage decodedFile(const QString& path) {
    return ImageOfPicture(TryDecodePictureFile(path).picture);
}

QImage decodedData(const QByteArray& bytes) {
    return ImageOfPicture(TryDecodePictureData(bytes).picture);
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

// A file's first read tells whether the file came from the disk: a file just
// written is in memory; put out of memory (where the file system lets its
// pages go), it comes from the disk, and the picture read is the same.
TEST(PictureDecoder, FirstReadTellsAFileThatCameFromTheDisk) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("p.gif"));
    ASSERT_TRUE(QFile::copy(QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif/giflib/porsche.gif"), path));
    const QImage expected = ImageOfPicture(TryDecodePictureFile(path).picture);
    {
        PictureFile file(path);
        EXPECT_TRUE(file.header().size.has_value());
        EXPECT_FALSE(file.cameFromDisk());
    }

    // A file system that cannot say (procfs here) is read as usual: its file
    // is refused for what it holds, not as unreadable.
    EXPECT_EQ(TryDecodePictureFile(QStringLiteral("/proc/self/status")).error, PictureError::NotAPicture);

    if (!DropFromPageCache(path)) GTEST_SKIP() << "this file system keeps the file in memory";

    PictureFile file(path);
    EXPECT_TRUE(file.header().size.has_value());
    EXPECT_TRUE(file.cameFromDisk());
    EXPECT_EQ(ImageOfPicture(file.decode().picture), expected);
}

TEST(PictureDecoder, OtherFormatOverThePixelLimitIsRefused) {
    // A PPM header claiming 20000 x 10000 pixels, with almost no data behind it.
    const PictureResult result = TryDecodePictureData(QByteArray("P6\n20000 10000\n255\n\x01\x02\x03", 22));
    EXPECT_EQ(result.error, PictureError::TooLarge) << PictureErrorName(result.error);
}

// A BMP of the given bit depth written by Qt (uncompressed, or with an OS/2
// core header), or an RLE-compressed one built here: Qt does not write RLE.
QByteArray bmpOf(const QImage& picture, QImage::Format format) {
    return encoded(picture.convertToFormat(format), "bmp");
}

void putLittle(QByteArray& bytes, int at, quint32 value, int size) {
    for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

// Stripes of palette indices, bottom row first, each row as runs of four
// pixels and one literal stretch, then an end of line; an end of bitmap last.
QByteArray rleBmp(int width, int height, bool fourBits) {
    QByteArray data;
    for (int y = 0; y < height; ++y) {
        int x = 0;
        while (x + 4 <= width - 3) {
            data += char(4);
            data += char(fourBits ? ((y % 16) << 4 | (x % 16)) : (y + x) % 256);
            x += 4;
        }
        const int literal = width - x;  // 3 to 6 pixels, given literally
        data += char(0);
        data += char(literal);
        const int bytes = fourBits ? (literal + 1) / 2 : literal;
        for (int i = 0; i < bytes; ++i) data += char(fourBits ? 0x12 : i + 1);
        if (bytes & 1) data += char(0);
        data += char(0);
        data += char(0);
    }
    data += char(0);
    data += char(1);
    const int colours = fourBits ? 16 : 256;
    QByteArray file(14 + 40 + colours * 4, '\0');
    file[0] = 'B';
    file[1] = 'M';
    putLittle(file, 2, static_cast<quint32>(file.size() + data.size()), 4);
    putLittle(file, 10, static_cast<quint32>(file.size()), 4);
    putLittle(file, 14, 40, 4);
    putLittle(file, 18, static_cast<quint32>(width), 4);
    putLittle(file, 22, static_cast<quint32>(height), 4);
    putLittle(file, 26, 1, 2);
    putLittle(file, 28, fourBits ? 4 : 8, 2);
    putLittle(file, 30, fourBits ? 2 : 1, 4);  // RLE4 or RLE8
    putLittle(file, 34, static_cast<quint32>(data.size()), 4);
    for (int i = 0; i < colours; ++i) putLittle(file, 54 + 4 * i, qRgb(i * 13 % 256, i * 7 % 256, 255 - i), 4);
    return file + data;
}

// An OS/2 1.x bitmap: 12-byte core header, 24 bits per pixel, no palette.
QByteArray coreHeaderBmp(int width, int height) {
    const int rowBytes = (width * 3 + 3) / 4 * 4;
    QByteArray file(14 + 12 + rowBytes * height, '\0');
    file[0] = 'B';
    file[1] = 'M';
    putLittle(file, 2, static_cast<quint32>(file.size()), 4);
    putLittle(file, 10, 26, 4);
    putLittle(file, 14, 12, 4);
    putLittle(file, 18, static_cast<quint32>(width), 2);
    putLittle(file, 20, static_cast<quint32>(height), 2);
    putLittle(file, 22, 1, 2);
    putLittle(file, 24, 24, 2);
    for (int i = 26; i < file.size(); ++i) file[i] = static_cast<char>(i * 5);
    return file;
}

QByteArray xbmOf(const QImage& picture) {
    return encoded(picture.convertToFormat(QImage::Format_MonoLSB), "xbm");
}

// Every format Qt reads, cut at several places, fails; whole, it reads. Qt's
// own BMP and XBM readers would give what they have of a cut file.
TEST(PictureDecoder, TruncatedOtherFormatIsRefused) {
    const QImage picture = sourcePicture().scaled(40, 30);
    struct Case {
        std::string name;
        QByteArray whole;
    };
    const Case cases[] = {
        {"png", encoded(picture, "png")},
        {"ppm", encoded(picture, "ppm")},
        {"jpeg", encoded(picture, "jpg")},
        {"ico", encoded(picture, "ico")},
        {"xpm", encoded(picture, "xpm")},
        {"bmp_1_bit", bmpOf(picture, QImage::Format_Mono)},
        {"bmp_8_bits", bmpOf(picture, QImage::Format_Indexed8)},
        {"bmp_24_bits", bmpOf(picture, QImage::Format_RGB32)},
        {"bmp_32_bits", bmpOf(picture, QImage::Format_ARGB32)},
        {"bmp_rle8", rleBmp(37, 21, false)},
        {"bmp_rle4", rleBmp(37, 21, true)},
        {"bmp_core_header", coreHeaderBmp(13, 9)},
        {"xbm", xbmOf(picture)},
    };
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const Case& c : cases) {
        const PictureResult whole = TryDecodePictureData(c.whole);
        ASSERT_EQ(whole.error, PictureError::None) << c.name << ": " << PictureErrorName(whole.error);
        for (const double kept : {0.25, 0.5, 0.9}) {
            const qsizetype length = static_cast<qsizetype>(c.whole.size() * kept);
            const QString path = folder.filePath(QString::fromStdString(c.name) + QStringLiteral(".gif"));
            ASSERT_TRUE(writeFile(path, c.whole.left(length)));
            for (const PictureResult& result :
                 {TryDecodePictureData(c.whole.left(length)), TryDecodePictureFile(path)}) {
                EXPECT_NE(result.error, PictureError::None) << c.name << " cut to " << length << " bytes";
                EXPECT_TRUE(result.picture.isNull()) << c.name;
            }
        }
    }
}

// The last bytes of an RLE bitmap are its end codes: without the end of
// bitmap, but with every row's end, it is still whole.
TEST(PictureDecoder, RleBitmapNeedsItsRowsNotItsEndCode) {
    for (const bool fourBits : {false, true}) {
        const QByteArray whole = rleBmp(37, 21, fourBits);
        EXPECT_EQ(TryDecodePictureData(whole.left(whole.size() - 2)).error, PictureError::None) << fourBits;
        EXPECT_EQ(TryDecodePictureData(whole.left(whole.size() - 4)).error, PictureError::Truncated) << fourBits;
    }
}

QByteArray jpegOf(const QImage& picture, bool progressive) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(picture));
    return bytes;
}

// A picture with detail everywhere, so that damage anywhere in its data shows.
QImage detailedPicture() {
    QImage image(200, 150, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int wave = static_cast<int>(128 + 100 * std::sin(x / 7.0) * std::cos(y / 11.0));
            image.setPixel(x, y, qRgb(wave, (x * 255) / 199, (y * 37 + x * 11) % 256));
        }
    }
    return image;
}

QByteArray replaced(QByteArray bytes, qsizetype at, const QByteArray& with) {
    return bytes.replace(at, with.size(), with);
}

QByteArray randomBytes(int count, quint32 seed) {
    QRandomGenerator generator(seed);
    QByteArray bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator.bounded(256));
    return bytes;
}

// Qt fills a JPEG that ends early with grey, and decodes damaged data into
// shifted and discoloured blocks, reporting success either way. The loader
// refuses both; what leaves the picture whole (bytes after the end, a missing
// end marker, stray bytes between the header's markers, an unknown JFIF
// revision) changes nothing.
TEST(PictureDecoder, JpegMustHoldItsWholeUndamagedPicture) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    for (const bool progressive : {false, true}) {
        const QByteArray whole = jpegOf(detailedPicture(), progressive);
        const qsizetype firstScan = whole.indexOf("\xff\xda");
        const qsizetype lastScan = whole.lastIndexOf("\xff\xda");
        ASSERT_GT(firstScan, 0);
        const qsizetype middle = (firstScan + whole.size()) / 2;
        const qsizetype afterApp0 = 4 + ((uchar(whole[4]) << 8) | uchar(whole[5]));
        ASSERT_TRUE(whole.mid(6, 5) == QByteArray("JFIF\0", 5));
        const qsizetype secondScan = whole.indexOf("\xff\xda", firstScan + 2);

        struct Case {
            std::string name;
            QByteArray bytes;
            PictureError error;
        };
        std::vector<Case> cases = {
            {"whole", whole, PictureError::None},
            {"bytes after the end", whole + QByteArray(300, 'x'), PictureError::None},
            {"only the end marker missing", whole.left(whole.size() - 2), PictureError::None},
            {"stray bytes between the header's markers",
             whole.left(afterApp0) + QByteArray("stray!") + whole.mid(afterApp0), PictureError::None},
            {"unknown JFIF revision", replaced(whole, 11, QByteArray(1, '\x03')), PictureError::None},
            {"header only", whole.left(firstScan), PictureError::Truncated},
            {"cut in the data", whole.left(middle), PictureError::Truncated},
            {"200 bytes zeroed", replaced(whole, middle, QByteArray(200, '\0')), PictureError::Corrupt},
            {"200 bytes randomised", replaced(whole, middle, randomBytes(200, 11)), PictureError::Corrupt},
            {"a run of 0xFF", replaced(whole, middle, QByteArray(200, '\xff')), PictureError::Corrupt},
            {"a restart marker inside the data", replaced(whole, middle, QByteArray("\xff\xd0", 2)),
             PictureError::Corrupt},
        };
        if (progressive) {
            ASSERT_GT(secondScan, firstScan);
            ASSERT_GT(lastScan, secondScan);
            // Every scan before is whole; the last refinements are missing.
            cases.push_back({"cut before the last scan", whole.left(lastScan), PictureError::Truncated});
            cases.push_back({"cut after the first scan", whole.left(secondScan), PictureError::Truncated});
        }
        for (const Case& c : cases) {
            const std::string name = c.name + (progressive ? " (progressive)" : " (baseline)");
            const QString path = folder.filePath(QStringLiteral("picture.gif"));
            ASSERT_TRUE(writeFile(path, c.bytes));
            for (const PictureResult& result : {TryDecodePictureData(c.bytes), TryDecodePictureFile(path)}) {
                EXPECT_EQ(result.error, c.error) << name << ": " << PictureErrorName(result.error);
                EXPECT_EQ(result.picture.isNull(), c.error != PictureError::None) << name;
            }
        }
    }
}

TEST(PictureDecoder, JpegOverThePixelLimitIsRefusedBeforeItIsDecoded) {
    // A frame header claiming 30000 x 30000 pixels, with a few pixels' data behind it.
    QByteArray jpeg = jpegOf(sourcePicture(), false);
    const qsizetype frame = jpeg.indexOf("\xff\xc0");
    ASSERT_GT(frame, 0);
    jpeg = replaced(jpeg, frame + 5, QByteArray("\x75\x30\x75\x30", 4));
    EXPECT_EQ(TryDecodePictureData(jpeg).error, PictureError::TooLarge);
}

}  // namespace
