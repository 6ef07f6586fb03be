// ombrelle-convert, the fallback converter, run as the program runs it: what it
// writes on success (one interlaced frame of at most 256 colours, close to the
// source), and that on every failure it exits non-zero and leaves nothing
// behind, not even a partial file beside the output.
#include "ConverterFixtures.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace fixtures;

namespace {

// What the blocks of a GIF file say, read without any decoder.
struct GifFacts {
    bool valid = false;
    int frames = 0;
    bool firstInterlaced = false;
    int colourTableSize = 0;  // of the first frame: its local table, else the global one
};

GifFacts readGifFacts(const QByteArray& bytes) {
    GifFacts facts;
    const auto at = [&](qsizetype i) { return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0u; };
    if (!bytes.startsWith("GIF89a") && !bytes.startsWith("GIF87a")) return facts;
    qsizetype i = 13;
    int globalSize = 0;
    if (at(10) & 0x80) {
        globalSize = 2 << (at(10) & 7);
        i += 3 * globalSize;
    }
    while (i < bytes.size()) {
        const unsigned block = at(i);
        if (block == 0x3B) {
            facts.valid = true;
            return facts;
        }
        if (block == 0x21) {
            i += 2;
        } else if (block == 0x2C) {
            const unsigned packed = at(i + 9);
            if (facts.frames++ == 0) {
                facts.firstInterlaced = packed & 0x40;
                facts.colourTableSize = (packed & 0x80) ? 2 << (packed & 7) : globalSize;
            }
            i += 10;
            if (packed & 0x80) i += 3 * (2 << (packed & 7));
            i += 1;  // LZW minimum code size
        } else {
            return facts;
        }
        while (i < bytes.size() && at(i) != 0) i += at(i) + 1;
        i += 1;
    }
    return facts;
}

class ConverterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString path(const QString& name) const { return folder.filePath(name); }

    int convert(const QStringList& arguments) {
        QProcess process;
        process.setProgram(BuiltConverter());
        process.setArguments(arguments);
        process.setStandardInputFile(QProcess::nullDevice());
        process.setWorkingDirectory(folder.path());
        process.start();
        if (!process.waitForStarted()) return -1000;
        process.waitForFinished(60'000);
        errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -999;
    }
    int convert(const QString& output, const QString& input) {
        return convert({QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-i"), QStringLiteral("-dither"),
                        QStringLiteral("-colors"), QStringLiteral("256"), QStringLiteral("-o"), output, input});
    }

    QTemporaryDir folder;
    QByteArray errors;
};

TEST_F(ConverterTest, GradientBecomesOneInterlacedFrameOf256ColoursCloseToTheSource) {
    WriteFile(path(QStringLiteral("gradient.png")), GradientPng(96, 64));
    ASSERT_EQ(convert(path(QStringLiteral("out.gif")), path(QStringLiteral("gradient.png"))), 0) << errors.data();

    const QByteArray gif = ReadFile(path(QStringLiteral("out.gif")));
    const GifFacts facts = readGifFacts(gif);
    EXPECT_TRUE(facts.valid);
    EXPECT_EQ(facts.frames, 1);
    EXPECT_TRUE(facts.firstInterlaced);
    EXPECT_EQ(facts.colourTableSize, 256);

    QImage source;
    ASSERT_TRUE(source.loadFromData(GradientPng(96, 64)));
    const QImage result = QImage::fromData(gif, "GIF").convertToFormat(QImage::Format_RGB888);
    ASSERT_EQ(result.size(), source.size());
    double difference = 0;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const QColor a = source.pixelColor(x, y), b = result.pixelColor(x, y);
            difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
        }
    EXPECT_LT(difference / (96 * 64 * 3), 6.0) << "the GIF should look like its source";
    EXPECT_EQ(FolderEntries(folder.path()), QStringList({QStringLiteral("gradient.png"), QStringLiteral("out.gif")}));
}

TEST_F(ConverterTest, ReadsByContentAndKeepsOnlyTheFirstFrame) {
    struct Case {
        QString input;
        QSize size;
        int framesInInput;
    };
    WriteFile(path(QStringLiteral("tiff-named.gif")), TinyTiff(7, 5, QColor(200, 30, 40)));
    const std::vector<Case> cases = {
        {path(QStringLiteral("tiff-named.gif")), QSize(7, 5), 1},
        {TestGif(QStringLiteral("image-rs-gif/samples/anim-gr.gif")), QSize(100, 50), 2},
        {GifOnlyGraphicsMagickReads(), QSize(32, 32), 1},  // a 1 × 32 frame on a 32 × 32 screen
    };
    for (const Case& c : cases) {
        const QString output = path(QStringLiteral("first.gif"));
        QFile::remove(output);
        ASSERT_EQ(convert(output, c.input), 0) << c.input.toStdString() << errors.data();
        const QByteArray gif = ReadFile(output);
        EXPECT_EQ(readGifFacts(gif).frames, 1) << c.input.toStdString();
        QImageReader reader(output, "gif");
        EXPECT_EQ(reader.size(), c.size) << c.input.toStdString();
    }
    QImageReader animation(cases[1].input);
    EXPECT_GE(animation.imageCount(), cases[1].framesInInput) << "the animation fixture has lost its frames";
}

