/*
 * Builds the inputs and helpers that the converter tests share: small pictures encoded in memory
 * (a TIFF laid out by hand, PNG and JPEG from Qt's writers, a GIF assembled from bytes), paths
 * into the test-data and build folders, and file helpers. The encoders check their own writes with
 * non-fatal expectations, so a failed encode is reported in the test that asked for it and still
 * returns bytes. The fatal assertions in WriteFile and CopyFile leave only the helper itself, so
 * the caller carries on unless it checks.
 */
#include "ConverterFixtures.h"
#include "main/PictureImage.h"

#include "picture/PictureDecoder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace fixtures {

namespace {

// Writes at a byte offset in little-endian order, to match the "II" byte order of the TIFF header;
// the caller must size the array so the two or four bytes fit.
void put16(QByteArray& bytes, int offset, quint16 value) {
    qToLittleEndian<quint16>(value, reinterpret_cast<uchar*>(bytes.data()) + offset);
}
void put32(QByteArray& bytes, int offset, quint32 value) {
    qToLittleEndian<quint32>(value, reinterpret_cast<uchar*>(bytes.data()) + offset);
}

}  // namespace

QByteArray TinyTiff(int width, int height, QColor colour) {
    // Header (8) | IFD of 10 entries (2 + 120 + 4) | BitsPerSample 8,8,8 (6) | pixels.
    constexpr int kEntries = 10;
    constexpr int kIfd = 8;
    // The offset of the three BitsPerSample values: 8 + 2 + 10 × 12 + 4 = 134, so the pixels start
    // at 140.
    constexpr int kBits = kIfd + 2 + kEntries * 12 + 4;
    constexpr int kPixels = kBits + 6;
    const int pixelBytes = width * height * 3;
    // Zero-filled, so the four bytes after the entries hold a next-IFD offset of 0, which ends the
    // IFD chain.
    QByteArray bytes(kPixels + pixelBytes, '\0');
    bytes[0] = 'I';
    bytes[1] = 'I';
    // 42 is the TIFF magic number, and the offset written at byte 4 points to the IFD at byte 8.
    put16(bytes, 2, 42);
    put32(bytes, 4, kIfd);
    put16(bytes, kIfd, kEntries);
    struct Entry {
        quint16 tag, type;
        quint32 count, value;
    };
    const quint16 kShort = 3, kLong = 4;
    const Entry entries[kEntries] = {
        {256, kShort, 1, static_cast<quint32>(width)},      // width
        {257, kShort, 1, static_cast<quint32>(height)},     // height
        {258, kShort, 3, kBits},                            // 8 bits per sample
        {259, kShort, 1, 1},                                // no compression
        {262, kShort, 1, 2},                                // RGB
        {273, kLong, 1, kPixels},                           // strip offset
        {277, kShort, 1, 3},                                // samples per pixel
        {278, kShort, 1, static_cast<quint32>(height)},     // one strip
        {279, kLong, 1, static_cast<quint32>(pixelBytes)},  // strip bytes
        {284, kShort, 1, 1},                                // chunky
    };
    for (int i = 0; i < kEntries; ++i) {
        const int at = kIfd + 2 + i * 12;
        put16(bytes, at, entries[i].tag);
        put16(bytes, at + 2, entries[i].type);
        put32(bytes, at + 4, entries[i].count);
        // A single SHORT sits in the first two bytes of the value field; three samples do not fit
        // in four bytes, so that entry stores the offset kBits instead.
        if (entries[i].type == kShort && entries[i].count == 1)
            put16(bytes, at + 8, static_cast<quint16>(entries[i].value));
        else
            put32(bytes, at + 8, entries[i].value);
    }
    // The three 8s that the BitsPerSample entry points at.
    for (int i = 0; i < 3; ++i) put16(bytes, kBits + 2 * i, 8);
    // One strip of R, G, B triples, with rows back to back and no padding.
    for (int p = 0; p < width * height; ++p) {
        bytes[kPixels + 3 * p] = static_cast<char>(colour.red());
        bytes[kPixels + 3 * p + 1] = static_cast<char>(colour.green());
        bytes[kPixels + 3 * p + 2] = static_cast<char>(colour.blue());
    }
    return bytes;
}

