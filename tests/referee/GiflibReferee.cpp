// giflib, driven record by record with its line API: the way the loader read
// GIF files before it had a decoder of its own, unchanged, so that the two can
// be compared on any input.
#include "GiflibReferee.h"

#include <gif_lib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace {

struct GifCloser {
    void operator()(GifFileType* gif) const { DGifCloseFile(gif, nullptr); }
};
using GifHandle = std::unique_ptr<GifFileType, GifCloser>;

// The source as giflib sees it, noting when the data ran out: giflib reports
// a few kinds of damage as failed reads, and only a read past the end is a
// truncation.
struct SourceReader {
    const GifByteSource* source;
    bool ranOut = false;
};

int readThroughSource(GifFileType* gif, GifByteType* buffer, int length) {
    auto* reader = static_cast<SourceReader*>(gif->UserData);
    const int given = reader->source->read(reader->source->context, buffer, length);
    if (given < length) reader->ranOut = true;
    return given;
}

// giflib does not always set its error code (a missing LZW code size, for
// one), so running out of data decides first.
PictureError errorFromGiflib(int code, const SourceReader& reader) {
    if (reader.ranOut) return PictureError::Truncated;
    switch (code) {
        case D_GIF_ERR_EOF_TOO_SOON:  // the end code came before the frame was whole
            return PictureError::Truncated;
        case D_GIF_ERR_NOT_GIF_FILE:
            return PictureError::NotAPicture;
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return PictureError::OutOfMemory;
        default:
            return PictureError::Corrupt;
    }
}

PictureResult failed(PictureError error) {
    return PictureResult{QImage(), error};
}

// Three bytes per palette index, plus one spare so that a pixel can be stored
// as one 4-byte write.
using ColourTable = std::array<std::uint8_t, 256 * 3 + 1>;

// The colours of the frame's 256 possible indices: the local table if the frame
// has one, else the global one; indices beyond the table are black; without any
// table the index is its own grey level; the transparent index is white, since
// it shows the white canvas beneath.
ColourTable makeColourTable(const ColorMapObject* map, int transparentIndex) {
    ColourTable table{};
    for (int index = 0; index < 256; ++index) {
        std::uint8_t* entry = table.data() + index * 3;
        if (map == nullptr) {
            entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(index);
        } else if (index < map->ColorCount) {
            entry[0] = map->Colors[index].Red;
            entry[1] = map->Colors[index].Green;
            entry[2] = map->Colors[index].Blue;
        }
    }
    if (transparentIndex >= 0 && transparentIndex < 256) {
        std::memset(table.data() + transparentIndex * 3, 0xFF, 3);
    }
    return table;
}

// Paints `count` indices as RGB. Every pixel but the last is written as four
// bytes (the fourth is overwritten by the next pixel), the last as three, so
// nothing lands past the row.
void paintRow(const ColourTable& table, const GifPixelType* indices, int count, std::uint8_t* out) {
    if (count <= 0) return;
    for (int x = 0; x + 1 < count; ++x) {
        std::memcpy(out + x * 3, table.data() + indices[x] * 3, 4);
    }
    std::memcpy(out + (count - 1) * 3, table.data() + indices[count - 1] * 3, 3);
}

// Whitens what the frame left uncovered, once the frame is whole: the frame's
// own pixels are written exactly once, and a load that fails early never
// touches the rest of a large canvas.
void paintUncoveredWhite(QImage& canvas, qint64 fromX, qint64 toX, qint64 fromY, qint64 toY) {
    const qint64 rowBytes = qint64(canvas.width()) * 3;
    for (qint64 y = 0; y < canvas.height(); ++y) {
        std::uint8_t* row = canvas.scanLine(static_cast<int>(y));
        if (y < fromY || y >= toY || toX <= fromX) {
            std::memset(row, 0xFF, static_cast<std::size_t>(rowBytes));
            continue;
        }
        std::memset(row, 0xFF, static_cast<std::size_t>(fromX * 3));
        std::memset(row + toX * 3, 0xFF, static_cast<std::size_t>(rowBytes - toX * 3));
    }
}

}  // namespace

