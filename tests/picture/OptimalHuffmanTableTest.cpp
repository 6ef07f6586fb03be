// The optimised Huffman table builder against libjpeg's own builder
// (jpeg_gen_optimal_table, which libjpeg exports), count table by count table:
// random tables, ties, every symbol used, and counts whose codes must be cut
// down to 16 bits or are too long even for libjpeg.
#include "main/Libjpeg.h"
#include "picture/OptimalHuffmanTable.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <jpeglib.h>

extern "C" void jpeg_gen_optimal_table(j_compress_ptr cinfo, JHUFF_TBL* htbl, long freq[]);

namespace {

struct LibraryTable {
    bool built = false;  // false: libjpeg gave up with an error
    std::vector<int> bits;
    std::vector<int> values;
};

// Plain C data only between setjmp and longjmp.
bool libraryBuild(const HuffmanSymbolCounts& counts, JHUFF_TBL* table) {
    jpeg_compress_struct cinfo;
    LibjpegTrap trap;
    cinfo.err = trap.errors();
    long frequencies[257] = {};
    for (int symbol = 0; symbol < 256; ++symbol) frequencies[symbol] = static_cast<long>(counts[symbol]);
    if (setjmp(trap.jump) != 0) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_gen_optimal_table(&cinfo, table, frequencies);
    jpeg_destroy_compress(&cinfo);
    return true;
}

LibraryTable libraryTable(const HuffmanSymbolCounts& counts) {
    JHUFF_TBL table{};
    LibraryTable result;
    result.built = libraryBuild(counts, &table);
    if (!result.built) return result;
    int count = 0;
    for (int length = 0; length <= 16; ++length) {
        result.bits.push_back(table.bits[length]);
        if (length > 0) count += table.bits[length];
    }
    result.values.assign(table.huffval, table.huffval + count);
    return result;
}

void expectSameAsLibrary(const HuffmanSymbolCounts& counts, const std::string& name) {
    const LibraryTable expected = libraryTable(counts);
    HuffmanTable table;
    const bool built = BuildOptimalHuffmanTable(counts, &table);
    ASSERT_EQ(built, expected.built) << name;
    if (!built) return;
    EXPECT_EQ(std::vector<int>(table.bits.begin(), table.bits.end()), expected.bits) << name;
    ASSERT_EQ(table.count, static_cast<int>(expected.values.size())) << name;
    EXPECT_EQ(std::vector<int>(table.values.begin(), table.values.begin() + table.count), expected.values) << name;
}

// The longest code of the table.
int longestCode(const HuffmanSymbolCounts& counts) {
    HuffmanTable table;
    if (!BuildOptimalHuffmanTable(counts, &table)) return -1;
    int longest = 0;
    for (int length = 1; length <= 16; ++length)
        if (table.bits[length]) longest = length;
    return longest;
}

// Counts that grow like the Fibonacci numbers (1, 2, 3, 5, ...): the most
// lopsided Huffman tree, one more bit for every symbol.
HuffmanSymbolCounts fibonacciCounts(int symbols, int firstSymbol, int step) {
    HuffmanSymbolCounts counts{};
    std::int64_t a = 1, b = 2;
    for (int i = 0; i < symbols; ++i) {
        counts[(firstSymbol + i * step) % 256] = a;
        const std::int64_t sum = a + b;
        a = b;
        b = sum;
    }
    return counts;
}

TEST(OptimalHuffmanTable, RandomCountsGiveLibjpegsTable) {
    std::mt19937_64 random(20261213);
    for (int round = 0; round < 3000; ++round) {
        HuffmanSymbolCounts counts{};
        const int used = 1 + static_cast<int>(random() % 256);
        // Small ranges give many ties; wide ones lopsided trees.
        const std::int64_t range = std::int64_t(1) << (random() % 31);
        for (int i = 0; i < used; ++i) counts[random() % 256] = 1 + static_cast<std::int64_t>(random() % range);
        expectSameAsLibrary(counts, "round " + std::to_string(round));
    }
}

TEST(OptimalHuffmanTable, ChosenCountsGiveLibjpegsTable) {
    struct Case {
        const char* name;
        HuffmanSymbolCounts counts;
    };
    std::vector<Case> cases;
    auto add = [&](const char* name, auto fill) {
        HuffmanSymbolCounts counts{};
        fill(counts);
        cases.push_back({name, counts});
    };
    add("one symbol", [](auto& c) { c[0] = 5; });
    add("one symbol, the last", [](auto& c) { c[255] = 1; });
    add("two symbols", [](auto& c) { c[0x01] = 7, c[0xF0] = 7; });
    add("all 256 once", [](auto& c) { c.fill(1); });
    add("all 256 equal", [](auto& c) { c.fill(1000); });
    add("all 256 in pairs of equal counts", [](auto& c) {
        for (int s = 0; s < 256; ++s) c[s] = 1 + s / 2;
    });
    add("all 256, one dominant: 256 codes of 9 bits", [](auto& c) { c.fill(1), c[0] = 1000000; });
    add("DC-like", [](auto& c) {
        for (int s = 0; s < 12; ++s) c[s] = 4096 >> s;
    });
    add("ties with the reserved symbol's count", [](auto& c) {
        for (int s = 0; s < 256; s += 3) c[s] = 1 + (s % 2);
    });
    add("counts beyond 10^9",
        [](auto& c) { c[0] = 3000000000, c[1] = 600000000, c[2] = 500000000, c[3] = 10, c[4] = 1; });
    add("two trees beyond 10^9", [](auto& c) {
        for (int s = 0; s < 40; ++s) c[s] = 90000000;
    });
    add("counts of 10^9 exactly", [](auto& c) { c[5] = 1000000000, c[6] = 1000000000, c[7] = 1; });
    cases.push_back({"Fibonacci, 18 symbols: 18-bit codes cut down", fibonacciCounts(18, 0, 1)});
    cases.push_back({"Fibonacci, 24 symbols spread out", fibonacciCounts(24, 3, 37)});
    cases.push_back({"Fibonacci, 32 symbols: 32-bit codes", fibonacciCounts(32, 0, 1)});
    cases.push_back({"Fibonacci, 33 symbols: too long for libjpeg", fibonacciCounts(33, 200, 1)});
    HuffmanSymbolCounts fibonacciAndMany = fibonacciCounts(25, 0, 1);
    for (int s = 100; s < 256; ++s) fibonacciAndMany[s] = 1 + s % 5;
    cases.push_back({"Fibonacci among many small counts", fibonacciAndMany});
    for (const Case& c : cases) expectSameAsLibrary(c.counts, c.name);
}

TEST(OptimalHuffmanTable, CodesAreCutDownToSixteenBits) {
    // The cases above would prove little if none needed the length limit.
    EXPECT_EQ(longestCode(fibonacciCounts(18, 0, 1)), 16);
    EXPECT_EQ(longestCode(fibonacciCounts(32, 0, 1)), 16);
    HuffmanTable table;
    EXPECT_FALSE(BuildOptimalHuffmanTable(fibonacciCounts(33, 200, 1), &table));  // 33 bits before the limit
    HuffmanSymbolCounts few{};
    few[0] = 3, few[1] = 1;
    EXPECT_EQ(longestCode(few), 2);  // the reserved symbol takes the second 2-bit code
}

}  // namespace
