// A file's first picture and its JPEG, made in one go, as a worker that
// prepares a row ahead needs them. A large GIF whose frame covers its screen
// top to bottom is encoded on a second thread while it is decoded, each band
// of rows as soon as it is painted, so that one large picture keeps two cores
// at work. The picture and the bytes are exactly those of TryDecodePictureFile
// and EncodeJpeg.
#pragma once

#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QString>

// From this many pixels on, a GIF is encoded alongside its decoding: a thread
// costs tens of microseconds, such a picture tens of milliseconds on each side.
inline constexpr qint64 kEncodeAlongsidePixels = 4'000'000;

struct ConvertedPicture {
    PictureResult decoded;
    EncodedJpeg jpeg;  // empty when there is no picture, or when a stop was requested
};

// alongside: whether such a GIF may be encoded on a second thread. The decode
// and the encode look at stop every band of rows: once it is set, they end
// (PictureError::Stopped, JpegStatus::Aborted) and nothing is kept.
ConvertedPicture DecodeAndEncodePictureFile(const QString& path, int quality, bool alongside = true,
                                            const StopRequest* stop = nullptr);
// The same, from a file already opened (whose header may have been read).
ConvertedPicture DecodeAndEncodePictureFile(PictureFile& file, int quality, bool alongside = true,
                                            const StopRequest* stop = nullptr);
// The same in the form jpeg asks for, a GIF painted on background. A GIF is
// encoded alongside only in a form that needs no look at the whole picture
// first (EncodableAsRowsOpen).
ConvertedPicture DecodeAndEncodePictureFile(PictureFile& file, const JpegSettings& jpeg, CanvasColour background,
                                            bool alongside = true, const StopRequest* stop = nullptr);
