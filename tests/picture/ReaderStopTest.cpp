// Qt's readers cannot be stopped inside a picture: with a stop request a
// picture of another format is read on a thread of its own, and a stop that
// comes while that thread is at work ends the call at once, the thread left
// to finish alone.
#include "files/StopRequest.h"
#include "main/PictureImage.h"
#include "picture/PictureDecoder.h"

#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace {

struct ReaderStopCase {
    std::string name;
    const char* format;
};

class ReaderStop : public testing::TestWithParam<ReaderStopCase> {};

TEST_P(ReaderStop, StopWhileTheReaderIsAtWorkEndsTheCall) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("large"));
    QImage image(4000, 3000, QImage::Format_RGB888);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); x += 50) image.setPixel(x, y, qRgb(x % 256, y % 256, 90));
    ASSERT_TRUE(image.save(path, GetParam().format));

    // Unstopped, the same call gives the picture.
    const StopRequest never;
    const PictureResult whole = TryDecodePictureFile(path, &never);
    ASSERT_EQ(whole.error, PictureError::None);
    EXPECT_EQ(whole.picture.size(), QSize(4000, 3000));

    // The stop comes once the reader's thread is at work: the hook is that thread's count.
    std::atomic<bool> flag{false};
    const StopRequest stop(&flag);
    std::thread stopper([&] {
        while (!PictureReadersStillAtWork()) std::this_thread::yield();
        flag = true;
    });
    const PictureResult stopped = TryDecodePictureFile(path, &stop);
    stopper.join();
    EXPECT_EQ(stopped.error, PictureError::Stopped);
    EXPECT_TRUE(stopped.picture.isNull());
    // The reader left behind ends by itself.
    while (PictureReadersStillAtWork()) std::this_thread::yield();
}

INSTANTIATE_TEST_SUITE_P(Formats, ReaderStop,
                         testing::Values(ReaderStopCase{"Png", "PNG"}, ReaderStopCase{"Jpeg", "JPEG"},
                                         ReaderStopCase{"Bmp", "BMP"}),
                         [](const testing::TestParamInfo<ReaderStopCase>& param) { return param.param.name; });

}  // namespace
