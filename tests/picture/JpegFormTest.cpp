// The forms the batch may ask of the JPEG writer (4:4:4, progressive, a size
// limit, Auto chosen by the picture) and the GIF canvas of another colour.
// Each form is libjpeg's own file for those settings and reads back as such;
// the default form is the one file the window writes.
#include "GifRecipe.h"
#include "main/Libjpeg.h"
#include "picture/GifDecoder.h"
#include "picture/JpegEncoder.h"
#include "picture/JpegForm.h"
#include "picture/PictureDecoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string>

#include <jpeglib.h>

namespace {

// Calls paint once per pixel with a pointer to that pixel's three bytes, at offset x * 3 in its
// row.
Picture painted(int width, int height, const std::function<void(int, int, uchar*)>& paint) {
    Picture picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) paint(x, y, picture.scanLine(y) + x * 3);
    return picture;
}

void setRgb(uchar* pixel, int r, int g, int b) {
    pixel[0] = static_cast<uchar>(r);
    pixel[1] = static_cast<uchar>(g);
    pixel[2] = static_cast<uchar>(b);
}

// Smooth gradients with detail, as a photograph.
Picture photoLike(int width, int height) {
    return painted(width, height, [&](int x, int y, uchar* pixel) {
        // Green and blue ramp as x * 255 / width, which stays below 255. Width 203 and x = 202
        // give 253, and a 1 x 1 picture gives 0.
        setRgb(pixel, static_cast<int>(128 + 100 * std::sin(x / 9.0) * std::cos(y / 13.0)), (x * 255) / width,
               (y * 255) / height);
    });
}

// A photograph with grain: detail in its brightness everywhere.
Picture grainyPhoto(int width, int height) {
    return painted(width, height, [&](int x, int y, uchar* pixel) {
        // The grain steps by 4 from -32 to 28 along diagonals. At x = 1, y = 1 it is (7 + 13) % 16
        // * 4 - 32 = -16. Clamping keeps every channel within 0..255 after it is added.
        const int grain = ((x * 7 + y * 13) % 16) * 4 - 32;
        setRgb(pixel, std::clamp(static_cast<int>(128 + 80 * std::sin(x / 9.0)) + grain, 0, 255),
               std::clamp((x * 200) / width + grain, 0, 255), std::clamp((y * 200) / height + grain, 0, 255));
    });
}

// A drawing: large rectangles of flat, saturated colour.
Picture flatDrawing(int width, int height) {
    return painted(width, height, [&](int x, int y, uchar* pixel) {
        // The left third is red. The rest is blue above the middle and yellow below it.
        if (x < width / 3)
            setRgb(pixel, 220, 30, 30);
        else if (y < height / 2)
            setRgb(pixel, 30, 40, 200);
        else
            setRgb(pixel, 240, 200, 20);
    });
}

// Pixel art: cells of 4x4 pixels in a few saturated colours.
Picture pixelArt(int width, int height) {
    // Static storage lets the captureless lambda below use the table.
    static const int colours[][3] = {{230, 30, 40}, {30, 60, 220}, {250, 220, 20}, {20, 160, 60}};
    return painted(width, height, [](int x, int y, uchar* pixel) {
        // The colour index mixes the cell's column, row and their product. Cell (1, 2) gives (7 +
        // 6 + 2) % 4 = 3, the green entry.
        const int* c = colours[((x / 4) * 7 + (y / 4) * 3 + (x / 4) * (y / 4)) % 4];
        setRgb(pixel, c[0], c[1], c[2]);
    });
}

