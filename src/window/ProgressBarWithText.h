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

#include <QElapsedTimer>
#include <QProgressBar>
#include <QTimer>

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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void holdPaintUntilFrameEnds();

    QString m_caption;
    QElapsedTimer m_sinceLastPaint;
    QTimer m_frameEnd;
};
