/*
 * Runs a detached thread that flushes the file systems behind the added descriptors at fixed
 * intervals until it is stopped. The object and the thread share State through a shared_ptr, so
 * the thread can outlive its FlushAhead and still close its own descriptor copies.
 */
#include "conversion/FlushAhead.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

struct FlushAhead::State {
    explicit State(Flush with) : flush(std::move(with)) {}
    const Flush flush;
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<int> descriptors;  // the thread's own copies, closed when it ends
    bool stopping = false;
};

void FlushAhead::flushUntilStopped(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    // wait_for returns false on each timeout while stopping is unset. Every kFlushAheadMs a
    // snapshot of the descriptors is flushed with the mutex released, so add and stop are not held
    // up by a slow flush.
    while (!state->wake.wait_for(lock, std::chrono::milliseconds(kFlushAheadMs), [&] { return state->stopping; })) {
        const std::vector<int> descriptors = state->descriptors;
        lock.unlock();
        for (const int descriptor : descriptors) state->flush(descriptor);
        lock.lock();
    }
    for (const int descriptor : state->descriptors) ::close(descriptor);
    state->descriptors.clear();
}

FlushAhead::FlushAhead() : FlushAhead([](int descriptor) { ::syncfs(descriptor); }) {}

FlushAhead::FlushAhead(Flush flush) : m_flush(std::move(flush)) {}

void FlushAhead::add(int descriptor) {
    // State is made on the first add and takes m_flush with it, so stop before any add does
    // nothing.
    if (!m_state) m_state = std::make_shared<State>(std::move(m_flush));
    const int copy = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    {
        std::lock_guard lock(m_state->mutex);
        // Once stop has been called, a new copy is closed at once instead of being kept.
        if (m_state->stopping) {
            ::close(copy);
            return;
        }
        m_state->descriptors.push_back(copy);
    }
    if (m_started) return;
    m_started = true;
    try {
        std::thread([state = m_state] { flushUntilStopped(state); }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the flush at the run's end does it all.
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
        for (const int own : m_state->descriptors) ::close(own);
        m_state->descriptors.clear();
    }
}

void FlushAhead::stop() {
    if (!m_state) return;
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_all();
}
