// Our own reading of a GIF's first frame. The container is walked record by
// record up to the first image; the image data is decoded by an LZW decoder
// that reads its codes from a 64-bit bit buffer and writes whole strings: each
// table entry keeps its string's length and its last one to eight bytes, and
// points at the entry that holds the eight bytes before them, so a string of n
// bytes is written with n/8 stores instead of n pushes and pops. The indices of
// a row are collected in a small buffer, then painted into the RGB canvas
// through a 256-entry colour table (writing the colours straight from the
// strings, byte by byte, measured two to three times slower).
//
// The decoder reads exactly what giflib's line API reads and gives the same
// outcome (a picture, or a failure with the same reason) with one exception: a
// code beyond the table's next entry is corrupt data here, where giflib makes
// up a pixel for it and carries on.
#include "picture/GifDecoder.h"

#include "picture/MemoryReuse.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace {

constexpr unsigned kTableSize = 4096;  // codes are at most 12 bits wide
// Entries are added from code 3 on (with code size 0: clear 1, end 2), each at
// most one byte longer than an older one, so entry i holds at most i - 1 bytes.
constexpr std::size_t kMaxStringLength = kTableSize - 2;
// A string's last chunk is written with one 8-byte store that may reach 7 bytes past the string.
constexpr std::size_t kStoreSlack = 8;

void storeChunk(std::uint8_t* to, std::uint64_t chunk) {
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    std::memcpy(to, &chunk, 8);
}

std::uint64_t loadChunk(const std::uint8_t* from) {
    std::uint64_t chunk;
    std::memcpy(&chunk, from, 8);
    if constexpr (std::endian::native == std::endian::big) chunk = __builtin_bswap64(chunk);
    return chunk;
}

int word(const std::uint8_t* bytes) {
    return bytes[0] | (bytes[1] << 8);
}

// Exact reads from the byte source: a read that comes back short means the
// data has ended (or could not be read, which the loader checks itself).
class ByteStream {
public:
    explicit ByteStream(const GifByteSource& source) : m_source(source) {}

    bool read(std::uint8_t* into, int length) {
        if (length <= 0) return true;
        return m_source.read(m_source.context, into, length) == length;
    }

private:
    const GifByteSource& m_source;
};

// The image data's sub-blocks, each read whole (as giflib reads them) and
// joined into one run of bytes for the bit buffer. What ends the run is kept
// and only reported when the decoder needs bytes beyond it, so a frame that is
// whole before its data goes bad is read like giflib reads it.
class DataBlocks {
public:
    static constexpr std::size_t kCapacity = 4096;

    enum class Next {
        MoreBlocks,  // more sub-blocks may follow
        Terminator,  // the empty sub-block that ends the data
        End,         // the data ended, or a sub-block is cut short
    };

    explicit DataBlocks(ByteStream& stream) : m_stream(stream) {}

    const std::uint8_t* bytes() const { return m_bytes.data(); }
    std::size_t size() const { return m_size; }
    Next next() const { return m_next; }

    // Drops the bytes before `from`, then appends every whole sub-block that fits.
    void fetch(std::size_t from) {
        const std::size_t kept = m_size - from;
        std::memmove(m_bytes.data(), m_bytes.data() + from, kept);
        m_size = kept;
        while (m_next == Next::MoreBlocks && m_size + 255 <= kCapacity) {
            std::uint8_t length = 0;
            if (!m_stream.read(&length, 1)) {
                m_next = Next::End;
            } else if (length == 0) {
                m_next = Next::Terminator;
            } else if (!m_stream.read(m_bytes.data() + m_size, length)) {
                m_next = Next::End;
            } else {
                m_size += length;
            }
        }
    }

    // After the frame: the rest of the data, whole, up to its terminator.
    GifStatus skipRest() {
        while (m_next == Next::MoreBlocks) fetch(m_size);
        return m_next == Next::Terminator ? GifStatus::Ok : GifStatus::Truncated;
    }

private:
    ByteStream& m_stream;
    std::size_t m_size = 0;
    Next m_next = Next::MoreBlocks;
    // Eight spare bytes, so that the bit buffer may always load eight at once.
    std::array<std::uint8_t, kCapacity + 8> m_bytes{};
};

