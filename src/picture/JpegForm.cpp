#include "picture/JpegForm.h"

#include <vector>

#include <cstdlib>

namespace {

// The rule's thresholds, derived with bench/JpegFormBench.cpp on the bench's
// corpora (bench/README.md, "The JPEG's form"). Up to kSmallPixels (an icon)
// 4:4:4 gives the better picture per byte: the chroma's share of the file is
// small and every pixel of colour counts.
constexpr qint64 kSmallPixels = 64 * 64;
// Drawn in flat colour: most neighbours are equal ...
constexpr double kFlatEqualPairs = 0.80;
// ... and where they change, colour changes at least half as much as
// brightness (photographs, dithered or not, stay at 4:2:0).
constexpr double kColourOverLuma = 0.5;
// Progressive scans cost headers and tables of their own, and on flat or
// dithered pictures their coefficients code no better: they pay only on
// pictures of some size with detail in their brightness.
constexpr qint64 kProgressivePixels = 256 * 256;
constexpr double kProgressiveLumaChange = 3.0;

struct Accumulated {
    qint64 pairs = 0;
    qint64 equal = 0;
    qint64 chroma = 0;
    qint64 luma = 0;
};

// JFIF's YCbCr, in integers scaled by 2^16; only differences are used.
struct Ycc {
    int y, cb, cr;
};

Ycc yccOf(const uchar* pixel) {
    const int r = pixel[0], g = pixel[1], b = pixel[2];
    return {(19595 * r + 38470 * g + 7471 * b) >> 16, (-11059 * r - 21709 * g + 32768 * b) >> 16,
            (32768 * r - 27439 * g - 5329 * b) >> 16};
}

void addPair(Accumulated& sum, const uchar* a, const uchar* b) {
    ++sum.pairs;
    if (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]) {
        ++sum.equal;
        return;
    }
    const Ycc p = yccOf(a), q = yccOf(b);
    sum.luma += std::abs(p.y - q.y);
    sum.chroma += std::abs(p.cb - q.cb) + std::abs(p.cr - q.cr);
}

}  // namespace

PictureTraits MeasurePictureTraits(const Picture& picture) {
    PictureTraits traits;
    if (picture.isNull()) return traits;
    traits.pixels = qint64(picture.width()) * picture.height();
    // From kProgressivePixels on, every fourth row (and the row below it) is
    // looked at: the look then costs a small part of an encoding.
    const int step = traits.pixels >= kProgressivePixels ? 4 : 1;
    Accumulated sum;
    // A picture on white makes its rows on demand (Picture::row), into these.
    std::vector<uchar> scratch(picture.isOnWhite() ? 2 * std::size_t(picture.bytesPerLine()) : 0);
    uchar* const rowScratch = scratch.empty() ? nullptr : scratch.data();
    uchar* const belowScratch = scratch.empty() ? nullptr : scratch.data() + picture.bytesPerLine();
    for (int y = 0; y < picture.height(); y += step) {
        const uchar* row = picture.row(y, rowScratch);
        const uchar* below = y + 1 < picture.height() ? picture.row(y + 1, belowScratch) : nullptr;
        for (int x = 0; x < picture.width(); ++x) {
            if (x + 1 < picture.width()) addPair(sum, row + x * 3, row + x * 3 + 3);
            if (below) addPair(sum, row + x * 3, below + x * 3);
        }
    }
    if (sum.pairs == 0) return traits;
    traits.equalPairs = double(sum.equal) / double(sum.pairs);
    traits.chromaChange = double(sum.chroma) / double(sum.pairs);
    traits.lumaChange = double(sum.luma) / double(sum.pairs);
    return traits;
}

JpegForm ChooseJpegForm(const PictureTraits& traits) {
    JpegForm form;
    const bool flatColour =
        traits.equalPairs >= kFlatEqualPairs && traits.chromaChange >= kColourOverLuma * traits.lumaChange;
    form.fullChroma = traits.pixels <= kSmallPixels || flatColour;
    form.progressive = traits.pixels >= kProgressivePixels && traits.lumaChange >= kProgressiveLumaChange;
    return form;
}

JpegForm ChooseJpegForm(const Picture& picture) {
    return ChooseJpegForm(MeasurePictureTraits(picture));
}
