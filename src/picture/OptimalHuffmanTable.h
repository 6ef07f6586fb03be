// The optimised Huffman table of a JPEG scan, computed from how often each
// symbol occurs. The result is libjpeg's own (jpeg_gen_optimal_table: the
// procedure of Annex K.2, the reserved all-ones code, the K.3 length limit),
// byte for byte, so that files do not change; only the way there is quicker.
// libjpeg looks through all 257 symbols for each of up to 256 merges; here a
// heap holds only the symbols that occur.
#pragma once

#include <array>
#include <cstdint>

// How often each of the 256 symbols of one table occurs in the scan (never negative).
using HuffmanSymbolCounts = std::array<std::int64_t, 256>;

// A table as a DHT segment holds it.
struct HuffmanTable {
    std::array<std::uint8_t, 17> bits{};     // bits[n]: how many codes are n bits long; bits[0] is 0
    std::array<std::uint8_t, 256> values{};  // the symbols with a code, shorter codes first
    int count = 0;                           // how many of values hold a symbol
};

// The table for counts. False where libjpeg gives up (JERR_HUFF_CLEN_OVERFLOW):
// some code would be longer than 32 bits before the length limit.
bool BuildOptimalHuffmanTable(const HuffmanSymbolCounts& counts, HuffmanTable* table);