// The string table, 48 KiB: for each code, its string's last 1 to 8 bytes
// (the earliest in the lowest byte), and a link word holding the code whose
// string is this one without those bytes (12 bits), the string's length (12
// bits; 0 for the clear and end codes, which have no string) and its first
// byte (8 bits).
struct StringTable {
    std::array<std::uint64_t, kTableSize> tails;
    std::array<std::uint32_t, kTableSize> links;

    static std::uint32_t link(unsigned prefix, unsigned length, unsigned first) {
        return prefix | (length << 12) | (first << 24);
    }
    static unsigned prefixOf(std::uint32_t link) { return link & (kTableSize - 1); }
    static unsigned lengthOf(std::uint32_t link) { return (link >> 12) & (kTableSize - 1); }
    static unsigned firstOf(std::uint32_t link) { return link >> 24; }
};
static_assert(kMaxStringLength < kTableSize, "every string length fits the link's 12 bits");

// Three bytes of colour and one spare per index, so that a pixel is one 4-byte copy.
using Palette = std::array<std::uint8_t, 256 * 4>;

// The colours of the frame's 256 possible indices: the frame's table (local,
// else global), black beyond it; without any table the index is its own grey
// level; the transparent index is the background, since it shows the canvas beneath.
Palette makePalette(const std::uint8_t* table, int colours, int transparentIndex, CanvasColour background) {
    Palette palette{};
    for (int index = 0; index < 256; ++index) {
        std::uint8_t* entry = palette.data() + index * 4;
        if (table == nullptr) {
            entry[0] = entry[1] = entry[2] = static_cast<std::uint8_t>(index);
        } else if (index < colours) {
            std::memcpy(entry, table + index * 3, 3);
        }
    }
    if (transparentIndex >= 0 && transparentIndex < 256) {
        std::uint8_t* entry = palette.data() + transparentIndex * 4;
        entry[0] = background.red;
        entry[1] = background.green;
        entry[2] = background.blue;
    }
    return palette;
}

// Paints `count` indices as RGB: every pixel but the last as four bytes (the
// fourth is overwritten by the next pixel), the last as three, so nothing
// lands past the row.
void paintRow(const Palette& palette, const std::uint8_t* indices, std::size_t count, std::uint8_t* out) {
    if (count == 0) return;
    for (std::size_t x = 0; x + 1 < count; ++x) std::memcpy(out + x * 3, palette.data() + indices[x] * 4, 4);
    std::memcpy(out + (count - 1) * 3, palette.data() + indices[count - 1] * 4, 3);
}

// Pixels [from, from + count) of row in the background colour.
void fillWithBackground(std::uint8_t* row, qint64 from, qint64 count, CanvasColour background) {
    if (count <= 0) return;
    std::uint8_t* start = row + from * 3;
    if (background == kWhiteCanvas) {
        std::memset(start, 0xFF, static_cast<std::size_t>(count * 3));
        return;
    }
    const std::uint8_t pixel[3] = {background.red, background.green, background.blue};
    for (qint64 x = 0; x < count; ++x) std::memcpy(start + x * 3, pixel, 3);
}

// Paints what the frame left uncovered, once the frame is whole: the frame's
// own pixels are written exactly once, and a load that fails early never
// touches the rest of a large canvas. A large canvas is mostly this work (a
// small frame on a large screen), so a stop request is looked at every band.
bool paintUncovered(Picture& canvas, qint64 fromX, qint64 toX, qint64 fromY, qint64 toY, CanvasColour background,
                    const StopRequest* stop) {
    constexpr qint64 kBandRows = 64;
    const qint64 rowBytes = qint64(canvas.width()) * 3;
    for (qint64 y = 0; y < canvas.height(); ++y) {
        if (y % kBandRows == 0 && StopRequested(stop)) return false;
        std::uint8_t* row = canvas.scanLine(static_cast<int>(y));
        if (y < fromY || y >= toY || toX <= fromX) {
            fillWithBackground(row, 0, rowBytes / 3, background);
            continue;
        }
        fillWithBackground(row, 0, fromX, background);
        fillWithBackground(row, toX, rowBytes / 3 - toX, background);
    }
    return true;
}

