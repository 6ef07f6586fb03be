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

#include <functional>

// From this many pixels on, a GIF is encoded alongside its decoding: a thread
// costs tens of microseconds, such a picture tens of milliseconds on each side.
inline constexpr qint64 kEncodeAlongsidePixels = 4'000'000;

struct ConvertedPicture {
    PictureResult decoded;
    EncodedJpeg jpeg;  // empty when there is no picture, or when stopped said so
};

// alongside: whether such a GIF may be encoded on a second thread. stopped is
// asked once the picture is made, before an encoding that did not run
// alongside begins: true leaves the JPEG empty.
ConvertedPicture DecodeAndEncodePictureFile(const QString& path, int quality, bool alongside = true,
                                            const std::function<bool()>& stopped = {});
