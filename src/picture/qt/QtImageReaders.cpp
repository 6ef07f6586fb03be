/*
 * Builds the other-format reader table from QImageReader: a format probe and a size probe that
 * both decide by content, and a reader that turns data into an RGB picture. The reader refuses
 * zero-size and oversized pictures from the header before decoding, checks the decoded size again,
 * and lays a picture with alpha over white. The table is made once, with Qt's allocation limit set
 * as it is made.
 */
#include "picture/qt/QtImageReaders.h"

#include "picture/PictureDecoder.h"
#include "picture/qt/PictureImage.h"

#include <QIODevice>
#include <QImage>
#include <QImageReader>

namespace {

// Qt refuses to allocate more than this for one picture: a 32-bit picture of
// kMaxPicturePixels (about 683 MiB).
constexpr int kReaderAllocationLimitMb = static_cast<int>((kMaxPicturePixels * 4 + (1 << 20) - 1) >> 20);

using Outcome = OtherFormatPicture::Outcome;

QByteArray formatOf(QIODevice& device) {
    QImageReader probe(&device);
    probe.setDecideFormatFromContent(true);
    return probe.canRead() ? probe.format() : QByteArray();
}

QSize sizeOf(QIODevice& device) {
    QImageReader reader(&device);
    reader.setDecideFormatFromContent(true);
    return reader.size();
}

// A picture with transparency, shown on white like a GIF's.
Picture onWhite(QImage& picture) {
    // ARGB32 gives straight, unpremultiplied pixels for the blend below; a null picture from here
    // reaches the caller as OutOfMemory.
    picture.convertTo(QImage::Format_ARGB32);
    if (picture.isNull()) return Picture();
    Picture out(picture.width(), picture.height());
    if (out.isNull()) return out;
    for (int y = 0; y < picture.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        uchar* row = out.scanLine(y);
        for (int x = 0; x < picture.width(); ++x) {
            const int alpha = qAlpha(in[x]);
            const int clear = 255 - alpha;
            // Each channel is mixed with white by alpha, rounded to nearest: red 200 at alpha 128
            // gives (25600 + 32385 + 127) / 255 = 227.
            row[x * 3] = static_cast<uchar>((qRed(in[x]) * alpha + 255 * clear + 127) / 255);
            row[x * 3 + 1] = static_cast<uchar>((qGreen(in[x]) * alpha + 255 * clear + 127) / 255);
            row[x * 3 + 2] = static_cast<uchar>((qBlue(in[x]) * alpha + 255 * clear + 127) / 255);
        }
    }
    return out;
}

OtherFormatPicture read(QIODevice& device, const QByteArray& format) {
    QImageReader reader(&device, format);
    const QSize size = reader.size();
    // With a size from the header, bad sizes are refused before read() allocates anything; without
    // one, only the check after decoding applies.
    if (size.isValid()) {
        if (size.width() <= 0 || size.height() <= 0) return {Picture(), Outcome::ZeroSize, {}};
        if (qint64(size.width()) * size.height() > kMaxPicturePixels) return {Picture(), Outcome::TooLarge, {}};
    }
    QImage image = reader.read();
    if (image.isNull()) {
        // A read that fails with a header size whose 32-bit buffer exceeds Qt's allocation limit
        // is taken as Qt's refusal, so it reports TooLarge, not a failure.
        const bool tooLarge = reader.error() == QImageReader::InvalidDataError && size.isValid() &&
                              qint64(size.width()) * size.height() * 4 > qint64(kReaderAllocationLimitMb) << 20;
        if (tooLarge) return {Picture(), Outcome::TooLarge, {}};
        return {Picture(), Outcome::Failed, reader.errorString()};
    }
    // The decoded image's own size is checked too, since the header may have given none.
    if (qint64(image.width()) * image.height() > kMaxPicturePixels) return {Picture(), Outcome::TooLarge, {}};
    Picture picture;
    if (image.hasAlphaChannel()) {
        picture = onWhite(image);
    } else {
        picture = PictureOfImage(std::move(image));
    }
    if (picture.isNull()) return {Picture(), Outcome::OutOfMemory, {}};
    return {std::move(picture), Outcome::Ok, {}};
}

}  // namespace

const OtherFormatReaders& QtImageReaders() {
    static const OtherFormatReaders readers = [] {
        QImageReader::setAllocationLimit(kReaderAllocationLimitMb);
        return OtherFormatReaders{formatOf, sizeOf, read};
    }();
    return readers;
}