// The frame rows in the order the data stores them: top to bottom, or the four
// interlace passes (every 8th row from 0, every 8th from 4, every 4th from 2,
// every 2nd from 1).
class RowOrder {
public:
    RowOrder(int height, bool interlaced) : m_height(height), m_interlaced(interlaced) {}

    int row() const { return m_row; }

    void advance() {
        static constexpr int kPassStart[] = {0, 4, 2, 1, 0};
        static constexpr int kPassStep[] = {8, 8, 4, 2, 1};
        if (!m_interlaced) {
            ++m_row;
            return;
        }
        m_row += kPassStep[m_pass];
        while (m_row >= m_height && m_pass < 3) {
            ++m_pass;
            m_row = kPassStart[m_pass];
        }
    }

    // How many rows from the top are final once `painted` rows are: every row
    // in order, or, interlaced, the even rows of the first three passes and
    // then the odd rows of the last pass from the top down.
    int rowsFinalFromTop(int painted) const {
        if (!m_interlaced) return painted;
        const int evenRows = (m_height + 1) / 2;
        if (painted < evenRows) return 0;
        return std::min(m_height, 2 * (painted - evenRows) + 1);
    }

private:
    int m_height;
    bool m_interlaced;
    int m_pass = 0;
    int m_row = 0;
};

// Where the frame lands on the canvas and how its rows are painted.
struct FramePainter {
    Picture& canvas;
    const Palette& palette;
    qint64 top;
    qint64 visibleFrom;  // canvas columns [visibleFrom, visibleTo) show the frame
    qint64 visibleTo;
    qint64 skipInRow;         // frame columns left of the canvas
    CanvasWatcher* watcher;   // told of the rows painted; null unless the frame is the whole canvas
    const StopRequest* stop;  // looked at after every band of rows painted

    void paint(int frameRow, const std::uint8_t* indices) const {
        const qint64 canvasY = top + frameRow;
        if (canvasY >= canvas.height() || visibleTo <= visibleFrom) return;
        std::uint8_t* out = canvas.scanLine(static_cast<int>(canvasY)) + visibleFrom * 3;
        paintRow(palette, indices + skipInRow, static_cast<std::size_t>(visibleTo - visibleFrom), out);
    }
};

// The bit buffer: the next `count` bits of the codes in `bits`, and the joined
// sub-block bytes after them in [at, end). Kept by value in the decoder's loop
// so that the compiler holds it in registers.
struct BitCursor {
    const std::uint8_t* at;
    const std::uint8_t* end;
    std::uint64_t bits;
    unsigned count;
};

// Eight bytes at once: the buffer then holds at least 56 bits. Bits above
// `count` may already hold later bytes; loading them again sets the same bits.
void refillFast(BitCursor& cursor) {
    cursor.bits |= loadChunk(cursor.at) << cursor.count;
    const unsigned taken = (63 - cursor.count) >> 3;
    cursor.at += taken;
    cursor.count += taken * 8;
}

// Fewer than eight bytes are left in the run: fetches more sub-blocks, or
// takes the last bytes one by one. Returns fewer than `width` bits when the
// data has none left.
[[gnu::noinline]] BitCursor refillSlowly(BitCursor cursor, unsigned width, DataBlocks& blocks) {
    if (blocks.next() == DataBlocks::Next::MoreBlocks) {
        blocks.fetch(static_cast<std::size_t>(cursor.at - blocks.bytes()));
        cursor.at = blocks.bytes();
        cursor.end = cursor.at + blocks.size();
    }
    if (cursor.end - cursor.at >= 8) {
        refillFast(cursor);
        return cursor;
    }
    while (cursor.count < width && cursor.at < cursor.end) {
        cursor.bits |= std::uint64_t(*cursor.at++) << cursor.count;
        cursor.count += 8;
    }
    return cursor;
}

