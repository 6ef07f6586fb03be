// The GIF loader's corners, each a tiny GIF built from a recipe and named after
// the corner it shows, and a cross-check against Qt's own GIF reader.
#include "GifRecipe.h"
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"

#include <QBuffer>
#include <QImageReader>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Four distinct opaque colours, so that a wrong palette index or a wrong table shows up as a wrong
// pixel.
const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);
const QRgb kBlue = qRgb(0, 0, 255);
const QRgb kYellow = qRgb(255, 255, 0);
const QRgb kWhite = qRgb(255, 255, 255);
const QRgb kBlack = qRgb(0, 0, 0);
// The default palette: indices 0 to 3 map to red, green, blue and yellow, and anything from 4 up
// lies beyond it.
const std::vector<QRgb> kFour = {kRed, kGreen, kBlue, kYellow};

// The picture as rows of colours, for readable expectations.
using Pixels = std::vector<std::vector<QRgb>>;

// Compares whole pictures row by row; since QImage::pixel includes alpha, a pixel that differs
// only in transparency also fails.
Pixels pixelsOf(const QImage& image) {
    Pixels rows(static_cast<std::size_t>(image.height()));
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) rows[static_cast<std::size_t>(y)].push_back(image.pixel(x, y));
    }
    return rows;
}

// Concatenates `pattern` `times` times; zero times gives an empty list.
std::vector<std::uint8_t> repeat(std::vector<std::uint8_t> pattern, int times) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < times; ++i) out.insert(out.end(), pattern.begin(), pattern.end());
    return out;
}

// A GIF whose pictures decode: what the loader must make of it.
struct PictureCase {
    // Used as the test's name suffix, so it must be unique and hold only letters, digits and
    // underscores.
    std::string corner;
    // A function rather than bytes, so each case builds its GIF only when its test runs.
    std::function<GifRecipe()> recipe;
    Pixels expected;
};

class GifPicture : public ::testing::TestWithParam<PictureCase> {};

TEST_P(GifPicture, DecodesAsExpected) {
    const PictureCase& c = GetParam();
    // The loader receives only the bytes, so any layout choice made by the recipe is tested as a
    // GIF on disk would be.
    const PictureResult result = TryDecodePictureData(c.recipe().bytes());
    ASSERT_EQ(result.error, PictureError::None) << PictureErrorName(result.error);
    EXPECT_EQ(pixelsOf(ImageOfPicture(result.picture)), c.expected);
}

// One frame on a screen whose size may differ from the frame's, which is what the offset, clipping
// and zero-screen cases need; `globalTable` defaults to the four colours and `{}` means no global
// table at all.
GifRecipe frameOn(int screenWidth, int screenHeight, GifFrameRecipe frame, std::vector<QRgb> globalTable = kFour) {
    GifRecipe recipe;
    recipe.screenWidth = screenWidth;
    recipe.screenHeight = screenHeight;
    recipe.globalTable = std::move(globalTable);
    recipe.frames.push_back(std::move(frame));
    return recipe;
}

GifFrameRecipe frameAt(int left, int top, int width, int height, std::vector<std::uint8_t> indices) {
    GifFrameRecipe frame;
    frame.left = left;
    frame.top = top;
    frame.width = width;
    frame.height = height;
    frame.indices = std::move(indices);
    return frame;
}

