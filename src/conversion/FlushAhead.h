// Puts a run's results on stable storage while the run goes on: a thread of
// its own calls syncfs on every file system the run has written to, every
// kFlushAheadMs, so that the flush at the run's end (which alone makes the
// run's promise) finds little left to write. Errors are left to that flush.
//
// Nothing waits for the thread: a syncfs can take seconds on a slow disk, and
// neither a run that is stopped nor the flush at its end should wait for one
// that started before it. The thread keeps its own state and its own copies of
// the descriptors, and ends at its next look once it is told to.
#pragma once

#include <functional>
#include <memory>

inline constexpr int kFlushAheadMs = 40;

class FlushAhead {
public:
    // How a file system is flushed through a descriptor open on it: syncfs,
    // unless a test watches the thread at work.
    using Flush = std::function<void(int descriptor)>;

    FlushAhead();
    explicit FlushAhead(Flush flush);
    ~FlushAhead() { stop(); }
    FlushAhead(const FlushAhead&) = delete;
    FlushAhead& operator=(const FlushAhead&) = delete;

    // A file system the run writes to, by a descriptor open on it (the thread
    // takes a copy of its own); the thread starts with the first.
    void add(int descriptor);

    // Tells the thread to end; returns at once.
    void stop();

private:
    struct State;
    static void flushUntilStopped(const std::shared_ptr<State>& state);

    Flush m_flush;
    std::shared_ptr<State> m_state;
    bool m_started = false;
};
