/*
 * Builds GIF files in memory from recipes. GifRecipe::bytes writes the header and screen, an
 * optional global table, and then for each frame an optional graphic control block, the image
 * descriptor and an optional local table. The frame's data is either copied as given or made from
 * its indices, which are first reordered by the interlace passes when the frame is interlaced.
 * Those indices go to GifImageData (literal codes only) or GifLzwData (string-table compression).
 * Both pass their codes to GifCodesData, which packs them into bits and then into length-prefixed
 * sub-blocks.
 */
#include "GifRecipe.h"

#include <algorithm>
#include <map>
#include <utility>

namespace {

// GIF stores sizes and offsets as 16-bit little-endian words: low byte first.
void appendWord(QByteArray& out, int value) {
    out.append(static_cast<char>(value & 0xFF));
    out.append(static_cast<char>((value >> 8) & 0xFF));
}

// The size field of a colour table: 2^(field + 1) entries, padded with black.
int tableField(std::size_t entries) {
    // Finds the smallest field with 2 << field at least `entries`: 6 entries give 4 < 6, then 8 >=
    // 6, so field 2 (8 entries). Zero or one entry still gives field 0, a two-entry table.
    int field = 0;
    while ((std::size_t{2} << field) < entries) ++field;
    return field;
}

void appendTable(QByteArray& out, const std::vector<QRgb>& table) {
    // The header can only describe power-of-two sizes, so the written table is padded with black
    // up to that size.
    const std::size_t padded = std::size_t{2} << tableField(table.size());
    for (std::size_t i = 0; i < padded; ++i) {
        const QRgb colour = i < table.size() ? table[i] : qRgb(0, 0, 0);
        out.append(static_cast<char>(qRed(colour)));
        out.append(static_cast<char>(qGreen(colour)));
        out.append(static_cast<char>(qBlue(colour)));
    }
}

}  // namespace

QByteArray GifImageData(const std::vector<std::uint8_t>& indices, int minCodeSize) {
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    const int width = minCodeSize + 1;
    // Each literal adds a table entry; clear before the code width would have to grow.
    const int room = (1 << width) - (end + 1) - 1;
    std::vector<GifCode> codes;
    for (std::size_t i = 0; i < indices.size(); ++i) {
        // The `room <= 0` test comes first, so a clear precedes every literal and the modulo is
        // never taken by zero or a negative number.
        if (room <= 0 || i % static_cast<std::size_t>(room) == 0) codes.push_back({clear, width});
        codes.push_back({indices[i], width});
    }
    codes.push_back({end, width});
    return GifCodesData(minCodeSize, codes);
}

QByteArray GifCodesData(int minCodeSize, const std::vector<GifCode>& codes, int subBlockLength) {
    QByteArray packed;
    std::uint32_t bits = 0;
    int count = 0;
    for (const GifCode& code : codes) {
        // Codes are packed least significant bit first. At most 7 leftover bits plus a code of up
        // to 12 bits fit in the 32-bit accumulator.
        bits |= static_cast<std::uint32_t>(code.value) << count;
        count += code.bits;
        while (count >= 8) {
            packed.append(static_cast<char>(bits & 0xFF));
            bits >>= 8;
            count -= 8;
        }
    }
    // A final partial byte is written with its unused high bits zero.
    if (count > 0) packed.append(static_cast<char>(bits & 0xFF));

    QByteArray out;
    out.append(static_cast<char>(minCodeSize));
    // Each chunk is prefixed with its length, which must fit in one byte. Empty input yields only
    // the code-size byte and the terminator.
    for (qsizetype start = 0; start < packed.size(); start += subBlockLength) {
        const QByteArray chunk = packed.mid(start, subBlockLength);
        out.append(static_cast<char>(chunk.size()));
        out.append(chunk);
    }
    out.append('\0');
    return out;
}

