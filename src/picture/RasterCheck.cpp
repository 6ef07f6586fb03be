#include "picture/RasterCheck.h"

#include <QByteArray>
#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr qint64 kChunk = 64 * 1024;

// BMP header fields, little-endian.
constexpr int kFileHeaderSize = 14;
constexpr int kCoreHeaderSize = 12;  // OS/2 1.x: 16-bit sizes, 3-byte palette entries
constexpr int kInfoHeaderSize = 40;
constexpr quint32 kRgb = 0;
constexpr quint32 kRle8 = 1;
constexpr quint32 kRle4 = 2;
constexpr quint32 kBitFields = 3;
constexpr quint32 kAlphaBitFields = 6;

quint32 little16(const QByteArray& bytes, int at) {
    return quint32(uchar(bytes[at])) | quint32(uchar(bytes[at + 1])) << 8;
}

quint32 little32(const QByteArray& bytes, int at) {
    return little16(bytes, at) | little16(bytes, at + 2) << 16;
}

// Reads a device byte by byte through a buffer of its own.
class ByteReader {
public:
    explicit ByteReader(QIODevice& device) : m_device(device) {}
    // The next byte, or -1 at the end of the data.
    int next() {
        if (m_at == m_buffer.size()) {
            m_buffer = m_device.read(kChunk);
            m_at = 0;
            if (m_buffer.isEmpty()) return -1;
        }
        return uchar(m_buffer[m_at++]);
    }
    bool skip(qint64 count) {
        for (; count > 0; --count)
            if (next() < 0) return false;
        return true;
    }

private:
    QIODevice& m_device;
    QByteArray m_buffer;
    qsizetype m_at = 0;
};

// Walks an RLE stream to its end-of-bitmap code without painting anything.
bool rleReachesItsEnd(QIODevice& device, qint64 rows, bool fourBits) {
    ByteReader reader(device);
    qint64 row = 0;
    while (row < rows) {
        const int count = reader.next();
        const int code = reader.next();
        if (count < 0 || code < 0) return false;
        if (count > 0) continue;  // a run of one value
        switch (code) {
            case 0:  // end of line
                ++row;
                break;
            case 1:  // end of bitmap
                return true;
            case 2: {  // move right and down
                if (reader.next() < 0) return false;
                const int down = reader.next();
                if (down < 0) return false;
                row += down;
                break;
            }
            default: {  // that many pixels follow literally, padded to a 16-bit boundary
                const int bytes = fourBits ? (code + 1) / 2 : code;
                if (!reader.skip(bytes + (bytes & 1))) return false;
                break;
            }
        }
    }
    return true;
}

}  // namespace

bool BmpDataIsWhole(QIODevice& device) {
    const qint64 start = device.pos();
    const qint64 size = device.size() - start;
    const QByteArray header = device.read(kFileHeaderSize + kInfoHeaderSize);
    if (header.size() < kFileHeaderSize + 4 || !header.startsWith("BM")) return true;
    const quint32 dataOffset = little32(header, 10);
    const quint32 infoSize = little32(header, 14);

    qint64 width = 0;
    qint64 height = 0;
    quint32 bitCount = 0;
    quint32 compression = kRgb;
    qint64 paletteEntries = 0;
    int paletteEntrySize = 4;
    qint64 masks = 0;
    if (infoSize == kCoreHeaderSize) {
        if (header.size() < kFileHeaderSize + kCoreHeaderSize) return false;
        width = little16(header, 18);
        height = little16(header, 20);
        bitCount = little16(header, 24);
        paletteEntrySize = 3;
        if (bitCount <= 8) paletteEntries = qint64(1) << bitCount;
    } else if (infoSize >= kInfoHeaderSize) {
        if (header.size() < kFileHeaderSize + kInfoHeaderSize) return false;
        width = static_cast<qint32>(little32(header, 18));
        height = std::abs(static_cast<qint64>(static_cast<qint32>(little32(header, 22))));
        bitCount = little16(header, 28);
        compression = little32(header, 30);
        const quint32 coloursUsed = little32(header, 46);
        if (bitCount <= 8) paletteEntries = coloursUsed != 0 ? coloursUsed : qint64(1) << bitCount;
        // With the plain info header the colour masks follow it.
        if (infoSize == kInfoHeaderSize && compression == kBitFields) masks = 12;
        if (infoSize == kInfoHeaderSize && compression == kAlphaBitFields) masks = 16;
    } else {
        return true;
    }
    if (width <= 0 || height <= 0 || bitCount == 0 || bitCount > 32) return true;

    // Qt's reader starts at the data offset when it lies beyond the header and
    // the palette, else right after them.
    const qint64 afterPalette = kFileHeaderSize + qint64(infoSize) + masks + paletteEntries * paletteEntrySize;
    const qint64 dataStart = std::max<qint64>(dataOffset, afterPalette);

    if (compression == kRle8 || compression == kRle4) {
        if (dataStart >= size || !device.seek(start + dataStart)) return false;
        return rleReachesItsEnd(device, height, compression == kRle4);
    }
    if (compression != kRgb && compression != kBitFields && compression != kAlphaBitFields) return true;
    const qint64 rowBytes = (width * bitCount + 31) / 32 * 4;
    return size >= dataStart + rowBytes * height;
}

bool XbmDataIsWhole(QIODevice& device) {
    // The defines stand at the start; a header longer than this is no XBM Qt reads.
    QByteArray text = device.read(kChunk);
    const QString head = QString::fromLatin1(text);
    static const QRegularExpression widthDefine(QStringLiteral(R"(#define[ \t]+\S*_width[ \t]+(\d+))"));
    static const QRegularExpression heightDefine(QStringLiteral(R"(#define[ \t]+\S*_height[ \t]+(\d+))"));
    const QRegularExpressionMatch width = widthDefine.match(head);
    const QRegularExpressionMatch height = heightDefine.match(head);
    if (!width.hasMatch() || !height.hasMatch()) return true;  // Qt's reader refuses it itself
    const qint64 needed = (width.captured(1).toLongLong() + 7) / 8 * height.captured(1).toLongLong();

    // Counts the "0x" values after the opening brace, reading on only as far as needed.
    qint64 found = 0;
    qsizetype at = text.indexOf('{');
    while (at < 0) {
        text = device.read(kChunk);
        if (text.isEmpty()) return needed == 0;
        at = text.indexOf('{');
    }
    char previous = '\0';
    for (;;) {
        for (; at < text.size() && found < needed; ++at) {
            const char c = text[at];
            if (previous == '0' && (c == 'x' || c == 'X')) ++found;
            previous = c;
        }
        if (found >= needed) return true;
        text = device.read(kChunk);
        at = 0;
        if (text.isEmpty()) return false;
    }
}
