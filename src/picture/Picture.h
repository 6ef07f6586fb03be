// The picture core's picture: 8-bit RGB, three bytes a pixel, every row padded
// to four bytes (QImage's own layout for 24 bits a pixel, so that a QImage of
// Format_RGB888 and a Picture can share their pixels without a copy).
//
// Copies share the pixels, which stay alive while any copy holds them; nobody
// writes to a picture once its maker has handed it on. It needs Qt Core only:
// ombrelle-batch starts without loading Qt Gui and the libraries behind it,
// which would take longer than its start does without them.
#pragma once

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

    Picture(const Picture&) = default;
    Picture& operator=(const Picture&) = default;
    // A picture moved from is null, as a QImage moved from is.
    Picture(Picture&& other) noexcept { *this = std::move(other); }
    Picture& operator=(Picture&& other) noexcept {
        if (this == &other) return *this;
        m_owner = std::move(other.m_owner);
        m_pixels = std::exchange(other.m_pixels, nullptr);
        m_width = std::exchange(other.m_width, 0);
        m_height = std::exchange(other.m_height, 0);
        m_bytesPerLine = std::exchange(other.m_bytesPerLine, 0);
        return *this;
    }

    // The bytes a row takes: three a pixel, padded to four.
    static qsizetype rowBytes(int width) { return (qsizetype(width) * 3 + 3) & ~qsizetype(3); }

    bool isNull() const { return m_pixels == nullptr; }
    int width() const { return m_width; }
    int height() const { return m_height; }
    QSize size() const { return QSize(m_width, m_height); }
    qsizetype bytesPerLine() const { return m_bytesPerLine; }
    qsizetype sizeInBytes() const { return m_bytesPerLine * m_height; }

    uchar* bits() { return m_pixels; }
    const uchar* constBits() const { return m_pixels; }
    uchar* scanLine(int y) { return m_pixels + m_bytesPerLine * y; }
    const uchar* constScanLine(int y) const { return m_pixels + m_bytesPerLine * y; }

    // The same size and the same pixels (the padding of the rows aside).
    friend bool operator==(const Picture& a, const Picture& b) {
        if (a.size() != b.size() || a.isNull() != b.isNull()) return false;
        const std::size_t bytes = std::size_t(a.m_width) * 3;
        for (int y = 0; y < a.m_height; ++y)
            if (std::memcmp(a.constScanLine(y), b.constScanLine(y), bytes) != 0) return false;
        return true;
    }

private:
    std::shared_ptr<const void> m_owner;
    uchar* m_pixels = nullptr;
    int m_width = 0;
    int m_height = 0;
    qsizetype m_bytesPerLine = 0;
};
