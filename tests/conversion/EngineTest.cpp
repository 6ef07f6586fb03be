// The conversion engine on its own, as the run drives it: the sizes it reads
// from file headers, work handed over in plan order, plans that change, a
// quality that changes, and an engine that goes while its workers are busy.
// The run's own tests (RunTest.cpp) cover what the run makes of the work.
#include "ConverterFixtures.h"
#include "EngineRecorder.h"
#include "conversion/ConversionEngine.h"
#include "picture/JpegEncoder.h"
#include "picture/PictureDecoder.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/types.h>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

using namespace fixtures;

namespace {

QByteArray JpegOf(const QString& source, int quality) {
    const PictureResult decoded = TryDecodePictureFile(source);
    if (decoded.picture.isNull()) return {};
    return EncodeJpeg(decoded.picture, quality).bytes;
}

class EngineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(folder.isValid()); }

    QString file(const QString& name) const { return folder.filePath(name); }
    QString copy(const QString& testGif, const QString& name) const {
        CopyFile(TestGif(testGif), file(name));
        return file(name);
    }
    EngineSettings settings(int threads) {
        EngineSettings chosen;
        chosen.threads = threads;
        chosen.observer = &recorder;
        return chosen;
    }

    QTemporaryDir folder;
    EngineRecorder recorder;
};

TEST_F(EngineTest, PictureSizeComesFromTheHeaderAlone) {
    WriteFile(file(QStringLiteral("big screen.gif")), QByteArray::fromHex("474946383961"
                                                                          "401f7017"
                                                                          "000000"
                                                                          "ff"));
    WriteFile(file(QStringLiteral("zero screen.gif")),
              QByteArray::fromHex("474946383961"
                                  "00000000"
                                  "000000"  // no global table
                                  "21fe03616263"
                                  "00"                  // a comment extension
                                  "2c0000000007000500"  // a 7 x 5 frame
                                  "00"));
    WriteFile(file(QStringLiteral("png.gif")), GradientPng(30, 20));
    QImage jpeg(41, 17, QImage::Format_RGB888);
    jpeg.fill(Qt::red);
    ASSERT_TRUE(jpeg.save(file(QStringLiteral("picture.jpg")), "JPG"));
    WriteFile(file(QStringLiteral("garbage.gif")), QByteArray(300, 'g'));
    WriteFile(file(QStringLiteral("cut.gif")), QByteArray("GIF89a\x10"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(file(QStringLiteral("fifo.gif"))).constData(), 0600), 0);

    const std::vector<std::pair<QString, std::optional<QSize>>> cases = {
        {copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("porsche.gif")), QSize(320, 200)},
        {file(QStringLiteral("zero screen.gif")), QSize(7, 5)},
        {file(QStringLiteral("big screen.gif")), QSize(8000, 6000)},  // the screen is enough: no frame read
        {file(QStringLiteral("png.gif")), QSize(30, 20)},
        {file(QStringLiteral("picture.jpg")), QSize(41, 17)},
        {file(QStringLiteral("garbage.gif")), std::nullopt},
        {file(QStringLiteral("cut.gif")), std::nullopt},
        {file(QStringLiteral("fifo.gif")), std::nullopt},  // refused, not waited on
        {folder.path(), std::nullopt},
        {file(QStringLiteral("missing.gif")), std::nullopt},
    };
    for (const auto& [path, size] : cases) EXPECT_EQ(PictureFile(path).header().size, size) << path.toStdString();
    EXPECT_TRUE(PictureFile(file(QStringLiteral("zero screen.gif"))).header().gif);
    EXPECT_FALSE(PictureFile(file(QStringLiteral("png.gif"))).header().gif);

    // What a row may hold grows with its picture, not with its file.
    EXPECT_GT(PreparationBytes(QSize(8000, 6000), true), 6 * qint64(8000) * 6000);
    EXPECT_GT(PreparationBytes(QSize(100, 100), false), PreparationBytes(QSize(100, 100), true));
    EXPECT_LT(PreparationBytesOfFile(file(QStringLiteral("garbage.gif"))), 100 * 1024);
}

