// The encoder counts the Huffman symbols and builds the optimised tables
// itself (HuffmanStatistics.h); its files must stay byte for byte those of
// libjpeg's own optimize_coding. Each case encodes the same pixels with the
// encoder and with a plain libjpeg compression of the same settings.
#include "main/Libjpeg.h"
#include "main/PictureImage.h"
#include "picture/HuffmanStatistics.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "picture/RowGate.h"

#include <QDir>
#include <QDirIterator>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <queue>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kQualities[] = {1, 50, 75, 90, 100};

// Pixels as libjpeg reads them.
struct Pixels {
    const uchar* bits;
    qsizetype bytesPerLine;
    int width;
    int height;
    J_COLOR_SPACE colourSpace;
    int components;
};

// How the encoder hands a picture of a format it reads as it is to libjpeg;
// any other format it converts to RGB888 first, as the caller does here.
Pixels pixelsOf(const QImage& picture) {
    Pixels pixels{picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height(), JCS_RGB, 3};
    if (picture.format() == QImage::Format_RGB32) pixels.colourSpace = JCS_EXT_BGRX, pixels.components = 4;
    if (picture.format() == QImage::Format_RGBX8888) pixels.colourSpace = JCS_EXT_RGBX, pixels.components = 4;
    return pixels;
}

// A libjpeg compression beside the encoder's.
struct Settings {
    int quality = 75;
    bool takeOver = false;  // with TakeOverHuffmanStatistics after jpeg_start_compress
    unsigned restartInterval = 0;
    bool progressive = false;
    bool optimise = true;
};

struct Compressed {
    bool ok = false;
    bool tookOver = false;
    unsigned char* data = nullptr;  // from jpeg_mem_dest, freed by the caller
    unsigned long size = 0;
};

// The encoder's settings (JpegEncoder.cpp), through libjpeg's plain API.
// Plain C data only between setjmp and longjmp.
void compress(const Pixels& pixels, const Settings& settings, Compressed* out) {
    jpeg_compress_struct cinfo;
    LibjpegTrap trap;
    cinfo.err = trap.errors();
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        out->ok = false;
        return;
    }
    jpeg_create_compress(&cinfo);
    jpeg_mem_dest(&cinfo, &out->data, &out->size);
    cinfo.image_width = static_cast<JDIMENSION>(pixels.width);
    cinfo.image_height = static_cast<JDIMENSION>(pixels.height);
    cinfo.input_components = pixels.components;
    cinfo.in_color_space = pixels.colourSpace;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    jpeg_set_quality(&cinfo, settings.quality, TRUE);
    cinfo.optimize_coding = settings.optimise ? TRUE : FALSE;
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = 2;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    cinfo.restart_interval = settings.restartInterval;
    if (settings.progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    if (settings.takeOver) out->tookOver = TakeOverHuffmanStatistics(&cinfo);
    while (cinfo.next_scanline < cinfo.image_height) {
        auto* row = const_cast<JSAMPROW>(pixels.bits + pixels.bytesPerLine * cinfo.next_scanline);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->ok = true;
}

struct LibjpegResult {
    QByteArray bytes;
    bool tookOver = false;
};

LibjpegResult libjpeg(const Pixels& pixels, const Settings& settings) {
    Compressed compressed;
    compress(pixels, settings, &compressed);
    LibjpegResult result;
    if (compressed.ok) result.bytes = QByteArray(reinterpret_cast<const char*>(compressed.data), compressed.size);
    result.tookOver = compressed.tookOver;
    std::free(compressed.data);
    return result;
}

// libjpeg's own file for picture, as EncodeJpeg is to write it.
QByteArray libjpegFile(const QImage& picture, int quality) {
    const QImage converted = (picture.format() == QImage::Format_RGB888 || picture.format() == QImage::Format_RGB32 ||
                              picture.format() == QImage::Format_RGBX8888)
                                 ? picture
                                 : picture.convertToFormat(QImage::Format_RGB888);
    return libjpeg(pixelsOf(converted), Settings{quality}).bytes;
}

void expectLibjpegsBytes(const QImage& picture, int quality, const std::string& name) {
    const QByteArray expected = libjpegFile(picture, quality);
    ASSERT_FALSE(expected.isEmpty()) << name;
    const EncodedJpeg encoded = EncodeJpeg(picture, quality);
    ASSERT_EQ(encoded.status, JpegStatus::Ok) << name;
    EXPECT_TRUE(encoded.bytes == expected)
        << name << " at quality " << quality << ": " << encoded.bytes.size() << " bytes, libjpeg " << expected.size();
}

QImage filled(int width, int height, QColor colour) {
    QImage picture(width, height, QImage::Format_RGB888);
    picture.fill(colour);
    return picture;
}

QImage painted(int width, int height, const std::function<QRgb(int, int)>& colourAt) {
    QImage picture(width, height, QImage::Format_RGB888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) picture.setPixel(x, y, colourAt(x, y));
    return picture;
}

QImage noise(int width, int height, unsigned seed) {
    std::mt19937 random(seed);
    return painted(width, height, [&](int, int) { return QRgb(random() | 0xff000000u); });
}

// Black and white cells and one-pixel lines: the largest coefficients.
QImage sharpEdges(int width, int height) {
    return painted(width, height, [](int x, int y) {
        if (x % 11 == 0 || y % 7 == 3) return qRgb(255, 0, 0);
        return ((x / 3 + y / 3) % 2) ? qRgb(255, 255, 255) : qRgb(0, 0, 0);
    });
}

// One bright column in every eight on grey: blocks with a single row of
// coefficients, long runs of zeros between them in zig-zag order.
QImage sparseColumns(int width, int height) {
    return painted(width, height,
                   [](int x, int y) { return x % 8 == 5 ? qRgb(250, 240, 230) : qRgb(100 + y % 2, 100, 100); });
}

QImage smooth(int width, int height) {
    return painted(width, height, [&](int x, int y) {
        return qRgb(static_cast<int>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0)), (x * 255) / width,
                    (y * 255) / height);
    });
}