const PictureCase kPictureCases[] = {
    {"plain",
     [] {
         return SimpleGif(2, 2, {0, 1, 2, 3}, kFour);
     },
     {{kRed, kGreen}, {kBlue, kYellow}}},
    {"only_the_first_frame",
     [] {
         GifRecipe recipe = SimpleGif(2, 1, {0, 1}, kFour);
         recipe.frames.push_back(frameAt(0, 0, 2, 1, {3, 3}));
         return recipe;
     },
     {{kRed, kGreen}}},
    {"frame_at_an_offset_uncovered_white",
     [] {
         // A 2×1 frame at (1,1) on a 4×3 screen fills only the middle of the second row; every
         // other pixel is white.
         return frameOn(4, 3, frameAt(1, 1, 2, 1, {2, 3}));
     },
     {{kWhite, kWhite, kWhite, kWhite}, {kWhite, kBlue, kYellow, kWhite}, {kWhite, kWhite, kWhite, kWhite}}},
    {"frame_out_of_bounds_clipped",
     [] {
         // A 3×3 frame at (1,1) on a 2×2 screen: only its top-left index (0, red) lands on the
         // screen, at (1,1), and the other eight are cut away.
         return frameOn(2, 2, frameAt(1, 1, 3, 3, {0, 1, 2, 1, 2, 3, 2, 3, 0}));
     },
     {{kWhite, kWhite}, {kWhite, kRed}}},
    {"frame_wholly_outside_the_screen",
     [] {
         return frameOn(2, 2, frameAt(5, 0, 2, 2, {0, 1, 2, 3}));
     },
     {{kWhite, kWhite}, {kWhite, kWhite}}},
    {"frame_below_the_screen",
     [] {
         return frameOn(2, 1, frameAt(0, 3, 2, 1, {0, 1}));
     },
     {{kWhite, kWhite}}},
    {"zero_size_screen_takes_the_frame_size",
     [] {
         // With a 0×0 screen the picture takes the frame's 2×1 size instead of being refused as
         // empty.
         return frameOn(0, 0, frameAt(0, 0, 2, 1, {1, 2}));
     },
     {{kGreen, kBlue}}},
    {"zero_height_screen_takes_the_frame_size",
     [] {
         // Only the height is zero, yet the result is 1×2, so the width also comes from the frame
         // and not from the screen's 7.
         return frameOn(7, 0, frameAt(0, 0, 1, 2, {3, 0}));
     },
     {{kYellow}, {kRed}}},
    {"no_palette_grey_ramp",
     [] {
         // With no table at all, index n becomes grey (n,n,n): 0 is black, 3 is (3,3,3), 200 is
         // (200,200,200).
         return frameOn(3, 1, frameAt(0, 0, 3, 1, {0, 3, 200}), {});
     },
     {{kBlack, qRgb(3, 3, 3), qRgb(200, 200, 200)}}},
    {"index_beyond_table_black",
     [] {
         // Index 7 with a two-entry table gives black, not a refusal.
         return SimpleGif(3, 1, {0, 1, 7}, {kRed, kGreen});
     },
     {{kRed, kGreen, kBlack}}},
    {"index_beyond_a_short_local_table_black",
     [] {
         GifFrameRecipe frame = frameAt(0, 0, 3, 1, {0, 2, 1});
         frame.localTable = {kBlue, kYellow};
         return frameOn(3, 1, frame);
     },
     {{kBlue, kBlack, kYellow}}},
    {"local_table_only",
     [] {
         GifFrameRecipe frame = frameAt(0, 0, 2, 1, {0, 1});
         frame.localTable = {kYellow, kBlue};
         return frameOn(2, 1, frame, {});
     },
     {{kYellow, kBlue}}},
    {"local_table_wins_over_global",
     [] {
         GifFrameRecipe frame = frameAt(0, 0, 2, 1, {0, 1});
         frame.localTable = {kBlue, kGreen};
         return frameOn(2, 1, frame);
     },
     {{kBlue, kGreen}}},
    {"transparent_index_white",
     [] {
         GifFrameRecipe frame = frameAt(0, 0, 3, 1, {0, 1, 2});
         // Transparent pixels become white rather than keeping an alpha of zero.
         frame.transparentIndex = 1;
         return frameOn(3, 1, frame);
     },
     {{kRed, kWhite, kBlue}}},
    {"transparent_index_beyond_table_white",
     [] {
         GifFrameRecipe frame = frameAt(0, 0, 2, 1, {0, 9});
         frame.transparentIndex = 9;
         // Index 9 is both transparent and past the two-entry table; white rather than black shows
         // that transparency is checked first.
         return frameOn(2, 1, frame, {kRed, kGreen});
     },
     {{kRed, kWhite}}},
    {"transparency_of_a_later_frame_ignored",
     [] {
         // Only the first frame is drawn, so the second frame's transparency must not change it.
         GifRecipe recipe = SimpleGif(2, 1, {0, 1}, kFour);
         GifFrameRecipe second = frameAt(0, 0, 2, 1, {0, 1});
         second.transparentIndex = 0;
         recipe.frames.push_back(second);
         return recipe;
     },
     {{kRed, kGreen}}},
    {"interlaced_odd_height",
     [] {
         // Nine rows reach every pass of GIF interlacing (the passes begin at rows 0, 4, 2 and 1),
         // and the expected rows follow the indices in order, so the row placement must be undone
         // exactly.
         GifFrameRecipe frame = frameAt(0, 0, 1, 9, {0, 1, 2, 3, 0, 1, 2, 3, 3});
         frame.interlaced = true;
         return frameOn(1, 9, frame);
     },
     {{kRed}, {kGreen}, {kBlue}, {kYellow}, {kRed}, {kGreen}, {kBlue}, {kYellow}, {kYellow}}},
    {"interlaced_frame_at_an_offset",
     [] {
         GifFrameRecipe frame = frameAt(1, 1, 1, 3, {1, 2, 3});
         frame.interlaced = true;
         // The three interlaced rows land at screen rows 1 to 3 of a 2×5 screen, so de-interlacing
         // must count from the frame's top and not from the screen's.
         return frameOn(2, 5, frame);
     },
     {{kWhite, kWhite}, {kWhite, kGreen}, {kWhite, kBlue}, {kWhite, kYellow}, {kWhite, kWhite}}},
    {"eight_bit_codes",
     [] {
         // Indices 255 and 128 need a 256-entry table and so the widest 8-bit codes; the other 254
         // entries are black, so a misread index would likely show black.
         std::vector<QRgb> table(256, kBlack);
         table[255] = kBlue;
         table[128] = kGreen;
         return SimpleGif(2, 1, {255, 128}, table);
     },
     {{kBlue, kGreen}}},
    {"no_trailer_after_the_first_frame",
     [] {
         GifRecipe recipe = SimpleGif(2, 1, {2, 3}, kFour);
         // A file that ends after the frame's data, with no trailer, still gives the picture.
         recipe.trailer = false;
         return recipe;
     },
     {{kBlue, kYellow}}},
};