TEST_F(EngineTest, RowsTakenInTurnGetTheirOwnWork) {
    QStringList paths;
    const QStringList gifs = {QStringLiteral("giflib/porsche.gif"), QStringLiteral("pillow/chi.gif"),
                              QStringLiteral("giflib/x-trans.gif"), QStringLiteral("wuffs/harvesters.gif")};
    for (int i = 0; i < 24; ++i) paths << copy(gifs[i % gifs.size()], QStringLiteral("%1.gif").arg(i));
    const QString missing = file(QStringLiteral("missing.gif"));
    paths << missing;
    // Behind the first rows, so that it is asked of the disk ahead (nothing
    // opened for that may wait for a writer) before its worker refuses it.
    const QString fifo = file(QStringLiteral("fifo.gif"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    paths.insert(3, fifo);

    EngineSettings chosen = settings(2);
    chosen.fetchAheadFromStart = true;
    ConversionEngine engine(chosen);
    ASSERT_EQ(engine.threads(), 2);
    engine.setQuality(70);
    engine.plan(paths);
    for (const QString& path : paths) {
        // Every row's worker is done before its turn, so every row has its own work.
        ASSERT_TRUE(recorder.waitUntilPrepared({path}));
        const RowWork row = engine.take(path);
        if (path == missing || path == fifo) {
            EXPECT_EQ(row.use, PreparedUse::DecodeFailed);
            EXPECT_TRUE(row.picture.isNull());
        } else {
            ASSERT_EQ(row.use, PreparedUse::Used) << path.toStdString();
            EXPECT_TRUE(row.picture.isNull()) << "its JPEG is all the turn needs";
            ASSERT_TRUE(row.hasJpegAt(70));
            EXPECT_FALSE(row.hasJpegAt(71));
            EXPECT_EQ(row.jpeg, JpegOf(path, 70)) << path.toStdString();
        }
        engine.endTurn();
    }
    EXPECT_EQ(recorder.taken().size(), static_cast<std::size_t>(paths.size()));
}

// A worker still opening a row's file (a slow disk, a network folder) does not
// hold back the worker on the next row: small files would take turns at it.
TEST_F(EngineTest, NextRowStartsWhileAnEarlierFileIsStillOpening) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("pillow/chi.gif"), QStringLiteral("b.gif"));
    recorder.holdOpening(a);
    ConversionEngine engine(settings(2));
    engine.setQuality(75);
    engine.plan({a, b});
    EXPECT_TRUE(recorder.waitUntilPrepared({b})) << "b waited for a's file";
    EXPECT_FALSE(recorder.finished().contains(a));
    recorder.releaseOpening();
    for (const QString& path : {a, b}) {
        const RowWork row = engine.take(path);
        EXPECT_EQ(row.use, PreparedUse::Used) << path.toStdString();
        EXPECT_EQ(row.jpeg, JpegOf(path, 75)) << path.toStdString();
        engine.endTurn();
    }
}

