// ombrelle-convert, the fallback converter, run as the program runs it: the
// picture on its standard input, the GIF on its standard output. What it
// writes on success (one interlaced frame of at most 256 colours, the source's
// own pixels where it has no more colours than that), that every format it
// reads converts with its confinement in force, and that on every failure it
// exits non-zero, says why and writes nothing.
#include "ConverterFixtures.h"
#include "main/ChildProcesses.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include <fcntl.h>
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
    void SetUp() override {
        SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
        ASSERT_TRUE(folder.isValid());
    }

    QString path(const QString& name) const { return folder.filePath(name); }

    // Runs the converter with the file input on its standard input and the
    // file output (made empty first) on its standard output.
    int convert(const QStringList& arguments, const QString& input, const QString& output) {
        WriteFile(output, QByteArray());
        QProcess process;
        process.setProgram(BuiltConverter());
        process.setArguments(arguments);
        process.setStandardInputFile(input);
        process.setStandardOutputFile(output);
        process.setWorkingDirectory(folder.path());
        process.start();
        if (!process.waitForStarted()) return -1000;
        process.waitForFinished(60'000);
        errors = process.readAllStandardError();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -999;
    }
    int convert(const QString& output, const QString& input) {
        return convert({QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-i"), QStringLiteral("-dither"),
                        QStringLiteral("-colors"), QStringLiteral("256"), QStringLiteral("-o"), QStringLiteral("-"),
                        QStringLiteral("-")},
                       input, output);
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
        TestGif(QStringLiteral("image-rs-gif/crashtest/issue-117-out-of-range.gif")),     // truncated
        TestGif(QStringLiteral("image-rs-gif/crashtest/issue-96-small-codesize-2.gif")),  // a billion pixels
        TestGif(QStringLiteral("image-rs-gif/stall/issue-101-infinite-empty-loop.gif")),
    };
    const QString output = path(QStringLiteral("out.gif"));
    WriteFile(output, QByteArray());
    const QStringList before = FolderEntries(folder.path());
    for (const QString& input : inputs) {
        EXPECT_NE(convert(output, input), 0) << input.toStdString();
        EXPECT_TRUE(errors.startsWith("ombrelle-convert: ")) << "a failure says why: " << input.toStdString();
        EXPECT_EQ(ReadFile(output), QByteArray()) << input.toStdString();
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
        for (const auto& [what, bytes] : damaged) {
            WriteFile(path(QStringLiteral("damaged.gif")), bytes);
            const QStringList before = FolderEntries(folder.path());
            EXPECT_NE(convert(output, path(QStringLiteral("damaged.gif"))), 0)
                << what << (progressive ? " (progressive)" : "");
            EXPECT_EQ(ReadFile(output), QByteArray()) << what;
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
        EXPECT_EQ(ReadFile(output), QByteArray()) << format;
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
            program.constData(), "-out", "gif", "-i", "-dither", "-colors", "256", "-o", "-", "-", nullptr};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, input.constData(), O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, output.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = 0;
        const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ASSERT_EQ(spawned, 0);
        int status = 0;
        rusage usage{};
        ASSERT_EQ(::wait4(pid, &status, 0, &usage), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << c.name;
        EXPECT_LT(usage.ru_maxrss, 256 * 1024) << c.name << ": the converter held " << usage.ru_maxrss << " KiB";
        EXPECT_EQ(ReadFile(QFile::decodeName(output)), QByteArray()) << c.name;
        QFile::remove(big);
    }
}

// The converter opens no file by a name it is given: the picture comes on
// descriptor 0 and the GIF goes to descriptor 1, "-" for both on the command
// line; a name in either place, like any other wrong command line, is refused
// before anything is read or written.
TEST_F(ConverterTest, WrongCommandLinesAndNamedFilesAreRefused) {
    WriteFile(path(QStringLiteral("in.gif")), TinyTiff(2, 2, Qt::red));
    const QString in = path(QStringLiteral("in.gif"));
    const QString named = path(QStringLiteral("named.gif"));
    const QString dash = QStringLiteral("-");
    const QStringList start = {QStringLiteral("-out"), QStringLiteral("gif")};
    const std::vector<QStringList> commandLines = {
        {},
        {dash},
        start + QStringList{dash},                                                          // no output
        {QStringLiteral("-out"), QStringLiteral("png"), QStringLiteral("-o"), dash, dash},  // not a GIF
        {QStringLiteral("-o"), dash, dash},                                                 // no format
        start + QStringList{QStringLiteral("-colors"), QStringLiteral("300"), QStringLiteral("-o"), dash, dash},
        start + QStringList{QStringLiteral("-x"), QStringLiteral("-o"), dash, dash},
        start + QStringList{QStringLiteral("-o"), dash, dash, dash},
        start + QStringList{QStringLiteral("-o"), named, dash},  // an output by its name
        start + QStringList{QStringLiteral("-o"), dash, in},     // an input by its name
    };
    const QString out = path(QStringLiteral("out.gif"));
    for (const QStringList& arguments : commandLines) {
        EXPECT_EQ(convert(arguments, in, out), 2) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_EQ(ReadFile(out), QByteArray()) << arguments.join(QLatin1Char(' ')).toStdString();
        EXPECT_FALSE(QFile::exists(named));
    }
    EXPECT_TRUE(errors.contains("opens no file by its name")) << errors.data();
}

// A full disk (or whatever else the result cannot be written to) is the
// converter's own reason, said on standard error.
TEST_F(ConverterTest, OutputThatCannotBeWrittenSaysWhy) {
    WriteFile(path(QStringLiteral("in.gif")), TinyTiff(2, 2, Qt::red));
    EXPECT_EQ(convert({QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-o"), QStringLiteral("-"),
                       QStringLiteral("-")},
                      path(QStringLiteral("in.gif")), QStringLiteral("/dev/full")),
              1);
    EXPECT_EQ(errors, QByteArrayLiteral("ombrelle-convert: cannot write the GIF: No space left on device\n"));
}

// Every format the converter reads converts, confined as it always is, to the
// source's own pixels when the source has no more colours than the GIF may
// hold (a JPEG, which has more, to pixels close to its own). TIFF and WebP are
// not among the formats the picture core reads, so for them the converter is
// the only way in.
TEST_F(ConverterTest, EveryFormatItReadsConvertsToTheSourcesPixels) {
    QImage source(12, 8, QImage::Format_RGB32);
    const QColor colours[] = {QColor(200, 30, 40), QColor(10, 180, 60), QColor(20, 40, 220), QColor(250, 250, 250)};
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x) source.setPixelColor(x, y, colours[(x / 3 + y / 4) % 4]);
    const auto encoded = [&](const char* format) {
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        EXPECT_TRUE(source.save(&buffer, format)) << format;
        return buffer.data();
    };
    struct Case {
        const char* what;
        QByteArray bytes;
        QImage expected;
        int tolerance;  // per channel
    };
    QImage flat(7, 5, QImage::Format_RGB32);
    flat.fill(QColor(200, 30, 40));
    const QByteArray jpeg = encoded("jpg");
    const QByteArray gifSource = ReadFile(TestGif(QStringLiteral("giflib/treescap.gif")));
    std::vector<Case> cases = {
        {"TIFF", TinyTiff(7, 5, QColor(200, 30, 40)), flat, 0},
        {"WebP (lossless)", ReadFile(QStringLiteral(OMBRELLE_TESTDATA_DIR "/converter/four-colours.webp")), source, 0},
        {"PNG", encoded("png"), source, 0},
        {"BMP", encoded("bmp"), source, 0},
        {"PPM", encoded("ppm"), source, 0},
        {"PGM", encoded("pgm"), source.convertToFormat(QImage::Format_Grayscale8), 0},
        {"GIF", gifSource, QImage::fromData(gifSource, "GIF"), 0},
        {"JPEG", jpeg, QImage::fromData(jpeg, "JPEG"), 24},
    };
    if (QImageWriter::supportedImageFormats().contains("ico")) cases.push_back({"ICO", encoded("ico"), source, 0});
    for (const Case& c : cases) {
        ASSERT_FALSE(c.bytes.isEmpty()) << c.what;
        WriteFile(path(QStringLiteral("in")), c.bytes);
        const QString output = path(QStringLiteral("out.gif"));
        ASSERT_EQ(convert(output, path(QStringLiteral("in"))), 0) << c.what << ": " << errors.data();
        const QImage gif = QImage::fromData(ReadFile(output), "GIF").convertToFormat(QImage::Format_RGB32);
        const QImage expected = c.expected.convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(gif.size(), expected.size()) << c.what;
        int worst = 0;
        for (int y = 0; y < gif.height(); ++y)
            for (int x = 0; x < gif.width(); ++x) {
                const QColor a = gif.pixelColor(x, y), b = expected.pixelColor(x, y);
                worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()),
                                  std::abs(a.blue() - b.blue())});
            }
        EXPECT_LE(worst, c.tolerance) << c.what;
    }
}

}  // namespace
