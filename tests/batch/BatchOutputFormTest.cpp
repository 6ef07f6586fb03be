// The output options of ombrelle-batch: --keep-times, --background,
// --subsampling, --progressive and --max-size, from the command line's words
// to the files written and the report's record of what each JPEG was made as.
#include "../conversion/ConverterFixtures.h"
#include "../picture/GifRecipe.h"
#include "BatchFixtures.h"
#include "batch/BatchOptions.h"
#include "batch/BatchRun.h"
#include "batch/ConsolePlatform.h"
#include "batch/OutputForm.h"
#include "main/Libjpeg.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"
#include "support/Events.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <csetjmp>
#include <string>

#include <fcntl.h>
#include <jpeglib.h>
#include <sys/stat.h>

using namespace fixtures;

namespace {

using Action = BatchCommandLine::Action;

// The parser is called directly, with no process, so each case checks its words against the
// options or the exact usage message; afterwards the help text must name all five output options.
TEST(BatchOutputOptions, WordsAndUsageErrors) {
    struct Case {
        QStringList arguments;
        QString error;  // empty: accepted
        // Runs only for accepted cases; the cases that expect an error leave it empty.
        std::function<void(const BatchOptions&)> check;
    };
    // Every case gets the source a.gif appended, so a rejection can only come from the words under
    // test and not from a missing file.
    const auto args = [](std::initializer_list<const char*> words) {
        QStringList list;
        for (const char* word : words) list << QString::fromLatin1(word);
        return list << QStringLiteral("a.gif");
    };
    const Case cases[] = {
        {args({}),
         {},
         [](const BatchOptions& o) {
             EXPECT_FALSE(o.keepTimes);
             // With no output words, the defaults are a white canvas, 4:2:0, sequential scans and
             // no size limit (0).
             EXPECT_EQ(o.background, kWhiteCanvas);
             EXPECT_EQ(o.chroma, JpegChroma::Subsampled);
             EXPECT_EQ(o.scans, JpegScans::Sequential);
             EXPECT_EQ(o.maxBytes, 0);
         }},
        {args({"--keep-times"}), {}, [](const BatchOptions& o) { EXPECT_TRUE(o.keepTimes); }},
        {args({"--background", "#ff00ff"}),
         {},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.background, (CanvasColour{255, 0, 255}));
         }},
        {args({"--background=Magenta"}),
         {},
         [](const BatchOptions& o) {
             // The colour name is matched whatever its case: "Magenta" gives the same colour as
             // "#ff00ff".
             EXPECT_EQ(o.background, (CanvasColour{255, 0, 255}));
         }},
        {args({"--background", "#0a0"}),
         {},
         [](const BatchOptions& o) {
             // A three-digit hex colour doubles each digit: "#0a0" becomes 00, AA, 00.
             EXPECT_EQ(o.background, (CanvasColour{0, 0xAA, 0}));
         }},
        {args({"--background", "rgb(1, 2, 3)"}),
         {},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.background, (CanvasColour{1, 2, 3}));
         }},
        {args({"--background", "light gray"}),
         {},
         [](const BatchOptions& o) {
             // A name written as two words is accepted and gives 211 for each channel.
             EXPECT_EQ(o.background, (CanvasColour{0xD3, 0xD3, 0xD3}));
         }},
        {args({"--background", "black"}),
         {},
         [](const BatchOptions& o) {
             EXPECT_EQ(o.background, (CanvasColour{0, 0, 0}));
         }},
        {args({"--background", "mauve-ish"}), QStringLiteral("unknown colour 'mauve-ish'"), {}},
        {args({"--background", "#ff00f"}), QStringLiteral("unknown colour '#ff00f'"), {}},
        {args({"--background", "rgb(256,0,0)"}), QStringLiteral("unknown colour 'rgb(256,0,0)'"), {}},
        {args({"--subsampling", "444"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.chroma, JpegChroma::Full); }},
        {args({"--subsampling", "auto"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.chroma, JpegChroma::Auto); }},
        {args({"--subsampling", "422"}), QStringLiteral("the subsampling must be 420, 444 or auto, not '422'"), {}},
        {args({"--progressive", "yes"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.scans, JpegScans::Progressive); }},
        {args({"--progressive", "auto"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.scans, JpegScans::Auto); }},
        {args({"--progressive", "maybe"}), QStringLiteral("--progressive must be yes, no or auto, not 'maybe'"), {}},
        {args({"--max-size", "200k"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.maxBytes, 200 * 1024); }},
        {args({"--max-size", "1.5M"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.maxBytes, 1024 * 1024 * 3 / 2); }},
        {args({"--max-size", "200kB"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.maxBytes, 200000); }},
        {args({"--max-size", "5000"}), {}, [](const BatchOptions& o) { EXPECT_EQ(o.maxBytes, 5000); }},
        {args({"--max-size", "0"}),
         QStringLiteral("the size must be a number of bytes with k, M or G, such as 200k or 1.5M, not '0'"),
         {}},
        {args({"--max-size", "big"}),
         QStringLiteral("the size must be a number of bytes with k, M or G, such as 200k or 1.5M, not 'big'"),
         {}},
        {args({"--max-size", "-3k"}),
         QStringLiteral("the size must be a number of bytes with k, M or G, such as 200k or 1.5M, not '-3k'"),
         {}},
    };
    // SCOPED_TRACE puts the case's words on any failure, since all cases share one loop.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.join(QLatin1Char(' ')).toStdString());
        // The program's name is put first, as argv[0] would be, so the parser sees a real command
        // line.
        const BatchCommandLine parsed =
            ParseBatchCommandLine(QStringList{QStringLiteral("ombrelle-batch")} + c.arguments);
        // An expected error needs both UsageError and the exact message; continue skips the check,
        // which is empty for these cases.
        if (!c.error.isEmpty()) {
            EXPECT_EQ(parsed.action, Action::UsageError);
            EXPECT_EQ(parsed.error, c.error);
            continue;
        }
        // ASSERT ends the test here, because running check on options from a failed parse would
        // only add misleading failures.
        ASSERT_EQ(parsed.action, Action::Convert) << parsed.error.toStdString();
        c.check(parsed.options);
    }
    const QString help = BatchHelpText();
    for (const char* option : {"--keep-times", "--background", "--subsampling", "--progressive", "--max-size"})
        EXPECT_TRUE(help.contains(QLatin1String(option))) << option;
}

