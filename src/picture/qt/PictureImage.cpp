#include "picture/qt/PictureImage.h"

#include <cstring>
#include <memory>

Picture PictureOfImage(QImage image) {
    if (image.format() != QImage::Format_RGB888) image.convertTo(QImage::Format_RGB888);
    if (image.isNull()) return Picture();
    auto kept = std::make_shared<QImage>(std::move(image));
    // A const image's bits: a QImage shared with another never copies itself
    // here, and nobody writes to a picture once it is made.
    const QImage& shared = *kept;
    return Picture(const_cast<uchar*>(shared.constBits()), shared.width(), shared.height(), shared.bytesPerLine(),
                   std::move(kept));
}

QImage ImageOfPicture(const Picture& picture) {
    if (picture.isNull()) return QImage();
    QImage image(picture.width(), picture.height(), QImage::Format_RGB888);
    if (image.isNull()) return image;
    // A row of a picture on white is made straight in the image's own row.
    for (int y = 0; y < picture.height(); ++y) {
        const uchar* row = picture.row(y, image.scanLine(y));
        if (row != image.scanLine(y)) std::memcpy(image.scanLine(y), row, std::size_t(picture.width()) * 3);
    }
    return image;
}
