// The LZW corners of our GIF decoder: data compressed with the string table
// (long strings, strings across rows, the table filling up, clear codes, code
// sizes from 0 to 8, codes split across sub-blocks) must give the same picture
// as the same frame written with literal codes, and giflib's picture; damaged
// data must fail with its named reason.
#include "GifComparison.h"
#include "GifRecipe.h"
#include "main/PictureImage.h"
#include "picture/GifDecoder.h"
#include "picture/PictureDecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

std::vector<QRgb> ramp(int colours) {
    std::vector<QRgb> table;
    for (int i = 0; i < colours; ++i) table.push_back(qRgb(i, 255 - i, (i * 37) % 256));
    return table;
}

// Pixels that compress well: runs and repeats, so strings grow long.
std::vector<std::uint8_t> stripes(int count, int colours) {
    std::vector<std::uint8_t> indices;
    for (int i = 0; i < count; ++i) indices.push_back(static_cast<std::uint8_t>((i / 7 + (i / 301) * 3) % colours));
    return indices;
}

// Pixels that hardly compress: the table fills up quickly.
std::vector<std::uint8_t> noise(int count, int colours, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> indices;
    for (int i = 0; i < count; ++i) indices.push_back(static_cast<std::uint8_t>(random() % colours));
    return indices;
}

struct LzwCase {
    std::string corner;
    std::function<GifRecipe()> recipe;  // a recipe whose frame is compressed
};

class GifLzw : public ::testing::TestWithParam<LzwCase> {};

GifRecipe compressed(int width, int height, std::vector<std::uint8_t> indices, int colours,
                     GifLzwOptions options = {}) {
    GifRecipe recipe = SimpleGif(width, height, std::move(indices), ramp(colours));
    options.compress = true;
    recipe.frames[0].lzw = options;
    return recipe;
}

TEST_P(GifLzw, GivesTheLiteralPictureAndGiflibs) {
    const GifRecipe recipe = GetParam().recipe();
    GifRecipe literal = recipe;
    literal.frames[0].lzw = GifLzwOptions{};
    const QByteArray data = recipe.bytes();
    ASSERT_NE(data, literal.bytes()) << "the recipe's data is not compressed";

    const PictureResult ours = TryDecodePictureData(data);
    const PictureResult expected = TryDecodePictureData(literal.bytes());
    ASSERT_EQ(ours.error, PictureError::None) << PictureErrorName(ours.error);
    ASSERT_EQ(expected.error, PictureError::None);
    EXPECT_EQ(ours.picture, expected.picture);
    const GifComparison comparison = CompareWithGiflib(data);
    EXPECT_EQ(comparison.disagreement, "");
    EXPECT_EQ(comparison.difference, nullptr);
}

const LzwCase kLzwCases[] = {
    {"long_strings_across_rows", [] { return compressed(97, 61, stripes(97 * 61, 5), 8); }},
    {"one_colour_every_code_the_next_entry", [] { return compressed(50, 40, std::vector<std::uint8_t>(2000, 3), 4); }},
    {"strings_longer_than_a_row_of_one_pixel",
     [] { return compressed(1, 3000, std::vector<std::uint8_t>(3000, 1), 2); }},
    {"strings_longer_than_many_rows", [] { return compressed(3, 4000, stripes(12000, 3), 4); }},
    {"table_fills_and_clears", [] { return compressed(120, 100, noise(12000, 256, 1), 256); }},
    {"table_fills_and_stays_full",
     [] {
         GifLzwOptions options;
         options.clearWhenFull = false;
         return compressed(120, 100, noise(12000, 256, 2), 256, options);
     }},
    {"table_fills_with_few_colours_and_stays_full",
     [] {
         GifLzwOptions options;
         options.clearWhenFull = false;
         return compressed(200, 150, noise(30000, 4, 3), 4, options);
     }},
    {"one_byte_sub_blocks",
     [] {
         GifLzwOptions options;
         options.subBlockLength = 1;
         return compressed(40, 30, noise(1200, 16, 4), 16, options);
     }},
    {"seven_byte_sub_blocks",
     [] {
         GifLzwOptions options;
         options.subBlockLength = 7;
         return compressed(64, 64, stripes(4096, 9), 16, options);
     }},
    {"interlaced_and_clipped",
     [] {
         GifRecipe recipe = compressed(37, 29, stripes(37 * 29, 6), 8);
         recipe.frames[0].interlaced = true;
         recipe.frames[0].left = 5;
         recipe.frames[0].top = 3;
         recipe.screenWidth = 30;
         recipe.screenHeight = 25;
         return recipe;
     }},
    {"transparent_and_local_table",
     [] {
         GifRecipe recipe = compressed(33, 17, stripes(33 * 17, 6), 8);
         recipe.frames[0].transparentIndex = 2;
         recipe.frames[0].localTable = ramp(6);
         return recipe;
     }},
    {"code_size_8_few_colours_used",
     [] {
         GifRecipe recipe = compressed(64, 48, stripes(64 * 48, 3), 256);
         recipe.frames[0].minCodeSize = 8;
         return recipe;
     }},
};