// The corner string becomes the test name, e.g. Corners/GifPicture.DecodesAsExpected/plain.
INSTANTIATE_TEST_SUITE_P(Corners, GifPicture, ::testing::ValuesIn(kPictureCases),
                         [](const auto& param) { return param.param.corner; });

// Graphic control blocks: the last one before the frame decides.
TEST(GifDecoder, LastGraphicControlBeforeTheFrameWins) {
    QByteArray data = SimpleGif(3, 1, {0, 1, 2}, kFour).bytes();
    // The search starts past the 13-byte header and the 12-byte table of four colours, so a ','
    // byte inside them cannot be taken for the frame separator.
    const qsizetype frameStart = data.indexOf(',', 13 + 12);
    ASSERT_GT(frameStart, 0);
    // Two graphic control blocks go in front of the frame; the expected white third pixel shows
    // that the later block's transparent index 2 is the one used.
    data.insert(frameStart, QByteArray("\x21\xF9\x04\x01\x00\x00\x00\x00"
                                       "\x21\xF9\x04\x01\x00\x00\x02\x00",
                                       16));
    const PictureResult result = TryDecodePictureData(data);
    ASSERT_EQ(result.error, PictureError::None);
    EXPECT_EQ(pixelsOf(ImageOfPicture(result.picture)), (Pixels{{kRed, kGreen, kWhite}}));
}

// A GIF that must not give a picture, and the reason it gives instead.
struct RefusalCase {
    std::string corner;
    std::function<QByteArray()> bytes;
    PictureError reason;
};

class GifRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(GifRefusal, GivesNoPicture) {
    const RefusalCase& c = GetParam();
    const QByteArray data = c.bytes();
    const PictureResult result = TryDecodePictureData(data);
    // A refused GIF must give a null picture as well as the error, never a partial one.
    EXPECT_TRUE(result.picture.isNull());
    EXPECT_EQ(result.error, c.reason) << PictureErrorName(result.error);
}

QByteArray plainBytes() {
    // Sixteen indices for a 4×4 frame; the refusal cases cut or patch these bytes at the offsets
    // kPlainDataStart describes.
    return SimpleGif(4, 4, repeat({0, 1, 2, 3}, 4), kFour).bytes();
}

// Only the logical screen is changed, to reach the size limits through the screen alone.
QByteArray withScreen(int width, int height) {
    GifRecipe recipe = SimpleGif(1, 1, {1}, kFour);
    recipe.screenWidth = width;
    recipe.screenHeight = height;
    return recipe.bytes();
}

// Only the frame's size is changed, while its data still holds a single index.
QByteArray withFrame(int width, int height) {
    GifRecipe recipe = SimpleGif(1, 1, {1}, kFour);
    recipe.frames[0].width = width;
    recipe.frames[0].height = height;
    return recipe.bytes();
}

// Where the LZW data of plainBytes() starts: header 13, table 12, descriptor 10.
constexpr qsizetype kPlainDataStart = 13 + 12 + 10;

