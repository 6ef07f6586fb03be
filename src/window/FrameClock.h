// The time ProgressBarWithText keeps its pace by: what the time is, and a call
// when a held frame is over. The window's bar runs on the steady clock and a
// timer; a test gives the bar a clock it moves by hand, so that the pace shows
// the same whatever the machine's load.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QtGlobal>

#include <functional>

class FrameClock {
public:
    virtual ~FrameClock() = default;

    // Milliseconds from a fixed start; never goes back.
    virtual qint64 now() const = 0;

    // Calls `due` once, from the event loop, when the given time has passed.
    // One call waits at a time: a new one takes the place of the last.
    virtual void callAfter(qint64 milliseconds, std::function<void()> due) = 0;
};

// The steady clock, and a single-shot timer for the call.
class SteadyFrameClock final : public FrameClock {
public:
    SteadyFrameClock();

    qint64 now() const override { return m_started.elapsed(); }
    void callAfter(qint64 milliseconds, std::function<void()> due) override;

private:
    QElapsedTimer m_started;
    QTimer m_timer;
    std::function<void()> m_due;
};
