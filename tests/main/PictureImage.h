// The JPEG writer given a QImage that a test made; with it the conversions of
// pictures to QImages and back, for the tests' own checks of pixels.
#pragma once

#include "picture/JpegEncoder.h"
#include "picture/qt/PictureImage.h"

inline EncodedJpeg EncodeJpeg(const QImage& image, int quality, const StopRequest* stop = nullptr) {
    return EncodeJpeg(PictureOfImage(image), quality, stop);
}
inline SaveResult WriteJpegFile(const QImage& image, const QString& fileName, int quality,
                                const StopRequest* stop = nullptr) {
    return WriteJpegFile(PictureOfImage(image), fileName, quality, stop);
}
