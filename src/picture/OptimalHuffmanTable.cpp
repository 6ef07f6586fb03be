#include "picture/OptimalHuffmanTable.h"

#include <algorithm>

namespace {

// The pseudo-symbol that keeps the all-ones code of the longest length unused.
constexpr int kReserved = 256;
constexpr int kSymbols = 257;
// libjpeg picks only frequencies up to this when it looks for the smallest two;
// a tree whose weight grows beyond it is no longer merged.
constexpr std::int64_t kLargestMerged = 1000000000;
constexpr int kLongestBeforeLimit = 32;
constexpr int kLongest = 16;

// A tree of the procedure: a symbol alone, or two trees merged. Its order key
// is libjpeg's choice, the smallest frequency and of equal ones the larger
// symbol, where a merged tree keeps the symbol of the first of the two. Only
// frequencies from 1 to kLargestMerged are merged, so one integer holds both.
struct Node {
    std::uint64_t key;  // frequency << kSymbolBits | (kSymbolMask - symbol)
    int id;             // a symbol alone is its symbol; merged trees are numbered from kSymbols on
};

constexpr int kSymbolBits = 9;
constexpr std::uint64_t kSymbolMask = (1u << kSymbolBits) - 1;

std::uint64_t keyOf(std::int64_t frequency, int symbol) {
    return std::uint64_t(frequency) << kSymbolBits | (kSymbolMask - std::uint64_t(symbol));
}

std::int64_t frequencyOf(const Node& node) {
    return static_cast<std::int64_t>(node.key >> kSymbolBits);
}

int symbolOf(const Node& node) {
    return static_cast<int>(kSymbolMask - (node.key & kSymbolMask));
}

bool comesFirst(const Node& a, const Node& b) {
    return a.key < b.key;
}

bool mergeable(std::int64_t frequency) {
    return frequency > 0 && frequency <= kLargestMerged;
}

// A binary heap of at most kSymbols trees, the one that comes first on top.
class TreeHeap {
public:
    int size() const { return m_size; }

    void push(Node node) {
        int at = m_size++;
        while (at > 0) {
            const int parent = (at - 1) / 2;
            if (!comesFirst(node, m_nodes[parent])) break;
            m_nodes[at] = m_nodes[parent];
            at = parent;
        }
        m_nodes[at] = node;
    }

    Node pop() {
        const Node top = m_nodes[0];
        const Node last = m_nodes[--m_size];
        int at = 0;
        for (;;) {
            int child = 2 * at + 1;
            if (child >= m_size) break;
            if (child + 1 < m_size && comesFirst(m_nodes[child + 1], m_nodes[child])) ++child;
            if (!comesFirst(m_nodes[child], last)) break;
            m_nodes[at] = m_nodes[child];
            at = child;
        }
        m_nodes[at] = last;
        return top;
    }

private:
    Node m_nodes[kSymbols];
    int m_size = 0;
};

}  // namespace

bool BuildOptimalHuffmanTable(const HuffmanSymbolCounts& counts, HuffmanTable* table) {
    int present[kSymbols];  // the symbols that occur, in order, and the reserved one
    int presentCount = 0;
    int parent[2 * kSymbols];  // the tree a tree was merged into, or -1
    // Without a branch per symbol: which symbols occur is as good as random.
    for (int symbol = 0; symbol < 256; ++symbol) {
        present[presentCount] = symbol;
        presentCount += counts[symbol] != 0;
    }
    present[presentCount++] = kReserved;
    TreeHeap heap;
    for (int i = 0; i < presentCount; ++i) {
        const int symbol = present[i];
        const std::int64_t frequency = symbol == kReserved ? 1 : counts[symbol];
        parent[symbol] = -1;
        if (mergeable(frequency)) heap.push({keyOf(frequency, symbol), symbol});
    }

    // Huffman's procedure: merge the two trees that come first until one is
    // left. libjpeg makes every member of both trees one bit longer at each
    // merge; that is each symbol's depth in the tree it ends in.
    int trees = kSymbols;
    while (heap.size() >= 2) {
        const Node first = heap.pop();
        const Node second = heap.pop();
        const int merged = trees++;
        parent[first.id] = parent[second.id] = merged;
        parent[merged] = -1;
        const std::int64_t frequency = frequencyOf(first) + frequencyOf(second);
        if (mergeable(frequency)) heap.push({keyOf(frequency, symbolOf(first)), merged});
    }
    int depth[2 * kSymbols];  // of merged trees; a tree's parent is numbered after it
    for (int tree = trees - 1; tree >= kSymbols; --tree) depth[tree] = parent[tree] < 0 ? 0 : depth[parent[tree]] + 1;
    int codeLength[kSymbols];
    for (int i = 0; i < presentCount; ++i) {
        const int symbol = present[i];
        codeLength[symbol] = parent[symbol] < 0 ? 0 : depth[parent[symbol]] + 1;
    }

    // How many codes of each length. libjpeg keeps these in bytes, so 256
    // codes of one length (every symbol used, all but one equally often) wrap
    // around to 0 there; so they do here, to give the same table.
    int codesOfLength[kLongestBeforeLimit + 1] = {};
    for (int i = 0; i < presentCount; ++i) {
        const int length = codeLength[present[i]];
        if (length == 0) continue;
        if (length > kLongestBeforeLimit) return false;
        ++codesOfLength[length];
    }
    std::uint8_t bits[kLongestBeforeLimit + 1];
    for (int length = 0; length <= kLongestBeforeLimit; ++length)
        bits[length] = static_cast<std::uint8_t>(codesOfLength[length]);
    // Where each length's symbols start in the list, from the lengths before the limit.
    int position[kLongestBeforeLimit + 1];
    for (int length = 1, at = 0; length <= kLongestBeforeLimit; ++length) {
        position[length] = at;
        at += codesOfLength[length];
    }

    // Annex K.3: codes longer than 16 bits move up in pairs; one of the pair
    // takes the prefix, and a shorter code becomes the prefix of the other.
    int length = kLongestBeforeLimit;
    for (; length > kLongest; --length) {
        while (bits[length] > 0) {
            int prefix = length - 2;
            while (prefix > 0 && bits[prefix] == 0) --prefix;
            if (prefix == 0) return false;  // no such table comes out of the procedure above
            bits[length] = static_cast<std::uint8_t>(bits[length] - 2);
            ++bits[length - 1];
            bits[prefix + 1] = static_cast<std::uint8_t>(bits[prefix + 1] + 2);
            --bits[prefix];
        }
    }
    // The reserved symbol gives back its code, one of the longest.
    while (length > 0 && bits[length] == 0) --length;
    if (length > 0) --bits[length];

    table->bits.fill(0);
    table->count = 0;
    for (int i = 1; i <= kLongest; ++i) {
        table->bits[i] = bits[i];
        table->count += bits[i];
    }
    std::uint8_t values[kSymbols] = {};
    for (int i = 0; i < presentCount; ++i) {
        const int symbol = present[i];
        if (symbol == kReserved || codeLength[symbol] == 0) continue;
        values[position[codeLength[symbol]]++] = static_cast<std::uint8_t>(symbol);
    }
    std::copy_n(values, table->values.size(), table->values.begin());
    return true;
}