// out stays as bytes because the tests parse the JSON report from it, while err is decoded from
// the local encoding and only searched for text.
struct Finished {
    int status;
    QByteArray out;
    QString err;
};

// A 48 x 40 GIF: a frame of 32 x 24 at (8, 8), its left half transparent.
QByteArray transparentGif() {
    // The screen is 48 x 40 (1,920 pixels), and the 32 x 24 frame at (8, 8) covers x 8..39 and y
    // 8..31, so the border around it is outside the frame.
    GifRecipe recipe;
    recipe.screenWidth = 48;
    recipe.screenHeight = 40;
    recipe.globalTable = {qRgb(20, 120, 40), qRgb(0, 0, 0)};
    GifFrameRecipe frame;
    frame.left = 8;
    frame.top = 8;
    frame.width = 32;
    frame.height = 24;
    frame.transparentIndex = 1;
    for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) frame.indices.push_back(x < 16 ? 1 : 0);
    recipe.frames.push_back(frame);
    return recipe.bytes();
}

// A photograph-like GIF of 240 x 160 in 216 colours, dithered by its pattern.
QByteArray photoGif() {
    // A 6 x 6 x 6 colour cube with steps of 51, so every channel runs from 0 to 255 and the index
    // r*36 + g*6 + b stays within 0..215.
    std::vector<QRgb> table;
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b) table.push_back(qRgb(r * 51, g * 51, b * 51));
    std::vector<std::uint8_t> indices;
    for (int y = 0; y < 160; ++y) {
        for (int x = 0; x < 240; ++x) {
            // 2.5 plus or minus 2.4 gives 0.1..4.9, and the checkerboard adds 0.4 on cells where x
            // + y is odd, so the truncated r is 0..5; that alternation is the dither.
            const int r = static_cast<int>(2.5 + 2.4 * std::sin(x / 7.0) * std::cos(y / 11.0) + ((x + y) % 2) * 0.4);
            // g = x*6/240 is 0..5 for x up to 239; for b, y + x/3 is at most 159 + 79 = 238, which
            // gives 5, and the % 6 keeps it within the cube.
            const int g = (x * 6) / 240, b = ((y + x / 3) * 6 / 240) % 6;
            indices.push_back(static_cast<std::uint8_t>(r * 36 + g * 6 + b));
        }
    }
    GifRecipe recipe = SimpleGif(240, 160, indices, table);
    // The frame's data is written compressed, so the source file has the size of a real GIF.
    recipe.frames[0].lzw.compress = true;
    return recipe.bytes();
}

