// Memory that large pictures go through, row after row. The first touch of a
// fresh 4 KiB page costs more than decoding what lands on it, so:
//
// - Large buffers (a picture's canvas, the encoder's coefficients) come from
//   mappings aligned to 2 MiB and advised for transparent huge pages, so that
//   the kernel faults them in 2 MiB at a time where huge pages are "madvise"
//   or "always" (where they are "never", the advice changes nothing).
// - While a MemoryReuse scope is open (a conversion run), a large buffer that
//   is let go when no other large buffer is in use (between rows that run one
//   at a time, as large ones do) is kept, faulted in, for the next one of about
//   its size, up to the scope's limit. A buffer that finds no kept one of its
//   size first lets every kept one go, so the process never holds more than it
//   would without reuse.
// - How the process's heaps hold the memory of smaller pictures is the
//   program's to decide, not a library's: it says so at start-up with
//   SetRunHeapTuning, which the scopes call as a run opens and closes.
//
// Thread-safe: workers take and let go of buffers at the same time.
#pragma once

#include "picture/Picture.h"

#include <QtGlobal>

#include <cstddef>

// From this size on a buffer is a large one; smaller ones come from the heap.
inline constexpr std::size_t kLargeBufferBytes = std::size_t(8) << 20;

// A large buffer of at least `bytes` bytes (its contents undefined), or null
// when the system has no memory for it. Give it back with ReleaseLargeBuffer.
void* AcquireLargeBuffer(std::size_t bytes);
void ReleaseLargeBuffer(void* buffer);

// A picture whose pixels are in a large buffer when it is large. Its contents
// are undefined; a null picture when memory ran out.
Picture MakeLargePicture(int width, int height);

// What the large buffers hold now, for the tests and the bench.
struct LargeBufferCounts {
    qint64 inUse = 0;   // bytes handed out and not yet let go
    qint64 kept = 0;    // bytes let go and kept for reuse
    qint64 reused = 0;  // how many buffers were handed out from the kept ones, ever
};
LargeBufferCounts CountLargeBuffers();

// Called with true when the first MemoryReuse scope opens and with false when
// the last one closes, under the scopes' own lock.
using RunHeapTuning = void (*)(bool runOpen);
void SetRunHeapTuning(RunHeapTuning tuning);

// While one exists, memory let go is kept for reuse (see above); keepAtMost
// bounds what is kept of large buffers. Scopes may overlap (the largest limit
// counts); the last to close lets everything kept go.
class MemoryReuse {
public:
    explicit MemoryReuse(qint64 keepAtMost);
    ~MemoryReuse();
    MemoryReuse(const MemoryReuse&) = delete;
    MemoryReuse& operator=(const MemoryReuse&) = delete;
};