TEST(OptimisedTables, MadePicturesGiveLibjpegsBytes) {
    const std::vector<std::pair<std::string, QImage>> pictures = {
        {"flat", filled(64, 48, QColor(30, 140, 200))},
        {"1x1", filled(1, 1, QColor(255, 0, 0))},
        {"8x8 noise", noise(8, 8, 1)},
        {"17x13 noise", noise(17, 13, 2)},
        {"noise", noise(257, 131, 3)},
        {"sharp edges", sharpEdges(203, 97)},
        {"sparse columns", sparseColumns(120, 64)},
        {"smooth", smooth(150, 90)},
        {"40x40 smooth", smooth(40, 40)},
    };
    for (const auto& [name, picture] : pictures)
        for (int quality : kQualities) expectLibjpegsBytes(picture, quality, name);
}

TEST(OptimisedTables, EveryPixelFormatGivesLibjpegsBytes) {
    const std::vector<std::pair<std::string, QImage>> pictures = {
        {"smooth", smooth(61, 35)}, {"sharp edges", sharpEdges(33, 18)}, {"noise", noise(16, 16, 4)}};
    for (const auto& [name, picture] : pictures) {
        for (QImage::Format format : {QImage::Format_RGB888, QImage::Format_RGB32, QImage::Format_RGBX8888,
                                      QImage::Format_ARGB32, QImage::Format_Indexed8, QImage::Format_Grayscale8}) {
            const QImage converted = picture.convertToFormat(format);
            for (int quality : {1, 75, 100})
                expectLibjpegsBytes(converted, quality, name + " in format " + std::to_string(format));
        }
    }
}

