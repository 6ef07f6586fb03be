#include "conversion/FlushAhead.h"

#include <chrono>

#include <unistd.h>

void FlushAhead::add(int descriptor) {
    {
        std::lock_guard lock(m_mutex);
        if (m_stopping) return;
        m_descriptors.push_back(descriptor);
    }
    if (!m_thread.joinable()) m_thread = std::thread([this] { loop(); });
}

void FlushAhead::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable()) m_thread.join();
}

void FlushAhead::loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_wake.wait_for(lock, std::chrono::milliseconds(kFlushAheadMs), [this] { return m_stopping; })) return;
        const std::vector<int> descriptors = m_descriptors;
        lock.unlock();
        for (const int descriptor : descriptors) ::syncfs(descriptor);
        lock.lock();
    }
}
