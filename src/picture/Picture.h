// The picture core's picture: 8-bit RGB, three bytes a pixel, every row padded
// to four bytes (QImage's own layout for 24 bits a pixel, so that a QImage of
// Format_RGB888 and a Picture can share their pixels without a copy).
//
// Copies share the pixels, which stay alive while any copy holds them; nobody
// writes to a picture once its maker has handed it on. It needs Qt Core only:
// ombrelle-batch starts without loading Qt Gui and the libraries behind it,
// which would take longer than its start does without them.
//
// A picture may also be a smaller one shown on a white screen (onWhite): a
// GIF's small first frame on a large logical screen. Its rows are made as they
// are read (row), so the white around the frame costs one row of memory; such a
// picture has no bits of its own (constBits and scanLine are for plain ones).
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QtGlobal>

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

class Picture {
public:
    // A null picture.
    Picture() = default;
    // A picture of that size in memory of its own, its pixels undefined; a
    // null picture when the size is empty or memory ran out.
    Picture(int width, int height) {
        if (width <= 0 || height <= 0) return;
        const qsizetype bytesPerLine = rowBytes(width);
        try {
            // One allocation for the pixels and their count of owners, left unwritten.
            std::shared_ptr<uchar[]> pixels =
                std::make_shared_for_overwrite<uchar[]>(std::size_t(bytesPerLine) * std::size_t(height));
            uchar* bits = pixels.get();
            *this = Picture(bits, width, height, bytesPerLine, std::move(pixels));
        } catch (const std::bad_alloc&) {
        }
    }
    // Pixels that owner keeps alive (the owner goes with the last copy).
    Picture(uchar* pixels, int width, int height, qsizetype bytesPerLine, std::shared_ptr<const void> owner)
        : m_owner(std::move(owner)), m_pixels(pixels), m_width(width), m_height(height), m_bytesPerLine(bytesPerLine) {}

    // A picture of size screen, white but where inner lies with its top left
    // corner at `at`; inner must lie on the screen (a null inner: all white).
    static Picture onWhite(Picture inner, QSize screen, QPoint at);

    Picture(const Picture&) = default;
    Picture& operator=(const Picture&) = default;
    // A picture moved from is null, as a QImage moved from is.
    Picture(Picture&& other) noexcept { *this = std::move(other); }
    Picture& operator=(Picture&& other) noexcept {
        if (this == &other) return *this;
        m_owner = std::move(other.m_owner);
        m_placed = std::move(other.m_placed);
        m_pixels = std::exchange(other.m_pixels, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_bytesPerLine = std::exchange(other.m_bytesPerLine, 0);
        return *this;
    }

    // The bytes a row takes: three a pixel, padded to four.
    static qsizetype rowBytes(int width) { return (qsizetype(width) * 3 + 3) & ~qsizetype(3); }

    bool isNull() const { return m_pixels == nullptr && !m_placed; }
    // Shown on a white screen (onWhite): rows are read through row().
    bool isOnWhite() const { return m_placed != nullptr; }
    // Where a picture on white shows its inner picture (empty: nowhere, or a plain picture).
    inline QRect innerRect() const;
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return QSize(m_width, m_height); }
    qsizetype bytesPerLine() const { return m_bytesPerLine; }
    // The memory the pixels take: for a picture on white, its inner picture's and one white row.
    inline qsizetype sizeInBytes() const;

    uchar* bits() { return m_pixels; }
    const uchar* constBits() const { return m_pixels; }
    uchar* scanLine(int y) { return m_pixels + m_bytesPerLine * y; }
    const uchar* constScanLine(int y) const { return m_pixels + m_bytesPerLine * y; }

    // Row y, for any picture: a plain picture's own row, or for one on white
    // the white row or the row made in scratch (rowBytes(width()) bytes).
    inline const uchar* row(int y, uchar* scratch) const;

    // The same size and the same pixels (the padding of the rows aside).
    friend bool operator==(const Picture& a, const Picture& b) {
        if (a.size() != b.size() || a.isNull() != b.isNull()) return false;
        const std::size_t bytes = std::size_t(a.m_width) * 3;
        std::unique_ptr<uchar[]> scratch;
        if (a.isOnWhite() || b.isOnWhite()) scratch = std::make_unique<uchar[]>(2 * std::size_t(rowBytes(a.m_width)));
        uchar* const forB = scratch ? scratch.get() + rowBytes(a.m_width) : nullptr;
        for (int y = 0; y < a.m_height; ++y)
            if (std::memcmp(a.row(y, scratch.get()), b.row(y, forB), bytes) != 0) return false;
        return true;
    }

private:
    struct OnWhite;
    std::shared_ptr<const OnWhite> m_placed;
    std::shared_ptr<const void> m_owner;
    uchar* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    qsizetype m_bytesPerLine = 0;
};

// Where a picture on white keeps its inner picture, and its one white row.
struct Picture::OnWhite {
    Picture inner;
    QRect at;  // where inner lies on the screen
    std::unique_ptr<uchar[]> white;
};

inline Picture Picture::onWhite(Picture inner, QSize screen, QPoint at) {
    Picture placed;
    if (screen.isEmpty() || inner.isOnWhite()) return placed;
    auto onWhite = std::make_shared<OnWhite>();
    const qsizetype bytesPerLine = rowBytes(screen.width());
    onWhite->white.reset(new (std::nothrow) uchar[std::size_t(bytesPerLine)]);
    if (!onWhite->white) return placed;
    std::memset(onWhite->white.get(), 0xFF, std::size_t(bytesPerLine));
    onWhite->at = inner.isNull() ? QRect() : QRect(at, inner.size());
    onWhite->inner = std::move(inner);
    placed.m_placed = std::move(onWhite);
    placed.m_width = screen.width();
    placed.m_height = screen.height();
    placed.m_bytesPerLine = bytesPerLine;
    return placed;
}

inline QRect Picture::innerRect() const {
    return m_placed ? m_placed->at : QRect();
}

inline qsizetype Picture::sizeInBytes() const {
    if (!m_placed) return m_bytesPerLine * m_height;
    return m_placed->inner.sizeInBytes() + m_bytesPerLine;
}

inline const uchar* Picture::row(int y, uchar* scratch) const {
    if (!m_placed) return constScanLine(y);
    const OnWhite& placed = *m_placed;
    if (y < placed.at.top() || y > placed.at.bottom()) return placed.white.get();
    const std::size_t left = std::size_t(placed.at.left()) * 3;
    const std::size_t inner = std::size_t(placed.at.width()) * 3;
    std::memcpy(scratch, placed.white.get(), left);
    std::memcpy(scratch + left, placed.inner.constScanLine(y - placed.at.top()), inner);
    std::memcpy(scratch + left + inner, placed.white.get(), std::size_t(m_bytesPerLine) - left - inner);
    return scratch;
}
