// giflib, driven record by record with its line API: the way the loader read
// GIF files before it had a decoder of its own, so that the two can be compared
// on any input. Its painting of the canvas is written apart from our decoder's.
#include "GiflibReferee.h"

#include <gif_lib.h>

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
    return PictureResult{Picture(), error};
}

using Rgb = std::array<std::uint8_t, 3>;
using ColourTable = std::array<Rgb, 256>;
constexpr Rgb kWhite = {0xFF, 0xFF, 0xFF};

// The colours of the frame's 256 possible indices: the local table if the frame
// has one, else the global one; indices beyond the table are black; without any
// table the index is its own grey level; the transparent index is white, since
// it shows the white canvas beneath.
ColourTable makeColourTable(const ColorMapObject* map, int transparentIndex) {
    ColourTable table{};
    for (int index = 0; index < 256; ++index) {
        if (map == nullptr) {
            const auto grey = static_cast<std::uint8_t>(index);
            table[index] = {grey, grey, grey};
        } else if (index < map->ColorCount) {
            table[index] = {map->Colors[index].Red, map->Colors[index].Green, map->Colors[index].Blue};
        }
    }
    if (transparentIndex >= 0 && transparentIndex < 256) table[transparentIndex] = kWhite;
    return table;
}

// The canvas is painted a whole row at a time, as each frame row comes: white
// where the frame does not reach, the frame's colours where it does; rows no
// frame row lands on are whitened at the end. This shares nothing with our
// decoder's painting, so that the comparison can catch a mistake in either.
class Canvas {
public:
    Canvas(Picture& image, qint64 frameLeft, qint64 frameTop, qint64 frameWidth)
        : m_image(image),
          m_left(frameLeft),
          m_top(frameTop),
          m_frameWidth(frameWidth),
          m_painted(static_cast<std::size_t>(image.height()), false) {}

    // Frame row `frameRow` of indices lands on canvas row frameTop + frameRow, if that is on the canvas.
    void paintFrameRow(qint64 frameRow, const GifPixelType* indices, const ColourTable& table) {
        const qint64 y = m_top + frameRow;
        if (y >= m_image.height()) return;
        const qint64 width = m_image.width();
        // Canvas columns [from, to) lie under the frame.
        const qint64 from = m_left < width ? m_left : width;
        const qint64 to = m_left + m_frameWidth < width ? m_left + m_frameWidth : width;
        std::uint8_t* out = m_image.scanLine(static_cast<int>(y));
        for (qint64 x = 0; x < from; ++x) std::memcpy(out + x * 3, kWhite.data(), 3);
        for (qint64 x = from; x < to; ++x) std::memcpy(out + x * 3, table[indices[x - m_left]].data(), 3);
        for (qint64 x = to; x < width; ++x) std::memcpy(out + x * 3, kWhite.data(), 3);
        m_painted[static_cast<std::size_t>(y)] = true;
    }

    // The rows no frame row landed on are white.
    void whitenTheRest() {
        for (int y = 0; y < m_image.height(); ++y) {
            if (m_painted[static_cast<std::size_t>(y)]) continue;
            std::uint8_t* out = m_image.scanLine(y);
            for (int x = 0; x < m_image.width(); ++x) std::memcpy(out + x * 3, kWhite.data(), 3);
        }
    }

private:
    Picture& m_image;
    qint64 m_left;
    qint64 m_top;
    qint64 m_frameWidth;
    std::vector<bool> m_painted;
};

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

    Picture canvas(static_cast<int>(width), static_cast<int>(height));
    if (canvas.isNull()) return failed(PictureError::OutOfMemory);

    const ColourTable table = makeColourTable(frame.ColorMap ? frame.ColorMap : gif->SColorMap, transparentIndex);
    std::vector<GifPixelType> row;
    try {
        row.resize(static_cast<std::size_t>(frameWidth));
    } catch (const std::bad_alloc&) {
        return failed(PictureError::OutOfMemory);
    }
    Canvas painter(canvas, frame.Left, frame.Top, frameWidth);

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
            painter.paintFrameRow(y, row.data(), table);
        }
    }
    painter.whitenTheRest();
    return PictureResult{std::move(canvas), PictureError::None};
}
