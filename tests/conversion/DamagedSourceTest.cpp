// Damaged and cut pictures on the whole loading way: the loader refuses them,
// the fallback converter refuses them too, and the source goes onto the
// run's failure text (which the final box lists) with nothing left in TEMP.
#include "ConverterFixtures.h"
#include "app/Form1.h"
#include "conversion/PictureHolder.h"
#include "conversion/PictureLoading.h"
#include "fakes/FakePlatform.h"
#include "window/FileListView.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

using namespace fixtures;

namespace {

QByteArray bmpOf(QSize size) {
    QImage picture(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) picture.setPixel(x, y, qRgb(x * 3 % 256, y * 5 % 256, 90));
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    EXPECT_TRUE(picture.save(&buffer, "BMP"));
    return buffer.data();
}

TEST(DamagedSource, FailsBothWaysAndIsListed) {
    QTemporaryDir temp;
    QTemporaryDir programFolder;
    QTemporaryDir sources;
    ASSERT_TRUE(temp.isValid() && programFolder.isValid() && sources.isValid());
    FakePlatform platform;
    platform.temp = temp.path();
    ASSERT_TRUE(QFile::link(BuiltConverter(), programFolder.filePath(QLatin1String(kConverterName))));
    auto form = std::make_unique<Form1>(platform, programFolder.path());
    form->Form_Load();
    platform.messages.clear();
    form->ListView1->AppendFileRow(QStringLiteral("/a/row.gif"));

    const QByteArray jpeg = DetailedJpeg(QSize(200, 150), false);
    const QByteArray bmp = bmpOf(QSize(90, 60));
    const std::vector<std::pair<QString, QByteArray>> files = {
        {QStringLiteral("zeroed.gif"), DamagedJpeg(jpeg, QByteArray(200, '\0'))},
        {QStringLiteral("ff-run.gif"), DamagedJpeg(jpeg, QByteArray(200, '\xff'))},
        {QStringLiteral("cut-jpeg.gif"), jpeg.left(jpeg.size() / 2)},
        {QStringLiteral("cut-bmp.gif"), bmp.left(bmp.size() / 2)},
    };
    // Whole, both load directly.
    WriteFile(sources.filePath(QStringLiteral("whole-jpeg.gif")), jpeg);
    WriteFile(sources.filePath(QStringLiteral("whole-bmp.gif")), bmp);
    ASSERT_TRUE(LoadedPicture(*form->Creator, sources.filePath(QStringLiteral("whole-jpeg.gif"))));
    ASSERT_TRUE(LoadedPicture(*form->Creator, sources.filePath(QStringLiteral("whole-bmp.gif"))));

    QString failedFiles;
    QString expected;
    for (const auto& [name, bytes] : files) {
        const QString path = sources.filePath(name);
        WriteFile(path, bytes);
        EXPECT_FALSE(LoadedPictureWithConvert(*form, *form->Creator, path, failedFiles)) << qPrintable(name);
        EXPECT_FALSE(form->Creator->hasPicture()) << qPrintable(name);
        expected += QStringLiteral("\r\n") + path;
        EXPECT_EQ(failedFiles, expected);
        EXPECT_GT(platform.sleptMilliseconds, 0) << "the converter was tried for " << qPrintable(name);
        platform.sleptMilliseconds = 0;
        EXPECT_TRUE(FolderEntries(temp.path()).isEmpty()) << qPrintable(name);
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

}  // namespace