TEST_F(ConverterTest, NamesAreNeverInterpretedAndTheInputComesLast) {
    // Names that an image library or a shell would read as commands, formats
    // or options are plain file names here.
    const QStringList names = {QStringLiteral("-o"), QStringLiteral("tiff:odd.gif"), QStringLiteral("frame[1].gif"),
                               QStringLiteral("with \"quotes\" $(touch pwned) and 'more'.gif")};
    for (const QString& name : names) {
        WriteFile(path(name), TinyTiff(3, 2, Qt::blue));
        const QString output = path(QStringLiteral("odd out.gif"));
        QFile::remove(output);
        // Relative to the folder, so "-o" reaches the converter as it stands.
        EXPECT_EQ(convert(output, name), 0) << name.toStdString() << errors.data();
        EXPECT_EQ(QImageReader(output, "gif").size(), QSize(3, 2)) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("pwned"))));
}

TEST_F(ConverterTest, FailureExitsNonZeroAndWritesNothing) {
    WriteFile(path(QStringLiteral("garbage.gif")), QByteArray("this is no picture at all, only text", 36));
    WriteFile(path(QStringLiteral("empty.gif")), QByteArray());
    WriteFile(path(QStringLiteral("postscript.gif")), QByteArray("%!PS-Adobe-3.0\n0 0 moveto showpage\n"));
    WriteFile(path(QStringLiteral("svg.gif")), QByteArray("<svg xmlns=\"http://www.w3.org/2000/svg\"/>"));
    QDir(folder.path()).mkdir(QStringLiteral("a folder.gif"));
    const QStringList inputs = {
        path(QStringLiteral("garbage.gif")),
        path(QStringLiteral("empty.gif")),
        path(QStringLiteral("postscript.gif")),  // never handed to a delegate program
        path(QStringLiteral("svg.gif")),
        path(QStringLiteral("a folder.gif")),
        path(QStringLiteral("missing.gif")),
        TestGif(QStringLiteral("image-rs-gif/crashtest/issue-117-out-of-range.gif")),     // truncated
        TestGif(QStringLiteral("image-rs-gif/crashtest/issue-96-small-codesize-2.gif")),  // a billion pixels
        TestGif(QStringLiteral("image-rs-gif/stall/issue-101-infinite-empty-loop.gif")),
    };
    const QString output = path(QStringLiteral("out.gif"));
    WriteFile(output, QByteArrayLiteral("the earlier file"));
    const QStringList before = FolderEntries(folder.path());
    for (const QString& input : inputs) {
        EXPECT_NE(convert(output, input), 0) << input.toStdString();
        EXPECT_FALSE(errors.isEmpty()) << "a failure says why: " << input.toStdString();
        EXPECT_EQ(ReadFile(output), QByteArrayLiteral("the earlier file")) << input.toStdString();
        EXPECT_EQ(FolderEntries(folder.path()), before) << input.toStdString();
    }
}