QByteArray GifLzwData(const std::vector<std::uint8_t>& indices, int minCodeSize, const GifLzwOptions& options) {
    const int clear = 1 << minCodeSize;
    const int end = clear + 1;
    std::map<std::pair<int, int>, int> table;  // (string's code, next index) -> code of the longer string
    int next = end + 1;
    bool first = true;  // the next code is the first after a clear code
    // The width the decoder reads the next code with: giflib widens once the
    // entry it is about to add no longer fits, one entry behind this table.
    auto width = [&] {
        // With minCodeSize 2, next 6 needs 3 bits (8 >= 6), and next 9 needs 4 bits.
        if (first) return minCodeSize + 1;
        int bits = minCodeSize + 1;
        while (bits < 12 && (1 << bits) < next) ++bits;
        return bits;
    };
    std::vector<GifCode> codes;
    auto emit = [&](int code) {
        codes.push_back({code, width()});
        first = false;
    };
    emit(clear);
    // emit clears `first`, so it is set again to make the first code after the clear use the
    // initial width.
    first = true;
    int current = -1;
    for (std::uint8_t index : indices) {
        if (current < 0) {
            current = index;
            continue;
        }
        // A known (string, index) pair only extends the current string, and no code is emitted.
        const auto found = table.find({current, index});
        if (found != table.end()) {
            current = found->second;
            continue;
        }
        emit(current);
        // The table holds codes up to 4095. Once it is full, either a clear is emitted at 12 bits
        // and everything resets, or no more entries are added and codes stay 12 bits wide.
        if (next < 4096) {
            table[{current, index}] = next++;
        } else if (options.clearWhenFull) {
            emit(clear);
            table.clear();
            next = end + 1;
            first = true;
        }
        current = index;
    }
    // Flushes the last string. Empty indices give just a clear code and the end code.
    if (current >= 0) emit(current);
    emit(end);
    return GifCodesData(minCodeSize, codes, options.subBlockLength);
}

std::vector<int> GifInterlacedRowOrder(int height) {
    std::vector<int> order;
    // The four interlace passes, as starting rows and steps.
    const int starts[] = {0, 4, 2, 1};
    const int steps[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass) {
        for (int y = starts[pass]; y < height; y += steps[pass]) order.push_back(y);
    }
    return order;
}

QByteArray GifRecipe::bytes() const {
    QByteArray out("GIF89a");
    appendWord(out, screenWidth);
    appendWord(out, screenHeight);
    if (globalTable.empty()) {
        // No global table: the flags, background index and aspect bytes are all zero.
        out.append(3, '\0');
    } else {
        out.append(static_cast<char>(0x80 | tableField(globalTable.size())));
        out.append(2, '\0');
        appendTable(out, globalTable);
    }
    for (const GifFrameRecipe& frame : frames) {
        if (frame.transparentIndex >= 0) {
            // Graphic control extension: transparency flag 0x01, zero disposal and delay, then the
            // index and the block terminator.
            out.append("\x21\xF9\x04\x01\x00\x00", 6);
            out.append(static_cast<char>(frame.transparentIndex));
            out.append('\0');
        }
        out.append(',');
        appendWord(out, frame.left);
        appendWord(out, frame.top);
        appendWord(out, frame.width);
        appendWord(out, frame.height);
        int flags = frame.interlaced ? 0x40 : 0;
        if (!frame.localTable.empty()) flags |= 0x80 | tableField(frame.localTable.size());
        out.append(static_cast<char>(flags));
        if (!frame.localTable.empty()) appendTable(out, frame.localTable);

        // Given raw data bypasses the indices, interlacing and minCodeSize.
        if (!frame.imageData.isEmpty()) {
            out.append(frame.imageData);
            continue;
        }
        std::vector<std::uint8_t> stored;
        if (frame.interlaced) {
            for (int y : GifInterlacedRowOrder(frame.height)) {
                const auto row = frame.indices.begin() + static_cast<std::ptrdiff_t>(y) * frame.width;
                stored.insert(stored.end(), row, row + frame.width);
            }
        } else {
            stored = frame.indices;
        }
        int codeSize = frame.minCodeSize;
        if (codeSize == 0) {
            const int largest = stored.empty() ? 0 : *std::max_element(stored.begin(), stored.end());
            // The smallest code size that fits the indices, at least 2. A largest index of 5 gives
            // 4 <= 5, then 8 > 5, so the size is 3.
            codeSize = 2;
            while ((1 << codeSize) <= largest) ++codeSize;
        }
        out.append(frame.lzw.compress ? GifLzwData(stored, codeSize, frame.lzw) : GifImageData(stored, codeSize));
    }
    if (trailer) out.append(';');
    return out;
}

GifRecipe SimpleGif(int width, int height, std::vector<std::uint8_t> indices, std::vector<QRgb> table) {
    GifRecipe recipe;
    recipe.screenWidth = width;
    recipe.screenHeight = height;
    recipe.globalTable = std::move(table);
    GifFrameRecipe frame;
    frame.width = width;
    frame.height = height;
    frame.indices = std::move(indices);
    recipe.frames.push_back(std::move(frame));
    return recipe;
}