// One or more rows are whole: paints them and keeps what the last string wrote
// beyond them at the start of `rows`. Returns how many indices it kept.
[[gnu::noinline]] std::size_t paintWholeRows(std::uint8_t* rows, std::size_t filled, std::size_t frameWidth,
                                             int frameHeight, RowOrder& order, const FramePainter& painter,
                                             int& rowsDecoded) {
    std::size_t start = 0;
    do {
        painter.paint(order.row(), rows + start);
        order.advance();
        ++rowsDecoded;
        start += frameWidth;
    } while (filled - start >= frameWidth && rowsDecoded < frameHeight);
    if (painter.watcher) painter.watcher->rowsFinal(order.rowsFinalFromTop(rowsDecoded));
    std::memmove(rows, rows + start, filled - start);
    return filled - start;
}

// Why the codes ran out: the data's terminator came too soon, or the data ended.
GifStatus ranOut(const DataBlocks& blocks) {
    return blocks.next() == DataBlocks::Next::Terminator ? GifStatus::EmptyDataBlock : GifStatus::Truncated;
}

// Decodes the frame's LZW data, row by row, counting and widening the codes
// the way giflib does. `rows` holds frameWidth + kMaxStringLength + kStoreSlack
// bytes: a row's indices, and what the last string wrote past its end. Kept out
// of line, so that the decoding loop has the registers to itself.
[[gnu::noinline]] GifStatus decodeImageData(DataBlocks& blocks, unsigned codeSize, StringTable& table,
                                            std::uint8_t* rows, std::size_t frameWidth, int frameHeight,
                                            RowOrder& order, const FramePainter& painter, int& rowsDecoded) {
    const unsigned clear = 1u << codeSize;
    const unsigned end = clear + 1;
    for (unsigned code = 0; code < clear; ++code) {
        table.tails[code] = code;
        table.links[code] = StringTable::link(0, 1, code);
    }
    table.links[clear] = StringTable::link(0, 0, 0);
    table.links[end] = StringTable::link(0, 0, 0);

    BitCursor cursor{blocks.bytes(), blocks.bytes() + blocks.size(), 0, 0};
    std::uint8_t* out = rows;  // where the next string goes
    std::uint8_t* const rowEnd = rows + frameWidth;
    unsigned width = codeSize + 1;
    unsigned nextFree = end + 1;  // the entry the next code adds
    unsigned previous = clear;    // the code read before; `clear` until a string has been read

    while (rowsDecoded < frameHeight) {
        while (out < rowEnd) {
            if (cursor.count < width) {
                if (cursor.end - cursor.at >= 8) {
                    refillFast(cursor);
                } else {
                    cursor = refillSlowly(cursor, width, blocks);
                    if (cursor.count < width) return ranOut(blocks);
                }
            }
            // Codes are never wider than 12 bits; the mask keeps every table access inside the table regardless.
            const unsigned code = static_cast<unsigned>(cursor.bits) & ((1u << width) - 1) & (kTableSize - 1);
            cursor.bits >>= width;
            cursor.count -= width;

            unsigned first;
            if (code < nextFree) {
                const std::uint32_t link = table.links[code];
                if (StringTable::lengthOf(link) == 0) {
                    if (code == end) return GifStatus::EndCodeTooSoon;
                    width = codeSize + 1;
                    nextFree = end + 1;
                    previous = clear;
                    continue;
                }
                if (previous == clear) {
                    // The first string after a clear code: a literal (after a clear code, the
                    // codes below nextFree are the literals), and no entry to add.
                    previous = code;
                    *out++ = static_cast<std::uint8_t>(code);
                    // giflib widens after this first code already when the code size is 0 or 1.
                    if (nextFree >= (1u << width)) ++width;
                    continue;
                }
                first = StringTable::firstOf(link);
            } else if (code == nextFree && previous != clear) {
                first = StringTable::firstOf(table.links[previous]);  // the previous string, plus its own first byte
            } else {
                return previous == clear ? GifStatus::FirstCodeNotLiteral : GifStatus::CodeBeyondTable;
            }

            if (nextFree < kTableSize) {
                const std::uint32_t base = table.links[previous];
                const unsigned baseLength = StringTable::lengthOf(base);
                const unsigned baseTail = ((baseLength - 1u) & 7u) + 1u;
                if (baseTail == 8) {
                    table.tails[nextFree] = first;
                    table.links[nextFree] = StringTable::link(previous, baseLength + 1, StringTable::firstOf(base));
                } else {
                    table.tails[nextFree] = table.tails[previous] | (std::uint64_t(first) << (8 * baseTail));
                    table.links[nextFree] = base + (1u << 12);  // the same prefix and first byte, one byte longer
                }
                ++nextFree;
                // Codes widen once the entry just added no longer fits, up to 12 bits.
                if ((nextFree & (nextFree - 1)) == 0 && nextFree < kTableSize) ++width;
            }
            previous = code;

            // The string, back to front: its tail, then eight bytes per entry along its prefixes.
            const std::uint32_t link = table.links[code];
            const unsigned length = StringTable::lengthOf(link);
            std::size_t at = (length - 1u) & ~std::size_t{7};
            storeChunk(out + at, table.tails[code]);
            unsigned chunk = StringTable::prefixOf(link);
            while (at != 0) {
                at -= 8;
                storeChunk(out + at, table.tails[chunk]);
                chunk = StringTable::prefixOf(table.links[chunk]);
            }
            out += length;
        }
        out = rows + paintWholeRows(rows, static_cast<std::size_t>(out - rows), frameWidth, frameHeight, order, painter,
                                    rowsDecoded);
        if (StopRequested(painter.stop)) return GifStatus::Stopped;
    }
    return GifStatus::Ok;
}

}  // namespace