QByteArray GradientPng(int width, int height) {
    QImage image(width, height, QImage::Format_RGB888);
    // Red runs from 0 in the left column to 255 in the right one; for example, with a width of 96,
    // x = 48 gives 255 × 48 / 95 = 128.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(255 * x / (width - 1), 255 * y / (height - 1), 128));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(image.save(&buffer, "PNG"));
    return buffer.data();
}

QByteArray DetailedJpeg(QSize size, bool progressive) {
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            // The wave swings between 28 and 228 across a few pixels, so every DCT block carries
            // detail and any damage falls on coded data.
            const int wave = static_cast<int>(128 + 100 * std::sin(x / 7.0) * std::cos(y / 11.0));
            image.setPixel(x, y, qRgb(wave, (x * 255) / size.width(), (y * 37 + x * 11) % 256));
        }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    writer.setQuality(85);
    writer.setProgressiveScanWrite(progressive);
    EXPECT_TRUE(writer.write(image));
    return buffer.data();
}

QByteArray DamagedJpeg(const QByteArray& jpeg, const QByteArray& with) {
    // FF DA is the start-of-scan marker, and the entropy-coded data follows it.
    const qsizetype firstScan = jpeg.indexOf("\xff\xda");
    EXPECT_GT(firstScan, 0);
    QByteArray damaged = jpeg;
    // For example, with the first scan at byte 600 of a 4000-byte file, the overwrite starts at
    // byte 2300.
    return damaged.replace((firstScan + jpeg.size()) / 2, with.size(), with);
}

QString TestGif(const QString& relativePath) {
    // OMBRELLE_TESTDATA_DIR must expand to a string literal, because it is pasted next to "/gif/".
    return QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif/") + relativePath;
}

QString GifOnlyGraphicsMagickReads() {
    return TestGif(QStringLiteral("libnsgif/ns-afl-gif/id:000023,orig:id:001366,src:001321,op:flip4,pos:10.gif"));
}

QByteArray BlankGif(int width, int height) {
    QByteArray gif("GIF89a");
    // Writes the logical screen width and then the height, each as two little-endian bytes; for
    // example, 300 becomes 0x2C 0x01.
    for (const int side : {width, height}) {
        gif += char(side & 0xff);
        gif += char(side >> 8);
    }
    return gif + QByteArray::fromHex(
                     "800000ffffff000000"    // a global table of two colours
                     "2c000000000100010000"  // a 1 x 1 frame at 0,0
                     "0202440100"            // its one pixel
                     "3b");
}

QByteArray OnePng(QColor colour) {
    QImage picture(8, 6, QImage::Format_RGB888);
    picture.fill(colour);
    QByteArray bytes;
    // The buffer writes straight into bytes, so bytes holds the PNG once the save returns.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "PNG"));
    return bytes;
}

QColor MiddleColourOf(const QString& path) {
    const QImage picture = ImageOfPicture(TryDecodePictureFile(path).picture);
    // When the picture cannot be read this returns an invalid QColor; for an 8 × 6 picture it
    // samples pixel (4, 3).
    return picture.isNull() ? QColor() : picture.pixelColor(picture.width() / 2, picture.height() / 2);
}

void WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // An ASSERT here returns only from this helper; the streamed path names the file in the
    // failure.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    // A file that is missing or cannot be opened reads as empty, just like an empty file; CopyFile
    // counts on this by refusing empty data.
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

void CopyFile(const QString& from, const QString& to) {
    const QByteArray bytes = ReadFile(from);
    ASSERT_FALSE(bytes.isEmpty()) << from.toStdString();
    WriteFile(to, bytes);
}

QStringList FolderEntries(const QString& folder) {
    // The tests compare these sorted lists before and after a run to prove that nothing was left
    // behind.
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

QString BuiltConverter() {
    return QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-convert");
}

void WriteScript(const QString& path, const QByteArray& body) {
    WriteFile(path, QByteArrayLiteral("#!/bin/sh\n") + body);
    // Owner-only read, write and execute permissions, so the script can run in place of the
    // converter.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

}  // namespace fixtures