PictureResult DecodeGifFirstFrameWithGiflib(const GifByteSource& source) {
    SourceReader reader{&source};
    int openError = 0;
    GifHandle gif(DGifOpen(&reader, readThroughSource, &openError));
    if (!gif) return failed(errorFromGiflib(openError, reader));

    // Walk the records up to the first image; the last graphic control block
    // before it (some files carry several) says which index is transparent.
    int transparentIndex = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record = UNDEFINED_RECORD_TYPE;
        if (DGifGetRecordType(gif.get(), &record) == GIF_ERROR) return failed(errorFromGiflib(gif->Error, reader));
        if (record == TERMINATE_RECORD_TYPE) return failed(PictureError::NoFrame);
        if (record == IMAGE_DESC_RECORD_TYPE) break;

        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif.get(), &code, &block) == GIF_ERROR) return failed(errorFromGiflib(gif->Error, reader));
        if (code == GRAPHICS_EXT_FUNC_CODE && block != nullptr) {
            GraphicsControlBlock control;
            if (DGifExtensionToGCB(block[0], block + 1, &control) == GIF_OK) {
                transparentIndex = control.TransparentColor;
            }
        }
        while (block != nullptr) {
            if (DGifGetExtensionNext(gif.get(), &block) == GIF_ERROR)
                return failed(errorFromGiflib(gif->Error, reader));
        }
    }
    // Reads the frame's descriptor, its local table and the LZW code size; the
    // pixels stay unread, so nothing large is allocated yet.
    if (DGifGetImageHeader(gif.get()) == GIF_ERROR) return failed(errorFromGiflib(gif->Error, reader));

    const GifImageDesc& frame = gif->Image;
    const qint64 frameWidth = frame.Width;
    const qint64 frameHeight = frame.Height;
    if (frameWidth <= 0 || frameHeight <= 0) return failed(PictureError::ZeroSizeFrame);
    if (frameWidth * frameHeight > kMaxPicturePixels) return failed(PictureError::TooLarge);

    // A screen of zero width or height takes the frame's size.
    qint64 width = gif->SWidth;
    qint64 height = gif->SHeight;
    if (width <= 0 || height <= 0) {
        width = frameWidth;
        height = frameHeight;
    }
    if (width * height > kMaxPicturePixels) return failed(PictureError::TooLarge);

    QImage canvas(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB888);
    if (canvas.isNull()) return failed(PictureError::OutOfMemory);

    // The part of the frame that lands on the canvas: columns [visibleFrom, visibleTo) of rows [top, visibleBottom).
    const qint64 left = frame.Left;
    const qint64 top = frame.Top;
    const qint64 visibleFrom = std::min(left, width);
    const qint64 visibleTo = std::min(left + frameWidth, width);
    const qint64 visibleBottom = std::min(top + frameHeight, height);
    const int visibleCount = static_cast<int>(visibleTo - visibleFrom);
    const int skipInRow = static_cast<int>(visibleFrom - left);

    const ColourTable table = makeColourTable(frame.ColorMap ? frame.ColorMap : gif->SColorMap, transparentIndex);
    std::vector<GifPixelType> row;
    try {
        row.resize(static_cast<std::size_t>(frameWidth));
    } catch (const std::bad_alloc&) {
        return failed(PictureError::OutOfMemory);
    }

    const bool interlaced = frame.Interlace;
    static constexpr int kPassStart[] = {0, 4, 2, 1};
    static constexpr int kPassStep[] = {8, 8, 4, 2};
    const int passes = interlaced ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = interlaced ? kPassStart[pass] : 0;
        const int step = interlaced ? kPassStep[pass] : 1;
        for (qint64 y = start; y < frameHeight; y += step) {
            // Every row is decoded, even one outside the canvas: the data must be whole.
            if (DGifGetLine(gif.get(), row.data(), static_cast<int>(frameWidth)) == GIF_ERROR) {
                return failed(errorFromGiflib(gif->Error, reader));
            }
            const qint64 canvasY = top + y;
            if (canvasY >= height || visibleCount <= 0) continue;
            std::uint8_t* out = canvas.scanLine(static_cast<int>(canvasY)) + visibleFrom * 3;
            paintRow(table, row.data() + skipInRow, visibleCount, out);
        }
    }
    paintUncoveredWhite(canvas, visibleFrom, visibleTo, top, visibleBottom);
    return PictureResult{std::move(canvas), PictureError::None};
}
