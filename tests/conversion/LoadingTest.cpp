// Loading a row's picture: directly when the loader reads it, through the
// fallback converter only when the picture core does not recognise the
// content (handed the opened source, giving its GIF back in memory); the
// failure text with its reason, the converter's own included, and the reports
// when neither works; and that TEMP is never used, whatever happened.
#include "ConverterFixtures.h"
#include "conversion/FallbackConverter.h"
#include "conversion/RowConversion.h"
#include "conversion/window/WindowRow.h"
#include "fakes/FakeConversionSurface.h"
#include "fakes/FakePlatform.h"
#include "main/ChildProcesses.h"
#include "main/PictureImage.h"
#include "support/ErrorReport.h"
#include "support/Events.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <vector>

using namespace fixtures;

namespace {

// Fixture with three fresh folders per test: temp stands as the platform's TEMP and is checked
// empty after each load, programFolder holds the converter under kConverterName, and sources holds
// the inputs the tests write.
class LoadingTest : public ::testing::Test {
protected:
    void SetUp() override {
        SKIP_WHERE_CHILDREN_CONFUSE_TSAN();
        // An invalid QTemporaryDir has no usable path, so the test stops here rather than writing
        // files relative to an empty path.
        ASSERT_TRUE(temp.isValid() && programFolder.isValid() && sources.isValid());
        // Pointing TEMP at a folder the test owns is what lets FolderEntries(temp.path()) prove
        // the load left nothing there.
        platform.temp = temp.path();
        // The path the loading looks the converter up by; useScriptConverter later writes its
        // script to this same path.
        surface.converter = programFolder.filePath(QLatin1String(kConverterName));
        // The built converter is linked in rather than copied, so tests that need it run it from
        // programFolder and tests that replace it only remove the link.
        ASSERT_TRUE(QFile::link(BuiltConverter(), surface.converter));
        // Loading happens for a row of the list; the converter's wait divides by the row count.
        surface.rows.append(QStringLiteral("/a/row.gif"));
    }

    // Replaces the real converter by a script.
    void useScriptConverter(const QByteArray& body) {
        // Same path as surface.converter, so the script is what the loading will run.
        const QString converter = programFolder.filePath(QLatin1String(kConverterName));
        // Removing the link first makes the script a new file, so it cannot be written through the
        // link onto the built converter.
        QFile::remove(converter);
        WriteScript(converter, body);
    }

    // Only builds the path; the file may never be written, as with gone.gif and missing.gif.
    QString source(const QString& name) const { return sources.filePath(name); }
    // The window's loading of one row, as its run does it before the save.
    bool load(const QString& path, RowWork taken = RowWork()) {
        // A fresh Steps, FailedSaves and WindowRow per call, but failedFiles is the fixture's
        // member, so failure lines from several loads in one test pile up in it.
        Steps steps(platform, nullptr, Tag::StartConverting);
        FailedSaves failedSaves;
        WindowRow front(surface, steps, path, QString(), failedFiles, failedSaves);
        // The default RowWork stands for nothing decoded ahead; whatever LoadRow returns replaces
        // the previous row, failed or not.
        row = LoadRow(std::move(taken), path, front);
        return row.loaded();
    }

