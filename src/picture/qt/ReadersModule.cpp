// The module ombrelle-batch loads at its first picture that is not a GIF
// (LoadedReaders.cpp): the readers, and the one symbol it exports.
#include "picture/qt/ReadersModule.h"
#include "picture/qt/QtImageReaders.h"

#include <cstring>
#include <type_traits>

// kReadersModuleEntry, a ReadersModuleEntry.
extern "C" __attribute__((visibility("default"))) const OtherFormatReaders* ombrelle_qt_image_readers(
    const char* programVersion, const char** moduleVersion) {
    *moduleVersion = OMBRELLE_VERSION;
    return std::strcmp(programVersion, OMBRELLE_VERSION) == 0 ? &QtImageReaders() : nullptr;
}

static_assert(std::is_same_v<decltype(&ombrelle_qt_image_readers), ReadersModuleEntry>);