// A row that started while an earlier one was still being sized holds memory
// that the earlier one may need: when the run comes to the earlier row and it
// does not fit beside it, the later row gives its memory back and is prepared
// again, so that the budget holds (a row larger than it alone).
TEST_F(EngineTest, RowThatStartedFirstGivesWayToTheRunsRow) {
    const QString a = copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("b.gif"));
    const qint64 budget = PreparationBytesOfFile(a);  // a fits only alone
    ASSERT_LT(PreparationBytesOfFile(b), budget);
    recorder.holdOpening(a);
    EngineSettings chosen = settings(2);
    chosen.memoryBudget = budget;
    ConversionEngine engine(chosen);
    engine.setQuality(75);
    engine.plan({a, b});
    ASSERT_TRUE(recorder.waitUntilPrepared({b}));  // b holds its picture and JPEG

    // The run comes to a while a's file is still opening, then lets it open.
    const RowWork rowA = engine.take(a, [&] { recorder.releaseOpening(); });
    EXPECT_EQ(rowA.use, PreparedUse::Used);
    EXPECT_EQ(rowA.jpeg, JpegOf(a, 75));
    engine.endTurn();
    const RowWork rowB = engine.take(b);
    EXPECT_EQ(rowB.use, PreparedUse::Used);
    EXPECT_EQ(rowB.jpeg, JpegOf(b, 75));
    engine.endTurn();

    int startsOfB = 0;
    for (const EngineRecorder::Start& start : recorder.starts()) {
        if (start.path == a) {
            EXPECT_EQ(start.inFlight, 0) << "a is prepared alone";
        }
        if (start.inFlight > 0) {
            EXPECT_LE(start.inFlight + start.charge, budget) << start.path.toStdString();
        }
        startsOfB += start.path == b;
    }
    EXPECT_EQ(startsOfB, 2) << "b gave its memory back and was prepared again";
}

// A prepared row lets its picture go once its JPEG is made: a row waiting for
// its turn holds its JPEG alone. Should the quality change, such a row is read
// again.
TEST_F(EngineTest, RowsAheadHoldTheirJpegAlone) {
    const QString a = copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("b.gif"));
    ConversionEngine engine(settings(1));
    engine.setQuality(75);
    engine.plan({a, b});
    ASSERT_TRUE(recorder.waitUntilPrepared({a, b}));
    const std::vector<EngineRecorder::Start> starts = recorder.starts();
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_EQ(starts[1].path, b);
    EXPECT_EQ(starts[1].inFlight, JpegOf(a, 75).size()) << "what a held beside b: its JPEG";

    const RowWork rowA = engine.take(a);
    EXPECT_EQ(rowA.use, PreparedUse::Used);
    EXPECT_TRUE(rowA.picture.isNull());
    EXPECT_EQ(rowA.jpeg, JpegOf(a, 75));
    engine.endTurn();

    engine.setQuality(60);
    const RowWork rowB = engine.take(b);
    EXPECT_EQ(rowB.use, PreparedUse::Used);
    EXPECT_TRUE(rowB.hasJpegAt(60));
    EXPECT_EQ(rowB.jpeg, JpegOf(b, 60));
    engine.endTurn();
}

// A row that holds only its JPEG is still checked against the file its path
// names at its turn: replaced meanwhile, the JPEG is not the row's.
TEST_F(EngineTest, JpegAloneOfAReplacedFileIsNotUsed) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    ConversionEngine engine(settings(1));
    engine.setQuality(75);
    engine.plan({a});
    ASSERT_TRUE(recorder.waitUntilPrepared({a}));
    const QString other = copy(QStringLiteral("pillow/chi.gif"), QStringLiteral("other.gif"));
    ASSERT_TRUE(QFile::remove(a));
    ASSERT_TRUE(QFile::rename(other, a));
    const RowWork row = engine.take(a);
    EXPECT_EQ(row.use, PreparedUse::FileChanged);
    EXPECT_TRUE(row.jpeg.isEmpty());
    engine.endTurn();
}