namespace {

int readFromMemory(void* context, unsigned char* buffer, int length) {
    auto* memory = static_cast<GifMemory*>(context);
    const qsizetype count = std::min<qsizetype>(length, memory->size - memory->position);
    if (count <= 0) return 0;
    std::memcpy(buffer, memory->data + memory->position, static_cast<std::size_t>(count));
    memory->position += count;
    return static_cast<int>(count);
}

}  // namespace

GifByteSource GifMemorySource(GifMemory& memory) {
    return GifByteSource{&memory, readFromMemory};
}

bool LooksLikeGif(const char* header, std::size_t length) {
    return length >= 3 && std::memcmp(header, "GIF", 3) == 0;
}

PictureError PictureErrorOf(GifStatus status) {
    switch (status) {
        case GifStatus::Ok:
            return PictureError::None;
        case GifStatus::NotGif:
            return PictureError::NotAPicture;
        case GifStatus::Truncated:
        case GifStatus::EndCodeTooSoon:
            return PictureError::Truncated;
        case GifStatus::NoImage:
            return PictureError::NoFrame;
        case GifStatus::ZeroSizeFrame:
            return PictureError::ZeroSizeFrame;
        case GifStatus::TooLarge:
            return PictureError::TooLarge;
        case GifStatus::OutOfMemory:
            return PictureError::OutOfMemory;
        case GifStatus::Stopped:
            return PictureError::Stopped;
        case GifStatus::UnknownRecord:
        case GifStatus::CodeSizeTooLarge:
        case GifStatus::EmptyDataBlock:
        case GifStatus::FirstCodeNotLiteral:
        case GifStatus::CodeBeyondTable:
            return PictureError::Corrupt;
    }
    return PictureError::Corrupt;
}

