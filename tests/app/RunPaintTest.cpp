// The window during a conversion run: its progress bar takes every row's value
// and text at once but paints at the screen's pace, and whenever the run waits
// (a box, the end) the bar shows exactly the state of that moment. The bar's
// time is a clock the tests move by hand: what is painted, and when, is the
// same on any machine under any load.
#include "app/Form1.h"
#include "conversion/window/ConversionRun.h"
#include "fakes/FakePlatform.h"
#include "fakes/WindowFixture.h"
#include "support/ErrorReport.h"
#include "window/FrameClock.h"
#include "window/ProgressBarWithText.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace {

constexpr int kFrame = ProgressBarWithText::kFrameMilliseconds;

// A clock that stands still until the test moves it; the call it holds is
// made when the time moved past its due time.
class HandClock final : public FrameClock {
public:
    qint64 now() const override { return m_now; }
    void callAfter(qint64 milliseconds, std::function<void()> due) override {
        m_dueAt = m_now + milliseconds;
        m_due = std::move(due);
    }

    void advance(qint64 milliseconds) {
        m_now += milliseconds;
        if (m_due && m_now >= m_dueAt) std::exchange(m_due, nullptr)();
    }
    bool callWaiting() const { return static_cast<bool>(m_due); }

private:
    qint64 m_now = 0;
    qint64 m_dueAt = 0;
    std::function<void()> m_due;
};

// Gives the bar a hand clock and returns it; the bar owns it.
HandClock& GiveHandClock(ProgressBarWithText& bar) {
    auto clock = std::make_unique<HandClock>();
    HandClock& hand = *clock;
    bar.setFrameClock(std::move(clock));
    return hand;
}

// Records what a bar showed at every paint, and when by its clock.
class PaintRecorder : public QObject {
public:
    struct Shown {
        int value;
        QString caption;
        qint64 at;
    };
    PaintRecorder(ProgressBarWithText& bar, const HandClock& clock) : m_bar(bar), m_clock(clock) {
        bar.installEventFilter(this);
    }
    ~PaintRecorder() override { m_bar.removeEventFilter(this); }

    std::vector<Shown> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_bar && event->type() == QEvent::Paint)
            paints.push_back({m_bar.value(), m_bar.caption(), m_clock.now()});
        return false;
    }

private:
    ProgressBarWithText& m_bar;
    const HandClock& m_clock;
};

// A bar on the screen on a hand clock, its first paints behind it.
class ShownBar : public ::testing::Test {
protected:
    void SetUp() override {
        bar.resize(400, 24);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        QCoreApplication::processEvents();
        bar.update();  // a paint on the hand clock's time: the pace starts from it
        QCoreApplication::processEvents();
        ASSERT_FALSE(recorder.paints.empty());
        recorder.paints.clear();
    }

    // What a change of both value and text looks like in a run.
    void change(int row) {
        bar.setProgressValue(row % 101);
        bar.setCaption(QStringLiteral("Processing: %1.gif").arg(row));
    }

    ProgressBarWithText bar;
    HandClock& clock = GiveHandClock(bar);
    PaintRecorder recorder{bar, clock};
};

TEST_F(ShownBar, AChangeAFrameOrMoreAfterThePaintIsPaintedAtOnce) {
    for (const int since : {kFrame, kFrame + 1, 10 * kFrame}) {
        recorder.paints.clear();
        clock.advance(since);
        const int value = bar.value() == 20 ? 80 : 20;
        bar.setProgressValue(value);  // QProgressBar paints a large step before it returns
        ASSERT_EQ(recorder.paints.size(), 1u) << since << " ms after the paint";
        EXPECT_EQ(recorder.paints.back().value, value);
        EXPECT_FALSE(clock.callWaiting()) << since;

        clock.advance(since);
        bar.setCaption(QStringLiteral("after %1 ms").arg(since));
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder.paints.size(), 2u) << since << " ms after the paint";
        EXPECT_EQ(recorder.paints.back().caption, QStringLiteral("after %1 ms").arg(since));
    }
}

TEST_F(ShownBar, AChangeWithinAFrameOfThePaintIsPaintedWhenTheFrameEnds) {
    for (const int since : {0, 1, kFrame - 1}) {
        clock.advance(kFrame);  // a quiet frame: the next paint comes at once
        change(1);
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder.paints.size(), 1u);
        const qint64 paintedAt = recorder.paints.back().at;
        recorder.paints.clear();

        clock.advance(since);
        change(2);
        change(3);
        EXPECT_EQ(bar.value(), 3) << "the value changes at once";
        EXPECT_EQ(bar.caption(), QStringLiteral("Processing: 3.gif")) << "the text changes at once";
        QCoreApplication::processEvents();
        EXPECT_TRUE(recorder.paints.empty()) << since << " ms after the paint";

        clock.advance(kFrame - since - 1);
        QCoreApplication::processEvents();
        EXPECT_TRUE(recorder.paints.empty()) << "a millisecond before the frame ends";

        clock.advance(1);
        QCoreApplication::processEvents();
        ASSERT_EQ(recorder.paints.size(), 1u) << "the frame's end, " << since << " ms after the paint";
        EXPECT_EQ(recorder.paints.back().at, paintedAt + kFrame);
        EXPECT_EQ(recorder.paints.back().value, 3);
        EXPECT_EQ(recorder.paints.back().caption, QStringLiteral("Processing: 3.gif"));
        recorder.paints.clear();
    }
}