INSTANTIATE_TEST_SUITE_P(Corners, GifLzw, ::testing::ValuesIn(kLzwCases),
                         [](const auto& param) { return param.param.corner; });

// Code sizes 0 and 1 are not in the GIF standard, but giflib reads them (with
// its own way of widening the codes), and so do we.
TEST(GifLzwCodeSize, SmallCodeSizesReadAsGiflibReadsThem) {
    for (int codeSize : {0, 1, 2}) {
        const int colours = 1 << std::max(codeSize, 1);
        for (bool clearWhenFull : {true, false}) {
            const std::vector<std::uint8_t> indices =
                codeSize == 0 ? std::vector<std::uint8_t>(5000, 0) : noise(100000, 1 << codeSize, 5);
            GifRecipe recipe = SimpleGif(100, static_cast<int>(indices.size()) / 100, indices, ramp(colours));
            GifLzwOptions options;
            options.clearWhenFull = clearWhenFull;
            recipe.frames[0].imageData = GifLzwData(indices, codeSize, options);
            const PictureResult ours = TryDecodePictureData(recipe.bytes());
            ASSERT_EQ(ours.error, PictureError::None) << "code size " << codeSize;
            for (int i = 0; i < static_cast<int>(indices.size()); i += 97) {
                ASSERT_EQ(ImageOfPicture(ours.picture).pixel(i % 100, i / 100),
                          ramp(colours)[indices[static_cast<std::size_t>(i)]])
                    << "code size " << codeSize << ", pixel " << i;
            }
            const GifComparison comparison = CompareWithGiflib(recipe.bytes());
            EXPECT_EQ(comparison.disagreement, "") << "code size " << codeSize;
        }
    }
}

// Data built code by code, and what the decoder must make of it.
struct DamageCase {
    std::string corner;
    std::function<QByteArray()> data;  // the frame's data
    GifStatus status;
    PictureError giflib;  // giflib's reading, for the record
};

class GifLzwDamage : public ::testing::TestWithParam<DamageCase> {};

// A 4x1 frame on a four-colour table around the given data.
QByteArray fourPixelsWith(const QByteArray& data) {
    GifRecipe recipe = SimpleGif(4, 1, {0, 0, 0, 0}, ramp(4));
    recipe.frames[0].imageData = data;
    return recipe.bytes();
}

GifStatus statusOf(const QByteArray& bytes) {
    struct Memory {
        const QByteArray& bytes;
        qsizetype at = 0;
    } memory{bytes};
    const GifByteSource source{&memory, [](void* context, unsigned char* buffer, int length) {
                                   auto* m = static_cast<Memory*>(context);
                                   const int count =
                                       static_cast<int>(std::min<qsizetype>(length, m->bytes.size() - m->at));
                                   std::memcpy(buffer, m->bytes.constData() + m->at, static_cast<std::size_t>(count));
                                   m->at += count;
                                   return count;
                               }};
    return DecodeGifFirstFrameInDetail(source).status;
}

TEST_P(GifLzwDamage, FailsWithItsReason) {
    const DamageCase& c = GetParam();
    const QByteArray bytes = fourPixelsWith(c.data());
    EXPECT_EQ(statusOf(bytes), c.status) << GifStatusName(statusOf(bytes));
    const PictureResult result = TryDecodePictureData(bytes);
    EXPECT_TRUE(result.picture.isNull());
    EXPECT_EQ(result.error, PictureErrorOf(c.status));
    const GifComparison comparison = CompareWithGiflib(bytes);
    EXPECT_EQ(comparison.disagreement, "");
    EXPECT_EQ(comparison.giflib, c.giflib) << PictureErrorName(comparison.giflib);
}