class BatchOutputForm : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_root.isValid()); }

    QString path(const QString& name) const { return m_root.filePath(name); }

    // The program is started directly, with no shell, so no argument is globbed or split; a crash
    // or a kill is reported as status -1.
    Finished run(const QStringList& arguments) {
        QProcess process;
        process.setProgram(QStringLiteral(OMBRELLE_BUILD_DIR "/ombrelle-batch"));
        process.setArguments(arguments);
        process.setWorkingDirectory(m_root.path());
        process.start();
        EXPECT_TRUE(process.waitForFinished(120000));
        return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
                QString::fromLocal8Bit(process.readAllStandardError())};
    }

    QTemporaryDir m_root;
};

// The source's access and modification times, to the nanosecond, on the
// result; --update then finds it up to date, and without --keep-times the
// result has the time of its writing.
TEST_F(BatchOutputForm, KeepTimesGivesTheResultItsSourcesTimes) {
    const QString source = path(QStringLiteral("a.gif"));
    WriteFile(source, transparentGif());
    // Times far in the past, with nanoseconds the file system keeps (tmpfs, ext4, xfs, btrfs).
    // The access time is older than a day and not newer than the modification
    // time: under relatime as under strictatime, reading the source moves it.
    const timespec times[2] = {{981000000, 123456789}, {981173106, 987654321}};

    struct Case {
        const char* name;
        QStringList arguments;
        bool keep;
    };
    const Case cases[] = {
        {"kept", {QStringLiteral("--keep-times"), QStringLiteral("-o"), QStringLiteral("kept"), source}, true},
        {"kept, one job",
         {QStringLiteral("--keep-times"), QStringLiteral("-j1"), QStringLiteral("-o"), QStringLiteral("kept1"), source},
         true},
        {"not asked", {QStringLiteral("-o"), QStringLiteral("now"), source}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The times are set again for each case, because the previous case's run read the source
        // and under relatime may have moved its access time.
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(source).constData(), times, 0), 0);
        struct stat kept {};
        // The times are read back after they are set, so the comparison uses what the file system
        // kept and not what was asked for.
        ASSERT_EQ(::stat(QFile::encodeName(source).constData(), &kept), 0);
        const Finished done = run(c.arguments);
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        // The output folder is the second-to-last argument: "-o kept a.gif" gives kept/a.jpg.
        const QString result = path(c.arguments.at(c.arguments.size() - 2) + QStringLiteral("/a.jpg"));
        struct stat written {};
        ASSERT_EQ(::stat(QFile::encodeName(result).constData(), &written), 0);
        if (c.keep) {
            EXPECT_EQ(written.st_mtim.tv_sec, kept.st_mtim.tv_sec);
            EXPECT_EQ(written.st_mtim.tv_nsec, kept.st_mtim.tv_nsec);
            EXPECT_EQ(written.st_atim.tv_sec, kept.st_atim.tv_sec);
            EXPECT_EQ(written.st_atim.tv_nsec, kept.st_atim.tv_nsec);
        } else {
            // Without --keep-times the result has the time it was written, which is far more than
            // 1000 s after the source's time in 2001.
            EXPECT_GT(written.st_mtim.tv_sec, kept.st_mtim.tv_sec + 1000);
        }
        // A result as old as its source is up to date.
        const Finished again = run(QStringList{QStringLiteral("--update")} + c.arguments);
        EXPECT_EQ(again.status, 0);
        EXPECT_TRUE(again.err.contains(QStringLiteral("0 converted, 0 failed, 0 skipped, 1 up to date")))
            << again.err.toStdString();
    }
}

