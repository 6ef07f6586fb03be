// Tiny GIF files written from readable recipes, for the loader's tests: a
// screen, an optional global table, extensions and frames given as their
// palette indices in display order. The LZW data uses literal codes only (a
// clear code before the table would grow), which every decoder must read, or
// real LZW compression where a recipe asks for it.
#pragma once

#include <QByteArray>
#include <QRgb>

#include <cstdint>
#include <vector>

// How GifLzwData compresses: `compress` off gives the literal-only data.
struct GifLzwOptions {
    bool compress = false;
    bool clearWhenFull = true;  // false: the table stays full and is used as it is (a "deferred clear")
    int subBlockLength = 255;   // bytes per data sub-block, 1 to 255
};

struct GifFrameRecipe {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> indices;  // width * height, row by row from the top
    std::vector<QRgb> localTable;       // empty: none
    bool interlaced = false;
    int transparentIndex = -1;  // >= 0: a graphic control block before the frame
    int minCodeSize = 0;        // 0: the smallest that fits the indices (at least 2)
    GifLzwOptions lzw;          // compress with the table instead of literal codes
    QByteArray imageData;       // non-empty: the frame's data as it is (code size, sub-blocks, terminator)
};

struct GifRecipe {
    int screenWidth = 0;
    int screenHeight = 0;
    std::vector<QRgb> globalTable;  // empty: none
    std::vector<GifFrameRecipe> frames;
    bool trailer = true;

    QByteArray bytes() const;
};

// One frame covering a whole screen of the given size, with a global table.
GifRecipe SimpleGif(int width, int height, std::vector<std::uint8_t> indices, std::vector<QRgb> table);

// Literal-only LZW data for `indices` (the code-size byte, the sub-blocks and their terminator).
QByteArray GifImageData(const std::vector<std::uint8_t>& indices, int minCodeSize);

// LZW data for `indices` compressed with the string table, codes widening as
// giflib reads them (code sizes 0 and 1 included), in sub-blocks of the given length.
QByteArray GifLzwData(const std::vector<std::uint8_t>& indices, int minCodeSize, const GifLzwOptions& options);

// A code and the number of bits it is written with, for data built code by code.
struct GifCode {
    int value;
    int bits;
};
// The code-size byte, then `codes` packed into sub-blocks of `subBlockLength` bytes, then the terminator.
QByteArray GifCodesData(int minCodeSize, const std::vector<GifCode>& codes, int subBlockLength = 255);

// Rows in the order an interlaced frame stores them: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1.
std::vector<int> GifInterlacedRowOrder(int height);