// A worker opens the files of the rows behind its own ahead of their turn. A
// file replaced after it was opened ahead, before it was read, is read as it
// was opened; its work is not the row's, whose path now names another file.
TEST_F(EngineTest, FileReplacedAfterItWasOpenedAheadIsNotTheRows) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("b.gif"));
    recorder.closeGate({a});
    EngineSettings chosen = settings(1);
    chosen.fetchAheadFromStart = true;
    ConversionEngine engine(chosen);
    engine.setQuality(75);
    engine.plan({a, b});
    ASSERT_TRUE(recorder.waitUntilHeld(1));  // b was opened as a's worker sized a
    const QString other = copy(QStringLiteral("pillow/chi.gif"), QStringLiteral("other.gif"));
    ASSERT_TRUE(QFile::remove(b));
    ASSERT_TRUE(QFile::rename(other, b));
    recorder.openGate();
    ASSERT_TRUE(recorder.waitUntilPrepared({a, b}));

    EXPECT_EQ(engine.take(a).use, PreparedUse::Used);
    engine.endTurn();
    const RowWork row = engine.take(b);
    EXPECT_EQ(row.use, PreparedUse::FileChanged);
    EXPECT_TRUE(row.jpeg.isEmpty());
    engine.endTurn();
}

// The quality may change while the run waits for its row (the window's slider
// moves during the wait): a JPEG alone, made before the change, is not the
// row's. The run reads the row itself.
TEST_F(EngineTest, JpegOfAQualityLeftWhileTheRunWaitedIsNotUsed) {
    const QString a = copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("a.gif"));
    recorder.closeGate({a});
    ConversionEngine engine(settings(1));
    engine.setQuality(75);
    engine.plan({a});
    ASSERT_TRUE(recorder.waitUntilHeld(1));
    bool preparedBeforeTheChange = false;
    const RowWork row = engine.take(a, [&] {
        if (preparedBeforeTheChange) return;
        recorder.openGate();
        preparedBeforeTheChange = recorder.waitUntilPrepared({a});
        engine.setQuality(60);
    });
    EXPECT_TRUE(preparedBeforeTheChange);
    EXPECT_EQ(row.use, PreparedUse::OtherQuality);
    EXPECT_TRUE(row.jpeg.isEmpty());
    EXPECT_TRUE(row.picture.isNull());
    engine.endTurn();
}

// A row whose worker is still at it: the run waits, calling its whileWaiting
// as it goes, and takes the work once the worker is done.
TEST_F(EngineTest, RunWaitsForItsRowsWorkAndLetsTimeThrough) {
    const QString a = copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("a.gif"));
    recorder.closeGate({a});
    ConversionEngine engine(settings(2));
    engine.setQuality(80);
    engine.plan({a});
    ASSERT_TRUE(recorder.waitUntilHeld(1));
    int calls = 0;
    const RowWork row = engine.take(a, [&] {
        if (++calls == 3) recorder.openGate();  // the worker goes on only while the run waits
    });
    EXPECT_GE(calls, 3);
    ASSERT_EQ(row.use, PreparedUse::Used);
    EXPECT_EQ(row.jpeg, JpegOf(a, 80));
    engine.endTurn();
}

// What whileWaiting throws (the window closed) leaves take() with the row's
// work dropped; the engine still ends, its held worker with it.
TEST_F(EngineTest, ExceptionWhileWaitingDropsTheRowsWork) {
    const QString a = copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("b.gif"));
    recorder.closeGate({a});
    {
        ConversionEngine engine(settings(1));
        engine.setQuality(80);
        engine.plan({a, b});
        ASSERT_TRUE(recorder.waitUntilHeld(1));
        struct Closed {};
        EXPECT_THROW(engine.take(a,
                                 [&] {
                                     recorder.openGate();
                                     throw Closed{};
                                 }),
                     Closed);
    }
    EXPECT_TRUE(recorder.workersHaveEnded());
    EXPECT_FALSE(recorder.hadTurn(a));
}