const char* GifStatusName(GifStatus status) {
    switch (status) {
        case GifStatus::Ok:
            return "ok";
        case GifStatus::NotGif:
            return "not a GIF";
        case GifStatus::Truncated:
            return "the data ends before the first frame is whole";
        case GifStatus::UnknownRecord:
            return "an unknown record before the first image";
        case GifStatus::NoImage:
            return "no image before the trailer";
        case GifStatus::CodeSizeTooLarge:
            return "an LZW code size beyond 8";
        case GifStatus::ZeroSizeFrame:
            return "a frame of zero width or height";
        case GifStatus::TooLarge:
            return "more pixels than a picture may have";
        case GifStatus::OutOfMemory:
            return "out of memory";
        case GifStatus::EndCodeTooSoon:
            return "the end code comes before the frame is whole";
        case GifStatus::EmptyDataBlock:
            return "the image data ends while codes are still needed";
        case GifStatus::FirstCodeNotLiteral:
            return "a first code that is no literal";
        case GifStatus::CodeBeyondTable:
            return "a code beyond the string table";
        case GifStatus::Stopped:
            return "stopped";
    }
    return "unknown";
}

QSize GifHeader::pictureSize() const {
    if (screenWidth > 0 && screenHeight > 0) return QSize(screenWidth, screenHeight);
    return frame.size();
}

QRect GifHeader::shownFrame() const {
    return frame.intersected(QRect(QPoint(0, 0), pictureSize()));
}

bool FrameShownOnWhite(QSize screen, QRect shown) {
    const qint64 screenPixels = qint64(screen.width()) * screen.height();
    const qint64 shownPixels = shown.isEmpty() ? 0 : qint64(shown.width()) * shown.height();
    return screenPixels >= kOnWhiteScreenPixels && shownPixels * 2 <= screenPixels;
}

GifHeader ReadGifHeader(const GifByteSource& source, GifHeaderExtent extent, const StopRequest* stop) {
    GifHeader header;
    auto failed = [&header](GifStatus status) -> GifHeader& {
        header.status = status;
        return header;
    };
    ByteStream stream(source);

    // Signature, version, logical screen. Only "GIF" is checked, as giflib does.
    std::array<std::uint8_t, 13> screen{};
    if (!stream.read(screen.data(), 6)) return failed(GifStatus::Truncated);
    if (!LooksLikeGif(reinterpret_cast<const char*>(screen.data()), 6)) return failed(GifStatus::NotGif);
    if (!stream.read(screen.data() + 6, 7)) return failed(GifStatus::Truncated);
    header.screenWidth = word(screen.data() + 6);
    header.screenHeight = word(screen.data() + 8);
    if (extent == GifHeaderExtent::SizeOnly && header.screenWidth > 0 && header.screenHeight > 0) return header;
    if (screen[10] & 0x80) {
        header.globalColours = 2 << (screen[10] & 7);
        if (!stream.read(header.globalTable.data(), header.globalColours * 3)) return failed(GifStatus::Truncated);
    }

    // The records up to the first image; the last graphic control block before
    // it (some files carry several) says which index is transparent.
    std::array<std::uint8_t, 256> block{};
    // A file may hold any number of records and sub-blocks before its image:
    // a stop request is looked at every few thousand of them.
    constexpr unsigned kStopCheckEvery = 4096;
    unsigned sinceStopCheck = 0;
    const auto stopped = [&] {
        if (++sinceStopCheck < kStopCheckEvery) return false;
        sinceStopCheck = 0;
        return StopRequested(stop);
    };
    for (;;) {
        if (stopped()) return failed(GifStatus::Stopped);
        std::uint8_t introducer = 0;
        if (!stream.read(&introducer, 1)) return failed(GifStatus::Truncated);
        if (introducer == ',') break;
        if (introducer == ';') return failed(GifStatus::NoImage);
        if (introducer != '!') return failed(GifStatus::UnknownRecord);
        std::uint8_t label = 0;
        if (!stream.read(&label, 1)) return failed(GifStatus::Truncated);
        for (bool firstBlock = true;; firstBlock = false) {
            if (stopped()) return failed(GifStatus::Stopped);
            std::uint8_t length = 0;
            if (!stream.read(&length, 1)) return failed(GifStatus::Truncated);
            if (length == 0) break;
            if (!stream.read(block.data(), length)) return failed(GifStatus::Truncated);
            // Only a first sub-block of exactly four bytes is a graphic control block.
            if (firstBlock && label == 0xF9 && length == 4) header.transparentIndex = (block[0] & 1) ? block[3] : -1;
        }
    }

    // The image descriptor, the local table and the LZW code size; the pixels stay unread.
    std::array<std::uint8_t, 9> descriptor{};
    if (!stream.read(descriptor.data(), 9)) return failed(GifStatus::Truncated);
    header.frame = QRect(word(descriptor.data()), word(descriptor.data() + 2), word(descriptor.data() + 4),
                         word(descriptor.data() + 6));
    header.interlaced = (descriptor[8] & 0x40) != 0;
    if (extent == GifHeaderExtent::SizeOnly) return header;
    if (descriptor[8] & 0x80) {
        header.localColours = 2 << (descriptor[8] & 7);
        if (!stream.read(header.localTable.data(), header.localColours * 3)) return failed(GifStatus::Truncated);
    }
    std::uint8_t codeSize = 0;
    if (!stream.read(&codeSize, 1)) return failed(GifStatus::Truncated);
    header.codeSize = codeSize;
    if (codeSize > 8) return failed(GifStatus::CodeSizeTooLarge);
    return header;
}

