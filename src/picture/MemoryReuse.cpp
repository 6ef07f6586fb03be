#include "picture/MemoryReuse.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>
#include <unordered_map>
#include <vector>

#include <sys/mman.h>

namespace {

constexpr std::size_t kHugePage = std::size_t(2) << 20;

// A kept buffer serves a request this much smaller than itself at most, so
// that what reuse holds beyond the request stays small.
constexpr std::size_t kMostSpareShare = 16;

// How the process's heaps behave while a run is open and after it: decided by
// the program (SetRunHeapTuning), none by default.
std::atomic<RunHeapTuning> heapTuning{nullptr};

struct Mapping {
    void* at;
    std::size_t size;
};

// A fresh mapping of `size` bytes (a multiple of kHugePage) starting on a
// huge-page boundary: one more huge page is mapped, and what lies outside the
// aligned part is unmapped again.
void* mapAligned(std::size_t size) {
    void* mapped = ::mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(mapped);
    const std::uintptr_t aligned = (start + kHugePage - 1) & ~(kHugePage - 1);
    if (aligned > start) ::munmap(mapped, aligned - start);
    const std::uintptr_t tail = aligned + size;
    const std::uintptr_t mappedEnd = start + size + kHugePage;
    if (mappedEnd > tail) ::munmap(reinterpret_cast<void*>(tail), mappedEnd - tail);
    // Advice only: where huge pages are off the mapping is simply made of small pages.
    ::madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(aligned);
}

void unmapAll(const std::vector<Mapping>& mappings) {
    for (const Mapping& mapping : mappings) ::munmap(mapping.at, mapping.size);
}

class LargeBuffers {
public:
    void* acquire(std::size_t bytes) {
        const std::size_t size = (std::max<std::size_t>(bytes, 1) + kHugePage - 1) & ~(kHugePage - 1);
        std::vector<Mapping> letGo;
        {
            std::lock_guard lock(m_mutex);
            auto best = m_kept.end();
            for (auto kept = m_kept.begin(); kept != m_kept.end(); ++kept) {
                if (kept->size < size || kept->size - size > size / kMostSpareShare) continue;
                if (best == m_kept.end() || kept->size < best->size) best = kept;
            }
            if (best != m_kept.end()) {
                const Mapping found = *best;
                m_kept.erase(best);
                m_keptBytes -= static_cast<qint64>(found.size);
                m_inUse.emplace(found.at, found.size);
                m_inUseBytes += static_cast<qint64>(found.size);
                ++m_reused;
                return found.at;
            }
            // Nothing kept fits: what is kept goes before anything new comes.
            letGo.swap(m_kept);
            m_keptBytes = 0;
        }
        unmapAll(letGo);
        void* fresh = mapAligned(size);
        if (!fresh) return nullptr;
        std::lock_guard lock(m_mutex);
        m_inUse.emplace(fresh, size);
        m_inUseBytes += static_cast<qint64>(size);
        return fresh;
    }

    void release(void* buffer) {
        if (!buffer) return;
        Mapping mapping{buffer, 0};
        {
            std::lock_guard lock(m_mutex);
            const auto found = m_inUse.find(buffer);
            Q_ASSERT(found != m_inUse.end());
            if (found == m_inUse.end()) return;
            mapping.size = found->second;
            m_inUse.erase(found);
            m_inUseBytes -= static_cast<qint64>(mapping.size);
            // Kept only between rows that run one at a time: with other large
            // buffers in use (rows prepared side by side), a kept one would
            // add to the peak instead of standing in for a fresh one.
            if (m_scopes > 0 && m_inUseBytes == 0 && m_keptBytes + static_cast<qint64>(mapping.size) <= m_keepAtMost) {
                m_kept.push_back(mapping);
                m_keptBytes += static_cast<qint64>(mapping.size);
                return;
            }
        }
        ::munmap(mapping.at, mapping.size);
    }

    void openScope(qint64 keepAtMost) {
        std::lock_guard lock(m_mutex);
        if (m_scopes++ == 0) {
            m_keepAtMost = keepAtMost;
            if (const RunHeapTuning tuning = heapTuning.load()) tuning(true);
        } else {
            m_keepAtMost = std::max(m_keepAtMost, keepAtMost);
        }
    }

    void closeScope() {
        std::vector<Mapping> letGo;
        {
            std::lock_guard lock(m_mutex);
            if (--m_scopes > 0) return;
            letGo.swap(m_kept);
            m_keptBytes = 0;
            m_keepAtMost = 0;
            if (const RunHeapTuning tuning = heapTuning.load()) tuning(false);
        }
        unmapAll(letGo);
    }

    LargeBufferCounts counts() const {
        std::lock_guard lock(m_mutex);
        return {m_inUseBytes, m_keptBytes, m_reused};
    }

private:
    mutable std::mutex m_mutex;
    std::unordered_map<void*, std::size_t> m_inUse;  // guarded by m_mutex, as is everything below
    std::vector<Mapping> m_kept;
    qint64 m_inUseBytes = 0;
    qint64 m_keptBytes = 0;
    qint64 m_keepAtMost = 0;
    qint64 m_reused = 0;
    int m_scopes = 0;
};

LargeBuffers& largeBuffers() {
    static LargeBuffers buffers;
    return buffers;
}

}  // namespace

void* AcquireLargeBuffer(std::size_t bytes) {
    return largeBuffers().acquire(bytes);
}

void ReleaseLargeBuffer(void* buffer) {
    largeBuffers().release(buffer);
}

Picture MakeLargePicture(int width, int height) {
    if (width <= 0 || height <= 0) return Picture();
    const qint64 bytesPerLine = Picture::rowBytes(width);
    const qint64 bytes = bytesPerLine * height;
    if (bytes < static_cast<qint64>(kLargeBufferBytes)) return Picture(width, height);
    void* pixels = AcquireLargeBuffer(static_cast<std::size_t>(bytes));
    if (!pixels) return Picture();
    try {
        std::shared_ptr<const void> owner(pixels,
                                          [](const void* buffer) { ReleaseLargeBuffer(const_cast<void*>(buffer)); });
        return Picture(static_cast<uchar*>(pixels), width, height, static_cast<qsizetype>(bytesPerLine),
                       std::move(owner));
    } catch (const std::bad_alloc&) {
        return Picture();  // the buffer went back with the owner that could not be made
    }
}

void SetRunHeapTuning(RunHeapTuning tuning) {
    heapTuning.store(tuning);
}

LargeBufferCounts CountLargeBuffers() {
    return largeBuffers().counts();
}

MemoryReuse::MemoryReuse(qint64 keepAtMost) {
    largeBuffers().openScope(keepAtMost);
}

MemoryReuse::~MemoryReuse() {
    largeBuffers().closeScope();
}