TEST_F(ShownBar, ChangesFasterThanTheScreenArePaintedOnceAFrameAndTheLastIsShown) {
    // 300 ms of rows, four to a millisecond, the events handled after each.
    constexpr int kMilliseconds = 300;
    int row = 0;
    for (int ms = 0; ms < kMilliseconds; ++ms) {
        for (int i = 0; i < 4; ++i) {
            change(++row);
            QCoreApplication::processEvents();
        }
        clock.advance(1);
    }
    ASSERT_FALSE(recorder.paints.empty());
    for (std::size_t i = 1; i < recorder.paints.size(); ++i)
        EXPECT_GE(recorder.paints[i].at - recorder.paints[i - 1].at, kFrame) << "paint " << i;
    EXPECT_GE(recorder.paints.size(), static_cast<std::size_t>(kMilliseconds / kFrame))
        << "a paint at every frame's end while the changes go on";

    // Once the changes stop, the frame's end shows the last of them.
    clock.advance(kFrame);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder.paints.back().value, row % 101);
    EXPECT_EQ(recorder.paints.back().caption, QStringLiteral("Processing: %1.gif").arg(row));
}

class RunPaintTest : public StartedWindowTest {
protected:
    void SetUp() override {
        ASSERT_TRUE(files.isValid());
        startWindow();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
        QDir(files.path()).mkpath(QStringLiteral("out"));
        form->Option1->setChecked(true);
        form->Text1->setText(files.filePath(QStringLiteral("out")));
        QCoreApplication::processEvents();
        clock = &GiveHandClock(*form->ProgressBar1);
    }

    // n rows of a small GIF, each its own file.
    void addRows(int n) {
        QFile gif(QStringLiteral(OMBRELLE_TESTDATA_DIR "/gif/image-rs-gif/samples/2x2.gif"));
        ASSERT_TRUE(gif.open(QIODevice::ReadOnly));
        const QByteArray bytes = gif.readAll();
        for (int i = 1; i <= n; ++i) {
            const QString path = files.filePath(QStringLiteral("r%1.gif").arg(i, 4, 10, QLatin1Char('0')));
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            ASSERT_EQ(file.write(bytes), bytes.size());
            list->AppendFileRow(path);
        }
    }

    QTemporaryDir files;
    HandClock* clock = nullptr;  // the window's bar owns it
};

TEST_F(RunPaintTest, TheBarPaintsAtTheScreensPaceAndShowsExactlyWhereTheRunWaits) {
    addRows(600);
    // Row 300's output name is taken by a folder: its save shows a box.
    ASSERT_TRUE(QDir(files.filePath(QStringLiteral("out"))).mkdir(QStringLiteral("r0300.jpg")));
    PaintRecorder recorder(*form->ProgressBar1, *clock);
    std::vector<PaintRecorder::Shown> shownAtBoxes;
    platform.onMessage = [&](const MessageBoxRequest&) {
        // A box runs an event loop while it waits for the user, who takes a
        // frame at least to read it. The run's own time stands still.
        clock->advance(kFrame);
        QCoreApplication::processEvents();
        ASSERT_FALSE(recorder.paints.empty());
        shownAtBoxes.push_back(recorder.paints.back());
    };
    RunHandler(platform, form.get(), [&] { PushButton2_Click(*form); });

    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(platform.messages.back().request.text.startsWith(
        QStringLiteral("Done.\r\n\r\nThese files were not written:\r\n") +
        files.filePath(QStringLiteral("out/r0300.jpg"))));
    EXPECT_EQ(QDir(files.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 599);
    // The clock moved two frames, in the boxes: one paint for each frame at the most.
    EXPECT_LE(recorder.paints.size(), 3u) << "600 rows, 2 boxes";
    for (std::size_t i = 1; i < recorder.paints.size(); ++i)
        EXPECT_GE(recorder.paints[i].at - recorder.paints[i - 1].at, kFrame) << "paint " << i;
    ASSERT_EQ(shownAtBoxes.size(), 2u);
    EXPECT_EQ(shownAtBoxes[0].caption, QStringLiteral("Processing: r0300.gif"));
    EXPECT_EQ(shownAtBoxes[0].value, 50);
    EXPECT_EQ(shownAtBoxes[1].caption, QStringLiteral("Progress Bar"));
    EXPECT_EQ(shownAtBoxes[1].value, 0);
}

}  // namespace