TEST_F(EngineTest, WorkForPathsNoLongerPlannedIsDroppedAndFreed) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("pillow/chi.gif"), QStringLiteral("b.gif"));
    const QString c = copy(QStringLiteral("giflib/x-trans.gif"), QStringLiteral("c.gif"));
    const QString d = copy(QStringLiteral("giflib/treescap.gif"), QStringLiteral("d.gif"));
    EngineSettings chosen = settings(2);
    // Room for the small ones together, not for all four at once.
    chosen.memoryBudget = PreparationBytesOfFile(a) + PreparationBytesOfFile(b) + PreparationBytesOfFile(c) / 2;
    ConversionEngine engine(chosen);
    engine.setQuality(85);
    engine.plan({a, b, c, d});
    ASSERT_TRUE(recorder.waitUntilPrepared({a, b}));
    engine.plan({d, c});  // a and b are gone: what they held is free for c and d
    ASSERT_TRUE(recorder.waitUntilPrepared({c, d}));
    for (const QString& path : {d, c}) {
        EXPECT_EQ(engine.take(path).use, PreparedUse::Used) << path.toStdString();
        engine.endTurn();
    }
    EXPECT_EQ(engine.take(a).use, PreparedUse::NotPrepared);
    engine.endTurn();
    for (const EngineRecorder::Start& start : recorder.starts()) {
        if (start.inFlight > 0) {
            EXPECT_LE(start.inFlight + start.charge, chosen.memoryBudget) << start.path.toStdString();
        }
    }
}

TEST_F(EngineTest, AnotherQualityEncodesThePreparedPicturesAgain) {
    QStringList paths;
    for (int i = 0; i < 6; ++i) paths << copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("%1.gif").arg(i));
    ConversionEngine engine(settings(2));
    engine.setQuality(90);
    engine.plan(paths);
    ASSERT_TRUE(recorder.waitUntilPrepared(paths));
    engine.setQuality(20);
    ASSERT_TRUE(recorder.waitUntilPrepared(paths + paths)) << "each picture is encoded again";
    for (const QString& path : paths) {
        const RowWork row = engine.take(path);
        ASSERT_EQ(row.use, PreparedUse::Used);
        EXPECT_FALSE(row.hasJpegAt(90)) << "never the JPEG of the old quality";
        ASSERT_TRUE(row.hasJpegAt(20));
        EXPECT_EQ(row.jpeg, JpegOf(path, 20));
        engine.endTurn();
    }
}

// The quality changed while a row was encoded: the row keeps its picture to be
// encoded again. Taken before that, it has its picture and no JPEG.
TEST_F(EngineTest, RowTakenBeforeItsNewEncodingHasItsPictureOnly) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    const QString b = copy(QStringLiteral("pillow/chi.gif"), QStringLiteral("b.gif"));
    ConversionEngine engine(settings(1));
    recorder.holdOpening(b);  // the one worker goes on to b, and is held there
    recorder.closeGate({a});
    engine.setQuality(90);
    engine.plan({a, b});
    ASSERT_TRUE(recorder.waitUntilHeld(1));
    engine.setQuality(20);
    engine.plan({b, a});
    recorder.openGate();
    ASSERT_TRUE(recorder.waitUntilPrepared({a}));
    const RowWork row = engine.take(a);
    EXPECT_EQ(row.use, PreparedUse::Used);
    EXPECT_EQ(row.picture, TryDecodePictureFile(a).picture);
    EXPECT_FALSE(row.hasJpegAt(20));
    EXPECT_FALSE(row.hasJpegAt(90));
    recorder.releaseOpening();
    engine.endTurn();
}

// Told to stop, the engine starts nothing more: exactly the rows that were
// under way when the stop came were started, and its workers end with them.
TEST_F(EngineTest, StopRequestEndsTheWorkWhileWorkersAreBusy) {
    QStringList paths;
    for (int i = 0; i < 40; ++i) paths << copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("%1.gif").arg(i));
    std::atomic<bool> stop{false};
    EngineSettings chosen = settings(4);
    chosen.stop = &stop;
    recorder.closeGate();
    {
        ConversionEngine engine(chosen);
        engine.setQuality(85);
        engine.plan(paths);
        ASSERT_TRUE(recorder.waitUntilHeld(4));
        stop = true;
        recorder.openGate();
        // A run that waits for a row while the stop stands gets nothing for it.
        const RowWork row = engine.take(paths.constLast());
        EXPECT_NE(row.use, PreparedUse::Used);
        EXPECT_TRUE(row.picture.isNull());
    }
    EXPECT_TRUE(recorder.workersHaveEnded());
    EXPECT_EQ(recorder.starts().size(), 4u) << "nothing more started once the stop came";
    EXPECT_EQ(recorder.finished().size(), 4u) << "every worker was done when the engine was gone";
}