// libjpeg's own file for picture in that form, through its plain API and its
// own optimised tables. Plain C data only between setjmp and longjmp.
struct Plain {
    // The libjpeg memory destination fills data, which the caller releases with free. ok turns
    // true only after compression finished.
    unsigned char* data = nullptr;
    unsigned long size = 0;
    bool ok = false;
};
void plainCompress(const Picture& picture, int quality, bool fullChroma, bool progressive, Plain* out) {
    jpeg_compress_struct cinfo;
    LibjpegTrap trap;
    cinfo.err = trap.errors();
    // When libjpeg reports an error, control returns here with setjmp giving non-zero. The struct
    // is destroyed and out->ok stays false, so the caller gets empty bytes.
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return;
    }
    jpeg_create_compress(&cinfo);
    // libjpeg allocates and grows the output buffer itself, leaving its address and size in out.
    jpeg_mem_dest(&cinfo, &out->data, &out->size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Defaults come first, and colour space, quality, sampling and progression are set after them,
    // so none of those choices is reset.
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, JCS_YCbCr);
    // TRUE forces baseline tables, capping every quantisation step at 255.
    jpeg_set_quality(&cinfo, quality, TRUE);
    cinfo.optimize_coding = TRUE;
    // Luma sampling of 2 against chroma sampling of 1 in both directions gives 4:2:0. A luma
    // sampling of 1 gives 4:4:4.
    const int luma = fullChroma ? 1 : 2;
    cinfo.comp_info[0].h_samp_factor = cinfo.comp_info[0].v_samp_factor = luma;
    cinfo.comp_info[1].h_samp_factor = cinfo.comp_info[1].v_samp_factor = 1;
    cinfo.comp_info[2].h_samp_factor = cinfo.comp_info[2].v_samp_factor = 1;
    // Replaces the single scan with libjpeg's standard progressive script for the component layout
    // set above.
    if (progressive) jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // libjpeg's row type is non-const, so the const is cast away. One row is written per call.
        auto* row = const_cast<JSAMPROW>(picture.constScanLine(static_cast<int>(cinfo.next_scanline)));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    out->ok = true;
}

QByteArray libjpegFile(const Picture& picture, int quality, bool fullChroma, bool progressive) {
    Plain plain;
    plainCompress(picture, quality, fullChroma, progressive, &plain);
    // A failed compression yields an empty array.
    QByteArray bytes = plain.ok ? QByteArray(reinterpret_cast<const char*>(plain.data), plain.size) : QByteArray();
    // free does nothing on a null pointer, so this runs whether or not a buffer was allocated.
    std::free(plain.data);
    return bytes;
}

TEST(JpegForms, EachFormIsLibjpegsOwnFileAndReadsBackAsSuch) {
    struct Case {
        JpegChroma chroma;
        JpegScans scans;
        bool fullChroma;
        bool progressive;
    };
    const Case cases[] = {
        {JpegChroma::Subsampled, JpegScans::Sequential, false, false},
        {JpegChroma::Full, JpegScans::Sequential, true, false},
        {JpegChroma::Subsampled, JpegScans::Progressive, false, true},
        {JpegChroma::Full, JpegScans::Progressive, true, true},
    };
    const std::pair<const char*, Picture> pictures[] = {
        {"photo", photoLike(203, 97)}, {"pixel art", pixelArt(64, 40)}, {"1x1", photoLike(1, 1)}};
    for (const auto& [name, picture] : pictures) {
        for (const Case& c : cases) {
            // Qualities 1 and 100 are the two ends of the range, and 75 lies between them.
            for (const int quality : {1, 75, 100}) {
                SCOPED_TRACE(std::string(name) + " quality " + std::to_string(quality) +
                             (c.fullChroma ? " 444" : " 420") + (c.progressive ? " progressive" : ""));
                JpegSettings settings;
                settings.quality = quality;
                settings.chroma = c.chroma;
                settings.scans = c.scans;
                const EncodedJpeg encoded = EncodeJpeg(picture, settings);
                ASSERT_EQ(encoded.status, JpegStatus::Ok);
                // The bytes must equal libjpeg's own file for the same settings. chosen must
                // report exactly those settings.
                EXPECT_TRUE(encoded.bytes == libjpegFile(picture, quality, c.fullChroma, c.progressive));
                EXPECT_EQ(encoded.chosen.quality, quality);
                EXPECT_EQ(encoded.chosen.fullChroma, c.fullChroma);
                EXPECT_EQ(encoded.chosen.progressive, c.progressive);
                const JpegHeader back = ReadJpegHeader(encoded.bytes);
                ASSERT_TRUE(back.ok);
                // Read back from the bytes, luma sampling is 2 for 4:2:0 and 1 for 4:4:4, while
                // chroma sampling is always 1.
                EXPECT_EQ(back.lumaH, c.fullChroma ? 1 : 2);
                EXPECT_EQ(back.lumaV, c.fullChroma ? 1 : 2);
                EXPECT_EQ(back.chromaH, 1);
                EXPECT_EQ(back.chromaV, 1);
                EXPECT_EQ(back.progressive, c.progressive);
            }
        }
    }
}

