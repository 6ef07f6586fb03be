/*
 * Checks our GIF first-frame decoder against giflib on the same bytes and says whether and how the
 * two disagree. CompareWithGiflib decodes the data with both, then checks ours against the pixel
 * limit. If our status matches one of the intended differences, only the rows ours finished before
 * stopping are checked against giflib's picture. Otherwise the two errors must match and, when
 * both succeed, so must the pictures. An empty disagreement string means they agree.
 */
#include "GifComparison.h"

#include "GiflibReferee.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace {

constexpr std::array<IntendedDifference, 1> kDifferences = {{
    {"code-beyond-table", GifStatus::CodeBeyondTable,
     "a code beyond the table's next entry names no string: the data is corrupt. giflib makes up the string "
     "(the previous one plus byte 2), adds it to its table and carries on, so it shows a picture with invented "
     "pixels, or fails later for another reason. Ours refuses it at that code; the rows finished before it must "
     "still be giflib's."},
}};

// The frame rows in the order the data stores them.
std::vector<int> storedRowOrder(int height, bool interlaced) {
    std::vector<int> rows;
    if (!interlaced) {
        for (int y = 0; y < height; ++y) rows.push_back(y);
        return rows;
    }
    // Interlaced data stores the rows in four passes, each with its own first row and step. For a
    // height of 5 the order is 0, 4, 2, 1, 3.
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) rows.push_back(y);
    }
    return rows;
}

// The visible part of the rows ours finished before it stopped, against giflib's picture.
std::string compareFinishedRows(const GifFrameDecoding& ours, const Picture& theirs) {
    if (ours.canvas.isNull() || ours.rowsDecoded == 0) return {};
    if (ours.canvas.size() != theirs.size()) return "the canvas sizes differ";
    const QRect visible = ours.frame.intersected(QRect(QPoint(0, 0), ours.canvas.size()));
    if (visible.isEmpty()) return {};
    const std::vector<int> order = storedRowOrder(ours.frame.height(), ours.interlaced);
    const std::size_t bytes = static_cast<std::size_t>(visible.width()) * 3;
    // rowsDecoded counts rows in stored order, so the i-th finished row is order[i]. It is capped
    // by the order's length.
    for (int i = 0; i < ours.rowsDecoded && i < static_cast<int>(order.size()); ++i) {
        const int y = ours.frame.top() + order[static_cast<std::size_t>(i)];
        // Frame rows outside the canvas are skipped, and only the visible columns are compared, at
        // 3 bytes per pixel.
        if (y < visible.top() || y > visible.bottom()) continue;
        const uchar* a = ours.canvas.constScanLine(y) + visible.left() * 3;
        const uchar* b = theirs.constScanLine(y) + visible.left() * 3;
        if (std::memcmp(a, b, bytes) != 0) {
            return "row " + std::to_string(y) + ", finished before the failure, differs from giflib's";
        }
    }
    return {};
}

}  // namespace

std::span<const IntendedDifference> IntendedGifDifferences() {
    return kDifferences;
}

GifComparison CompareWithGiflib(const QByteArray& data) {
    GifMemory ourMemory{data.constData(), data.size()};
    const GifFrameDecoding ours = DecodeGifFirstFrameInDetail(GifMemorySource(ourMemory));
    GifMemory theirMemory{data.constData(), data.size()};
    const PictureResult theirs = DecodeGifFirstFrameWithGiflib(GifMemorySource(theirMemory));

    GifComparison comparison;
    comparison.ours = ours.status;
    comparison.giflib = theirs.error;
    if (ours.status == GifStatus::Ok) {
        if (qint64(ours.canvas.width()) * ours.canvas.height() > kMaxPicturePixels) {
            comparison.disagreement = "ours is over the pixel limit";
        }
        // A successful decode within the limit goes on to the checks below.
        if (!comparison.disagreement.empty()) return comparison;
    }
    for (const IntendedDifference& difference : kDifferences) {
        if (ours.status != difference.ours) continue;
        comparison.difference = &difference;
        // Rows are compared only when giflib gave a picture. If giflib failed too, the intended
        // difference stands with no disagreement.
        if (theirs.error == PictureError::None) comparison.disagreement = compareFinishedRows(ours, theirs.picture);
        return comparison;
    }
    const PictureError ourError = PictureErrorOf(ours.status);
    if (ourError != theirs.error) {
        comparison.disagreement = std::string("ours: ") + GifStatusName(ours.status) + " (" +
                                  PictureErrorName(ourError) + "), giflib: " + PictureErrorName(theirs.error);
    } else if (ourError == PictureError::None && ours.canvas != theirs.picture) {
        comparison.disagreement = "the pictures differ";
    }
    return comparison;
}
