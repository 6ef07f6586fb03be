// The picture core's loader: a file's first picture as 8-bit RGB. GIF data goes
// through our own decoder (first frame only, white where it is transparent or uncovered);
// any other format through Qt's image readers (OtherFormats.h), chosen by content,
// never by extension.
// Thread-safe: no state outside the call. Outcomes are PictureResult values;
// the program maps them onto its own failures.
#pragma once

#include "files/FileIdentity.h"
#include "files/StopRequest.h"
#include "picture/Picture.h"

#include <QByteArray>
#include <QRect>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

// The largest picture (and the largest GIF frame) the loader accepts, in
// pixels: the threshold at which Pillow refuses a decompression bomb. It is
// checked before anything of that size is allocated.
#ifndef FUZZING_BUILD_MODE_UNSAFE_FOR_PRODUCTION
inline constexpr qint64 kMaxPicturePixels = 178'956'970;
#else
// Fuzzing builds only: the same checks at a smaller size, so that every run stays quick.
inline constexpr qint64 kMaxPicturePixels = 4'000'000;
#endif

// Why a picture could not be made.
enum class PictureError {
    None,
    Unreadable,     // the file cannot be opened or read, or is not a regular file
    NotAPicture,    // no decoder recognises the data
    Truncated,      // the data ends before the first picture is whole
    Corrupt,        // the data is damaged (bad LZW code, unknown record, ...)
    NoFrame,        // a GIF stream without any image
    ZeroSizeFrame,  // a frame (or a picture) of zero width or height
    TooLarge,       // more than kMaxPicturePixels pixels
    OutOfMemory,
    Stopped,  // a stop was requested before the picture was whole
};

// Either a picture with error None, or a null picture and the reason.
struct PictureResult {
    PictureResult() = default;
    PictureResult(Picture madePicture, PictureError reason) : picture(std::move(madePicture)), error(reason) {}

    Picture picture;
    PictureError error = PictureError::None;
    // Unreadable: the errno of the call that failed, 0 when the system gave none.
    int systemError = 0;
    // A finer reason where the decoder gives one ("damaged GIF: ..."); empty otherwise.
    QString detail;
    // TryDecodePictureFile with a picture, or with a reason that lies in the
    // content (not Stopped, OutOfMemory, Unreadable): the file it read, taken
    // from the open descriptor, when the file stayed the same from the open to
    // the end of the read (none when it changed meanwhile, and for bytes in memory).
    std::optional<FileIdentity> file;
};

// The colour a GIF's transparent pixels, and the part of its screen its first
// frame does not cover, become. White unless the batch's --background says.
struct CanvasColour {
    std::uint8_t red = 0xFF;
    std::uint8_t green = 0xFF;
    std::uint8_t blue = 0xFF;
    bool operator==(const CanvasColour&) const = default;
};
inline constexpr CanvasColour kWhiteCanvas{};

// The first picture of the file at path, or of bytes already in memory, in
// 8-bit RGB; a file that cannot be read or does not hold a whole
// picture gives the reason instead. A GIF's decoding looks at stop after
// every band of rows; other formats are read on a thread that the call leaves
// behind once stop is set (PictureFile::decode).
PictureResult TryDecodePictureFile(const QString& path, const StopRequest* stop = nullptr,
                                   CanvasColour background = kWhiteCanvas);
PictureResult TryDecodePictureData(const QByteArray& data);

// The loader's header stage: what a file's first bytes say about the picture
// the loader would make of it, without decoding it. The size is none when the
// header does not tell (not a picture, cut short, not a regular file); a FIFO
// never blocks the open. GIF headers are read by the GIF decoder's own header
// stage, the other formats' by Qt's readers.
// How often a caller that waits for a reader left to a thread of its own looks at its stop request.
inline constexpr int kStopSliceMs = 10;

struct PictureHeader {
    std::optional<QSize> size;
    bool gif = false;  // decoded by the picture core itself, not through Qt
    // A GIF whose first frame the decoder keeps alone, on white
    // (FrameShownOnWhite): where that frame shows on the screen.
    std::optional<QRect> onWhite;
};

// True while a reader that a stop left behind (PictureFile::decode) is still
// at its picture: a program that ends then leaves without running its static
// destructors (std::_Exit), which that reader may still be using.
bool PictureReadersStillAtWork();

struct GifByteSource;
using GifFrameDecoder = std::function<PictureResult(const GifByteSource& source)>;

// One file opened once for the loader's header stage and then its decoding:
// the decoding goes on from the descriptor and the bytes the header stage has
// read, so a worker that sizes a row before it decodes it opens and reads the
// file once (a small file in one read). A FIFO never blocks the open; only
// regular files are read. One thread at a time.
class PictureFile {
public:
    explicit PictureFile(const QString& path);
    ~PictureFile();
    PictureFile(const PictureFile&) = delete;
    PictureFile& operator=(const PictureFile&) = delete;

    // The header stage (PictureHeader) of the file. The records of a GIF whose
    // screen is large enough to be shown on white are read up to its frame,
    // looking at stop.
    PictureHeader header(const StopRequest* stop = nullptr);
    // As TryDecodePictureFile, from the start of the file whatever header() read.
    // With a stop request, a format other than GIF is read on a thread of its
    // own that is left behind once the request is set (PictureError::Stopped
    // at once); decodeGif looks at the request itself.
    PictureResult decode(const GifFrameDecoder& decodeGif, const StopRequest* stop = nullptr);
    PictureResult decode(const StopRequest* stop = nullptr, CanvasColour background = kWhiteCanvas);
    // The file's size when it was opened; 0 when it could not be.
    qint64 size() const;
    bool isOpen() const;
    // True when its first read found none of its bytes in memory: the file
    // came from the disk (a kernel or file system that cannot tell says false).
    bool cameFromDisk() const;
    // Asks the disk for the first kFetchAheadBytes of a regular file and
    // returns at once: a file opened ahead of its turn is then in memory when
    // it is read. A larger file is read ahead by the kernel as it is read.
    static constexpr qint64 kFetchAheadBytes = qint64(1) << 20;
    void fetchAhead() const;

private:
    struct Opened;
    std::unique_ptr<Opened> m_opened;
};

// The same loader with another decoder for GIF data, read through the same
// byte source: the tests and the bench pass giflib's, the referee of ours; the
// conversion passes ours with a watcher of the canvas.
PictureResult TryDecodePictureFile(const QString& path, const GifFrameDecoder& decodeGif);
PictureResult TryDecodePictureData(const QByteArray& data, const GifFrameDecoder& decodeGif);

// A short English name of the reason, for messages and test output.
const char* PictureErrorName(PictureError error);