// GraphicsMagick's JPEG reader gives what it could decode of damaged data;
// some damage it reports only as a warning, some (a libjpeg error after part
// of the picture) as a warning that hides the first. Any of them is a failure.
// (Damage that decodes without any complaint from libjpeg cannot be told.)
TEST_F(ConverterTest, DamagedOrCutPictureFailsAndWritesNothing) {
    const QString output = path(QStringLiteral("out.gif"));
    for (const bool progressive : {false, true}) {
        // Small enough to convert quickly: that JPEGs are read at all.
        WriteFile(path(QStringLiteral("whole.gif")), DetailedJpeg(QSize(40, 30), progressive));
        QFile::remove(output);
        ASSERT_EQ(convert(output, path(QStringLiteral("whole.gif"))), 0) << errors.data();
        EXPECT_EQ(QImageReader(output, "gif").size(), QSize(40, 30));

        const QByteArray jpeg = DetailedJpeg(QSize(200, 150), progressive);

        QByteArray randomBytes(200, '\0');
        for (int i = 0; i < randomBytes.size(); ++i) randomBytes[i] = static_cast<char>((i * 7919 + 13) % 256);
        const std::vector<std::pair<const char*, QByteArray>> damaged = {
            {"a run of 0xFF", DamagedJpeg(jpeg, QByteArray(200, '\xff'))},
            {"a run of 0xFF ending in a byte that makes a marker", DamagedJpeg(jpeg, QByteArray(20, '\xff') + "=")},
            {"200 bytes zeroed", DamagedJpeg(jpeg, QByteArray(200, '\0'))},
            {"200 bytes scrambled", DamagedJpeg(jpeg, randomBytes)},
            {"cut in half", jpeg.left(jpeg.size() / 2)},
        };
        WriteFile(output, QByteArrayLiteral("the earlier file"));
        for (const auto& [what, bytes] : damaged) {
            WriteFile(path(QStringLiteral("damaged.gif")), bytes);
            const QStringList before = FolderEntries(folder.path());
            EXPECT_NE(convert(output, path(QStringLiteral("damaged.gif"))), 0)
                << what << (progressive ? " (progressive)" : "");
            EXPECT_EQ(ReadFile(output), QByteArrayLiteral("the earlier file")) << what;
            EXPECT_EQ(FolderEntries(folder.path()), before) << what;
        }
    }
    // Other formats, cut: the converter's readers fail by themselves.
    QImage picture(60, 40, QImage::Format_RGB32);
    picture.fill(QColor(10, 200, 30));
    for (const char* format : {"bmp", "png", "ppm"}) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        ASSERT_TRUE(picture.save(&buffer, format));
        WriteFile(path(QStringLiteral("cut.gif")), buffer.data().left(buffer.data().size() * 2 / 3));
        EXPECT_NE(convert(output, path(QStringLiteral("cut.gif"))), 0) << format;
        EXPECT_EQ(ReadFile(output), QByteArrayLiteral("the earlier file")) << format;
    }
}

// The converter looks at the first bytes before it reads on, and never reads
// more than the largest input it takes: a huge file is refused without being
// read into memory. (Sparse files: they take no room on the disk.)
TEST_F(ConverterTest, HugeFileIsRefusedWithoutBeingRead) {
    struct Case {
        const char* name;
        QByteArray start;
        qint64 size;
    };
    const Case cases[] = {
        {"1 GiB of nothing", QByteArray(), qint64(1) << 30},
        {"a GIF signature and more than 1 GiB", QByteArrayLiteral("GIF89a"), (qint64(1) << 30) + 1},
    };
    for (const Case& c : cases) {
        const QString big = path(QStringLiteral("big.gif"));
        WriteFile(big, c.start);
        ASSERT_TRUE(QFile::resize(big, c.size));
        const QByteArray output = QFile::encodeName(path(QStringLiteral("big-out.gif")));
        const QByteArray input = QFile::encodeName(big);
        const QByteArray program = QFile::encodeName(BuiltConverter());
        const char* argv[] = {
            program.constData(), "-out", "gif", "-i", "-dither", "-colors", "256", "-o", output.constData(),
            input.constData(),   nullptr};
        pid_t pid = 0;
        ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char* const*>(argv), environ), 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
        EXPECT_LT(usage.ru_maxrss, 256 * 1024) << c.name << ": the converter held " << usage.ru_maxrss << " KiB";
        EXPECT_FALSE(QFile::exists(QFile::decodeName(output))) << c.name;
        QFile::remove(big);
    }
}

TEST_F(ConverterTest, WrongCommandLinesAreRefused) {
    WriteFile(path(QStringLiteral("in.gif")), TinyTiff(2, 2, Qt::red));
    const QString in = path(QStringLiteral("in.gif"));
    const QString out = path(QStringLiteral("out.gif"));
    const std::vector<QStringList> commandLines = {
        {},
        {in},
        {QStringLiteral("-out"), QStringLiteral("gif"), in},                             // no output
        {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-o"), out, in},  // not a GIF
        {QStringLiteral("-o"), out, in},                                                 // no format
        {QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-colors"), QStringLiteral("300"),
         QStringLiteral("-o"), out, in},
        {QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-x"), QStringLiteral("-o"), out, in},
        {QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-o"), out, in, in},
    };
    for (const QStringList& arguments : commandLines) {
        EXPECT_EQ(convert(arguments), 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFile::exists(out));
    }
}

TEST_F(ConverterTest, OutputInAMissingFolderFailsCleanly) {
    WriteFile(path(QStringLiteral("in.gif")), TinyTiff(2, 2, Qt::red));
    EXPECT_NE(convert(path(QStringLiteral("no such folder/out.gif")), path(QStringLiteral("in.gif"))), 0);
    EXPECT_EQ(FolderEntries(folder.path()), QStringList({QStringLiteral("in.gif")}));
}

}  // namespace