// The expected error tells apart data that ends too early (Truncated), data that is whole but
// wrong (Corrupt) and sizes that are refused (ZeroSizeFrame, TooLarge).
const RefusalCase kRefusalCases[] = {
    {"empty", [] { return QByteArray(); }, PictureError::NotAPicture},
    {"not_a_gif", [] { return QByteArray("this is plain text, not a picture"); }, PictureError::NotAPicture},
    {"truncated_in_the_header", [] { return plainBytes().left(4); }, PictureError::Truncated},
    {"truncated_in_the_global_table", [] { return plainBytes().left(20); }, PictureError::Truncated},
    {"truncated_in_the_frame_descriptor", [] { return plainBytes().left(30); }, PictureError::Truncated},
    {"truncated_before_the_code_size", [] { return plainBytes().left(kPlainDataStart); }, PictureError::Truncated},
    {"truncated_in_the_pixel_data", [] { return plainBytes().left(kPlainDataStart + 4); }, PictureError::Truncated},
    {"truncated_before_the_data_terminator",
     [] {
         const QByteArray whole = plainBytes();
         return whole.left(whole.size() - 2);  // without the trailer and the 0 block that ends the data
     },
     PictureError::Truncated},
    {"truncated_in_an_extension", [] { return plainBytes().left(13 + 12) + "\x21\xF9\x04\x01"; },
     PictureError::Truncated},
    {"no_frames", [] { return plainBytes().left(13 + 12) + ";"; }, PictureError::NoFrame},
    {"unknown_record", [] { return plainBytes().left(13 + 12) + "\x99"; }, PictureError::Corrupt},
    {"pixel_data_not_enough",
     [] {
         // Data that ends cleanly after three of four pixels counts as truncated, not corrupt.
         GifRecipe recipe = SimpleGif(2, 2, {0, 1, 2}, kFour);  // three pixels for four
         return recipe.bytes();
     },
     PictureError::Truncated},
    {"pixel_data_none",
     [] {
         QByteArray data = plainBytes().left(kPlainDataStart);
         // A code size, then at once the empty block that ends the data, then the trailer: the
         // data is complete but holds no pixels, so this is Corrupt, not Truncated.
         return data + QByteArray("\x02\x00;", 3);
     },
     PictureError::Corrupt},
    {"bad_lzw_code",
     [] {
         // Code 7 at 3 bits: a table entry that does not exist yet.
         QByteArray data = SimpleGif(2, 1, {0, 0}, kFour).bytes().left(kPlainDataStart);
         return data + QByteArray("\x02\x02\x3C\x00\x00;", 6);
     },
     PictureError::Corrupt},
    {"code_size_beyond_eight",
     [] {
         QByteArray data = plainBytes();
         // The byte at kPlainDataStart is the LZW minimum code size; 11 is past the 8-bit maximum.
         data[kPlainDataStart] = 11;
         return data;
     },
     PictureError::Corrupt},
    {"zero_width_frame", [] { return withFrame(0, 1); }, PictureError::ZeroSizeFrame},
    {"zero_height_frame", [] { return withFrame(1, 0); }, PictureError::ZeroSizeFrame},
    {"huge_screen", [] { return withScreen(65535, 65535); }, PictureError::TooLarge},
    {"screen_just_over_the_pixel_limit", [] { return withScreen(13378, 13377); }, PictureError::TooLarge},
    {"frame_over_the_pixel_limit_on_a_small_screen",
     [] {
         // The 4×4 screen is within bounds, so the refusal must come from the frame's own
         // 65535×2731 size.
         GifRecipe recipe = SimpleGif(4, 4, {1}, kFour);
         recipe.frames[0].width = 65535;
         recipe.frames[0].height = 2731;
         return recipe.bytes();
     },
     PictureError::TooLarge},
};

INSTANTIATE_TEST_SUITE_P(Corners, GifRefusal, ::testing::ValuesIn(kRefusalCases),
                         [](const auto& param) { return param.param.corner; });

TEST(GifDecoder, PixelLimitIsPillowsBombThreshold) {
    // The limit sits between neighbouring sizes: 13377×13377 = 178944129 is under it and
    // 13378×13377 = 178957506 is over; 65535×2730 = 178910550 is under and 65535×2731 = 178976085
    // is over.
    EXPECT_EQ(kMaxPicturePixels, 178956970);
    EXPECT_GT(13378LL * 13377, kMaxPicturePixels);
    EXPECT_GT(65535LL * 2731, kMaxPicturePixels);
}