// Transparent pixels and the screen around the frame take the colour asked
// for; white, asked or not, gives the same bytes.
TEST_F(BatchOutputForm, BackgroundColoursTransparentPixels) {
    WriteFile(path(QStringLiteral("t.gif")), transparentGif());
    struct Case {
        const char* name;
        QStringList colour;
        QColor expected;
    };
    const Case cases[] = {
        {"default", {}, QColor(255, 255, 255)},
        {"white", {QStringLiteral("--background"), QStringLiteral("white")}, QColor(255, 255, 255)},
        {"#ff00ff", {QStringLiteral("--background"), QStringLiteral("#ff00ff")}, QColor(255, 0, 255)},
        {"magenta", {QStringLiteral("--background=magenta")}, QColor(255, 0, 255)},
        {"black", {QStringLiteral("--background"), QStringLiteral("#000")}, QColor(0, 0, 0)},
    };
    QMap<QString, QByteArray> bytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // '#' becomes 'x' in the folder name, so the "#ff00ff" case writes to xff00ff/t.jpg.
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char('#'), QLatin1Char('x'));
        const Finished done = run(c.colour + QStringList{QStringLiteral("-o"), folder, QStringLiteral("t.gif")});
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        const QString result = path(folder + QStringLiteral("/t.jpg"));
        bytes.insert(QString::fromLatin1(c.name), ReadFile(result));
        const PictureResult decoded = TryDecodePictureFile(result);
        ASSERT_EQ(decoded.error, PictureError::None);
        // Inside the transparent half (x 8..23, y 8..31), and outside the frame (the corner).
        for (const QPoint at : {QPoint(14, 20), QPoint(2, 2), QPoint(45, 37)}) {
            // The offset x * 3 reads the decoded picture as three bytes per pixel, in red, green,
            // blue order.
            const uchar* pixel = decoded.picture.constScanLine(at.y()) + at.x() * 3;
            EXPECT_NEAR(pixel[0], c.expected.red(), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(pixel[1], c.expected.green(), 6) << at.x() << "," << at.y();
            EXPECT_NEAR(pixel[2], c.expected.blue(), 6) << at.x() << "," << at.y();
        }
        // The opaque half keeps its own colour.
        const uchar* opaque = decoded.picture.constScanLine(20) + 32 * 3;
        EXPECT_NEAR(opaque[0], 20, 8);
        EXPECT_NEAR(opaque[1], 120, 8);
        EXPECT_NEAR(opaque[2], 40, 8);
    }
    // Byte equality: an explicit white must take the same path as the default, and a name the same
    // path as its hex.
    EXPECT_TRUE(bytes.value(QStringLiteral("white")) == bytes.value(QStringLiteral("default")));
    EXPECT_TRUE(bytes.value(QStringLiteral("magenta")) == bytes.value(QStringLiteral("#ff00ff")));
    // The unknown colour that the parser test rejects must also end the real program with status 2
    // and the same message.
    const Finished unknown =
        run({QStringLiteral("--background"), QStringLiteral("mauve-ish"), QStringLiteral("t.gif")});
    EXPECT_EQ(unknown.status, 2);
    EXPECT_TRUE(unknown.err.contains(QStringLiteral("unknown colour 'mauve-ish'"))) << unknown.err.toStdString();
}

