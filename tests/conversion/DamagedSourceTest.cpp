// Damaged and cut pictures of formats the picture core recognises, through a
// whole run: they never reach the fallback converter (which would make a
// garbled picture of some of them), they fail with the core's reason, and the
// "Done." box lists each one with it; nothing is written for them and nothing
// is left in TEMP.
#include "ConverterFixtures.h"
#include "conversion/FallbackConverter.h"
#include "conversion/window/ConversionRun.h"
#include "fakes/FakeConversionSurface.h"
#include "fakes/FakePlatform.h"
#include "main/ChildProcesses.h"
#include "support/ErrorReport.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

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

// A 4x4 GIF whose data, after a clear code and the literal 0, holds code 7
// while the table's next entry is 6 (3-bit codes 4, 0, 7: bytes C4 01).
QByteArray gifWithACodeBeyondTheTable() {
    return QByteArray::fromHex(
        "474946383961"          // GIF89a
        "04000400800000"        // 4x4 screen, a global table of two colours
        "000000ffffff"          // black, white
        "2c000000000400040000"  // the image descriptor
        "0202c401003b");        // code size 2, one sub-block, terminator, trailer
}

// A PNG whose image data has one byte changed, so that its checksum fails.
QByteArray pngWithABadChecksum() {
    QByteArray png = GradientPng(40, 30);
    const qsizetype data = png.indexOf("IDAT");
    EXPECT_GT(data, 0);
    png[data + 10] = static_cast<char>(png[data + 10] ^ 0x55);
    return png;
}

TEST(DamagedSource, NeverReachesTheConverterAndIsListedWithTheCoresReason) {
    SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
    QTemporaryDir temp;
    QTemporaryDir programFolder;
    QTemporaryDir sources;
    ASSERT_TRUE(temp.isValid() && programFolder.isValid() && sources.isValid());
    FakePlatform platform;
    platform.temp = temp.path();
    platform.realSleep = true;
    FakeConversionSurface surface(platform);
    surface.toChosenFolder = false;
    // A converter that makes a picture of anything, as GraphicsMagick makes a
    // garbled one of a broken stream; it leaves a mark when it runs.
    surface.converter = programFolder.filePath(QLatin1String(kConverterName));
    const QString mark = sources.filePath(QStringLiteral("converter-ran"));
    WriteScript(surface.converter, QByteArrayLiteral("touch '") + mark.toUtf8() + QByteArrayLiteral("'\ncp '") +
                                       TestGif(QStringLiteral("giflib/treescap.gif")).toUtf8() +
                                       QByteArrayLiteral("' \"$8\"\n"));

    const QByteArray jpeg = DetailedJpeg(QSize(200, 150), false);
    const QByteArray bmp = bmpOf(QSize(90, 60));
    const QByteArray gif = ReadFile(TestGif(QStringLiteral("giflib/porsche.gif")));
    struct Case {
        QString name;
        QByteArray bytes;
        QString reason;  // its start, where the rest is the reader's own text
    };
    const std::vector<Case> cases = {
        {QStringLiteral("code-beyond.gif"), gifWithACodeBeyondTheTable(),
         QStringLiteral("damaged GIF: a code beyond the string table")},
        {QStringLiteral("cut.gif"), gif.left(gif.size() / 2),
         QStringLiteral("truncated GIF: the data ends before the first frame is whole")},
        {QStringLiteral("magick-only.gif"), ReadFile(GifOnlyGraphicsMagickReads()), QStringLiteral("damaged GIF: ")},
        {QStringLiteral("bad-checksum.png"), pngWithABadChecksum(), QStringLiteral("damaged PNG")},
        {QStringLiteral("zeroed.gif"), DamagedJpeg(jpeg, QByteArray(200, '\0')), QStringLiteral("damaged JPEG")},
        {QStringLiteral("cut-jpeg.gif"), jpeg.left(jpeg.size() / 2), QStringLiteral("truncated JPEG")},
        {QStringLiteral("cut-bmp.gif"), bmp.left(bmp.size() / 2), QStringLiteral("truncated BMP")},
    };
    for (const Case& c : cases) {
        WriteFile(sources.filePath(c.name), c.bytes);
        surface.rows.append(sources.filePath(c.name));
    }
    WriteFile(sources.filePath(QStringLiteral("whole.gif")), gif);
    surface.rows.append(sources.filePath(QStringLiteral("whole.gif")));

    PushButton2_Click(surface);

    EXPECT_FALSE(QFile::exists(mark)) << "the converter was run for a picture the core recognises";
    ASSERT_EQ(platform.messages.size(), 1);
    const QStringList lines = platform.messages[0].request.text.split(QStringLiteral("\r\n"));
    ASSERT_EQ(lines.size(), 4 + static_cast<int>(cases.size()) + 4) << qPrintable(lines.join(QLatin1Char('|')));
    EXPECT_EQ(lines.mid(0, 4),
              QStringList({QStringLiteral("Done."), QString(), QStringLiteral("These files:"), QString()}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const QString line = lines[4 + static_cast<int>(i)];
        const QString start = sources.filePath(cases[i].name) + QStringLiteral(" (") + cases[i].reason;
        EXPECT_TRUE(line.startsWith(start) && line.endsWith(QLatin1Char(')')))
            << qPrintable(line) << " should start with " << qPrintable(start);
        EXPECT_FALSE(
            QFile::exists(sources.filePath(QFileInfo(cases[i].name).completeBaseName() + QStringLiteral(".jpg"))))
            << qPrintable(cases[i].name);
    }
    EXPECT_EQ(lines.mid(4 + static_cast<int>(cases.size())),
              QStringList({QString(), QStringLiteral("could not be loaded."), QString(),
                           QStringLiteral("Check if they are actually GIF Files.")}));
    EXPECT_TRUE(QFile::exists(sources.filePath(QStringLiteral("whole.jpg"))))
        << qPrintable(FolderEntries(sources.path()).join(QLatin1Char(' ')));
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

}  // namespace