// Every prefix of a good file: a failure or, once the frame's data is whole, the
// whole picture; never a partial one.
TEST(GifDecoder, EveryTruncationFailsOrGivesTheWholePicture) {
    // 5×7 = 35 pixels, matching five repeats of the seven-index pattern; interlacing adds the row
    // placement to what a truncation can cut.
    GifRecipe recipe = SimpleGif(5, 7, repeat({0, 1, 2, 3, 1, 0, 3}, 5), kFour);
    recipe.frames[0].interlaced = true;
    const QByteArray whole = recipe.bytes();
    const PictureResult full = TryDecodePictureData(whole);
    ASSERT_EQ(full.error, PictureError::None);
    // Only the final trailer byte may be missing, as in the no_trailer case; every shorter prefix
    // cuts into the data or the data's terminator.
    const qsizetype dataEnd = whole.size() - 1;  // everything but the trailer
    for (qsizetype length = 0; length < whole.size(); ++length) {
        const PictureResult cut = TryDecodePictureData(whole.left(length));
        if (length < dataEnd) {
            EXPECT_NE(cut.error, PictureError::None) << "prefix of " << length << " bytes";
            EXPECT_TRUE(cut.picture.isNull());
        } else {
            // Prefixes from dataEnd up must give the very picture the whole file gives.
            EXPECT_EQ(cut.picture, full.picture) << "prefix of " << length << " bytes";
        }
    }
}

// Qt's own GIF reader must agree wherever it paints an opaque pixel; where it
// leaves one transparent, ours is white.
TEST(GifDecoder, AgreesWithQtsGifReader) {
    std::vector<GifRecipe> recipes;
    recipes.push_back(SimpleGif(6, 5, repeat({0, 1, 2, 3, 2}, 6), kFour));
    {
        GifRecipe recipe = SimpleGif(4, 9, repeat({3, 2, 1, 0, 1, 1}, 6), kFour);
        recipe.frames[0].interlaced = true;
        recipes.push_back(recipe);
    }
    {
        GifRecipe recipe = SimpleGif(3, 3, repeat({0, 1, 2}, 3), kFour);
        recipe.frames[0].transparentIndex = 1;
        recipes.push_back(recipe);
    }
    {
        GifRecipe recipe = SimpleGif(3, 2, {0, 1, 0, 1, 0, 1}, kFour);
        recipe.frames[0].localTable = {kBlue, kYellow};
        recipes.push_back(recipe);
    }
    {
        std::vector<std::uint8_t> indices;
        // Since 37 and 256 have no common factor, the 256 pixels use each index from 0 to 255
        // exactly once.
        for (int i = 0; i < 16 * 16; ++i) indices.push_back(static_cast<std::uint8_t>((i * 37) % 256));
        std::vector<QRgb> table;
        // Each entry has a different red value, so the 256 colours are distinct and any index
        // mix-up changes a pixel.
        for (int i = 0; i < 256; ++i) table.push_back(qRgb(i, 255 - i, (i * 7) % 256));
        recipes.push_back(SimpleGif(16, 16, indices, table));
    }
    for (std::size_t i = 0; i < recipes.size(); ++i) {
        const QByteArray data = recipes[i].bytes();
        QBuffer buffer;
        buffer.setData(data);
        ASSERT_TRUE(buffer.open(QIODevice::ReadOnly));
        QImageReader reader(&buffer, "gif");
        // Converted to ARGB32 so that qAlpha shows which pixels Qt left transparent.
        const QImage theirs = reader.read().convertToFormat(QImage::Format_ARGB32);
        ASSERT_FALSE(theirs.isNull()) << "recipe " << i << ": " << qPrintable(reader.errorString());
        const QImage ours = ImageOfPicture(TryDecodePictureData(data).picture);
        // Sizes must match before the loops index both images at the same coordinates.
        ASSERT_EQ(ours.size(), theirs.size()) << "recipe " << i;
        for (int y = 0; y < ours.height(); ++y) {
            for (int x = 0; x < ours.width(); ++x) {
                const QRgb their = theirs.pixel(x, y);
                // Where Qt leaves a pixel not fully opaque, our decoder is expected to give white
                // instead of comparing the colour.
                const QRgb expected = qAlpha(their) == 255 ? their : kWhite;
                ASSERT_EQ(ours.pixel(x, y), expected) << "recipe " << i << " at " << x << "," << y;
            }
        }
    }
}

}  // namespace