// Each form as asked, read back by libjpeg-turbo and named in the report.
TEST_F(BatchOutputForm, SubsamplingAndProgressiveAsAskedAndReported) {
    WriteFile(path(QStringLiteral("p.gif")), photoGif());
    WriteFile(path(QStringLiteral("default.jpg")), QByteArray());
    struct Case {
        const char* name;
        QStringList arguments;
        int lumaSampling;
        bool progressive;
    };
    // A luma sampling of 2 (2 x 2) means 4:2:0 and a luma sampling of 1 means 4:4:4; the report
    // must name the same form.
    const Case cases[] = {
        {"default", {}, 2, false},
        {"420 no",
         {QStringLiteral("--subsampling"), QStringLiteral("420"), QStringLiteral("--progressive=no")},
         2,
         false},
        {"444", {QStringLiteral("--subsampling"), QStringLiteral("444")}, 1, false},
        {"progressive", {QStringLiteral("--progressive"), QStringLiteral("yes")}, 2, true},
        {"444 progressive", {QStringLiteral("--subsampling=444"), QStringLiteral("--progressive=yes")}, 1, true},
        // A photograph of 38,400 pixels: 4:2:0, and too small for progressive scans to pay.
        {"auto", {QStringLiteral("--subsampling=auto"), QStringLiteral("--progressive=auto")}, 2, false},
    };
    QByteArray defaultBytes;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Spaces become '-', so "420 no" writes to 420-no/p.jpg.
        const QString folder = QString::fromLatin1(c.name).replace(QLatin1Char(' '), QLatin1Char('-'));
        // "--report -" writes the JSON-lines report to standard output, which ReportRecords
        // parses.
        const Finished done = run(c.arguments + QStringList{QStringLiteral("--report"), QStringLiteral("-"),
                                                            QStringLiteral("-o"), folder, QStringLiteral("p.gif")});
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        const QByteArray jpeg = ReadFile(path(folder + QStringLiteral("/p.jpg")));
        // Only the "default" case has no arguments, so its file is the one kept for the byte
        // comparison at the end.
        if (c.arguments.isEmpty()) defaultBytes = jpeg;
        const JpegHeader header = ReadJpegHeader(jpeg);
        ASSERT_TRUE(header.ok);
        EXPECT_EQ(header.lumaH, c.lumaSampling);
        EXPECT_EQ(header.lumaV, c.lumaSampling);
        EXPECT_EQ(header.progressive, c.progressive);
        const QList<QJsonObject> records = ReportRecords(done.out);
        // Each run gives exactly two records; the first belongs to p.gif and carries the quality
        // and the form.
        ASSERT_EQ(records.size(), 2);
        const QJsonObject& record = records.first();
        EXPECT_EQ(record.value(QStringLiteral("quality")).toInt(), 75);
        EXPECT_EQ(record.value(QStringLiteral("subsampling")).toString(),
                  c.lumaSampling == 1 ? QStringLiteral("4:4:4") : QStringLiteral("4:2:0"));
        EXPECT_EQ(record.value(QStringLiteral("progressive")).toBool(), c.progressive);
    }
    // An icon of 1,920 pixels: 4:4:4.
    WriteFile(path(QStringLiteral("icon.gif")), transparentGif());
    const Finished icon = run({QStringLiteral("--subsampling=auto"), QStringLiteral("--report"), QStringLiteral("-"),
                               QStringLiteral("-o"), QStringLiteral("icon"), QStringLiteral("icon.gif")});
    ASSERT_EQ(icon.status, 0) << icon.err.toStdString();
    const JpegHeader iconHeader = ReadJpegHeader(ReadFile(path(QStringLiteral("icon/icon.jpg"))));
    EXPECT_EQ(iconHeader.lumaH, 1);
    EXPECT_EQ(iconHeader.lumaV, 1);
    EXPECT_EQ(ReportRecords(icon.out).value(0).value(QStringLiteral("subsampling")).toString(),
              QStringLiteral("4:4:4"));
    // The default is the one file the picture core has always made.
    const PictureResult decoded = TryDecodePictureFile(path(QStringLiteral("p.gif")));
    ASSERT_EQ(decoded.error, PictureError::None);
    EXPECT_TRUE(defaultBytes == EncodeJpeg(decoded.picture, 75).bytes);
}

