#include "conversion/HeapTuning.h"

#include "picture/MemoryReuse.h"

#include <malloc.h>

namespace {

// glibc hands memory freed at the top of a heap back to the system once more
// than 128 KiB lie there (a little more as it learns the sizes of one thread's
// pictures; in the arenas of other threads it hardly learns at all). A run
// allocates and frees a picture, the encoder's buffers and a JPEG for every
// row, so every row faulted its pages in anew: on 100 photographs 87,000 page
// faults and a third of the processor time. During a run pictures of up to
// 32 MiB come from the heaps, and up to 64 MiB of freed memory per heap stays
// for the next rows; afterwards the usual 128 KiB, and what lies free goes back.
// The trim threshold alone does not hold a worker's heap: when the run's thread
// let a row's picture go while the worker was between rows, its heap still gave
// the free top back (11-15 MB at a time; 50,000-74,000 page faults on the
// photographs again). Its top pad, the free memory every trim leaves, holds it.
// What a heap keeps free is both its trim threshold and its top pad.
constexpr int kRunMmapThreshold = 32 << 20;
constexpr int kRunKeptFree = 64 << 20;
constexpr int kIdleMmapThreshold = 128 << 10;  // glibc's own starting value
constexpr int kIdleKeptFree = 128 << 10;       // glibc's own for both

}  // namespace

void ApplyRunHeapTuning(bool runOpen) {
    if (runOpen) {
        ::mallopt(M_MMAP_THRESHOLD, kRunMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kRunKeptFree);
        ::mallopt(M_TOP_PAD, kRunKeptFree);
    } else {
        ::mallopt(M_MMAP_THRESHOLD, kIdleMmapThreshold);
        ::mallopt(M_TRIM_THRESHOLD, kIdleKeptFree);
        ::mallopt(M_TOP_PAD, kIdleKeptFree);
        ::malloc_trim(0);
    }
}

void TuneHeapsForConversionRuns() {
    SetRunHeapTuning(&ApplyRunHeapTuning);
}
