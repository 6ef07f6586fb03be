// Tiny GIF files written from readable recipes, for the loader's tests: a
// screen, an optional global table, extensions and frames given as their
// palette indices in display order. The LZW data uses literal codes only (a
// clear code before the table would grow), which every decoder must read.
#pragma once

#include <QByteArray>
#include <QRgb>

#include <cstdint>
#include <vector>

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

// Rows in the order an interlaced frame stores them: every 8th from 0, every 8th from 4, every 4th from 2, every 2nd
// from 1.
std::vector<int> GifInterlacedRowOrder(int height);