// The public test GIFs, as the program decodes them: a few dozen of the ones
// that decode, spread over the sorted list, up to a size that keeps this quick.
TEST(OptimisedTables, TestGifsGiveLibjpegsBytes) {
    const QString folder = QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif");
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.gif")}, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) files.append(it.next());
    files.sort();
    std::vector<std::pair<QString, Picture>> pictures;
    for (const QString& file : files) {
        PictureResult decoded = TryDecodePictureFile(file);
        if (decoded.error != PictureError::None) continue;
        if (qint64(decoded.picture.width()) * decoded.picture.height() > 300000) continue;
        pictures.emplace_back(file, decoded.picture);
    }
    ASSERT_GE(pictures.size(), 40u) << "too few test pictures under " << qPrintable(folder);
    const std::size_t step = pictures.size() / 40;
    int tried = 0;
    for (std::size_t i = 0; i < pictures.size(); i += step, ++tried) {
        const std::string name = QDir(folder).relativeFilePath(pictures[i].first).toStdString();
        expectLibjpegsBytes(ImageOfPicture(pictures[i].second), 75, name);
        expectLibjpegsBytes(ImageOfPicture(pictures[i].second), kQualities[i % std::size(kQualities)], name);
    }
    EXPECT_GE(tried, 40);
}

TEST(OptimisedTables, RowsOpenPathGivesLibjpegsBytes) {
    const QImage picture = sharpEdges(90, 75);
    for (int quality : kQualities) {
        RowGate gate;
        EncodedJpeg encoded;
        std::thread encoder([&] {
            encoded = EncodeJpegAsRowsOpen(
                PaintedRows{picture.constBits(), picture.bytesPerLine(), picture.width(), picture.height()}, quality,
                gate);
        });
        for (int rows = 10; rows < picture.height(); rows += 10) gate.open(rows);
        gate.open(picture.height());
        encoder.join();
        ASSERT_EQ(encoded.status, JpegStatus::Ok);
        EXPECT_TRUE(encoded.bytes == libjpegFile(picture, quality)) << "quality " << quality;
    }
}

// Where the compression is not the encoder's, libjpeg's own pass stays in
// place; where it is, ours gives libjpeg's file.
TEST(OptimisedTables, OnlyTheEncodersKindOfCompressionIsTakenOver) {
    const QImage picture = sharpEdges(70, 50);
    const Pixels pixels = pixelsOf(picture);
    struct Case {
        const char* name;
        Settings settings;
        bool takenOver;
    };
    const Case cases[] = {
        {"the encoder's", Settings{75, true}, true},
        {"restart intervals", Settings{75, true, 2}, false},
        {"progressive", Settings{75, true, 0, true}, false},
        {"standard tables", Settings{75, true, 0, false, false}, false},
    };
    for (const Case& c : cases) {
        Settings plain = c.settings;
        plain.takeOver = false;
        const LibjpegResult expected = libjpeg(pixels, plain);
        const LibjpegResult result = libjpeg(pixels, c.settings);
        ASSERT_FALSE(expected.bytes.isEmpty()) << c.name;
        EXPECT_EQ(result.tookOver, c.takenOver) << c.name;
        EXPECT_TRUE(result.bytes == expected.bytes) << c.name;
    }
}

// The AC symbols of the luma blocks of a JPEG, counted from its coefficients.
std::vector<std::int64_t> lumaAcCounts(const QByteArray& jpeg) {
    std::vector<std::int64_t> counts(256, 0);
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr errors;
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, reinterpret_cast<const unsigned char*>(jpeg.constData()),
                 static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&cinfo, TRUE);
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(&cinfo);
    const jpeg_component_info& luma = cinfo.comp_info[0];
    for (JDIMENSION row = 0; row < luma.height_in_blocks; ++row) {
        JBLOCKARRAY blocks =
            cinfo.mem->access_virt_barray(reinterpret_cast<j_common_ptr>(&cinfo), arrays[0], row, 1, FALSE);
        for (JDIMENSION column = 0; column < luma.width_in_blocks; ++column) {
            static const int zigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                           12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                           35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                           58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
            int run = 0;
            for (int k = 1; k < 64; ++k) {
                const int value = std::abs(blocks[0][column][zigZag[k]]);
                if (value == 0) {
                    ++run;
                    continue;
                }
                for (; run > 15; run -= 16) ++counts[0xF0];
                int bits = 0;
                while (value >> bits) ++bits;
                ++counts[(run << 4) + bits];
                run = 0;
            }
            if (run > 0) ++counts[0x00];
        }
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return counts;
}

