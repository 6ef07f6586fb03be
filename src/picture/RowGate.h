// The rows of a picture that one thread paints from the top down while another
// thread reads the finished ones: the painter opens rows as it finishes them,
// the reader waits at the gate for the rows it needs next.
#pragma once

#include <atomic>

class RowGate {
public:
    // Painter: rows [0, rows) are final. Rows only ever open further.
    void open(int rows) {
        m_open.store(rows, std::memory_order_release);
        m_open.notify_all();
    }

    // Painter: no more rows will come (the picture could not be made).
    void close() {
        m_open.store(kClosed, std::memory_order_release);
        m_open.notify_all();
    }

    // Reader: waits until rows [0, rows) are final; false when the gate was
    // closed instead.
    bool waitFor(int rows) const {
        for (;;) {
            const int open = m_open.load(std::memory_order_acquire);
            if (open == kClosed) return false;
            if (open >= rows) return true;
            m_open.wait(open, std::memory_order_acquire);
        }
    }

private:
    static constexpr int kClosed = -1;
    std::atomic<int> m_open{0};
};