// A limit met at the highest quality that fits, or the picture refused with
// its reason, on standard error and in the report.
TEST_F(BatchOutputForm, MaxSizeIsMetOrTheSourceIsRefused) {
    WriteFile(path(QStringLiteral("p.gif")), photoGif());
    const PictureResult decoded = TryDecodePictureFile(path(QStringLiteral("p.gif")));
    ASSERT_EQ(decoded.error, PictureError::None);
    // The sizes come from the same encoder in this process, so the limits below fall exactly on
    // known qualities.
    const qint64 at75 = EncodeJpeg(decoded.picture, 75).bytes.size();
    const qint64 at30 = EncodeJpeg(decoded.picture, 30).bytes.size();
    const qint64 at1 = EncodeJpeg(decoded.picture, 1).bytes.size();
    struct Case {
        const char* name;
        qint64 limit;
        bool fits;
    };
    // roomy (at75 + 1000) must keep quality 75; tight (at30) must fit at some quality of 30 or
    // more; impossible (at1 - 1) is too small even at quality 1.
    const Case cases[] = {
        {"roomy", at75 + 1000, true},
        {"tight", at30, true},
        {"impossible", at1 - 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString folder = QString::fromLatin1(c.name);
        const Finished done = run({QStringLiteral("--max-size"), QString::number(c.limit), QStringLiteral("--report"),
                                   QStringLiteral("-"), QStringLiteral("-o"), folder, QStringLiteral("p.gif")});
        const QList<QJsonObject> records = ReportRecords(done.out);
        ASSERT_EQ(records.size(), 2);
        const QJsonObject& record = records.first();
        const QString result = path(folder + QStringLiteral("/p.jpg"));
        if (!c.fits) {
            EXPECT_EQ(done.status, 1);
            const QString reason =
                QStringLiteral("no JPEG of it fits in %1 bytes: %2 bytes at quality 1").arg(c.limit).arg(at1);
            EXPECT_TRUE(done.err.contains(reason)) << done.err.toStdString();
            EXPECT_EQ(record.value(QStringLiteral("status")).toString(), QStringLiteral("failed"));
            EXPECT_EQ(record.value(QStringLiteral("reason")).toString(), reason);
            // A refused picture leaves no file at all: no oversized result and no partial one.
            EXPECT_FALSE(QFile::exists(result));
            continue;
        }
        ASSERT_EQ(done.status, 0) << done.err.toStdString();
        const QByteArray jpeg = ReadFile(result);
        EXPECT_LE(jpeg.size(), c.limit);
        const int quality = record.value(QStringLiteral("quality")).toInt();
        // The file must be exactly the encoding at the quality the report names, so the report's
        // quality is the one that was used.
        EXPECT_TRUE(jpeg == EncodeJpeg(decoded.picture, quality).bytes) << quality;
        // The quality must be the highest that fits: one step higher must go over the limit.
        if (quality < 75) {
            EXPECT_GT(EncodeJpeg(decoded.picture, quality + 1).bytes.size(), c.limit);
        }
        // Quality 75 must be kept exactly when the limit is above the size at 75; below that, the
        // search has to go lower.
        EXPECT_EQ(quality == 75, c.limit > at75);
    }
}

// Collects what RunBatch tells the report: the form chosen for each converted picture, a count of
// conversions, and every failure reason from a file or from the run; fileStarted is ignored.
class MadeAsRecorder final : public BatchReport {
public:
    void fileStarted(int, int, const BatchJob&) override {}
    void fileMadeAs(int, int, const BatchJob&, const JpegChoice& chosen) override { made.append(chosen); }
    void fileConverted(int, int, const BatchJob&) override { ++converted; }
    void fileFailed(int, int, const BatchJob&, const QString& reason) override { failed.append(reason); }
    void runFailed(const QString& reason) override { failed.append(reason); }

    QList<JpegChoice> made;
    int converted = 0;
    QStringList failed;
};

// However the run's threads share the work, a picture never takes more than
// kMaxSizeEncodes encodings, met or refused.
TEST(BatchMaxSize, NoPictureTakesMoreThanEightEncodings) {
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString source = folder.filePath(QStringLiteral("p.gif"));
    WriteFile(source, photoGif());
    const PictureResult decoded = TryDecodePictureFile(source);
    ASSERT_EQ(decoded.error, PictureError::None);
    const qint64 at1 = EncodeJpeg(decoded.picture, 1).bytes.size();
    const qint64 at20 = EncodeJpeg(decoded.picture, 20).bytes.size();
    // One and two threads, each with a limit that fits at quality 20 or higher (at20) and one that
    // nothing fits (at1 - 1).
    for (const int threads : {1, 2}) {
        for (const qint64 limit : {at20, at1 - 1}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", limit " + std::to_string(limit));
            MadeAsRecorder report;
            ConsolePlatform platform;
            BatchRunSettings run;
            run.threads = threads;
            run.jpeg.maxBytes = limit;
            // JpegEncodingsSoFar is read before and after the run, so only the encodings made by
            // this run are counted.
            const int before = JpegEncodingsSoFar();
            const BatchSummary summary = RunBatch({BatchJobFor(source, QString())}, run, QString(), platform, report);
            EXPECT_LE(JpegEncodingsSoFar() - before, kMaxSizeEncodes);
            if (limit == at20) {
                EXPECT_EQ(summary.converted, 1);
                ASSERT_EQ(report.made.size(), 1);
                // at20 fits at quality 20, so a search that gave up early and settled below 20
                // fails here.
                EXPECT_GE(report.made.first().quality, 20);
                EXPECT_LE(report.made.first().encodes, kMaxSizeEncodes);
            } else {
                // The refused picture reports no chosen form and exactly one failure, whose reason
                // matches what the program prints.
                EXPECT_EQ(summary.failed, 1);
                EXPECT_TRUE(report.made.isEmpty());
                ASSERT_EQ(report.failed.size(), 1);
                EXPECT_TRUE(report.failed.first().startsWith(QStringLiteral("no JPEG of it fits")))
                    << report.failed.first().toStdString();
            }
        }
    }
}

}  // namespace
