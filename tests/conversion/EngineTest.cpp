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
        {file(QStringLiteral("png.gif")), QSize(30, 20)},
        {file(QStringLiteral("picture.jpg")), QSize(41, 17)},
        {file(QStringLiteral("garbage.gif")), std::nullopt},
        {file(QStringLiteral("cut.gif")), std::nullopt},
        {file(QStringLiteral("fifo.gif")), std::nullopt},  // refused, not waited on
        {folder.path(), std::nullopt},
        {file(QStringLiteral("missing.gif")), std::nullopt},
    };
    for (const auto& [path, size] : cases) EXPECT_EQ(PictureSizeOfFile(path), size) << path.toStdString();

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
    paths << file(QStringLiteral("missing.gif"));

    ConversionEngine engine(settings(2));
    ASSERT_EQ(engine.threads(), 2);
    engine.setQuality(70);
    engine.plan(paths);
    for (const QString& path : paths) {
        const PreparedRow row = engine.take(path);
        if (path.endsWith(QStringLiteral("missing.gif"))) {
            EXPECT_NE(row.use, PreparedUse::Used);
            EXPECT_TRUE(row.picture.isNull());
        } else if (row.use == PreparedUse::Used) {
            EXPECT_EQ(row.picture, TryDecodePictureFile(path).picture) << path.toStdString();
            ASSERT_TRUE(row.hasJpegAt(70));
            EXPECT_FALSE(row.hasJpegAt(71));
            EXPECT_EQ(row.jpeg, JpegOf(path, 70)) << path.toStdString();
        } else {
            // No worker had started on it: the row is done at its turn, as the run does it.
            EXPECT_EQ(row.use, PreparedUse::NotPrepared) << path.toStdString();
            EXPECT_FALSE(JpegOf(path, 70).isEmpty());
        }
        engine.endTurn();
    }
    int used = 0;
    for (const EngineRecorder::Taken& taken : recorder.taken()) used += taken.use == PreparedUse::Used;
    EXPECT_GE(used, 12) << "the workers were ahead of most rows";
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
    for (const QString& path : paths) {
        const PreparedRow row = engine.take(path);
        ASSERT_EQ(row.use, PreparedUse::Used);
        EXPECT_FALSE(row.hasJpegAt(90)) << "never the JPEG of the old quality";
        if (!row.jpeg.isEmpty()) {
            EXPECT_EQ(row.jpeg, JpegOf(path, 20));
        }
        engine.endTurn();
    }
}

TEST_F(EngineTest, GoesPromptlyWhileItsWorkersAreBusy) {
    QStringList paths;
    for (int i = 0; i < 40; ++i) paths << copy(QStringLiteral("wuffs/harvesters.gif"), QStringLiteral("%1.gif").arg(i));
    {
        ConversionEngine engine(settings(4));
        engine.setQuality(85);
        engine.plan(paths);
        ASSERT_TRUE(recorder.waitUntilStarted(2));
    }
    const std::size_t started = recorder.starts().size();
    EXPECT_LT(started, 40u) << "nothing more started once it was told to go";
    EXPECT_EQ(recorder.finished().size(), started) << "every worker was done when the engine was gone";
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

TEST(EngineSettingsTest, DefaultsFollowTheMachine) {
    const EngineSettings defaults;
    EXPECT_GE(defaults.threads, 1);
    EXPECT_GT(defaults.memoryBudget, 0);
    EXPECT_LE(defaults.memoryBudget, qint64(1) << 30);
}

}  // namespace
