#include "window/ProgressBarWithText.h"

#include <utility>

ProgressBarWithText::ProgressBarWithText(QWidget* parent)
    : QProgressBar(parent), m_clock(std::make_unique<SteadyFrameClock>()) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
}

void ProgressBarWithText::setCaption(const QString& caption) {
    if (caption == m_caption) return;
    holdPaintUntilFrameEnds();
    m_caption = caption;
    update();
}

void ProgressBarWithText::setProgressValue(int value) {
    if (value == this->value()) return;
    holdPaintUntilFrameEnds();
    setValue(value);  // repaints at once unless updates are held
}

void ProgressBarWithText::setFrameClock(std::unique_ptr<FrameClock> clock) {
    m_clock = std::move(clock);  // a call the old clock held goes with it
    m_lastPaint.reset();
    if (m_frameHeld) endHeldFrame();
}

void ProgressBarWithText::paintEvent(QPaintEvent* event) {
    m_lastPaint = m_clock->now();
    QProgressBar::paintEvent(event);
}

void ProgressBarWithText::holdPaintUntilFrameEnds() {
    if (m_frameHeld || !m_lastPaint) return;
    const qint64 sincePaint = m_clock->now() - *m_lastPaint;
    if (sincePaint >= kFrameMilliseconds) return;
    setUpdatesEnabled(false);
    m_frameHeld = true;
    m_clock->callAfter(kFrameMilliseconds - sincePaint, [this] { endHeldFrame(); });
}

// Updates come back on with a paint of the whole bar, as it stands then.
void ProgressBarWithText::endHeldFrame() {
    m_frameHeld = false;
    setUpdatesEnabled(true);
}
