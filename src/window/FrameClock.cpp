/*
 * Measures time since construction and keeps at most one pending callback, on a single-shot timer
 * that each callAfter restarts with the new callback.
 */
#include "window/FrameClock.h"

#include <utility>

SteadyFrameClock::SteadyFrameClock() {
    m_started.start();
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
        if (auto due = std::exchange(m_due, nullptr)) due();
    });
}

void SteadyFrameClock::callAfter(qint64 milliseconds, std::function<void()> due) {
    m_due = std::move(due);
    m_timer.start(static_cast<int>(milliseconds));
}
