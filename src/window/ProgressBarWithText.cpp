#include "window/ProgressBarWithText.h"

ProgressBarWithText::ProgressBarWithText(QWidget* parent) : QProgressBar(parent) {
    setRange(0, 100);
    setValue(0);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    m_frameEnd.setSingleShot(true);
    // Updates come back on with a paint of the whole bar, as it stands then.
    connect(&m_frameEnd, &QTimer::timeout, this, [this] { setUpdatesEnabled(true); });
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

void ProgressBarWithText::paintEvent(QPaintEvent* event) {
    m_sinceLastPaint.start();
    QProgressBar::paintEvent(event);
}

void ProgressBarWithText::holdPaintUntilFrameEnds() {
    if (m_frameEnd.isActive() || !m_sinceLastPaint.isValid()) return;
    const qint64 sincePaint = m_sinceLastPaint.elapsed();
    if (sincePaint >= kFrameMilliseconds) return;
    setUpdatesEnabled(false);
    m_frameEnd.start(static_cast<int>(kFrameMilliseconds - sincePaint));
}