    QTemporaryDir temp;
    QTemporaryDir programFolder;
    QTemporaryDir sources;
    FakePlatform platform;
    FakeConversionSurface surface{platform};
    RowWork row;
    // Starts with one earlier entry so each test can check that a success leaves it untouched and
    // that a failure appends after it, each entry led by "\r\n".
    QString failedFiles = QStringLiteral("\r\n/earlier/failure.gif");
};

TEST_F(LoadingTest, ReadableGifLoadsDirectlyWithoutTheConverter) {
    // Run as a script, $0 is the converter's own path, so a ".ran" file beside it would show the
    // converter was started.
    useScriptConverter(QByteArrayLiteral("touch \"$0.ran\"\n"));
    EXPECT_TRUE(load(TestGif(QStringLiteral("giflib/porsche.gif"))));
    EXPECT_EQ(row.picture.size(), QSize(320, 200));
    EXPECT_EQ(failedFiles, QStringLiteral("\r\n/earlier/failure.gif"));
    EXPECT_FALSE(QFile::exists(programFolder.filePath(QLatin1String(kConverterName)) + QStringLiteral(".ran")));
    // No wait was polled, which is a second sign the converter never ran.
    EXPECT_EQ(platform.sleptMilliseconds, 0);
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
    EXPECT_TRUE(platform.messages.isEmpty());
}

TEST_F(LoadingTest, PictureDecodedAheadIsTakenInsteadOfTheFile) {
    QImage ahead(5, 3, QImage::Format_RGB888);
    ahead.fill(Qt::yellow);
    RowWork prepared;
    // Marking the prepared work as used is what makes LoadRow take its picture instead of reading
    // the path.
    prepared.use = PreparedUse::Used;
    prepared.picture = PictureOfImage(ahead);
    // The path names nothing: only the picture passed in can fill the row.
    EXPECT_TRUE(load(source(QStringLiteral("gone.gif")), prepared));
    EXPECT_EQ(ImageOfPicture(row.picture), ahead);
    EXPECT_EQ(failedFiles, QStringLiteral("\r\n/earlier/failure.gif"));
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

TEST_F(LoadingTest, RealConverterLoadsWhatTheLoaderRefuses) {
    // A TIFF under a .gif name: the picture core refuses it, so only the real converter can turn
    // it into a picture.
    WriteFile(source(QStringLiteral("tiff.gif")), TinyTiff(7, 5, QColor(0, 0, 255)));
    // A name with spaces, quotes, a leading dash and a command substitution; the check at the end
    // that no "pwned" file appears among the sources shows the name was passed as data only.
    const QString unusualName = source(QStringLiteral("-a \"b\" $(touch pwned).gif"));
    WriteFile(unusualName, TinyTiff(4, 3, QColor(0, 255, 0)));
    struct Case {
        QString path;
        QSize size;
    };
    const std::vector<Case> cases = {{source(QStringLiteral("tiff.gif")), QSize(7, 5)}, {unusualName, QSize(4, 3)}};
    for (const Case& c : cases) {
        // Guards the premise: if the loader read TIFF itself the load would pass without the
        // converter and prove nothing.
        ASSERT_EQ(TryDecodePictureFile(c.path).error, PictureError::NotAPicture)
            << "the loader itself must not recognise " << c.path.toStdString();
        EXPECT_TRUE(load(c.path)) << c.path.toStdString();
        EXPECT_EQ(row.picture.size(), c.size) << c.path.toStdString();
        // sleptMilliseconds is shared by both cases and only grows, so for the second case this
        // holds already from the first.
        EXPECT_GT(platform.sleptMilliseconds, 0) << "the converter was waited for";
        EXPECT_TRUE(FolderEntries(temp.path()).isEmpty()) << c.path.toStdString();
    }
    EXPECT_EQ(failedFiles, QStringLiteral("\r\n/earlier/failure.gif"));
    EXPECT_TRUE(platform.messages.isEmpty());
    EXPECT_FALSE(QFile::exists(source(QStringLiteral("pwned"))));
}

// The converted GIF never exists as a file in TEMP, so the pixels checked here must come from the
// picture held in memory.
TEST_F(LoadingTest, RowKeepsItsPictureAfterTheTemporaryFileIsGone) {
    WriteFile(source(QStringLiteral("blue.gif")), TinyTiff(6, 2, QColor(0, 0, 255)));
    ASSERT_TRUE(load(source(QStringLiteral("blue.gif"))));
    ASSERT_TRUE(FolderEntries(temp.path()).isEmpty());
    const QImage picture = ImageOfPicture(row.picture);
    ASSERT_EQ(picture.size(), QSize(6, 2));
    const QColor pixel = picture.pixelColor(3, 1);
    // A tolerance of 16 either way allows for the converter's dithering to 256 colours.
    EXPECT_LT(pixel.red(), 16);
    EXPECT_LT(pixel.green(), 16);
    EXPECT_GT(pixel.blue(), 239);
}

TEST_F(LoadingTest, SourceThatNothingReadsGoesOntoTheFailureTextWithItsReason) {
    // Both garbage and an empty file pass through the converter and fail there, which gives the
    // long reason; a missing file fails on reading, and a damaged real GIF fails with the
    // decoder's own reason, neither mentioning the converter.
    WriteFile(source(QStringLiteral("garbage.gif")), QByteArray(300, '\x5a'));
    WriteFile(source(QStringLiteral("empty.gif")), QByteArray());
    const QString notAPicture = QStringLiteral(
        "not a picture, and the fallback converter cannot read it either: not a picture format the converter reads");
    const std::vector<std::pair<QString, QString>> cases = {
        {source(QStringLiteral("garbage.gif")), notAPicture},
        {source(QStringLiteral("empty.gif")), notAPicture},
        {source(QStringLiteral("missing.gif")), QStringLiteral("cannot be read: No such file or directory")},
        {TestGif(QStringLiteral("image-rs-gif/crashtest/issue-117-out-of-range.gif")),
         QStringLiteral("truncated GIF: the end code comes before the frame is whole")},
    };
    // Each failure adds "\r\n" + path + " (" + reason + ")" after everything before it, the
    // earlier entry included.
    QString expected = failedFiles;
    for (const auto& [path, reason] : cases) {
        // Filled before each load so that the loaded() check below shows the failed load cleared a
        // previous picture, not that none was ever set.
        row.picture = Picture(2, 2);  // an earlier row's picture
        EXPECT_FALSE(load(path)) << path.toStdString();
        EXPECT_FALSE(row.loaded()) << "a failed load leaves no picture";
        expected += QStringLiteral("\r\n") + path + QStringLiteral(" (") + reason + QLatin1Char(')');
        EXPECT_EQ(failedFiles, expected) << qPrintable(failedFiles);
        EXPECT_TRUE(FolderEntries(temp.path()).isEmpty()) << path.toStdString();
    }
    EXPECT_TRUE(platform.messages.isEmpty()) << "nothing is reported for a picture nobody reads";
}

// The converter gets no name: the source, opened by the program, is its
// standard input; its standard output and its messages go to files without a
// name in memory.
TEST_F(LoadingTest, ConverterIsHandedTheOpenedSourceAndGivesItsGifBackInMemory) {
    const QString log = sources.filePath(QStringLiteral("log"));
    // The script logs to descriptor 9: its arguments one per line, then the targets of its
    // standard input, output and error, then the first 13 bytes it reads, which is the whole of
    // "not a picture"; it then writes a real 40x40 GIF to its output.
    useScriptConverter(QByteArrayLiteral("exec 9>'") + log.toUtf8() +
                       QByteArrayLiteral("'\n"
                                         "printf '%s\\n' \"$@\" >&9\n"
                                         "in=$(readlink /proc/$$/fd/0)\n"
                                         "out=$(readlink /proc/$$/fd/1)\n"
                                         "err=$(readlink /proc/$$/fd/2)\n"
                                         "printf '%s\\n' \"$in\" \"$out\" \"$err\" >&9\n"
                                         "head -c 13 >&9\n"
                                         "echo >&9\n"
                                         "cat '") +
                       TestGif(QStringLiteral("giflib/treescap.gif")).toUtf8() + QByteArrayLiteral("'\n"));
    WriteFile(source(QStringLiteral("odd.gif")), QByteArray("not a picture"));

    // The source's text is no picture, so only the script's GIF can load.
    ASSERT_TRUE(load(source(QStringLiteral("odd.gif"))));
    EXPECT_EQ(row.picture.size(), QSize(40, 40));
    const QStringList lines = QString::fromUtf8(ReadFile(log)).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Nine arguments, three descriptor targets and one line of content make 13.
    ASSERT_EQ(lines.size(), 13) << lines.join(QLatin1Char('|')).toStdString();
    // Pins both the helper's list and the literal list, so a change to either shows here.
    EXPECT_EQ(lines.mid(0, 9), ConverterArguments());
    EXPECT_EQ(lines.mid(0, 9), QStringList({QStringLiteral("-out"), QStringLiteral("gif"), QStringLiteral("-i"),
                                            QStringLiteral("-dither"), QStringLiteral("-colors"), QStringLiteral("256"),
                                            QStringLiteral("-o"), QStringLiteral("-"), QStringLiteral("-")}));
    // Standard input links to the source itself, so the converter reads the opened file, not a
    // copy in TEMP.
    EXPECT_EQ(lines[9], source(QStringLiteral("odd.gif")));
    // Memory files show up under /proc as "/memfd:name (deleted)", so output and messages never
    // touch the disk.
    EXPECT_EQ(lines[10], QStringLiteral("/memfd:ombrelle-convert-gif (deleted)"));
    EXPECT_EQ(lines[11], QStringLiteral("/memfd:ombrelle-convert-messages (deleted)"));
    // Reading starts at the file's first byte, so the descriptor is handed over at offset zero.
    EXPECT_EQ(lines[12], QStringLiteral("not a picture")) << "the source's bytes, from its start";
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
    EXPECT_TRUE(QFile::exists(programFolder.filePath(QLatin1String(kConverterName))))
        << "the converter is never deleted";
}

TEST_F(LoadingTest, ConverterThatFailsOrWritesRubbishIsAFailureAndLeavesNothing) {
    struct Case {
        const char* what;
        QByteArray script;
        QString reason;
    };
    // Each reason follows the fixed "cannot read it either: " text; the converter's own name
    // prefix on its message is dropped, and in the terminal case the escape byte is removed,
    // leaving "[2Jgone".
    const std::vector<Case> cases = {
        {"exits with an error", QByteArrayLiteral("exit 1\n"), QStringLiteral("the converter failed with exit code 1")},
        {"says why",
         QByteArrayLiteral("echo 'ombrelle-convert: cannot write the GIF: No space left on device' >&2\n"
                           "exit 1\n"),
         QStringLiteral("cannot write the GIF: No space left on device")},
        {"says why with a terminal's commands",
         QByteArrayLiteral("printf 'ombrelle-convert: \\033[2Jgone\\n' >&2\n"
                           "exit 1\n"),
         QStringLiteral("[2Jgone")},
        {"crashes", QByteArrayLiteral("kill -SEGV $$\n"), QStringLiteral("the converter was ended by signal 11")},
        {"is ended by its confinement", QByteArrayLiteral("kill -SYS $$\n"),
         QStringLiteral("the converter was ended by its confinement: it tried what it may not do")},
        {"writes rubbish", QByteArrayLiteral("echo rubbish\n"), QStringLiteral("its GIF is not a picture")},
        {"writes a GIF and fails",
         QByteArrayLiteral("cat '") + TestGif(QStringLiteral("giflib/treescap.gif")).toUtf8() +
             QByteArrayLiteral("'\nexit 1\n"),
         QStringLiteral("the converter failed with exit code 1")},
    };
    WriteFile(source(QStringLiteral("odd.gif")), QByteArray("not a picture"));
    for (const Case& c : cases) {
        useScriptConverter(c.script);
        // Cleared per case so the comparison below sees this case's entry alone.
        failedFiles.clear();
        EXPECT_FALSE(load(source(QStringLiteral("odd.gif")))) << c.what;
        EXPECT_EQ(failedFiles,
                  QStringLiteral("\r\n") + source(QStringLiteral("odd.gif")) +
                      QStringLiteral(" (not a picture, and the fallback converter cannot read it either: ") + c.reason +
                      QLatin1Char(')'))
            << c.what;
        EXPECT_TRUE(FolderEntries(temp.path()).isEmpty()) << c.what;
    }
    EXPECT_TRUE(platform.messages.isEmpty());
}

// Unlike the failures above, a missing converter is also reported to the user, once, besides the
// source's line.
TEST_F(LoadingTest, MissingConverterIsReportedAtItsStepAndTheSourceFails) {
    QFile::remove(programFolder.filePath(QLatin1String(kConverterName)));
    WriteFile(source(QStringLiteral("tiff.gif")), TinyTiff(3, 3, Qt::red));
    EXPECT_FALSE(load(source(QStringLiteral("tiff.gif"))));
    EXPECT_EQ(failedFiles, QStringLiteral("\r\n/earlier/failure.gif\r\n") + source(QStringLiteral("tiff.gif")) +
                               QStringLiteral(" (File not found: ") +
                               programFolder.filePath(QLatin1String(kConverterName)) + QLatin1Char(')'));
    ASSERT_EQ(platform.messages.size(), 1);
    EXPECT_EQ(platform.messages[0].request.title, QLatin1String(kApplicationErrorTitle));
    EXPECT_EQ(platform.messages[0].request.text,
              ApplicationErrorMessage(
                  QStringLiteral("File not found: ") + programFolder.filePath(QLatin1String(kConverterName)),
                  QLatin1String(Tag::LoadPicture), 108));
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

// TEMP is no part of the fallback: a TEMP that is missing, a file, or a folder
// without write permission changes nothing, and nothing is reported.
TEST_F(LoadingTest, TempThatCannotBeUsedChangesNothing) {
    WriteFile(source(QStringLiteral("plain file")), "x");
    const QString locked = temp.filePath(QStringLiteral("locked"));
    ASSERT_TRUE(QDir(temp.path()).mkdir(QStringLiteral("locked")));
    // Read and search only for the owner, so nothing can be created inside it.
    ASSERT_TRUE(QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner));
    // A path that does not exist, a plain file and a folder without write permission.
    const QStringList temps = {temp.filePath(QStringLiteral("no such folder")), source(QStringLiteral("plain file")),
                               locked};
    WriteFile(source(QStringLiteral("tiff.gif")), TinyTiff(3, 3, Qt::red));
    for (const QString& unusable : temps) {
        platform.temp = unusable;
        failedFiles.clear();
        // The real converter must still succeed, since TEMP is never used on this path.
        EXPECT_TRUE(load(source(QStringLiteral("tiff.gif")))) << unusable.toStdString();
        EXPECT_EQ(row.picture.size(), QSize(3, 3));
        EXPECT_TRUE(failedFiles.isEmpty());
    }
    EXPECT_TRUE(platform.messages.isEmpty());
    // The locked folder stayed empty, so nothing was written there either.
    EXPECT_TRUE(FolderEntries(locked).isEmpty());
}

TEST_F(LoadingTest, ConverterWaitAnimatesTheBarAndRestoresIt) {
    // A converter that takes more than fifty polls: it waits for a file that
    // the sleep hook creates.
    const QString go = sources.filePath(QStringLiteral("go"));
    // The converter waits for the "go" file, which the sleep hook creates at the 60th poll, so the
    // counter has ten polls to show.
    useScriptConverter(QByteArrayLiteral("while [ ! -e '") + go.toUtf8() +
                       QByteArrayLiteral("' ]; do sleep 0.005; done\ncat '") +
                       TestGif(QStringLiteral("giflib/treescap.gif")).toUtf8() + QByteArrayLiteral("'\n"));
    WriteFile(source(QStringLiteral("odd.gif")), QByteArray("not a picture"));
    // Two rows: the bar's step is 100 / 2 / 10 = 5 and its limit 50 + 50 - 5 = 95.
    surface.rows.clear();
    surface.rows.append(source(QStringLiteral("odd.gif")));
    surface.rows.append(source(QStringLiteral("other.gif")));
    surface.bar.setValue(50);
    surface.bar.setCaption(QStringLiteral("Processing: odd.gif"));
    QStringList captions;
    QList<int> values;
    // Records the bar as each poll is about to sleep: index k is the state after k polls, and from
    // poll 50 on the caption carries the counter k - 50.
    platform.onSleep = [&] {
        captions << surface.bar.caption();
        values << surface.bar.value();
        if (captions.size() == 60) WriteFile(go, {});
    };
    EXPECT_TRUE(load(source(QStringLiteral("odd.gif"))));
    // The hook captures locals by reference, so it is cleared before they go out of scope.
    platform.onSleep = nullptr;
    ASSERT_GE(captions.size(), 60);
    EXPECT_EQ(captions[50], QStringLiteral("Processing: odd.gif, Please wait.. 0"));
    EXPECT_EQ(captions[59], QStringLiteral("Processing: odd.gif, Please wait.. 9"));
    // The counter is removed once the wait ends; the original caption comes back.
    EXPECT_EQ(surface.bar.caption(), QStringLiteral("Processing: odd.gif"));
    EXPECT_EQ(values[59], 50) << "two rows: the first step (5) only comes at poll 200";
    EXPECT_GE(surface.bar.value(), 50);
    EXPECT_LE(surface.bar.value(), 95) << "one step (5) short of the next row's 100";
}

TEST_F(LoadingTest, ClosingTheWindowDuringTheConversionLeavesNothingInTemp) {
    // Writes partial output, then exec keeps the same process sleeping, so only ending it stops
    // the wait.
    useScriptConverter(QByteArrayLiteral("echo partial\nexec sleep 60\n"));
    WriteFile(source(QStringLiteral("odd.gif")), QByteArray("not a picture"));
    int polls = 0;
    platform.onSleep = [&] {
        // The close request arrives while the converter still runs, after 30 polls.
        if (++polls == 30) Events::requestClose();
    };
    bool unwound = false;
    try {
        // Its return value is never reached: closing unwinds through ApplicationClosing.
        load(source(QStringLiteral("odd.gif")));
    } catch (const ApplicationClosing&) {
        unwound = true;
    }
    // Clears the close request so later tests in this process do not unwind too.
    Events::resetClosing();
    platform.onSleep = nullptr;
    EXPECT_TRUE(unwound);
    // Even the partial output and the interrupted run leave nothing in TEMP.
    EXPECT_TRUE(FolderEntries(temp.path()).isEmpty());
}

}  // namespace
