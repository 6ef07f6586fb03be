// The heaps' tuning for a run: what a program decides at start-up is applied
// as the first MemoryReuse scope opens and taken back as the last one closes,
// and taking it back really gives the heaps glibc's own thresholds again.
#include "conversion/HeapTuning.h"
#include "picture/MemoryReuse.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include <malloc.h>

namespace {

std::vector<bool>& calls() {
    static std::vector<bool> made;
    return made;
}

void recordTuning(bool runOpen) {
    calls().push_back(runOpen);
}

TEST(HeapTuning, ScopesCallTheProgramsTuningAtTheFirstOpeningAndTheLastClosing) {
    calls().clear();
    SetRunHeapTuning(&recordTuning);
    {
        const MemoryReuse run(1 << 20);
        { const MemoryReuse overlapping(2 << 20); }
        EXPECT_EQ(calls(), std::vector<bool>{true});
    }
    EXPECT_EQ(calls(), (std::vector<bool>{true, false}));
    SetRunHeapTuning(nullptr);
    { const MemoryReuse untuned(1 << 20); }
    EXPECT_EQ(calls(), (std::vector<bool>{true, false})) << "no tuning once the program withdrew it";
}

// Bytes of a block of `size` that came from a mapping of its own rather than
// from a heap.
std::size_t mappedBytesOfABlock(std::size_t size) {
    const std::size_t before = ::mallinfo2().hblkhd;
    // Written through, so that the compiler cannot leave the allocation out.
    auto* block = static_cast<volatile char*>(std::malloc(size));
    if (block) block[size - 1] = 1;
    const std::size_t after = ::mallinfo2().hblkhd;
    std::free(const_cast<char*>(block));
    return after > before ? after - before : 0;
}

TEST(HeapTuning, ARunsThresholdsAreTakenBackWhenItEnds) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer's allocator stands in for glibc's heaps";
#endif
    constexpr std::size_t kBlock = std::size_t(4) << 20;  // a picture of a few megabytes
    ApplyRunHeapTuning(true);
    EXPECT_EQ(mappedBytesOfABlock(kBlock), 0u) << "during a run such a picture comes from the heap";
    ApplyRunHeapTuning(false);
    EXPECT_GE(mappedBytesOfABlock(kBlock), kBlock) << "after the run it is mapped again, as glibc does";
}

}  // namespace
