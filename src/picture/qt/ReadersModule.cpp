// The module ombrelle-batch loads at its first picture that is not a GIF
// (LoadedReaders.cpp): the readers, and the one symbol it exports.
#include "picture/qt/QtImageReaders.h"

// Its name is kReadersModuleEntry (ReadersModule.h).
extern "C" __attribute__((visibility("default"))) const OtherFormatReaders* ombrelle_qt_image_readers() {
    return &QtImageReaders();
}