// Code size 2: clear 4, end 5, entries from 6; the fourth code after a clear
// is the first of four bits.
QByteArray wholeCodes() {
    return GifCodesData(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {5, 4}});  // 1 2 3 0, in 0x8C 0x06 0x05
}

const DamageCase kDamageCases[] = {
    {"code_beyond_the_table_giflib_invents_a_pixel",
     [] {
         return GifCodesData(2, {{4, 3}, {1, 3}, {7, 3}, {2, 3}, {5, 4}});
     },
     GifStatus::CodeBeyondTable, PictureError::None},
    {"code_far_beyond_the_table",
     [] {
         return GifCodesData(2, {{4, 3}, {1, 3}, {1, 3}, {1, 3}, {12, 4}, {5, 4}});
     },
     GifStatus::CodeBeyondTable, PictureError::None},
    {"first_code_after_clear_not_a_literal",
     [] {
         return GifCodesData(2, {{4, 3}, {6, 3}, {5, 3}});
     },
     GifStatus::FirstCodeNotLiteral, PictureError::Corrupt},
    {"first_code_of_all_not_a_literal",
     [] {
         return GifCodesData(2, {{7, 3}, {5, 3}});
     },
     GifStatus::FirstCodeNotLiteral, PictureError::Corrupt},
    {"code_after_a_mid_frame_clear_not_a_literal",
     [] {
         return GifCodesData(2, {{4, 3}, {1, 3}, {2, 3}, {4, 3}, {7, 3}, {5, 3}});
     },
     GifStatus::FirstCodeNotLiteral, PictureError::Corrupt},
    {"end_code_too_soon",
     [] {
         return GifCodesData(2, {{4, 3}, {1, 3}, {2, 3}, {5, 3}});
     },
     GifStatus::EndCodeTooSoon, PictureError::Truncated},
    {"sub_blocks_end_too_soon",
     [] {
         // The first byte of the codes below in a sub-block of its own, then the terminator.
         return QByteArray("\x02\x01\x8C\x00", 4);
     },
     GifStatus::EmptyDataBlock, PictureError::Corrupt},
    {"last_sub_block_cut_short_though_its_pixels_are_there",
     [] {
         QByteArray data = wholeCodes();
         data[1] = 9;  // claims more bytes than the file holds
         return data.left(data.size() - 1);
     },
     GifStatus::Truncated, PictureError::Truncated},
    {"no_data_terminator", [] { return wholeCodes().chopped(1); }, GifStatus::Truncated, PictureError::Truncated},
};

INSTANTIATE_TEST_SUITE_P(Corners, GifLzwDamage, ::testing::ValuesIn(kDamageCases),
                         [](const auto& param) { return param.param.corner; });

// Once the frame is whole, the rest of its data is skipped unread, even when it is no valid LZW.
TEST(GifLzwDamageAfterTheFrame, IsIgnored) {
    const QByteArray bytes =
        fourPixelsWith(GifCodesData(2, {{4, 3}, {1, 3}, {2, 3}, {3, 3}, {0, 4}, {7, 4}, {7, 4}, {15, 4}}));
    const PictureResult result = TryDecodePictureData(bytes);
    ASSERT_EQ(result.error, PictureError::None);
    EXPECT_EQ(ImageOfPicture(result.picture).pixel(3, 0), ramp(4)[0]);
    EXPECT_EQ(CompareWithGiflib(bytes).disagreement, "");
}

// The table of intended differences stays short, and each entry says why.
TEST(GifIntendedDifferences, AreFewAndExplained) {
    EXPECT_LE(IntendedGifDifferences().size(), 3u);
    for (const IntendedDifference& difference : IntendedGifDifferences()) {
        EXPECT_GT(std::strlen(difference.reason), 40u) << difference.name;
        EXPECT_NE(PictureErrorOf(difference.ours), PictureError::None) << difference.name;
    }
}

}  // namespace