TEST_F(EngineTest, NoThreadsMeansEveryRowAtItsTurn) {
    const QString a = copy(QStringLiteral("giflib/porsche.gif"), QStringLiteral("a.gif"));
    ConversionEngine engine(settings(0));
    EXPECT_EQ(engine.threads(), 0);
    engine.setQuality(85);
    engine.plan({a});
    EXPECT_EQ(engine.take(a).use, PreparedUse::NotPrepared);
    engine.endTurn();
    EXPECT_TRUE(recorder.starts().empty());
}

// The memory budget is an eighth of the machine's memory, at most 1 GiB: read
// here from the kernel's own account (/proc/meminfo), not from the calls the
// engine makes, so that a wrong unit or an overflow shows.
TEST(EngineSettingsTest, MemoryBudgetIsAnEighthOfTheMachinesMemoryUpToOneGiB) {
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (!meminfo.open(QIODevice::ReadOnly)) GTEST_SKIP() << "no /proc/meminfo";
    qint64 totalKiB = 0;
    for (const QByteArray& line : meminfo.readAll().split('\n')) {
        if (line.startsWith("MemTotal:")) totalKiB = line.mid(9).trimmed().split(' ').first().toLongLong();
    }
    ASSERT_GT(totalKiB, 0);
    const qint64 eighth = totalKiB * 1024 / 8;
    const qint64 expected = eighth < (qint64(1) << 30) ? eighth : qint64(1) << 30;
    const EngineSettings defaults;
    EXPECT_NEAR(static_cast<double>(defaults.memoryBudget), static_cast<double>(expected), 4096.0)
        << "MemTotal " << totalKiB << " kB";
    EXPECT_GE(defaults.threads, 1);
}

}  // namespace

// A 13000 x 13000 screen holding one pixel: the engine's estimate and the
// memory the row holds, from the engine's own accounting, are a few megabytes
// (the whole canvas and the encoder's coefficients would be a gigabyte).
TEST_F(EngineTest, SmallFrameOnAHugeScreenTakesAFewMegabytes) {
    // A global table of two colours, one 1 x 1 frame at the screen's middle, index 1.
    QByteArray gif("GIF89a\xC8\x32\xC8\x32\x80\x00\x00", 13);
    gif.append("\xff\xff\xff\x00\x00\x00", 6);
    gif.append(",\x64\x19\x64\x19\x01\x00\x01\x00\x00", 10);
    gif.append("\x02\x02\x4C\x01\x00;", 6);
    const QString path = file(QStringLiteral("screen.gif"));
    {
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(gif), gif.size());
    }
    ASSERT_EQ(PictureFile(path).header().size, QSize(13000, 13000));
    const qint64 estimate = PreparationBytesOfFile(path);
    EXPECT_LT(estimate, 8 << 20);

    ConversionEngine engine(settings(1));
    engine.setQuality(75);
    engine.plan({path});
    const RowWork row = engine.take(path);
    ASSERT_EQ(row.use, PreparedUse::Used);
    EXPECT_FALSE(row.jpeg.isEmpty());
    engine.endTurn();
    const std::vector<EngineRecorder::Start> starts = recorder.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_LT(starts.front().charge, 8 << 20) << "what the worker set aside for the row";

    // The whole white screen's JPEG: a few bits for each of its 4 million blocks.
    EXPECT_GT(row.jpeg.size(), 500'000);
    EXPECT_LT(row.jpeg.size(), 2'000'000);
}