GifFrameDecoding DecodeGifFirstFrameInDetail(const GifByteSource& source, CanvasWatcher* watcher,
                                             const StopRequest* stop, GifCanvas canvas, CanvasColour background) {
    GifFrameDecoding result;
    auto failed = [&result](GifStatus status) -> GifFrameDecoding& {
        result.status = status;
        return result;
    };

    // Nothing large is allocated before the header is read and its sizes checked.
    const GifHeader header = ReadGifHeader(source, GifHeaderExtent::WholeHeader, stop);
    result.frame = header.frame;
    result.interlaced = header.interlaced;
    if (header.status != GifStatus::Ok) return failed(header.status);

    const qint64 left = header.frame.x();
    const qint64 top = header.frame.y();
    const qint64 frameWidth = header.frame.width();
    const qint64 frameHeight = header.frame.height();
    if (frameWidth <= 0 || frameHeight <= 0) return failed(GifStatus::ZeroSizeFrame);
    if (frameWidth * frameHeight > kMaxPicturePixels) return failed(GifStatus::TooLarge);
    const qint64 width = header.pictureSize().width();
    const qint64 height = header.pictureSize().height();
    if (width * height > kMaxPicturePixels) return failed(GifStatus::TooLarge);

    // The part of the frame that lands on the canvas: columns [visibleFrom, visibleTo) of rows [top, visibleBottom).
    const qint64 visibleFrom = std::min(left, width);
    const qint64 visibleTo = std::min(left + frameWidth, width);
    const qint64 visibleBottom = std::min(top + frameHeight, height);
    const QRect shown = header.shownFrame();
    // Only white surroundings are made row by row; another background is painted.
    const bool onWhite = canvas == GifCanvas::SmallFrameOnWhite && background == kWhiteCanvas &&
                         FrameShownOnWhite(header.pictureSize(), shown);

    // The string table and the row buffer live on the heap, after the canvas (as
    // giflib's did), so that once the frame is decoded their memory serves what
    // comes next (the JPEG encoder) without raising the peak. A small frame on
    // white is painted on a canvas of the part that shows, at its top left.
    Picture painted = onWhite ? (shown.isEmpty() ? Picture() : Picture(shown.width(), shown.height()))
                              : MakeLargePicture(static_cast<int>(width), static_cast<int>(height));
    std::unique_ptr<StringTable> table(new (std::nothrow) StringTable);
    const std::size_t rowsCapacity = static_cast<std::size_t>(frameWidth) + kMaxStringLength + kStoreSlack;
    std::unique_ptr<std::uint8_t[]> rows(new (std::nothrow) std::uint8_t[rowsCapacity]);
    if ((painted.isNull() && !(onWhite && shown.isEmpty())) || !table || !rows) return failed(GifStatus::OutOfMemory);
    const Palette palette =
        header.localColours
            ? makePalette(header.localTable.data(), header.localColours, header.transparentIndex, background)
        : header.globalColours
            ? makePalette(header.globalTable.data(), header.globalColours, header.transparentIndex, background)
            : makePalette(nullptr, 0, header.transparentIndex, background);
    const bool wholeCanvas = left == 0 && top == 0 && frameWidth == width && frameHeight == height;
    const FramePainter painter =
        onWhite
            ? FramePainter{painted, palette, 0, 0, shown.width(), 0, nullptr, stop}
            : FramePainter{
                  painted, palette, top, visibleFrom, visibleTo, visibleFrom - left, wholeCanvas ? watcher : nullptr,
                  stop};
    if (painter.watcher) painter.watcher->canvasMade(painted);

    ByteStream stream(source);
    DataBlocks blocks(stream);
    blocks.fetch(0);
    RowOrder order(static_cast<int>(frameHeight), result.interlaced);
    GifStatus status = decodeImageData(blocks, static_cast<unsigned>(header.codeSize), *table, rows.get(),
                                       static_cast<std::size_t>(frameWidth), static_cast<int>(frameHeight), order,
                                       painter, result.rowsDecoded);
    // Every row is decoded, even one outside the canvas, and the data must end whole.
    if (status == GifStatus::Ok) status = blocks.skipRest();
    if (status != GifStatus::Ok) {
        if (!onWhite) result.canvas = std::move(painted);
        return failed(status);
    }

    if (onWhite) {
        result.canvas = Picture::onWhite(std::move(painted), header.pictureSize(), shown.topLeft());
        if (result.canvas.isNull()) return failed(GifStatus::OutOfMemory);
        return result;
    }
    result.canvas = std::move(painted);
    if (!paintUncovered(result.canvas, visibleFrom, visibleTo, top, visibleBottom, background, stop))
        return failed(GifStatus::Stopped);
    return result;
}