// The longest code plain Huffman coding gives these counts (with the reserved
// symbol), before any limit on the length.
int longestUnlimitedCode(const std::vector<std::int64_t>& counts) {
    using Tree = std::pair<std::int64_t, int>;  // weight, depth of its deepest leaf
    std::priority_queue<Tree, std::vector<Tree>, std::greater<>> trees;
    trees.push({1, 0});
    for (std::int64_t count : counts)
        if (count) trees.push({count, 0});
    while (trees.size() > 1) {
        const Tree a = trees.top();
        trees.pop();
        const Tree b = trees.top();
        trees.pop();
        trees.push({a.first + b.first, std::max(a.second, b.second) + 1});
    }
    return trees.top().second;
}

// Luma blocks with one AC coefficient each, so many of each (run, size) symbol
// that the counts grow like the Fibonacci numbers: Huffman's codes for the
// rarest would be longer than 16 bits, and the tables must be cut down.
QImage longCodesPicture() {
    constexpr int kWidth = 640, kHeight = 688;
    constexpr double kPi = 3.14159265358979323846;
    // (row, column) of the coefficient, its quantiser at quality 50.
    struct Place {
        int row, column, quantiser;
    };
    const Place places[] = {{0, 1, 11}, {1, 0, 12}, {2, 0, 14}, {1, 1, 12}};
    std::vector<std::vector<double>> blocks;  // 64 luma values around 128 each
    std::int64_t a = 1, b = 2;
    for (int symbol = 0; symbol < 17; ++symbol) {
        const Place& place = places[symbol % 4];
        const int size = 1 + symbol / 4;
        const int value = size == 1 ? 1 : (1 << (size - 1)) + (1 << (size - 2));
        // F(u,v) = 1/4 C(u) C(v) sum f cos cos, for f = amplitude cos cos.
        const double gain = 0.25 * (place.row ? 4 : 8 / std::sqrt(2.0)) * (place.column ? 4 : 8 / std::sqrt(2.0));
        const double amplitude = value * place.quantiser / gain;
        std::vector<double> block(64);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
                block[y * 8 + x] = 128 + amplitude * std::cos((2 * x + 1) * place.column * kPi / 16) *
                                             std::cos((2 * y + 1) * place.row * kPi / 16);
        for (std::int64_t i = 0; i < a; ++i) blocks.push_back(block);
        const std::int64_t sum = a + b;
        a = b;
        b = sum;
    }
    QImage picture = filled(kWidth, kHeight, QColor(128, 128, 128));
    const int blocksPerRow = kWidth / 8;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        const int top = static_cast<int>(i) / blocksPerRow * 8, left = static_cast<int>(i) % blocksPerRow * 8;
        for (int y = 0; y < 8; ++y) {
            for (int x = 0; x < 8; ++x) {
                const int grey = std::clamp(static_cast<int>(std::lround(blocks[i][y * 8 + x])), 0, 255);
                picture.setPixel(left + x, top + y, qRgb(grey, grey, grey));
            }
        }
    }
    return picture;
}

TEST(OptimisedTables, CodesCutDownToSixteenBitsGiveLibjpegsBytes) {
    const QImage picture = longCodesPicture();
    const QByteArray expected = libjpegFile(picture, 50);
    ASSERT_FALSE(expected.isEmpty());
    ASSERT_GT(longestUnlimitedCode(lumaAcCounts(expected)), 16) << "the picture does not need the length limit";
    const EncodedJpeg encoded = EncodeJpeg(picture, 50);
    ASSERT_EQ(encoded.status, JpegStatus::Ok);
    EXPECT_TRUE(encoded.bytes == expected);
}

}  // namespace
