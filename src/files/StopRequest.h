// A request to stop long work early, looked at by the picture core between
// bands of rows and by the engine between its steps. It is set by request(),
// or by a flag outside it that it follows (a program's closing flag, which a
// signal handler may set: a plain atomic store). A null pointer where one is
// taken means "never stops".
#pragma once

#include <atomic>

class StopRequest {
public:
    StopRequest() = default;
    explicit StopRequest(const std::atomic<bool>* follows) : m_follows(follows) {}
    StopRequest(const StopRequest&) = delete;
    StopRequest& operator=(const StopRequest&) = delete;

    void request() noexcept { m_requested.store(true, std::memory_order_relaxed); }
    bool requested() const noexcept {
        return m_requested.load(std::memory_order_relaxed) ||
               (m_follows != nullptr && m_follows->load(std::memory_order_relaxed));
    }

private:
    std::atomic<bool> m_requested{false};
    const std::atomic<bool>* const m_follows = nullptr;
};

inline bool StopRequested(const StopRequest* stop) {
    return stop != nullptr && stop->requested();
}