namespace {

// The loader's reason for a GIF it refuses, as the user reads it.
QString reasonOf(GifStatus status) {
    switch (PictureErrorOf(status)) {
        case PictureError::Truncated:
            return QStringLiteral("truncated GIF: ") + QLatin1String(GifStatusName(status));
        case PictureError::Corrupt:
            return QStringLiteral("damaged GIF: ") + QLatin1String(GifStatusName(status));
        default:
            return QStringLiteral("GIF: ") + QLatin1String(GifStatusName(status));
    }
}

PictureResult pictureOf(GifFrameDecoding decoding) {
    if (decoding.status != GifStatus::Ok) {
        PictureResult refused{Picture(), PictureErrorOf(decoding.status)};
        refused.detail = reasonOf(decoding.status);
        return refused;
    }
    return PictureResult{std::move(decoding.canvas), PictureError::None};
}

}  // namespace

PictureResult DecodeGifFirstFrame(const GifByteSource& source) {
    return pictureOf(DecodeGifFirstFrameInDetail(source, nullptr, nullptr, GifCanvas::SmallFrameOnWhite));
}

PictureResult DecodeGifFirstFrameOrStop(const GifByteSource& source, const StopRequest* stop, CanvasColour background) {
    return pictureOf(DecodeGifFirstFrameInDetail(source, nullptr, stop, GifCanvas::SmallFrameOnWhite, background));
}

PictureResult DecodeGifFirstFrameWatched(const GifByteSource& source, CanvasWatcher& watcher, const StopRequest* stop,
                                         CanvasColour background) {
    GifFrameDecoding decoding =
        DecodeGifFirstFrameInDetail(source, &watcher, stop, GifCanvas::SmallFrameOnWhite, background);
    watcher.frameEnded(decoding.status == GifStatus::Ok);
    return pictureOf(std::move(decoding));
}
