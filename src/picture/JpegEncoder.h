// The picture core's JPEG writer: a picture as a baseline JPEG (4:2:0,
// optimised Huffman tables) at the given quality. Encoding happens in memory
// and may run on any thread; writing the bytes into place is a separate step
// (AtomicFile.h), so that workers can encode ahead while only one thread writes.
#pragma once

#include "files/AtomicFile.h"
#include "files/SaveResult.h"
#include "files/StopRequest.h"
#include "picture/Picture.h"
#include "picture/RowGate.h"

#include <QByteArray>
#include <QSize>
#include <QString>

#include <functional>

struct EncodedJpeg {
    QByteArray bytes;  // the whole JPEG file, empty on failure
    JpegStatus status = JpegStatus::Ok;
};

// The JPEG file's bytes for picture at quality (0 to 100). Thread-safe; the
// bytes are exactly what WriteJpegFile writes. A stop request is looked at
// every band of 16 rows and every 256 KiB of output: once set, the encoding
// ends without bytes (JpegStatus::Aborted).
EncodedJpeg EncodeJpeg(const Picture& picture, int quality, const StopRequest* stop = nullptr);

// What the encoder holds beside the picture while it encodes one of this
// size: at 4:2:0 with optimised tables, every component's DCT coefficients
// (two bytes each, whole blocks of whole MCUs), and the buffer the JPEG grows in.
qint64 JpegEncodingBytes(QSize size);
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

// How the finished bytes are put in place, for a caller that writes many files
// (WriteFileAtomically's result for them).
using JpegBytesWriter = std::function<SaveResult(const QByteArray& bytes)>;

// EncodeJpeg, then the bytes written to fileName (WriteFileAtomically); a
// failed encoding becomes the save's result. On any failure an earlier file of that
// name is left whole and nothing else is left behind.
// The encoding looks at stop as EncodeJpeg does; stopped, nothing is written.
SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality,
                         const StopRequest* stop = nullptr);
// The same with write in place of WriteFileAtomically(fileName, …).
SaveResult WriteJpegFile(const Picture& picture, const QString& fileName, int quality, const StopRequest* stop,
                         const JpegBytesWriter& write);