TEST(JpegForms, TheDefaultFormIsTheWindowsFile) {
    const Picture picture = photoLike(150, 90);
    for (const int quality : {1, 75, 100}) {
        JpegSettings settings;
        settings.quality = quality;
        const EncodedJpeg withSettings = EncodeJpeg(picture, settings);
        // Settings with only the quality set must give the bytes of the plain quality overload.
        const EncodedJpeg plain = EncodeJpeg(picture, quality);
        ASSERT_EQ(withSettings.status, JpegStatus::Ok);
        EXPECT_TRUE(withSettings.bytes == plain.bytes) << quality;
    }
}

TEST(JpegForms, AutoChoosesByWhatThePictureIs) {
    struct Case {
        const char* name;
        Picture picture;
        bool fullChroma;
        bool progressive;
    };
    // The expected choices: full chroma for the icon and the saturated drawings, subsampled chroma
    // for the photographs. Progressive holds only for the larger grainy photograph and the larger
    // pixel art, so size counts as well as content.
    const Case cases[] = {
        {"an icon", photoLike(32, 32), true, false},
        {"pixel art", pixelArt(320, 240), true, true},
        {"small pixel art", pixelArt(160, 120), true, false},
        {"a flat drawing", flatDrawing(640, 480), true, false},
        {"a grainy photograph", grainyPhoto(640, 480), false, true},
        {"a smooth photograph", photoLike(640, 480), false, false},
        {"a small grainy photograph", grainyPhoto(200, 160), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSettings settings;
        settings.chroma = JpegChroma::Auto;
        settings.scans = JpegScans::Auto;
        const EncodedJpeg encoded = EncodeJpeg(c.picture, settings);
        ASSERT_EQ(encoded.status, JpegStatus::Ok);
        EXPECT_EQ(encoded.chosen.fullChroma, c.fullChroma);
        EXPECT_EQ(encoded.chosen.progressive, c.progressive);
        // A default JpegSettings leaves the quality at the value the reference uses here, 75.
        EXPECT_TRUE(encoded.bytes == libjpegFile(c.picture, 75, c.fullChroma, c.progressive));
    }
}

// The highest quality whose file fits, or a refusal with the smallest size;
// never more than kMaxSizeEncodes encodings, counted by the encoder itself.
TEST(JpegForms, SizeLimitIsMetAtTheHighestQualityOrRefused) {
    const Picture picture = photoLike(300, 200);
    const qint64 at75 = EncodeJpeg(picture, 75).bytes.size();
    const qint64 at1 = EncodeJpeg(picture, 1).bytes.size();
    const qint64 at40 = EncodeJpeg(picture, 40).bytes.size();
    // These asserts order the three sizes so that the limits below fall between qualities as their
    // names say.
    ASSERT_LT(at1, at40);
    ASSERT_LT(at40, at75);
    struct Case {
        const char* name;
        int quality;
        qint64 limit;
        bool fits;
    };
    // Limits sit on exact sizes. at75 fits at quality 75 itself, at1 fits only at quality 1, and
    // at1 - 1 fits nowhere. Quality 2 with limit at1 must fall to quality 1.
    const Case cases[] = {
        {"fits at the quality asked", 75, at75, true},      {"fits lower", 75, at40, true},
        {"fits just above quality 1", 75, at1 + 1, true},   {"fits only at quality 1", 75, at1, true},
        {"does not fit at all", 75, at1 - 1, false},        {"quality 100 and a tight limit", 100, at40 - 1, true},
        {"quality 1 that does not fit", 1, at1 - 1, false}, {"quality 2", 2, at1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        JpegSettings settings;
        settings.quality = c.quality;
        settings.maxBytes = c.limit;
        const int before = JpegEncodingsSoFar();
        const EncodedJpeg encoded = EncodeJpeg(picture, settings);
        // The counter is cumulative, so the difference counts only the encodings made by this
        // call.
        const int encodes = JpegEncodingsSoFar() - before;
        EXPECT_LE(encodes, kMaxSizeEncodes);
        if (!c.fits) {
            EXPECT_EQ(encoded.status, JpegStatus::InvalidParameter);
            EXPECT_TRUE(encoded.bytes.isEmpty());
            // A refusal reports the smallest size it reached, which is the size at quality 1.
            EXPECT_EQ(encoded.smallestOverLimit, at1);
            // Writing a refused encoding must give kOverSizeLimit as its reason.
            EXPECT_EQ(WriteEncodedJpeg(encoded, QStringLiteral("unused.jpg"), {}).what, kOverSizeLimit);
            continue;
        }
        ASSERT_EQ(encoded.status, JpegStatus::Ok);
        EXPECT_EQ(encoded.chosen.encodes, encodes);
        EXPECT_LE(encoded.bytes.size(), c.limit);
        EXPECT_LE(encoded.chosen.quality, c.quality);
        // The chosen file must be byte-identical to a plain encode at the chosen quality.
        EXPECT_TRUE(encoded.bytes == EncodeJpeg(picture, encoded.chosen.quality).bytes);
        // The next quality up does not fit: the search found the highest.
        if (encoded.chosen.quality < c.quality) {
            EXPECT_GT(EncodeJpeg(picture, encoded.chosen.quality + 1).bytes.size(), c.limit);
        }
    }
}

// A frame with a transparent index, on a screen larger than it: both the
// transparent pixels and the uncovered ones take the background.
TEST(GifBackground, TransparentAndUncoveredPixelsTakeTheColour) {
    // The 3 x 2 frame sits at (1, 1) on a 6 x 4 screen, so columns 0, 4 and 5 and rows 0 and 3 are
    // uncovered. Index 1 is transparent, so only the frame's three index-0 pixels show (10, 20,
    // 30).
    GifRecipe recipe;
    recipe.screenWidth = 6;
    recipe.screenHeight = 4;
    recipe.globalTable = {qRgb(10, 20, 30), qRgb(200, 100, 50)};
    GifFrameRecipe frame;
    frame.left = 1;
    frame.top = 1;
    frame.width = 3;
    frame.height = 2;
    frame.indices = {0, 1, 0, 1, 0, 1};
    frame.transparentIndex = 1;
    recipe.frames.push_back(frame);
    const QByteArray bytes = recipe.bytes();
    struct Case {
        const char* name;
        CanvasColour background;
    };
    const Case cases[] = {
        {"white", kWhiteCanvas}, {"magenta", CanvasColour{0xFF, 0x00, 0xFF}}, {"black", CanvasColour{0, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh memory source, because reading advances its position.
        GifMemory memory{bytes.constData(), bytes.size()};
        const PictureResult decoded = DecodeGifFirstFrameOrStop(GifMemorySource(memory), nullptr, c.background);
        ASSERT_EQ(decoded.error, PictureError::None);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 6; ++x) {
                const uchar* pixel = decoded.picture.constScanLine(y) + x * 3;
                const bool inFrame = x >= 1 && x < 4 && y >= 1 && y < 3;
                // Indices are row-major within the frame. At (2, 1) the frame position is (1, 0),
                // whose index 1 is transparent and so takes the background.
                const bool opaque = inFrame && frame.indices[std::size_t((y - 1) * 3 + (x - 1))] == 0;
                const int r = opaque ? 10 : c.background.red, g = opaque ? 20 : c.background.green,
                          b = opaque ? 30 : c.background.blue;
                EXPECT_EQ(pixel[0], r) << x << "," << y;
                EXPECT_EQ(pixel[1], g) << x << "," << y;
                EXPECT_EQ(pixel[2], b) << x << "," << y;
            }
        }
    }
    GifMemory memory{bytes.constData(), bytes.size()};
    // The decoder without a colour must match an explicit white canvas, so white is its default
    // background.
    const PictureResult white = DecodeGifFirstFrame(GifMemorySource(memory));
    GifMemory again{bytes.constData(), bytes.size()};
    EXPECT_TRUE(white.picture == DecodeGifFirstFrameOrStop(GifMemorySource(again), nullptr, kWhiteCanvas).picture);
}

}  // namespace
