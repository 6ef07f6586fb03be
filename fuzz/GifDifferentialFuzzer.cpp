// Differential fuzz target for the GIF decoder: every input is decoded by ours
// and by giflib, the referee, and must give the same outcome (a picture, or a
// failure with the same reason) and the same pixels, apart from the intended
// differences named in tests/referee/GifComparison.cpp. Built with clang's
// libFuzzer when OMBRELLE_FUZZ is on; otherwise FuzzReplay.cpp drives it over
// the saved corpus as an ordinary test.
#include "GifComparison.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const GifComparison comparison = CompareWithGiflib(bytes);
    if (!comparison.disagreement.empty()) {
        std::fprintf(stderr, "our GIF decoder and giflib disagree: %s (ours: %s, giflib: %s)\n",
                     comparison.disagreement.c_str(), GifStatusName(comparison.ours),
                     PictureErrorName(comparison.giflib));
        std::abort();
    }
    return 0;
}
