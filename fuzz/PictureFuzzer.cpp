// Fuzz target for the picture loader: any bytes must give a picture or a
// reason, never a crash, a hang or an unbounded allocation. Built with clang's
// libFuzzer when OMBRELLE_FUZZ is on; otherwise FuzzReplay.cpp drives it over
// the saved corpus as an ordinary test.
#include "picture/PictureDecoder.h"
#include "picture/qt/LinkedReaders.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool limitsSet = [] {
        UseLinkedImageReaders();
        return true;
    }();
    (void)limitsSet;
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const PictureResult result = TryDecodePictureData(bytes);
    // The loader's promise: exactly one of a picture and a reason.
    const bool hasPicture = !result.picture.isNull();
    if (hasPicture == (result.error != PictureError::None)) std::abort();
    if (hasPicture) {
        if (qint64(result.picture.width()) * result.picture.height() > kMaxPicturePixels) std::abort();
    }
    return 0;
}
