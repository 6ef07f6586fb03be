// The picture core's JPEG writer: a picture as a baseline JPEG (4:2:0,
// optimised Huffman tables) at the given quality, or in the form JpegSettings
// asks for (4:4:4 chroma, progressive scans, a size limit). Encoding happens in memory
// and may run on any thread; writing the bytes into place is a separate step
// (AtomicFile.h), so that workers can encode ahead while only one thread writes.
#pragma once

#include "files/AtomicFile.h"
#include "files/SaveResult.h"
#include "files/StopRequest.h"
#include "picture/JpegForm.h"
#include "picture/Picture.h"
#include "picture/RowGate.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>
#include <utility>

// How the chroma is sampled: 4:2:0 (a quarter of the colour samples), 4:4:4
// (all of them), or chosen for each picture (ChooseJpegForm).
enum class JpegChroma { Subsampled, Full, Auto };
// One sequential scan, progressive scans (jpeg_simple_progression's), or
// chosen for each picture.
enum class JpegScans { Sequential, Progressive, Auto };

// What a JPEG is made as. The defaults are the one form the window writes.
struct JpegSettings {
    int quality = 75;  // 0 to 100; with maxBytes, the highest tried
    JpegChroma chroma = JpegChroma::Subsampled;
    JpegScans scans = JpegScans::Sequential;
    // At most this many bytes: the highest quality (up to quality) whose
    // file fits, found in at most kMaxSizeEncodes encodings; 0 for no limit.
    qint64 maxBytes = 0;
    bool operator==(const JpegSettings&) const = default;
};

// A picture never takes more encodings than this to meet a size limit.
inline constexpr int kMaxSizeEncodes = 8;

// What a JPEG was made as.
struct JpegChoice {
    int quality = -1;
    bool fullChroma = false;
    bool progressive = false;
    int encodes = 0;  // encodings it took (more than one only to meet a size limit)
};

struct EncodedJpeg {
    EncodedJpeg() = default;
    EncodedJpeg(QByteArray madeBytes, JpegStatus madeStatus, JpegChoice madeAs = {}, qint64 overLimit = 0)
        : bytes(std::move(madeBytes)), status(madeStatus), chosen(madeAs), smallestOverLimit(overLimit) {}

    QByteArray bytes;  // the whole JPEG file, empty on failure
    JpegStatus status = JpegStatus::Ok;
    JpegChoice chosen;  // status Ok: what bytes are
    // The size limit could not be met even at quality 1 (status is then
    // InvalidParameter): the smallest file's size, else 0.
    qint64 smallestOverLimit = 0;
};

// The JPEG file's bytes for picture at quality (0 to 100). Thread-safe; the
// bytes are exactly what WriteJpegFile writes. A stop request is looked at
// every band of 16 rows and every 256 KiB of output: once set, the encoding
// ends without bytes (JpegStatus::Aborted).
EncodedJpeg EncodeJpeg(const Picture& picture, int quality, const StopRequest* stop = nullptr);
// The same in the form settings asks for; Auto decided by ChooseJpegForm (JpegForm.h).
EncodedJpeg EncodeJpeg(const Picture& picture, const JpegSettings& settings, const StopRequest* stop = nullptr);

// Counts every encoding libjpeg is asked for in this process (the size
// search's tests look at it).
int JpegEncodingsSoFar();

// What the encoder holds beside the picture while it encodes one of this
// size: at 4:2:0 with optimised tables, every component's DCT coefficients
// (two bytes each, whole blocks of whole MCUs), and the buffer the JPEG grows in.
// fullChroma: at 4:4:4, where the chroma has as many blocks as the luma.
qint64 JpegEncodingBytes(QSize size, bool fullChroma = false);
// The same for a picture on white (Picture::onWhite) of that screen whose
// inner picture is of size inner: its rows that are alike share their
// coefficients, so what it holds grows with the inner picture's height.
qint64 JpegEncodingBytesOnWhite(QSize screen, QSize inner);

// An RGB888 picture that another thread is still painting, from the top down.
struct PaintedRows {
    const uchar* bits;  // the first row; every row stays where it is until the encoding ends
    qsizetype bytesPerLine;
    int width;
    int height;
};

// EncodeJpeg's bytes for such a picture: each band of rows is read once the
// gate has opened it. A gate closed before every row is open ends the encoding
// without bytes (JpegStatus::GenericError); a stop request as for EncodeJpeg.
EncodedJpeg EncodeJpegAsRowsOpen(const PaintedRows& picture, int quality, const RowGate& gate,
                                 const StopRequest* stop = nullptr);
// The same in a fixed form (no Auto, no size limit: both need the whole picture).
EncodedJpeg EncodeJpegAsRowsOpen(const PaintedRows& picture, const JpegSettings& settings, const RowGate& gate,
                                 const StopRequest* stop = nullptr);
// Whether a picture in the form settings asks for can be encoded as its rows are painted.
bool EncodableAsRowsOpen(const JpegSettings& settings);

// How the finished bytes are put in place, for a caller that writes many files
// (WriteFileAtomically's result for them).
using JpegBytesWriter = std::function<SaveResult(const QByteArray& bytes)>;

// Writes what EncodeJpeg gave through write (called only when there are
// bytes); a failed encoding becomes the save's result, as WriteJpegFile's.
SaveResult WriteEncodedJpeg(const EncodedJpeg& encoded, const QString& fileName, const JpegBytesWriter& write);

// EncodeJpeg, then the bytes written to fileName (WriteFileAtomically); a
// failed encoding becomes the save's result. On any failure an earlier file of that
// name is left whole and nothing else is left behind.
// The encoding looks at stop as EncodeJpeg does; stopped, nothing is written.
SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality,
                         const StopRequest* stop = nullptr);
// The same with write in place of WriteFileAtomically(fileName, …).
SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality, const StopRequest* stop,
                         const JpegBytesWriter& write);

// The reason a save gives when a size limit cannot be met.
inline constexpr char kOverSizeLimit[] = "no JPEG of the picture fits the size limit, not even at quality 1";
