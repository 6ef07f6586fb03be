// The GIF half of the picture loader: the first frame of a GIF stream, read
// record by record and painted on a canvas of the logical screen's size, white
// unless another colour is asked for.
// Our own decoder (giflib is only its referee in the tests): nothing is
// allocated before the limits are checked, every write stays inside its row,
// every table access inside the table. Nothing here keeps state between calls.
#pragma once

#include "files/StopRequest.h"
#include "picture/Picture.h"
#include "picture/PictureDecoder.h"

#include <QRect>
#include <QSize>

#include <array>
#include <cstddef>
#include <cstdint>

// Pulls up to `length` bytes into `buffer`; returns how many it gave (0 at the
// end of the data, or on a read error).
using GifReadFunction = int (*)(void* context, unsigned char* buffer, int length);

struct GifByteSource {
    void* context = nullptr;
    GifReadFunction read = nullptr;
};

// Bytes already in memory, read from the start; the data must outlive it.
struct GifMemory {
    const char* data;
    qsizetype size;
    qsizetype position = 0;
};

// A byte source that reads memory.
GifByteSource GifMemorySource(GifMemory& memory);

// True when the data starts the way every GIF stream starts ("GIF").
bool LooksLikeGif(const char* header, std::size_t length);

// Decodes the first frame. The result holds either a picture in
// 8-bit RGB or the reason it could not be made, never both.
PictureResult DecodeGifFirstFrame(const GifByteSource& source);
// The same, looking at a stop request after every row: once it is set, the
// decoding ends with PictureError::Stopped.
// background: the colour of transparent and uncovered pixels.
PictureResult DecodeGifFirstFrameOrStop(const GifByteSource& source, const StopRequest* stop,
                                        CanvasColour background = kWhiteCanvas);

// Told on the decoding thread how far the canvas is painted, for a frame that
// covers its whole screen: only then is a row final as soon as it is painted
// (for an interlaced frame, from the top down during its last pass). For any
// other frame the watcher hears nothing until the decoding ends.
class CanvasWatcher {
public:
    virtual ~CanvasWatcher() = default;
    // The canvas is made; its rows will be painted from the top down. The
    // watcher may read canvas.constBits() until frameEnded.
    virtual void canvasMade(const Picture& canvas) = 0;
    // Rows [0, rows) of the canvas are final.
    virtual void rowsFinal(int rows) = 0;
    // The decoding is over, whole (every row final) or not; after this the
    // canvas may go at any time, so the watcher stops reading it before it
    // returns. Called by DecodeGifFirstFrameWatched, whether or not canvasMade came.
    virtual void frameEnded(bool whole) = 0;
};

// DecodeGifFirstFrame, telling watcher of the rows as they are painted.
PictureResult DecodeGifFirstFrameWatched(const GifByteSource& source, CanvasWatcher& watcher,
                                         const StopRequest* stop = nullptr, CanvasColour background = kWhiteCanvas);

// Why a first frame was or was not read, finer than PictureError, so that the
// tests and the fuzz target can tell one kind of damage from another.
enum class GifStatus {
    Ok,
    NotGif,               // the data does not start with "GIF"
    Truncated,            // the data ends before the frame's data is whole
    UnknownRecord,        // a byte that starts no record, before the first image
    NoImage,              // the trailer comes before any image
    CodeSizeTooLarge,     // an LZW minimum code size beyond 8
    ZeroSizeFrame,        // a frame of zero width or height
    TooLarge,             // a frame or a screen of more than kMaxPicturePixels pixels
    OutOfMemory,          // the canvas could not be allocated
    EndCodeTooSoon,       // the end code comes before the frame is whole
    EmptyDataBlock,       // the data's sub-blocks end while codes are still needed
    FirstCodeNotLiteral,  // after a clear code (or at the start) a code that is no literal
    CodeBeyondTable,      // a code beyond the table's next entry
    Stopped,              // a stop was requested before the frame was whole
};

// The reason a failed status gives the loader's callers.
PictureError PictureErrorOf(GifStatus status);
// The status in a few English words ("a code beyond the string table"); the
// loader gives them to its callers in PictureResult::detail.
const char* GifStatusName(GifStatus status);

// The header stage: what a GIF says before its first frame's pixels. The
// decoder reads it whole; whoever only needs the picture's size (the engine,
// to know what a row will hold) stops as soon as the size is known.
struct GifHeader {
    GifStatus status = GifStatus::Ok;  // Ok: everything asked for was read
    int screenWidth = 0;
    int screenHeight = 0;
    std::array<std::uint8_t, 256 * 3> globalTable{};
    int globalColours = 0;      // 0: no global table
    int transparentIndex = -1;  // from the last graphic control block before the frame
    QRect frame;                // the frame's rectangle as its descriptor gives it
    bool interlaced = false;
    std::array<std::uint8_t, 256 * 3> localTable{};
    int localColours = 0;  // 0: no local table
    int codeSize = 0;      // the LZW minimum code size

    // The picture's size: the logical screen's, or the frame's when the screen
    // has no width or no height. Invalid until the one that counts was read.
    QSize pictureSize() const;
    // The part of the picture the frame covers; empty when it covers none.
    QRect shownFrame() const;
};

// A first frame that covers at most half of a screen of at least this many
// pixels is painted alone and shown on white (Picture::onWhite): the screen
// around it costs no memory, and its JPEG is made row by row from it.
inline constexpr qint64 kOnWhiteScreenPixels = 1'000'000;
bool FrameShownOnWhite(QSize screen, QRect shown);

enum class GifHeaderExtent {
    WholeHeader,  // up to the frame's first data byte, as the decoder needs it
    SizeOnly,     // the logical screen, and the frame's descriptor only when the screen has no area
};

// Reads the header from the start of source; with WholeHeader the source is
// left at the frame's data. A failed status says what was wrong or missing.
// The records before the image are read looking at stop every few thousand
// sub-blocks (GifStatus::Stopped).
GifHeader ReadGifHeader(const GifByteSource& source, GifHeaderExtent extent = GifHeaderExtent::WholeHeader,
                        const StopRequest* stop = nullptr);

// The first frame in detail: the status, and how far the decoding got. On a
// failure inside the frame's data, `canvas` still holds the rows finished so
// far (the rest of it is undefined); the loader drops it, the fuzz target
// compares those rows with giflib's. With GifCanvas::SmallFrameOnWhite a whole
// frame may come as a picture on white, and a failed one leaves no canvas.
struct GifFrameDecoding {
    Picture canvas;  // whole when status is Ok
    GifStatus status = GifStatus::Ok;
    QRect frame;  // the frame's rectangle as the descriptor gives it
    bool interlaced = false;
    int rowsDecoded = 0;  // frame rows finished, counted in the order the data stores them
};
enum class GifCanvas {
    Whole,              // the screen's canvas, every pixel in memory
    SmallFrameOnWhite,  // a frame that FrameShownOnWhite names is kept alone, on white
};
GifFrameDecoding DecodeGifFirstFrameInDetail(const GifByteSource& source, CanvasWatcher* watcher = nullptr,
                                             const StopRequest* stop = nullptr, GifCanvas canvas = GifCanvas::Whole,
                                             CanvasColour background = kWhiteCanvas);
