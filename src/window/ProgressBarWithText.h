// A progress bar that shows a value and a text of its own (ProgressBar1). The
// text is shown as it is: no "%p"-style placeholders are expanded in it.
//
// It paints at the screen's pace: a conversion changes its value and text at
// every row, hundreds of times a second on small files, and in a real X server
// every paint costs about half a millisecond. The value and the text change at
// once; a change that comes within a frame of the last paint is painted when
// that frame is over, as soon as the window handles its events (at the run's
// next yield, or in the event loop of whatever the run then waits for).
#pragma once

#include "window/FrameClock.h"

#include <QProgressBar>

#include <memory>
#include <optional>

class ProgressBarWithText : public QProgressBar {
    Q_OBJECT
public:
    // About 60 paints a second at the most.
    static constexpr int kFrameMilliseconds = 16;

    explicit ProgressBarWithText(QWidget* parent = nullptr);

    void setCaption(const QString& caption);
    QString caption() const { return m_caption; }
    QString text() const override { return m_caption; }

    // QProgressBar::setValue, painted at the screen's pace.
    void setProgressValue(int value);

    // The clock the pace is kept by, the steady clock until another is given.
    // A frame held by the clock it replaces ends at once, and the pace starts
    // anew from the next paint.
    void setFrameClock(std::unique_ptr<FrameClock> clock);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void holdPaintUntilFrameEnds();
    void endHeldFrame();

    QString m_caption;
    std::unique_ptr<FrameClock> m_clock;
    std::optional<qint64> m_lastPaint;  // on m_clock; none before the first paint
    bool m_frameHeld = false;
};
