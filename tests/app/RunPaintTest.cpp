// The window during a conversion run: its progress bar takes every row's value
// and text at once but paints at the screen's pace, and whenever the run waits
// (a box, the end) the bar shows exactly the state of that moment.
#include "app/Form1.h"
#include "conversion/window/ConversionRun.h"
#include "fakes/FakePlatform.h"
#include "fakes/WindowFixture.h"
#include "support/ErrorReport.h"
#include "window/ProgressBarWithText.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPaintEvent>
#include <QRadioButton>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what a bar showed at every paint.
class PaintRecorder : public QObject {
public:
    struct Shown {
        int value;
        QString caption;
    };
    explicit PaintRecorder(ProgressBarWithText& bar) : m_bar(bar) { bar.installEventFilter(this); }
    ~PaintRecorder() override { m_bar.removeEventFilter(this); }

    std::vector<Shown> paints;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_bar && event->type() == QEvent::Paint) paints.push_back({m_bar.value(), m_bar.caption()});
        return false;
    }

private:
    ProgressBarWithText& m_bar;
};

// The number of frames of the screen's pace that fit into a time, and one for
// the paint that starts it.
qint64 FramesIn(qint64 milliseconds) {
    return milliseconds / ProgressBarWithText::kFrameMilliseconds + 1;
}

// A bar on the screen, with the paints of its showing behind it.
struct ShownBar {
    ShownBar() {
        bar.resize(400, 24);
        bar.show();
    }
    bool exposed() {
        if (!QTest::qWaitForWindowExposed(&bar)) return false;
        QTest::qWait(2 * ProgressBarWithText::kFrameMilliseconds);
        return true;
    }
    ProgressBarWithText bar;
};

TEST(ProgressBarPaceTest, ChangesFasterThanTheScreenArePaintedAtItsPace) {
    ShownBar shown;
    ASSERT_TRUE(shown.exposed());
    ProgressBarWithText& bar = shown.bar;
    PaintRecorder recorder(bar);

    QElapsedTimer elapsed;
    elapsed.start();
    int changes = 0;
    while (elapsed.elapsed() < 300) {
        ++changes;
        bar.setProgressValue(changes % 101);
        bar.setCaption(QStringLiteral("Processing: %1.gif").arg(changes));
        EXPECT_EQ(bar.value(), changes % 101) << "the value changes at once";
        EXPECT_EQ(bar.caption(), QStringLiteral("Processing: %1.gif").arg(changes)) << "the text changes at once";
        QCoreApplication::processEvents();
    }
    const qint64 took = elapsed.elapsed();
    ASSERT_GT(changes, 100) << "a run's pace of rows";
    EXPECT_LE(static_cast<qint64>(recorder.paints.size()), FramesIn(took))
        << changes << " changes in " << took << " ms";
    EXPECT_GE(recorder.paints.size(), 2u) << "it paints while the changes go on";

    // Once the changes stop, the next frame shows the last of them.
    QTest::qWait(3 * ProgressBarWithText::kFrameMilliseconds);
    ASSERT_FALSE(recorder.paints.empty());
    EXPECT_EQ(recorder.paints.back().value, changes % 101);
    EXPECT_EQ(recorder.paints.back().caption, QStringLiteral("Processing: %1.gif").arg(changes));
}

TEST(ProgressBarPaceTest, AChangeAfterAQuietFrameIsPaintedAtOnce) {
    ShownBar shown;
    ASSERT_TRUE(shown.exposed());
    ProgressBarWithText& bar = shown.bar;
    PaintRecorder recorder(bar);
    bar.setProgressValue(50);  // QProgressBar paints a new value before it returns
    ASSERT_EQ(recorder.paints.size(), 1u);
    EXPECT_EQ(recorder.paints.back().value, 50);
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
};

TEST_F(RunPaintTest, TheBarPaintsAtTheScreensPaceAndShowsExactlyWhereTheRunWaits) {
    addRows(600);
    // Row 300's output name is taken by a folder: its save shows a box.
    ASSERT_TRUE(QDir(files.filePath(QStringLiteral("out"))).mkdir(QStringLiteral("r0300.jpg")));
    PaintRecorder recorder(*form->ProgressBar1);
    std::vector<PaintRecorder::Shown> shownAtBoxes;
    platform.onMessage = [&](const MessageBoxRequest&) {
        // A box runs an event loop while it waits for the user.
        QTest::qWait(3 * ProgressBarWithText::kFrameMilliseconds);
        shownAtBoxes.push_back(recorder.paints.back());
    };
    QElapsedTimer elapsed;
    elapsed.start();
    RunHandler(platform, form.get(), [&] { PushButton2_Click(*form); });
    const qint64 took = elapsed.elapsed();

    ASSERT_EQ(platform.messages.size(), 2);
    EXPECT_TRUE(platform.messages.back().request.text.startsWith(
        QStringLiteral("Done.\r\n\r\nThese files were not written:\r\n") +
        files.filePath(QStringLiteral("out/r0300.jpg"))));
    EXPECT_EQ(QDir(files.filePath(QStringLiteral("out"))).entryList(QDir::Files).size(), 599);
    EXPECT_LE(static_cast<qint64>(recorder.paints.size()), FramesIn(took) + 2 * 3)
        << "600 rows in " << took << " ms; each box adds its own frames";
    ASSERT_EQ(shownAtBoxes.size(), 2u);
    EXPECT_EQ(shownAtBoxes[0].caption, QStringLiteral("Processing: r0300.gif"));
    EXPECT_EQ(shownAtBoxes[0].value, 50);
    EXPECT_EQ(shownAtBoxes[1].caption, QStringLiteral("Progress Bar"));
    EXPECT_EQ(shownAtBoxes[1].value, 0);
}

}  // namespace
