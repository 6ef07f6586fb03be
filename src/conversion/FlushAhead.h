// Puts a run's results on stable storage while the run goes on: a thread of
// its own calls syncfs on every file system the run has written to, every
// kFlushAheadMs, so that the flush at the run's end (which alone makes the
// run's promise) finds little left to write. Errors are left to that flush.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

inline constexpr int kFlushAheadMs = 40;

class FlushAhead {
public:
    FlushAhead() = default;
    ~FlushAhead() { stop(); }
    FlushAhead(const FlushAhead&) = delete;
    FlushAhead& operator=(const FlushAhead&) = delete;

    // A file system the run writes to, by a descriptor open on it that stays
    // open until stop(); the thread starts with the first.
    void add(int descriptor);

    // Ends the thread, once any syncfs under way has returned.
    void stop();

private:
    void loop();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::vector<int> m_descriptors;
    bool m_stopping = false;
    std::thread m_thread;
};
